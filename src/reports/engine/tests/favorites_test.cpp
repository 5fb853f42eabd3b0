/*
 * Checks how favourite reports are stored as JSON text, read back, and managed by name. The list
 * is used as a value: adding, renaming and removing return a new list, and the first two also
 * return an outcome, so a test can try several changes on one starting list. Decoding sorts
 * entries into readable favourites and unreadable items, and encoding writes both, so a save does
 * not lose an entry that could not be understood. Single entries are read through a helper that
 * wraps a criteria text in an otherwise valid favourite.
 */
#include "tl_reports/favorites.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace tl::reports {
namespace {

FavoriteReport favorite(const char *name, ReportKind kind = ReportKind::category)
{
    return {.name = QString::fromUtf8(name), .kind = kind, .criteria = ReportFilterCriteria()};
}

// The criteria text goes in as raw JSON, so a caller can pass a wrong type or even an array. Name
// and kind are valid, which leaves the criteria as the one possible reason for a refusal.
QString entryText(const char *criteria)
{
    return QStringLiteral(R"({"name":"A","kind":"payee","criteria":%1})").arg(QString::fromUtf8(criteria));
}

std::optional<FavoriteReport> readEntry(const char *criteria)
{
    return FavoriteReport::fromJson(QJsonDocument::fromJson(entryText(criteria).toUtf8()).object());
}

TEST(FavoriteReports, WritesTheStoredFormInKeyOrder)
{
    // The ids are given as 3, 1 and the name with blanks around it; the stored text has the ids in
    // ascending order and the name trimmed.
    const ReportFilterCriteria criteria(CriteriaFields {
        .period = {.type = PeriodType::customDates, .start = QDate(2024, 3, 1), .end = QDate(2024, 3, 31)},
        .useAccountsFilter = true,
        .accountIds = {3, 1},
        .text = QStringLiteral("a\"b"),
        .showSubTotals = false});
    const auto [list, outcome]
        = FavoriteReportList().add({QStringLiteral(" Rent "), ReportKind::budgetCategory, criteria});
    EXPECT_EQ(outcome, FavoriteAddOutcome::added);
    // Compared as text and not as parsed JSON, so a change in key order, spelling or defaults
    // fails here.
    EXPECT_EQ(list.encode(),
        QStringLiteral(
            R"({"v":1,"items":[{"name":"Rent","kind":"budgetCategory","criteria":{)"
            R"("period":"CUSTOM_DATES|2024-03-01|2024-03-31","periodChosen":false,"useDateFilter":true,)"
            R"("useAccountsFilter":true,"accountIds":[1,3],"useCategoriesFilter":false,"categoryIds":[],)"
            R"("usePayeesFilter":false,"payeeIds":[],"useTagsFilter":false,"tagIds":[],"text":"a\"b",)"
            R"("includeTransfers":false,"includeClosedAccounts":true,"showSubTotals":false,"hideZeroRows":false}}]})"));

    // Round trip: the decoded favourite writes the same text.
    const FavoriteReportList back = FavoriteReportList::decode(list.encode());
    // The checks below index the first item, so a wrong size has to end the test.
    ASSERT_EQ(back.items().size(), 1);
    EXPECT_EQ(back.items()[0].kind, ReportKind::budgetCategory);
    EXPECT_EQ(back.items()[0].criteria->accountIds, (QSet<std::int64_t> {1, 3}));
    EXPECT_EQ(back.encode(), list.encode());
}

