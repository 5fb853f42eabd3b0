/*
 * Checks the filter criteria of a report: their default periods, how copies are made, which
 * transactions and split lines they let through, and how they are cut back when accounts,
 * categories, payees or tags no longer exist. Criteria are shared values, and several tests ask
 * for the same object back when nothing changed, not just an equal one. The selection tests use a
 * fixture whose rows and splits each test may alter before it filters. Results are compared as id
 * lists, so the order of the rows is checked too.
 */
#include "tl_reports/report_criteria.h"

#include "report_fixtures.h"

#include <gtest/gtest.h>

namespace tl::reports {
namespace {

using namespace testing;

QList<std::int64_t> idsOf(const Rows<ReportTransaction> &rows)
{
    QList<std::int64_t> out;
    for (const ReportTransaction &t : rows)
        out.push_back(t.id);
    return out;
}

// A fixed day in place of the real one. The fixture builders date their transactions 10 March 2024
// by default, which lies in the current year as seen from here.
const QDate kToday(2024, 3, 15);

TEST(ReportKind, TextFormAndPeriods)
{
    EXPECT_EQ(toString(ReportKind::account), QStringLiteral("ReportKind.account"));
    EXPECT_EQ(defaultPeriod(ReportKind::budgetSubcategory).type, PeriodType::currentMonth);
    EXPECT_EQ(defaultPeriod(ReportKind::performanceByInvestments).type, PeriodType::allDates);
    EXPECT_EQ(defaultPeriod(ReportKind::payee).type, PeriodType::currentYear);
    // Most kinds have a default period that can be changed; a fixed one exists for kinds such as
    // last30Days, and cashflow has none.
    EXPECT_FALSE(fixedPeriodOn(ReportKind::cashflow, kToday));

    struct Case {
        QDate today, start;
    };
    // 31 days back by the calendar: 15 March of a year without 29 February starts on 13 February.
    for (const Case &c :
        {Case {QDate(2024, 3, 31), QDate(2024, 3, 1)}, Case {QDate(2023, 3, 15), QDate(2023, 2, 13)}}) {
        // The start is today less 30 days, and both ends belong to the period: 31 March gives 1
        // March, and 15 March 2023 gives 13 February.
        const auto fixed = fixedPeriodOn(ReportKind::last30Days, c.today);
        ASSERT_TRUE(fixed);
        EXPECT_EQ(fixed->type, PeriodType::customDates);
        EXPECT_EQ(fixed->start, c.start);
        EXPECT_EQ(fixed->end, c.today);
    }
}

TEST(ReportFilterCriteria, CopiesKeepIdentityRules)
{
    const ReportFilterCriteria fresh;
    EXPECT_EQ(fresh->period.type, PeriodType::currentYear);
    EXPECT_TRUE(fresh->useDateFilter);
    EXPECT_TRUE(fresh->includeClosedAccounts);

    // Setting a period through a copy marks it as chosen, and the subtotals choice made before
    // survives that copy.
    const auto chosen
        = fresh.withSubtotalsChoice(true).copyWith({.period = Period {.type = PeriodType::today}});
    EXPECT_TRUE(chosen->periodChosen);
    EXPECT_EQ(chosen->showSubTotals, true);
    EXPECT_FALSE(chosen.copyWith({.text = QStringLiteral("x")}).isSameAs(chosen));
    // A copy that changes something else keeps the mark.
    EXPECT_TRUE(chosen.copyWith({.text = QStringLiteral("x")})->periodChosen);

    // A chosen period, or a default of the same type (custom days not compared), stays.
    EXPECT_TRUE(chosen.withDefaultPeriod(Period {.type = PeriodType::currentMonth}).isSameAs(chosen));
    const ReportFilterCriteria custom(CriteriaFields {
        .period = {.type = PeriodType::customDates, .start = QDate(2024, 1, 1), .end = QDate(2024, 1, 31)}});
    // The default has no days while the criteria have January 2024. The types agree, so the days
    // stay and the same object comes back.
    EXPECT_TRUE(custom.withDefaultPeriod(Period {.type = PeriodType::customDates}).isSameAs(custom));
    const auto defaulted = custom.withDefaultPeriod(Period {.type = PeriodType::currentMonth});
    EXPECT_EQ(defaulted->period.type, PeriodType::currentMonth);
    // A period put in as a default does not count as chosen, so a later default can still replace
    // it.
    EXPECT_FALSE(defaulted->periodChosen);
}

// Accounts 1 (selected) and 2 (not selected, closed).
struct Selection : ::testing::Test {
    Rows<ReportTransaction> rows {{
        transfer(1, 2, 1, "50"), // from the unselected account into the selected one
        txn(2, 2, TransactionType::deposit, "100"), // its line transfers into account 1
        txn(3, 2, TransactionType::withdrawal, "20"),
        txn(4, 1, TransactionType::withdrawal, "30"),
    }};
    SplitsByTransaction splits {{2, {line(20, 2, 7, "40"), line(21, 2, std::nullopt, "60", 1)}}};

