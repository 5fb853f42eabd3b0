// The schedule finders that compare schedules with the kept legacy bills.
#include "tl_document/doctor_finders.h"

#include "tl_store/schedule_store.h"

#include <gtest/gtest.h>

using namespace tl;
using namespace tl::document;

namespace {

// These tests run the finders on hand-built lists, with no database or session. A helper builds a
// schedule, another the legacy bill that matches it in account, date, amount, memo, type and
// frequency, and a third the transactions such a schedule would have posted. Each test then alters
// one or two fields of a matching pair and checks whether a finder still reports the schedule. The
// one anchor date ties the helpers together: a posting's uid is derived from the schedule's uid
// and a date counted from it.
const QDate anchor(2024, 1, 15);

QList<db::Account> accounts()
{
    db::Account a;
    a.id = 1;
    a.name = QStringLiteral("Checking");
    db::Account b;
    b.id = 2;
    b.name = QStringLiteral("Savings");
    return {a, b};
}

// Schedules with different ids are alike in all but id and uid, which lets a test set up two that
// one bill matches equally well. The uid is the id padded with zeros to 32 digits, and
// postingsOf() dereferences it, so it must be set.
db::ScheduledTransaction schedule(std::int64_t id, const char *amount = "50", const char *comment = "Rent")
{
    db::ScheduledTransaction s;
    s.id = id;
    s.accountId = 1;
    s.type = 2;
    s.amount = Decimal::parse(QString::fromLatin1(amount));
    s.comment = QString::fromLatin1(comment);
    s.frequencyCode = 4;
    s.anchorDate = anchor;
    s.nextDate = anchor;
    s.uid = QStringLiteral("%1").arg(id, 32, 10, QLatin1Char('0'));
    return s;
}

// The defaults mirror those of schedule(), and account 1 there is the "Checking" named here.
// Changing a default in one helper without the other breaks the match that the tests start from.
OriginalSchedule bill(const char *amount = "50", const char *memo = "Rent")
{
    OriginalSchedule b;
    b.accountName = QStringLiteral("Checking");
    b.date = anchor;
    b.amount = Decimal::parse(QString::fromLatin1(amount));
    b.memo = QString::fromLatin1(memo);
    b.type = 2;
    b.frequencyCode = 4;
    return b;
}

// The monthly postings of a schedule from its anchor, as the store names them.
QList<db::Transaction> postingsOf(const db::ScheduledTransaction &s, int months, const char *amount = "50")
{
    QList<db::Transaction> rows;
    for (int i = 0; i < months; ++i) {
        db::Transaction t;
        t.id = 100 + i;
        t.accountId = 1;
        t.amount = Decimal::parse(QString::fromLatin1(amount));
        // The uid is what links a posting to its schedule and month: with the anchor at 15
        // January, i = 2 gives the uid for 15 March on the row with id 102.
        t.uid = db::occurrenceTransactionUid(*s.uid, anchor.addMonths(i));
        rows << t;
    }
    return rows;
}

} // namespace

TEST(DoctorFinders, AGroupOutnumberedOrDividedSpeaksForNoSchedule)
{
    OriginalSchedule lines = bill();
    lines.lineCount = 2;
    // One bill against two equal schedules gives no way to tell which it belongs to, so neither is
    // reported; with just one of them the same bill yields a finding.
    const QList<db::ScheduledTransaction> twoAlike = {schedule(1), schedule(2)};
    EXPECT_TRUE(findSplitBillSchedules(accounts(), {lines}, twoAlike).isEmpty());
    EXPECT_EQ(findSplitBillSchedules(accounts(), {lines}, {schedule(1)}).size(), 1);

    // Now two bills that differ in line count, 2 and 3, fit the one schedule. They disagree, so
    // nothing is reported.
    OriginalSchedule other = lines;
    other.lineCount = 3;
    EXPECT_TRUE(findSplitBillSchedules(accounts(), {lines, other}, {schedule(1)}).isEmpty());
    // Lines already carried over: nothing lost.
    auto carried = schedule(1);
    carried.children = QStringLiteral("[{}]");
    EXPECT_TRUE(findSplitBillSchedules(accounts(), {lines}, {carried}).isEmpty());
}

