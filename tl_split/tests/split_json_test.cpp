/*
 * Checks the JSON form of expenses and settlements, and the model operations that work on whole
 * records. Writing has a fixed key order and leaves out what is empty, so results can be compared
 * byte for byte. Reading is lenient towards unknown names and keys but refuses a record outright
 * when a needed value is missing or has the wrong type. The last tests cover the base amount, the
 * renaming of members, and maps that must stay independent after an allocation.
 */
#include "tl_split/expense_allocator.h"
#include "tl_split/split_json.h"

#include "split_test_support.h"

#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace tl::split {
namespace {

using namespace test;

QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(TL_TEST_DATA_DIR "/") + QLatin1String(name));
    // An expectation, since the asserting form can't be used in a function that returns a value.
    // If the file can't be opened, the test goes on with empty bytes and fails at the parsing.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// An expense written elsewhere, with two payers, every adjustment kind the
// sheet cannot show, an item list and a currency without minor units, comes
// back as the same bytes: nothing of it is lost on the way through.
TEST(SplitJson, AnExpenseWrittenElsewhereRoundTripsByteForByte)
{
    const QByteArray bytes = fixture("expense_two_payers_jpy.json");
    const SplitExpense e = expenseFromJson(bytes);
    EXPECT_EQ(e.payments.size(), 2);
    EXPECT_EQ(e.minorUnitDigits, 0);
    EXPECT_EQ(e.adjustments.size(), 3);
    // The weights keep the order of the file, not that of the ids; sorting them would break the
    // byte comparison below.
    EXPECT_EQ(text(e.weights), q("p-bob=2 me=1.5 p-ann=0.5"));
    EXPECT_EQ(expenseToJson(e), bytes);
    EXPECT_EQ(expenseFromJson(expenseToJson(e)), e);

    // Each member's id is held once: where it is named again, in a payment,
    // a map or an adjustment, it is the participant's own text.
    const auto held = [&](const QString &id) {
        const qsizetype at = e.participantIds.indexOf(id);
        return at < 0 || e.participantIds[at].constData() == id.constData();
    };
    for (const Payment &p : e.payments)
        EXPECT_TRUE(held(p.memberId)) << p.memberId.toStdString();
    for (const auto &[id, weight] : e.weights)
        EXPECT_TRUE(held(id)) << id.toStdString();
    for (const Adjustment &a : e.adjustments)
        for (const QString &id : a.specificMemberIds)
            EXPECT_TRUE(held(id)) << id.toStdString();
}

TEST(SplitJson, KeysInTheirFixedOrderAndOnlyWhenThere)
{
    SplitExpense e = expense("12.50", {kMe, "ann"});
    EXPECT_EQ(expenseToJson(e),
        QByteArray(
            R"({"uid":"e1","currency":"USD","minorUnitDigits":2,"total":"12.5",)"
            R"("payments":[{"memberId":"me","amount":"12.5"}],"participantIds":["me","ann"],"method":"equal"})"));
    // 23:30 at one hour behind UTC is 00:30 on the next day, and the written form is in UTC.
    e.occurredAt = QDateTime(QDate(2026, 1, 2), QTime(23, 30), QTimeZone(-3600));
    e.description = q("Lunch");
    e.percentages = {{"me", dec("-0.25")}};
    const QByteArray json = expenseToJson(e);
    // 17 is the length of the searched text, so the comparison starts right after the method key.
    EXPECT_EQ(json.mid(json.indexOf(R"("method":"equal",)") + 17),
        QByteArray(
            R"("percentages":{"me":"-0.25"},"description":"Lunch","occurredAt":"2026-01-03T00:30:00.000Z"})"));

    Settlement s {
        .uid = "s1", .fromMemberId = "ann", .toMemberId = "me", .currency = "EUR", .amount = dec("100.00")};
    EXPECT_EQ(settlementToJson(s),
        QByteArray(R"({"uid":"s1","fromMemberId":"ann","toMemberId":"me","currency":"EUR","amount":"100"})"));
    s.note = q("cash");
    // The 123 milliseconds would be lost in a form that stops at seconds, and the records would
    // then differ.
    s.deletedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC);
    EXPECT_EQ(settlementFromJson(settlementToJson(s)), s);
}