    // Runs the filter on the current rows and splits and returns the ids that pass. The options
    // hold a pointer to the fixture's splits, so a test has to make its changes before the call.
    QList<std::int64_t> select(const CriteriaFields &fields, FilterOptions options = {})
    {
        options.splitsByTransactionId = &splits;
        return idsOf(filterTransactions(rows, ReportFilterCriteria(fields), kToday, options));
    }
};

TEST_F(Selection, TransfersIntoSelectedAccounts)
{
    const CriteriaFields on {.useAccountsFilter = true, .accountIds = {1}};
    // Rows 1 and 2 move money into account 1 but are booked on account 2, so they stay out until
    // transfers are included.
    EXPECT_EQ(select(on), (QList<std::int64_t> {4}));
    CriteriaFields withTransfers = on;
    withTransfers.includeTransfers = true;
    EXPECT_EQ(select(withTransfers), (QList<std::int64_t> {1, 2, 4}));
    // On with nothing selected: nothing passes.
    EXPECT_TRUE(select({.useAccountsFilter = true}).isEmpty());
}

TEST_F(Selection, ClosedAccountsOnlyByTheirOwnSide)
{
    // No account filter is on. Rows 1 to 3 are booked on the closed account 2 and drop out, even
    // though 1 and 2 lead into the open account 1.
    CriteriaFields closedOut {.includeTransfers = true, .includeClosedAccounts = false};
    EXPECT_EQ(select(closedOut, {.closedAccountIds = {2}}), (QList<std::int64_t> {4}));
    // The other side of a transfer does not count: a transfer into the closed account passes.
    rows.append(transfer(5, 1, 2, "10"));
    EXPECT_EQ(select(closedOut, {.closedAccountIds = {2}}), (QList<std::int64_t> {4, 5}));
}

TEST_F(Selection, CategoriesPayeesTagsAndDates)
{
    // Index 3 is the row with id 4, which now gets category 7 and payee 9 of its own.
    rows.replace(3, [] {
        ReportTransaction t = txn(4, 1, TransactionType::withdrawal, "30");
        t.categoryId = 7;
        t.payeeId = 9;
        return t;
    }());
    splits.insert(3, {line(30, 3, std::nullopt, "20", 1)}); // only a transfer line
    EXPECT_EQ(select({.useCategoriesFilter = true, .categoryIds = {7}}), (QList<std::int64_t> {2, 4}));
    EXPECT_EQ(select({.usePayeesFilter = true, .payeeIds = {9}}), (QList<std::int64_t> {4}));

    const TagsByTransaction tags {{3, {5}}, {4, {6}}};
    // One matching tag is enough: row 3 has tag 5, and no row has tag 8.
    EXPECT_EQ(select({.useTagsFilter = true, .tagIds = {5, 8}}, {.tagsByTransactionId = &tags}),
        (QList<std::int64_t> {3}));

    rows.append(txn(6, 1, TransactionType::deposit, "1", QDate(2023, 12, 31)));
    // Row 6 lies one day before the current year. Row 1 is missing because it is a transfer and
    // those are off by default, while rows 2 and 3, which merely contain a transfer line, stay.
    EXPECT_EQ(select({}), (QList<std::int64_t> {2, 3, 4}));
    EXPECT_EQ(select({.useDateFilter = false}), (QList<std::int64_t> {2, 3, 4, 6}));
}

TEST(ReportSelection, TextSearchesMemoNumberAndSplitMemos)
{
    ReportTransaction memo = txn(1, 1, TransactionType::withdrawal, "1");
    memo.comment = QStringLiteral("March RENT paid");
    ReportTransaction number = txn(2, 1, TransactionType::withdrawal, "1");
    number.number = QStringLiteral("rent-7");
    const ReportTransaction splitMemo = txn(3, 1, TransactionType::withdrawal, "1");
    ReportTransaction payeeOnly = txn(4, 1, TransactionType::withdrawal, "1");
    payeeOnly.payeeId = 1; // its payee is "Rent Co", which is not searched
    ReportSplit l = line(30, 3, 1, "1");
    l.comment = QStringLiteral("Rent share");
    const SplitsByTransaction splits {{3, {l}}};
    // The search text is trimmed and compared without regard to letter case, so "  RENT " finds
    // "RENT", "rent-7" and "Rent share".
    const auto passed = filterTransactions(QList {memo, number, splitMemo, payeeOnly},
        ReportFilterCriteria(CriteriaFields {.text = QStringLiteral("  RENT ")}), kToday,
        {.splitsByTransactionId = &splits});
    EXPECT_EQ(idsOf(passed), (QList<std::int64_t> {1, 2, 3}));
}

TEST(ReportSelection, SplitLinesForTheCategoryFilter)
{
    const Rows<ReportSplit> lines {
        line(1, 1, 7, "1"), line(2, 1, 8, "1"), line(3, 1, 7, "1", 2), line(4, 1, std::nullopt, "1")};
    // With no category filter the lines come back as the same shared data, without a copy.
    EXPECT_TRUE(splitLinesFor(ReportFilterCriteria(), lines).isSharedWith(lines));
    const auto kept = splitLinesFor(
        ReportFilterCriteria(CriteriaFields {.useCategoriesFilter = true, .categoryIds = {7}}), lines);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept.at(0).id, 1);
}

TEST(ReportCriteriaPruning, CutsToExistingIds)
{
    const QSet<std::int64_t> accounts {1, 2}, categories {7}, payees {9};
    // A filter that is on with nothing selected lets nothing pass. Pruning must not switch it off,
    // or the report would suddenly show every account.
    const ReportFilterCriteria nothingSelected(CriteriaFields {.useAccountsFilter = true});
    EXPECT_TRUE(prunedCriteria(nothingSelected, accounts, categories, payees, std::nullopt)
                    .isSameAs(nothingSelected));

    // The period is set through copyWith so that it is marked as chosen; pruning has to keep that
    // mark.
    const ReportFilterCriteria chosen = ReportFilterCriteria(
        CriteriaFields {.useCategoriesFilter = true,
            .categoryIds = {8},
            .usePayeesFilter = true,
            .payeeIds = {9, 10},
            .useTagsFilter = true,
            .tagIds = {3}}).copyWith({.period = Period {.type = PeriodType::today}});
    // Tags not loaded: the tag selection stays.
    const auto pruned = prunedCriteria(chosen, accounts, categories, payees, std::nullopt);
    // Left on with an empty selection, the filter would let nothing pass, so losing the last id
    // turns it off.
    EXPECT_FALSE(pruned->useCategoriesFilter); // its only category is gone
    EXPECT_TRUE(pruned->categoryIds.isEmpty());
    EXPECT_TRUE(pruned->usePayeesFilter);
    EXPECT_EQ(pruned->payeeIds, (QSet<std::int64_t> {9}));
    EXPECT_EQ(pruned->tagIds, (QSet<std::int64_t> {3}));
    EXPECT_TRUE(pruned->periodChosen);
    EXPECT_EQ(pruned->period.type, PeriodType::today);
    // An empty set means the tags are loaded and there are none, so tag 3 is gone and its filter
    // goes off. A missing set, as above, says nothing about which tags exist.
    EXPECT_FALSE(prunedCriteria(chosen, accounts, categories, payees, QSet<std::int64_t> {})->useTagsFilter);
}

TEST(ReportCriteriaActiveFilters, OnlyOfferedAndActive)
{
    const ReportFilterCriteria c(CriteriaFields {.useAccountsFilter = true,
        .usePayeesFilter = true,
        .text = QStringLiteral(" x "),
        .includeClosedAccounts = false});
    // The payee filter is active but not offered, so it is not reported. The result follows a
    // fixed order and not the order of this array.
    const ReportFilter offered[] = {ReportFilter::closedAccounts, ReportFilter::text, ReportFilter::accounts};
    EXPECT_EQ(activeFilters(c, true, offered),
        (QList<ReportFilter> {ReportFilter::accounts, ReportFilter::text, ReportFilter::closedAccounts}));
    // With the flag off, closed accounts are not reported although they are offered and excluded.
    EXPECT_EQ(
        activeFilters(c, false, offered), (QList<ReportFilter> {ReportFilter::accounts, ReportFilter::text}));
}

} // namespace
} // namespace tl::reports
