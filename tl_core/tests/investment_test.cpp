/*
 * Checks the share and money arithmetic of investments with fixed decimal cases. Dated events go
 * through fifoHolding, which keeps lots and gives the shares still held with their cost and cash
 * cost, while undated entries and a price go through performanceByInvestments, which sums them
 * into fields from which cost, income and gain follow. The two paths are separate calculations, so
 * one test feeds the same trades to both and compares the shares left. Amounts are written as text
 * and compared exactly, so a change in where a quotient is cut shows up as a failure.
 */
#include "tl_core/finance/investment_calc.h"
#include "tl_core/finance/investment_performance.h"

#include "test_values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tl {
namespace {

using T = InvestmentTransactionType;

// Days fall in March 2025, so a case states order through the day alone. A left-out cashCost stays
// nullopt, which differs from a stated zero: the lot's cash cost then equals its ordinary cost.
InvestmentEvent ev(int day, T type, const char *count, const char *price = "0", const char *commission = "0",
    std::optional<const char *> cashCost = std::nullopt)
{
    return {.date = QDate(2025, 3, day),
        .type = type,
        .count = d(count),
        .price = d(price),
        .commission = d(commission),
        .cashCost = cashCost ? std::optional(d(*cashCost)) : std::nullopt};
}

// Each case gives the events in listed order, and putting them in date order is left to
// fifoHolding. On one day buys go before sells, and lots otherwise keep the order of the input.
TEST(FifoHolding, FollowsLotsFirstInFirstOut)
{
    struct Case {
        const char *name;
        std::vector<InvestmentEvent> events;
        // cost comes from price and commission, cashCost from the stated cash amount where there
        // is one. A buy of 10 at 11 with 120 stated, then a sale of 5, leaves 5 × 11 = 55 and 5 ×
        // 12 = 60.
        const char *shares, *cost, *cashCost;
    };
    // The unit cost is cut before it is multiplied back: 3 shares at 10 with commission 1 cost 31
    // / 3 = 10.3333333333 each, and three of those make 30.9999999999, not 31. Selling 15 from
    // lots of 10 at 5 and 10 at 8 uses up the first and half the second, leaving 5 × 8 = 40.
    const Case cases[] = {
        {"no events", {}, "0", "0", "0"},
        {"commission spread over the lot", {ev(1, T::buy, "10", "5", "1")}, "10", "51", "51"},
        {"unit cost cut at 10 places", {ev(1, T::buy, "3", "10", "1")}, "3", "30.9999999999",
            "30.9999999999"},
        {"sale takes the oldest lot first",
            {ev(1, T::buy, "10", "5"), ev(2, T::buy, "10", "8"), ev(3, T::sell, "15", "9")}, "5", "40", "40"},
        {"removal takes the oldest lot first",
            {ev(1, T::buy, "10", "5"), ev(2, T::buy, "10", "8"), ev(3, T::remove, "12")}, "8", "64", "64"},
        {"same-day buy applies before an earlier-listed sell",
            {ev(1, T::sell, "5", "9"), ev(1, T::buy, "10", "5")}, "5", "25", "25"},
        {"events are ordered by date", {ev(4, T::sell, "10"), ev(2, T::buy, "10", "5")}, "0", "0", "0"},
        {"same-day lots keep input order",
            {ev(1, T::buy, "10", "1"), ev(1, T::buy, "10", "2"), ev(2, T::sell, "10")}, "10", "20", "20"},
        {"selling more than held ends at zero", {ev(1, T::buy, "10", "5"), ev(2, T::sell, "20", "6")}, "0",
            "0", "0"},
        {"an oversell does not carry a short into later buys",
            {ev(1, T::buy, "10", "5"), ev(2, T::sell, "20", "6"), ev(3, T::buy, "5", "2")}, "5", "10", "10"},
        {"an add opens a lot at zero cost", {ev(1, T::buy, "10", "5"), ev(2, T::add, "5", "7", "1")}, "15",
            "50", "50"},
        {"reinvestments open lots",
            {ev(1, T::reinvest, "2", "20", "1"), ev(2, T::reinvestLongTermCapitalGain, "1", "4")}, "3", "45",
            "45"},
        {"stated cash cost follows the shares still held",
            {ev(1, T::buy, "10", "11", "0", "120"), ev(2, T::sell, "5", "12")}, "5", "55", "60"},
        {"stated cash cost share cut at 10 places",
            {ev(1, T::buy, "3", "30", "0", "100"), ev(2, T::sell, "1")}, "2", "60", "66.6666666666"},
        {"cash-only kinds leave the holding unchanged",
            {ev(1, T::buy, "10", "5"), ev(2, T::dividend, "10", "3", "1"),
                ev(2, T::shortTermCapitalGain, "4"), ev(3, T::longTermCapitalGain, "4")},
            "10", "50", "50"},
        // A zero count would otherwise divide the commission by zero.
        {"zero counts are skipped", {ev(1, T::buy, "0", "5", "3"), ev(2, T::sell, "0")}, "0", "0", "0"},
    };
    for (const Case &c : cases) {
        const FifoHolding h = fifoHolding(c.events);
        EXPECT_EQ(h.shares, d(c.shares)) << c.name << ": " << h.shares;
        EXPECT_EQ(h.cost, d(c.cost)) << c.name << ": " << h.cost;
        EXPECT_EQ(h.cashCost, d(c.cashCost)) << c.name << ": " << h.cashCost;
    }
}

// A buy pays 2 × 20 + 1 = 41 and a sale brings 40 - 1 = 39. A payout brings 50 - 1 = 49, and a
// reinvestment keeps what the purchase leaves of it, 50 - 41 = 9. Adding or removing shares moves
// no cash, even with a commission given.
TEST(InvestmentCashEffect, SignsTheCashOfEachKind)
{
    struct Case {
        T type;
        const char *effect;
    };
    // count 2, price 20, commission 1, dividend 50 throughout
    const Case cases[] = {
        {T::buy, "-41"},
        {T::sell, "39"},
        {T::dividend, "49"},
        {T::shortTermCapitalGain, "49"},
        {T::longTermCapitalGain, "49"},
        {T::reinvest, "9"},
        {T::reinvestShortTermCapitalGain, "9"},
        {T::reinvestLongTermCapitalGain, "9"},
        {T::add, "0"},
        {T::remove, "0"},
    };
    for (const Case &c : cases) {
        // The same amounts go in for every kind, so the type alone decides the sign and which
        // amounts count.
        const Decimal effect = investmentCashEffect(
            {.type = c.type, .count = d("2"), .price = d("20"), .commission = d("1"), .dividend = d("50")});
        EXPECT_EQ(effect, d(c.effect)) << toString(c.type).toStdString() << ": " << effect;
    }
}

PerformanceEntry pe(
    T type, const char *count, const char *price, const char *commission, const char *dividend)
{
    return {.type = type,
        .count = d(count),
        .price = d(price),
        .commission = d(commission),
        .dividend = d(dividend)};
}

// The ten entries cover each kind once, with amounts chosen so that a value landing in the wrong
// field changes a sum.
TEST(InvestmentPerformance, SumsEveryKindIntoItsFields)
{
    std::vector<PerformanceEntry> entries = {
        pe(T::buy, "10", "10", "5", "0"),
        pe(T::reinvest, "1", "10", "0", "10"),
        pe(T::dividend, "0", "0", "0.5", "3"),
        pe(T::sell, "4", "12", "2", "0"),
        pe(T::shortTermCapitalGain, "0", "0", "0", "1"),
        pe(T::longTermCapitalGain, "0", "0", "0", "2"),
        pe(T::reinvestShortTermCapitalGain, "0.5", "10", "0", "5"),
        pe(T::reinvestLongTermCapitalGain, "0.5", "10", "0", "5"),
        pe(T::add, "1", "9", "1", "0"),
        pe(T::remove, "2", "9", "7", "0"),
    };
    // Shares are 10 + 1 - 4 + 0.5 + 0.5 + 1 - 2 = 7, worth 105 at 15. Commissions are 5 + 0.5 + 1
    // = 6.5: the sale's 2 has its own field and the removal's 7 is not counted.
    const InvestmentPerformance expected = {
        .shares = d("7"),
        .purchases = d("100"),
        .commissions = d("6.5"),
        .proceeds = d("48"),
        .saleCommissions = d("2"),
        .dividends = d("13"),
        .shortTermGains = d("6"),
        .longTermGains = d("7"),
        .reinvested = d("20"),
        .marketValue = d("105"),
    };
    const InvestmentPerformance p = performanceByInvestments(d("15"), entries);
    EXPECT_EQ(p, expected);
    // Cost is 100 + 6.5, and income is 48 - 2 + 13 + 6 + 7 = 72. The gain takes the reinvested 20
    // off again, since that money is already in the shares: 105 + 72 - 106.5 - 20 = 50.5.
    EXPECT_EQ(p.cost(), d("106.5"));
    EXPECT_EQ(p.income(), d("72"));
    EXPECT_EQ(p.gain(), d("50.5"));
    // The quotient goes on with an 8 after the twelfth place, so rounding instead of cutting would
    // end in 587.
    EXPECT_EQ(p.gainPercent(), d("47.417840375586"));

    // The sums must not depend on the order of the entries, as these carry no date to sort by.
    std::reverse(entries.begin(), entries.end());
    EXPECT_EQ(performanceByInvestments(d("15"), entries), expected);
}

TEST(InvestmentPerformance, TakingMoreThanHeldEndsAtZeroSharesAsTheHoldingDoes)
{
    struct Case {
        const char *name;
        std::vector<InvestmentEvent> events;
    };
    const Case cases[] = {
        {"sale beyond the holding", {ev(1, T::buy, "10", "5"), ev(2, T::sell, "20", "6")}},
        {"removal beyond the holding", {ev(1, T::buy, "10", "5"), ev(2, T::remove, "10.5")}},
        {"sale with nothing held", {ev(1, T::sell, "3", "6")}},
    };
    for (const Case &c : cases) {
        std::vector<PerformanceEntry> entries;
        // Both calculations get the same trades here, so their share counts can be compared
        // directly.
        for (const InvestmentEvent &e : c.events)
            entries.push_back(
                {.type = e.type, .count = e.count, .price = e.price, .commission = e.commission});
        const InvestmentPerformance p = performanceByInvestments(d("7"), entries);
        EXPECT_EQ(p.shares, d("0")) << c.name;
        EXPECT_EQ(p.marketValue, d("0")) << c.name;
        EXPECT_EQ(p.shares, fifoHolding(c.events).shares) << c.name;
    }
    // The sale's proceeds are still what was received.
    const std::vector<PerformanceEntry> oversold
        = {pe(T::buy, "10", "5", "0", "0"), pe(T::sell, "20", "6", "1", "0")};
    // With no shares left the market value is zero, and the gain is 120 - 1 - 50 = 69.
    const InvestmentPerformance p = performanceByInvestments(d("7"), oversold);
    EXPECT_EQ(p.proceeds, d("120"));
    EXPECT_EQ(p.gain(), d("69"));
}

TEST(InvestmentPerformance, GainPercentIsCutAndAbsentWithoutCost)
{
    // Added shares are worth 5 × 12 = 60 but cost nothing, so there is no base to divide by and
    // the percentage is absent, not zero.
    const std::vector<PerformanceEntry> onlyAdds = {pe(T::add, "5", "10", "0", "0")};
    const InvestmentPerformance added = performanceByInvestments(d("12"), onlyAdds);
    EXPECT_EQ(added.gain(), d("60"));
    EXPECT_EQ(added.gainPercent(), std::nullopt);

    // The cost is 300. At a price of 50 the loss is 100, and the percentage is cut towards zero;
    // rounding down would end in 4.
    const std::vector<PerformanceEntry> bought = {pe(T::buy, "4", "75", "0", "0")};
    EXPECT_EQ(performanceByInvestments(d("100"), bought).gainPercent(), d("33.333333333333"));
    EXPECT_EQ(performanceByInvestments(d("50"), bought).gainPercent(), d("-33.333333333333"));
    EXPECT_EQ(performanceByInvestments(d("0"), bought).gainPercent(), d("-100"));
}

TEST(InvestmentPerformance, TotalSumsEachField)
{
    // Summing nothing gives the default value, so an empty portfolio needs no special case.
    EXPECT_EQ(InvestmentPerformance::total({}), InvestmentPerformance {});

    const std::vector<PerformanceEntry> a
        = {pe(T::buy, "2", "10", "1", "0"), pe(T::dividend, "0", "0", "0", "3")};
    const std::vector<PerformanceEntry> b = {pe(T::buy, "1", "5", "0.5", "0"),
        pe(T::sell, "1", "6", "0.25", "0"), pe(T::reinvestLongTermCapitalGain, "1", "2", "0", "2")};
    const std::vector<InvestmentPerformance> both
        = {performanceByInvestments(d("11"), a), performanceByInvestments(d("7"), b)};
    const InvestmentPerformance sum = InvestmentPerformance::total(both);
    // Market values are added as already priced, 2 × 11 + 1 × 7 = 29, because the two inputs have
    // different prices and the summed shares have no common one.
    EXPECT_EQ(sum,
        (InvestmentPerformance {.shares = d("3"),
            .purchases = d("25"),
            .commissions = d("1.5"),
            .proceeds = d("6"),
            .saleCommissions = d("0.25"),
            .dividends = d("3"),
            .shortTermGains = d("0"),
            .longTermGains = d("2"),
            .reinvested = d("2"),
            .marketValue = d("29")}));
}

} // namespace
} // namespace tl
