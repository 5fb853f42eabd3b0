/*
 * Checks how expenses and settlements turn into debts between pairs of members, with a separate
 * list for each currency. Expected transfers are written as one line of text, so their order is
 * tested along with their amounts. Whole records go through pairBalances, while expenseDebts gets
 * a hand-written net map, which skips the allocator and lets a test choose the credits and debts
 * freely.
 */
#include "tl_split/balance_engine.h"

#include "split_test_support.h"

#include <gtest/gtest.h>

namespace tl::split {
namespace {

using namespace test;

QString transfersText(const QList<Transfer> &transfers)
{
    QStringList parts;
    for (const Transfer &t : transfers)
        parts.append(t.toString());
    return parts.join(QLatin1Char(' '));
}

Settlement settle(const char *from, const char *to, const char *amount, const char *currency = "USD")
{
    return {.uid = "s", .fromMemberId = from, .toMemberId = to, .currency = currency, .amount = dec(amount)};
}

TEST(BalanceEngine, PairsNetThroughSettlementsPerCurrency)
{
    const QList<SplitExpense> dinner {expense("30", {kMe, "ann", "bob"})};
    EXPECT_EQ(transfersText(pairBalances(dinner, {}).value("USD")), q("ann→me:10 bob→me:10"));
    EXPECT_EQ(transfersText(pairBalances(dinner, {settle("ann", "me", "10")}).value("USD")), q("bob→me:10"));
    // Ann owes 10 and pays 15, so the surplus of 5 turns the pair's direction round instead of
    // being dropped.
    EXPECT_EQ(transfersText(pairBalances(dinner, {settle("ann", "me", "15")}).value("USD")),
        q("bob→me:10 me→ann:5"));

    SplitExpense two = expense("30", {"ann", "bob", "cy"});
    // Shares are 10 each, which puts ann and bob 5 ahead and cy 10 behind, so cy owes both payers.
    two.payments = {{"ann", dec("15")}, {"bob", dec("15")}};
    EXPECT_EQ(transfersText(pairBalances({two}, {}).value("USD")), q("cy→ann:5 cy→bob:5"));

    // Opposite debts net into one transfer; a chain stays two.
    SplitExpense back = expense("8", {"ann", "bob"}, SplitMethod::equal, QStringLiteral("bob"));
    // Ann owes bob 4 from the first expense and bob owes ann 15 from this one: 15 - 4 = 11.
    SplitExpense forth = expense("30", {"ann", "bob"}, SplitMethod::equal, QStringLiteral("ann"));
    EXPECT_EQ(transfersText(pairBalances({back, forth}, {}).value("USD")), q("bob→ann:11"));
    SplitExpense chain = expense("10", {"b", "c"}, SplitMethod::equal, QStringLiteral("c"));
    EXPECT_EQ(transfersText(pairBalances(
                  {expense("10", {"a", "b"}, SplitMethod::equal, QStringLiteral("b")), chain}, {})
                                .value("USD")),
        q("a→b:5 b→c:5"));
}

TEST(BalanceEngine, CurrenciesStayApartAndDeletedRecordsCountForNothing)
{
    SplitExpense yen = expense("900", {kMe, "ann"}, SplitMethod::equal, kMe, 0);
    yen.currency = QStringLiteral("JPY");
    SplitExpense gone = expense("50", {kMe, "ann"});
    gone.deletedAt = QDateTime::currentDateTimeUtc();
    // If it counted, ann's USD debt would be 2 instead of 5; the deleted expense would add 25 to
    // it.
    Settlement undone = settle("ann", "me", "3");
    undone.deletedAt = QDateTime::currentDateTimeUtc();
    // No EUR expense exists, so the settlement alone creates that currency, and paying 4 without a
    // debt leaves bob owing it back.
    const auto balances
        = pairBalances({expense("10", {kMe, "ann"}), yen, gone}, {undone, settle("me", "bob", "4", "EUR")});
    EXPECT_EQ(balances.size(), 3);
    EXPECT_EQ(transfersText(balances.value("USD")), q("ann→me:5"));
    EXPECT_EQ(transfersText(balances.value("JPY")), q("ann→me:450"));
    EXPECT_EQ(transfersText(balances.value("EUR")), q("bob→me:4"));
    EXPECT_TRUE(
        pairBalances({expense("10", {kMe, "ann"})}, {settle("ann", "me", "5")}).value("USD").isEmpty());

    EXPECT_EQ(minorUnitDigitsFor({gone, yen}, "JPY"), 0);
    EXPECT_EQ(minorUnitDigitsFor({gone}, "USD"), 2);
    // Me is 5 ahead after the first expense and 3 behind after the second, hence 2.
    const auto net
        = netPositions({expense("10", {kMe, "ann"}), expense("6", {kMe, "ann"}, SplitMethod::equal, "ann")});
    EXPECT_EQ(text(net.value("USD")), q("me=2 ann=-2"));
    EXPECT_EQ(text(shareSnapshot({yen}, "JPY")), q("me=450 ann=-450"));
    EXPECT_TRUE(shareSnapshot({yen}, "USD").isEmpty());
}

TEST(BalanceEngine, ADebtOwedToSeveralCreditorsIsSplitExactlyByTheirCredit)
{
    ExpenseAllocation a;
    // Credits are 1 and 2, so each debtor pays one third to ann and two thirds to bob: cy's 2
    // becomes 0.67 and 1.33. Dot, at 0, appears in no transfer.
    a.net = {{"bob", dec("2")}, {"zed", dec("-1")}, {"ann", dec("1")}, {"cy", dec("-2")}, {"dot", 0}};
    EXPECT_EQ(transfersText(expenseDebts(a, 2)), q("cy→ann:0.67 cy→bob:1.33 zed→ann:0.33 zed→bob:0.67"));
    a.net = {{"ann", dec("1")}, {"bob", dec("-1")}};
    EXPECT_EQ(transfersText(expenseDebts(a, 2)), q("bob→ann:1"));
    a.net = {{"ann", dec("0")}};
    EXPECT_TRUE(expenseDebts(a, 2).isEmpty());
}

TEST(BalanceEngine, AnExpenseThatCannotBeAllocatedFailsTheWholeBalance)
{
    const SplitExpense broken = expense("10", {});
    EXPECT_EQ(failureOf([&] {
        (void)pairBalances({expense("10", {kMe, "ann"}), broken}, {});
    }),
        q("an expense needs at least one participant"));
    EXPECT_FALSE(failureOf([&] { (void)netPositions({broken}); }).isEmpty());
}

} // namespace
} // namespace tl::split
