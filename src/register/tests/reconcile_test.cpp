/*
 * Tests the reconcile model on hand-made rows: which rows are offered for ticking, what the ticked
 * ones add up to, and on which side of a transfer a ticked row falls. recRow builds each row from
 * an id, a state and amounts written as text, so the figures are exact decimals. A negative id
 * marks the incoming line of a split held in another account, which is treated differently by the
 * three tests.
 */
#include "tl_register/reconcile.h"

#include <gtest/gtest.h>

using namespace tl;
using namespace tl::reg;

namespace {

Decimal recDec(const char *text)
{
    return Decimal::parse(std::string_view(text));
}

// Amounts default to a deposit only; a withdrawal row passes "0" as its deposit.
RegisterRow recRow(std::int64_t id, TransactionState state, const char *deposit, const char *withdrawal = "0",
    bool transfer = false)
{
    RegisterRow r;
    r.id = id;
    r.state = state;
    r.deposit = recDec(deposit);
    r.withdrawal = recDec(withdrawal);
    r.isTransfer = transfer;
    return r;
}

using RecState = TransactionState;

TEST(ReconcileModel, CandidatesLeaveOutReconciledRowsAndBillsAndTickTheClearedOnes)
{
    // The bill is given the cleared state, so its state alone would not keep it out of the
    // candidates or the ticks.
    RegisterRow bill = recRow(billRowId(3, QDate(2026, 1, 5), 0), RecState::cleared, "9");
    bill.isBill = true;
    const QList<RegisterRow> rows {recRow(1, RecState::reconciled, "10"), recRow(2, RecState::cleared, "20"),
        recRow(3, RecState::imported, "30"), recRow(4, RecState::uncleared, "0", "5"), recRow(-7, RecState::uncleared, "15", "0", true), bill};
    const QList<RegisterRow> candidates = reconcileCandidates(rows);
    QList<std::int64_t> ids;
    for (const RegisterRow &c : candidates)
        ids << c.id;
    // An incoming split-transfer line has no state here to finalize: never a candidate.
    EXPECT_EQ(ids, (QList<std::int64_t> {2, 3, 4}));
    // Only the cleared row 2 starts ticked; the imported row 3 and the uncleared row 4 wait for
    // the user, and tickAll adds them.
    EXPECT_EQ(defaultTicked(candidates), (TickedIds {2}));
    EXPECT_EQ(tickAll(candidates), (TickedIds {2, 3, 4}));
    EXPECT_TRUE(reconcileCandidates({recRow(1, RecState::reconciled, "1")}).isEmpty());
}

// The cleared figure is the starting balance plus ticked deposits less ticked withdrawals: 100 +
// 50 - 20 = 130. The difference is the ending balance less that figure, so ticking row 3 as well
// gives 137 and -7, and one cent off is already unbalanced.
TEST(ReconcileModel, TotalsBalanceOnlyAtTheExactFigure)
{
    const QList<RegisterRow> candidates {recRow(1, RecState::cleared, "50.00"), recRow(2, RecState::cleared, "0", "20.00"),
        recRow(3, RecState::uncleared, "7"), recRow(-4, RecState::uncleared, "5", "0", true)};
    struct Case {
        const char *ending;
        TickedIds ticked;
        const char *cleared;
        const char *difference;
    };
    const Case cases[] = {
        {"130.00", {1, 2}, "130", "0"},
        {"129.99", {1, 2}, "130", "-0.01"},
        {"130.00", {1, 2, 3}, "137", "-7"},
        {"100", {}, "100", "0"},
        {"135", {1, 2, -4}, "135", "0"}, // a received split line counts when ticked
        {"130", {1, 2, 99}, "130", "0"}, // an id that is no candidate counts for nothing
    };
    for (const Case &c : cases) {
        const ReconcileTotals totals = reconcileTotals(recDec("100.00"), candidates, recDec(c.ending), c.ticked);
        EXPECT_EQ(totals.cleared, recDec(c.cleared)) << c.ending;
        EXPECT_EQ(totals.difference, recDec(c.difference)) << c.ending;
        EXPECT_EQ(totals.isBalanced(), recDec(c.difference).isZero()) << c.ending;
    }
}

TEST(ReconcileModel, SidesFollowTheDirectionOfATransfer)
{
    const QList<RegisterRow> candidates {recRow(1, RecState::cleared, "0", "10", true), recRow(2, RecState::cleared, "10", "0", true),
        recRow(3, RecState::cleared, "5"), recRow(4, RecState::cleared, "0", "5"), recRow(-9, RecState::uncleared, "3", "0", true),
        recRow(5, RecState::cleared, "1")};
    // Row 2 is a transfer that brings money in, so it goes to the transfer side; row 1 sends money
    // out and stays on the own side with the plain rows 3 and 4. Row -9 is ticked but lands on
    // neither side, and row 5 is left out because it is not ticked.
    const ReconcileSides sides = splitReconcileSides(candidates, {4, 2, 1, 3, -9});
    EXPECT_EQ(sides.transferSide, (TickedIds {2}));
    EXPECT_EQ(sides.ownSide, (TickedIds {1, 3, 4}));
}

} // namespace