TEST(SplitJson, ReadingFallsBackWhereTheFormSaysSo)
{
    // The method here is a near miss of the real name, percentage, so it falls back to equal. An
    // unknown kind becomes a fee and an unknown allocation proportional, each without affecting
    // the adjustment after it.
    const SplitExpense e
        = expenseFromJson(R"({"uid":"u","currency":"EUR","total":"1e2","method":"percentages",
        "adjustments":[{"kind":"service","amount":"1","allocation":"byAge"},{"kind":"tip","amount":"2","allocation":"payerAbsorbs"}],
        "unknown":{"deep":[1,2]}})");
    EXPECT_EQ(e.total, Decimal(100));
    EXPECT_EQ(e.minorUnitDigits, 2);
    EXPECT_EQ(e.method, SplitMethod::equal);
    EXPECT_EQ(e.adjustments[0].kind, AdjustmentKind::fee);
    EXPECT_EQ(e.adjustments[0].allocation, AdjustmentAllocation::proportional);
    EXPECT_EQ(e.adjustments[1].kind, AdjustmentKind::tip);
    EXPECT_EQ(e.adjustments[1].allocation, AdjustmentAllocation::payerAbsorbs);
    EXPECT_TRUE(e.payments.isEmpty() && e.participantIds.isEmpty() && e.weights.isEmpty());
    EXPECT_EQ(expenseFromJson(
                  R"({"uid":"u","currency":"EUR","total":"1","method":"percentage","minorUnitDigits":3.9})")
                  .method,
        SplitMethod::percentage);
    // The fraction is cut off: rounding 3.9 would give 4.
    EXPECT_EQ(
        expenseFromJson(R"({"uid":"u","currency":"EUR","total":"1","minorUnitDigits":3.9})").minorUnitDigits,
        3);
}

TEST(SplitJson, BadInputIsRefusedWholeAndInWords)
{
    // Amounts must be strings with a decimal point, so both the number 1 and the text 1,5 are
    // refused. The 1e300 entry is a valid JSON number but fits no integer. The last two are
    // complete records spoilt by the text after them or by a comma too many.
    const char *bad[] = {
        "",
        "[]",
        R"({"uid":"u","currency":"EUR"})",
        R"({"uid":7,"currency":"EUR","total":"1"})",
        R"({"uid":"u","currency":"EUR","total":1})",
        R"({"uid":"u","currency":"EUR","total":"1,5"})",
        R"({"uid":"u","currency":"EUR","total":"1","minorUnitDigits":"2"})",
        R"({"uid":"u","currency":"EUR","total":"1","minorUnitDigits":1e300})",
        R"({"uid":"u","currency":"EUR","total":"1","payments":[{"memberId":"me"}]})",
        R"({"uid":"u","currency":"EUR","total":"1","participantIds":["me",3]})",
        R"({"uid":"u","currency":"EUR","total":"1","weights":{"me":"x"}})",
        R"({"uid":"u","currency":"EUR","total":"1","items":[{"amount":"1"}]})",
        R"({"uid":"u","currency":"EUR","total":"1","occurredAt":"yesterday"})",
        R"({"uid":"u","currency":"EUR","total":"1"} trailing)",
        R"({"uid":"u","currency":"EUR","total":"1",})",
    };
    for (const char *json : bad)
        EXPECT_EQ(failureOf([&] { (void)expenseFromJson(json); }),
            q("A shared-expense record is damaged and could not be read."))
            << json;
    // The currency is missing here; a settlement has no default for it and fails with the same
    // sentence as an expense.
    EXPECT_EQ(failureOf([] {
        (void)settlementFromJson(R"({"uid":"s","fromMemberId":"a","toMemberId":"b","amount":"1"})");
    }),
        q("A shared-expense record is damaged and could not be read."));
}