TEST(FavoriteReports, ReadsCriteriaStrictly)
{
    // The period is the one key that criteria cannot do without; the other keys fall back to their
    // defaults, such as closed accounts being included.
    const auto minimal = readEntry(R"({"period":"TODAY"})");
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->criteria->period.type, PeriodType::today);
    EXPECT_TRUE(minimal->criteria->includeClosedAccounts);
    EXPECT_FALSE(minimal->criteria->showSubTotals);
    // A null showSubTotals is accepted, unlike a null periodChosen or text below, and an unknown
    // key is ignored.
    EXPECT_TRUE(readEntry(R"({"period":"TODAY","showSubTotals":null,"accountIds":[3,1,3],"other":5})"));
    // Repeated ids collapse into one, since the ids are held as a set.
    EXPECT_EQ(readEntry(R"({"period":"TODAY","accountIds":[3,1,3]})")->criteria->accountIds,
        (QSet<std::int64_t> {1, 3}));

    // One bad value refuses the whole entry; nothing is replaced by a default. The cases are a
    // missing period, a period in the wrong case, custom dates without an end, nulls, a fractional
    // id, an id as text, a number for a list or a flag, and criteria that are an array.
    for (const char *unreadable :
        {R"({"periodChosen":true})", R"({"period":"today"})", R"({"period":"CUSTOM_DATES|2024-03-01|"})",
            R"({"period":"TODAY","periodChosen":null})", R"({"period":"TODAY","accountIds":[1.5]})",
            R"({"period":"TODAY","accountIds":["1"]})", R"({"period":"TODAY","tagIds":1})",
            R"({"period":"TODAY","text":null})", R"({"period":"TODAY","showSubTotals":1})", R"([])"})
        EXPECT_FALSE(readEntry(unreadable)) << unreadable;
    // A name of blanks is no name, and the kind must match in letter case too.
    EXPECT_FALSE(FavoriteReport::fromJson(
        QJsonDocument::fromJson(R"({"name":"  ","kind":"payee","criteria":{"period":"TODAY"}})").object()));
    EXPECT_FALSE(FavoriteReport::fromJson(
        QJsonDocument::fromJson(R"({"name":"A","kind":"Payee","criteria":{"period":"TODAY"}})").object()));
}

TEST(FavoriteReports, KeepsWhatItCannotRead)
{
    // Four entries: a readable "A", a second "A" with another period, the bare number 7, and " B "
    // with blanks in its stored name.
    const QString stored = QStringLiteral(R"({"v":1,"items":[)") + entryText(R"({"period":"TODAY"})")
        + QStringLiteral(",") + entryText(R"({"period":"ALL_DATES"})")
        + QStringLiteral(R"(,7,{"name":" B ","kind":"payee","criteria":{"period":"TODAY"}}]})");
    const FavoriteReportList list = FavoriteReportList::decode(stored);
    // Decoding keeps a stored name as it is, blanks included; trimming happens when a favourite is
    // added or renamed.
    EXPECT_EQ(list.names(), (QStringList {QStringLiteral("A"), QStringLiteral(" B ")}));
    ASSERT_EQ(list.unreadableItems().size(), 2); // the repeated name and the number
    EXPECT_FALSE(list.named(QStringLiteral(" B "))); // the look-up trims
    EXPECT_TRUE(list.named(QStringLiteral(" A ")));

    // Unreadable entries follow the readable ones on every write, the repeat first.
    const FavoriteReportList none = list.remove(QStringLiteral("A")).remove(QStringLiteral(" B "));
    // Unreadable items alone are enough to make the list worth storing.
    EXPECT_FALSE(none.hasNothingToStore());
    const QString expected = QStringLiteral(R"({"v":1,"items":[)") + entryText(R"({"period":"ALL_DATES"})")
        + QStringLiteral(",7]}");
    // Parsing both sides leaves the key order inside an object out of the comparison; the order of
    // the items still counts.
    EXPECT_EQ(QJsonDocument::fromJson(none.encode().toUtf8()), QJsonDocument::fromJson(expected.toUtf8()));
    // Letter case matters, so nothing matches "a" and the very same list comes back.
    EXPECT_TRUE(list.remove(QStringLiteral("a")).isSameAs(list));

    // When the outer form is wrong (broken JSON, another version, no items, an array at the root,
    // a version given as text), the result is an empty list with no unreadable items kept either.
    for (const char *whole :
        {"", "  ", "{", R"({"v":2,"items":[]})", R"({"v":1})", R"([1])", R"({"v":"1","items":[]})"})
        EXPECT_TRUE(FavoriteReportList::decode(QString::fromUtf8(whole)).hasNothingToStore()) << whole;
}