TEST(DoctorFinders, MisimportedPostingsAreALowerBoundUnlessEveryMonthIsFound)
{
    // The bill says frequency 7 where the schedule has 4, and that mismatch is what makes the
    // schedule misimported.
    OriginalSchedule yearly = bill();
    yearly.frequencyCode = 7;
    auto s = schedule(1);
    // The last posted date is 15 March, so January, February and March are due. postingsOf()
    // supplies exactly those three, ids 100 to 102, and the count is therefore exact.
    s.lastPostedDate = anchor.addMonths(2);
    auto posted = postingsOf(s, 3);

    auto found = findMisimportedSchedules(accounts(), {yearly}, {s}, posted);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].postedIds, (QList<std::int64_t> {100, 101, 102}));
    EXPECT_FALSE(found[0].countIsLowerBound);
    EXPECT_EQ(found[0].legacyFrequencyCode, 7);

    // February's posting is now deleted, so one of the three months is no longer accounted for and
    // the count becomes a lower bound.
    posted[1].deletedAt = QDateTime(anchor.addMonths(3), QTime(9, 0), Qt::UTC);
    found = findMisimportedSchedules(accounts(), {yearly}, {s}, posted);
    ASSERT_EQ(found.size(), 1);
    EXPECT_TRUE(found[0].countIsLowerBound);

    // Never posted: nothing found, and nothing missed.
    found = findMisimportedSchedules(accounts(), {yearly}, {schedule(1)}, {});
    ASSERT_EQ(found.size(), 1);
    EXPECT_TRUE(found[0].postedIds.isEmpty());
    EXPECT_FALSE(found[0].countIsLowerBound);
}

TEST(DoctorFinders, AFormulaBillIsFoundWithItsAmountOrWithZero)
{
    // For a bill with a formula, a schedule may hold either the bill's own amount, 80, or zero. An
    // amount of 12 is neither, so that schedule is not taken for this bill's.
    OriginalSchedule formula = bill("80");
    formula.frequencyCode = 7;
    formula.formulaText = QStringLiteral("Balance(Savings)*0.1");
    EXPECT_EQ(findMisimportedSchedules(accounts(), {formula}, {schedule(1, "80")}, {}).size(), 1);
    EXPECT_EQ(findMisimportedSchedules(accounts(), {formula}, {schedule(1, "0")}, {}).size(), 1);
    EXPECT_TRUE(findMisimportedSchedules(accounts(), {formula}, {schedule(1, "12")}, {}).isEmpty());
}

TEST(DoctorFinders, ZeroAmountSchedulesAndFormulaOffers)
{
    auto plain = schedule(1, "0");
    OriginalSchedule noFormula = bill("0");
    EXPECT_TRUE(findZeroAmountSchedules(accounts(), {}, {noFormula}, {plain}, {}).isEmpty());
    // With a bill that has no formula, the zero amount is reported once the schedule is automatic,
    // and the finding then carries no formula text.
    plain.automatic = true;
    auto zero = findZeroAmountSchedules(accounts(), {}, {noFormula}, {plain}, {});
    ASSERT_EQ(zero.size(), 1);
    EXPECT_TRUE(zero[0].formulaText.isEmpty());

    OriginalSchedule offered = bill("0");
    offered.formulaText = QStringLiteral("Balance(Savings)");
    offered.amountExpression = QStringLiteral("balance(\"Savings\")");
    auto s = schedule(1, "0");
    // The last posting is on 15 February, so the two months from the anchor give the zero postings
    // 100 and 101 that the offer lists.
    s.lastPostedDate = anchor.addMonths(1);
    const auto offers = findFormulaOffers(accounts(), {offered}, {s}, postingsOf(s, 2, "0"));
    ASSERT_EQ(offers.size(), 1);
    EXPECT_EQ(offers[0].formula, QStringLiteral("Balance(Savings)"));
    EXPECT_EQ(offers[0].postedZeroIds, (QList<std::int64_t> {100, 101}));
    // Offered a formula: not told again as a zero amount.
    EXPECT_TRUE(findZeroAmountSchedules(accounts(), {1}, {offered}, {s}, {}).isEmpty());
    // The second argument holds the ids of schedules already offered a formula. Without id 1 in it
    // the same schedule is reported, even though this test never sets it automatic.
    EXPECT_EQ(findZeroAmountSchedules(accounts(), {}, {offered}, {s}, {}).size(), 1);
}