TEST(SplitModel, BaseAmountAndRemappingTouchOnlyWhatTheyName)
{
    SplitExpense e = expense("100", {kMe, "ann"}, SplitMethod::weights);
    e.adjustments = {{AdjustmentKind::discount, dec("5")},
        {AdjustmentKind::tip, dec("10"), AdjustmentAllocation::specificMembers, {kMe}}};
    // The base undoes the adjustments: 100 + 5 for the discount - 10 for the tip.
    EXPECT_EQ(e.baseAmount(), Decimal(95));

    e.weights = {{kMe, 2}, {"ann", 1}};
    // The item's amount does not match the base. That is no obstacle, because renaming does not
    // validate the expense.
    e.items = {{"i", dec("1"), {}, {kMe, "ann"}}};
    // Ann is not in the mapping and keeps her id; each place that names me has to change, or the
    // record would refer to a member it no longer has.
    const SplitExpense mapped = e.remapMemberIds({{kMe, q("uid-42")}});
    EXPECT_EQ(mapped.payments[0].memberId, q("uid-42"));
    EXPECT_EQ(mapped.participantIds, QStringList({"uid-42", "ann"}));
    EXPECT_EQ(text(mapped.weights), q("uid-42=2 ann=1"));
    EXPECT_EQ(mapped.items[0].assignedMemberIds, QStringList({"uid-42", "ann"}));
    EXPECT_EQ(mapped.adjustments[1].specificMemberIds, QStringList({"uid-42"}));
    // Mapping back must restore an equal record, which shows that nothing besides the ids was
    // changed.
    EXPECT_EQ(mapped.remapMemberIds({{q("uid-42"), kMe}}), e);
}

// An allocation's maps hold the expense's own member list: changing either
// map, or the expense afterwards, leaves the others as they were.
TEST(SplitModel, MapsOverOneMemberListChangeApart)
{
    SplitExpense e = expense("10", {kMe, "ann", "bob"}, SplitMethod::equal, QStringLiteral("zed"));
    ExpenseAllocation a = allocate(e);
    EXPECT_EQ(text(a.shares), q("me=3.33 ann=3.34 bob=3.33"));
    EXPECT_EQ(text(a.net), q("me=-3.33 ann=-3.34 bob=-3.33 zed=10"));

    // A copy taken before the changes, to show that writing to one allocation does not reach
    // through to another.
    const ExpenseAllocation before = a;
    // A new id goes to the end, while inserting an id that is already there replaces its value and
    // keeps its place.
    a.shares[q("cy")] = dec("1");
    a.shares.insert(q("ann"), dec("2"));
    *a.net.find(kMe) += dec("0.01");
    // Renaming ann in the expense must not rename her in the maps, even though they were built
    // over the same member list.
    e.participantIds[1] = q("eve");
    EXPECT_EQ(text(a.shares), q("me=3.33 ann=2 bob=3.33 cy=1"));
    EXPECT_EQ(text(a.net), q("me=-3.32 ann=-3.34 bob=-3.33 zed=10"));
    EXPECT_EQ(text(before.shares), q("me=3.33 ann=3.34 bob=3.33"));
    EXPECT_EQ(text(before.net), q("me=-3.33 ann=-3.34 bob=-3.33 zed=10"));
    EXPECT_EQ(e.participantIds, QStringList({kMe, "eve", "bob"}));
    EXPECT_NE(a, before);
    EXPECT_EQ(before, allocate(expense("10", {kMe, "ann", "bob"}, SplitMethod::equal, QStringLiteral("zed"))));

    // Entries read through an iterator are the map's own.
    for (auto &&[id, share] : a.shares)
        share += dec("100");
    // Cy's 1 plus 100: the loop wrote into the map and not into copies of its entries.
    EXPECT_EQ(a.shares.value(q("cy")), dec("101"));
    EXPECT_EQ(a.shares.begin()->first, kMe);
}

} // namespace
} // namespace tl::split