// A custom period before year 1 reads back after a save; one beyond the days
// a document holds is refused and kept as it was stored.
TEST(FavoriteReports, CustomDaysSurviveASaveOrAreKeptUnread)
{
    const QString stored = QStringLiteral(R"({"v":1,"items":[)")
        + entryText(R"({"period":"CUSTOM_DATES|00-0-01|0-12-31"})") + QStringLiteral(",")
        + QStringLiteral(
            R"({"name":"B","kind":"payee","criteria":{"period":"CUSTOM_DATES|300000-01-01|2024-01-01"}})")
        + QStringLiteral("]}");
    const FavoriteReportList list = FavoriteReportList::decode(stored);
    ASSERT_EQ(list.names(), QStringList {QStringLiteral("A")});
    // Month 0 of year 0 rolls back to December of the year before. Counting with a year 0 that is
    // year -1; QDate has no year 0 and calls it -2.
    EXPECT_EQ(list.items()[0].criteria->period.start, QDate(-2, 12, 1));
    ASSERT_EQ(list.unreadableItems().size(), 1);
    EXPECT_EQ(list.unreadableItems()[0].toObject().value(QStringLiteral("name")), QStringLiteral("B"));

    // A second decode and encode must change nothing: same period, same text, same unreadable
    // entry.
    const FavoriteReportList saved = FavoriteReportList::decode(list.encode());
    ASSERT_EQ(saved.names(), QStringList {QStringLiteral("A")});
    EXPECT_EQ(saved.items()[0].criteria->period, list.items()[0].criteria->period);
    EXPECT_EQ(saved.encode(), list.encode());
    EXPECT_EQ(saved.unreadableItems(), list.unreadableItems());
}

TEST(FavoriteReports, NameRules)
{
    FavoriteReportList list
        = FavoriteReportList().add(favorite("A")).first.add(favorite("a")).first.add(favorite("B")).first;
    EXPECT_EQ(list.names().size(), 3); // letter case makes two favourites

    // The new name is trimmed before it is compared, so " A " meets the existing "A". Without the
    // overwrite flag the list is handed back as it was.
    const auto same = list.add(favorite(" A ", ReportKind::payee));
    EXPECT_EQ(same.second, FavoriteAddOutcome::exists);
    EXPECT_TRUE(same.first.isSameAs(list));
    const auto replaced = list.add(favorite(" A ", ReportKind::payee), true);
    EXPECT_EQ(replaced.second, FavoriteAddOutcome::replaced);
    // A replacement takes the place of the old entry, here the first.
    EXPECT_EQ(replaced.first.items()[0].kind, ReportKind::payee);
    EXPECT_EQ(list.add(favorite("   ")).second, FavoriteAddOutcome::empty);

    struct Case {
        const char *from, *to;
        bool overwrite;
        FavoriteRenameOutcome outcome;
        QStringList names;
    };
    const QStringList before {QStringLiteral("A"), QStringLiteral("a"), QStringLiteral("B")};
    // Each case starts again from the same three names. Overwriting B with A leaves two: the
    // renamed entry stays in A's place and the old B disappears.
    const Case cases[] = {
        {"A", " A ", false, FavoriteRenameOutcome::unchanged, before},
        {"Z", "Y", false, FavoriteRenameOutcome::missing, before},
        {"A", "  ", false, FavoriteRenameOutcome::empty, before},
        {"A", "B", false, FavoriteRenameOutcome::exists, before},
        {"A", "B", true, FavoriteRenameOutcome::replaced, {QStringLiteral("B"), QStringLiteral("a")}},
        {"A", " C ", false, FavoriteRenameOutcome::renamed,
            {QStringLiteral("C"), QStringLiteral("a"), QStringLiteral("B")}},
    };
    for (const Case &c : cases) {
        const auto [renamed, outcome]
            = list.rename(QString::fromUtf8(c.from), QString::fromUtf8(c.to), c.overwrite);
        EXPECT_EQ(outcome, c.outcome) << c.from << " to " << c.to;
        EXPECT_EQ(renamed.names(), c.names) << c.from << " to " << c.to;
    }
    // B takes A's kind and place.
    const auto kinds = list.add(favorite("B", ReportKind::payee), true)
                           .first.rename(QStringLiteral("A"), QStringLiteral("B"), true);
    EXPECT_EQ(kinds.first.items()[0].kind, ReportKind::category);
}

} // namespace
} // namespace tl::reports
