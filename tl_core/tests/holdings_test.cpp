/*
 * Checks the path from raw trades to net worth in the order the figures build on each other.
 * Trades become holdings by first in, first out, with a cost per account; holdings are converted
 * to a base currency or fall back to cost; account positions are valued at given prices and rates;
 * and account balances are summed into assets and liabilities. Small builders make the input rows,
 * and expected amounts are exact decimals worked out by hand, except where one computation is
 * compared with another.
 */
#include "tl_core/finance/account_value.h"
#include "tl_core/finance/holding_valuation.h"
#include "tl_core/finance/holdings.h"

#include "test_values.h"

#include <gtest/gtest.h>

#include <vector>

namespace tl {
namespace holdings_test {

using T = InvestmentTransactionType;
constexpr std::int64_t A = 10, B = 11, C = 12;
constexpr std::int64_t EUR = 1, USD = 2, GBP = 3;

// Trades all fall in January 2024, so a day number is enough to order them. A trade has no cash
// amount of its own: tests pass that separately, keyed by trade id.
TradeInfo trade(std::int64_t id, std::int64_t investment, std::int64_t account, int day, T type,
    const char *count, const char *price = "0", const char *commission = "0")
{
    return {.id = id,
        .investmentId = investment,
        .accountId = account,
        .date = QDate(2024, 1, day),
        .typeCode = code(type),
        .count = d(count),
        .price = d(price),
        .commission = d(commission)};
}

// Without a currency the security takes on that of the account holding it.
InvestmentInfo security(std::int64_t id, const char *symbol, std::optional<std::int64_t> currency = {})
{
    return {.id = id, .symbol = q(symbol), .name = q(symbol), .typeCode = 1, .currencyId = currency};
}

// Prices are dated in February, after every trade built by trade().
PriceInfo priceRow(std::int64_t investment, int day, const char *price, const char *change = "0")
{
    return {.investmentId = investment, .date = QDate(2024, 2, day), .price = d(price), .change = d(change)};
}

// Runs one security through computeHoldings with both accounts in EUR. The row count is checked
// with EXPECT because ASSERT cannot be used in a function that returns a value; value(0) then
// yields a default row instead of reading past an empty list.
HoldingRow onlyRow(std::vector<TradeInfo> trades, const QHash<std::int64_t, PriceInfo> &prices = {},
    const QHash<std::int64_t, Decimal> &cash = {}, InvestmentInfo inv = security(1, "XYZ"))
{
    const std::vector<InvestmentInfo> investments {inv};
    const QList<HoldingRow> rows = computeHoldings(investments, trades, prices, {{A, EUR}, {B, EUR}}, cash);
    EXPECT_EQ(rows.size(), 1);
    return rows.value(0);
}

TEST(Holdings, PositionsByFirstInFirstOut)
{
    struct Case {
        const char *name;
        std::vector<TradeInfo> trades;
        const char *shares;
        const char *cost;
        bool soldOut;
    };
    // In the same-day case the sale is listed first, yet the buy counts first: 10 shares cost 10 *
    // 5 + 1 = 51, and the 6 left after selling 4 carry 51 * 6 / 10 = 30.6. The sale price plays no
    // part in the cost. Overselling ends at zero shares, not at minus 5.
    const Case cases[] = {
        {"no trades", {}, "0", "0", false},
        {"bought and sold out", {trade(1, 1, A, 1, T::buy, "10", "5"), trade(2, 1, A, 2, T::sell, "10", "6")},
            "0", "0", true},
        {"oversold stays at zero",
            {trade(1, 1, A, 1, T::buy, "10", "5"), trade(2, 1, A, 2, T::sell, "15", "6")}, "0", "0", true},
        {"same day: the buy first",
            {trade(2, 1, A, 3, T::sell, "4", "6"), trade(1, 1, A, 3, T::buy, "10", "5", "1")}, "6", "30.6",
            false},
        {"add only costs nothing", {trade(1, 1, A, 1, T::add, "7", "100")}, "7", "0", false},
        {"unknown kind reads as a buy",
            {{.id = 1,
                .investmentId = 1,
                .accountId = A,
                .date = QDate(2024, 1, 1),
                .typeCode = 99,
                .count = d("2"),
                .price = d("3")}},
            "2", "6", false},
    };
    for (const Case &c : cases) {
        const HoldingRow row = onlyRow(c.trades);
        EXPECT_EQ(row.shares, d(c.shares)) << c.name;
        EXPECT_EQ(row.cost, d(c.cost)) << c.name;
        EXPECT_EQ(row.isSoldOut(), c.soldOut) << c.name;
        // A row without trades also has zero shares, so this flag is what separates never held
        // from sold out.
        EXPECT_EQ(row.hasTransactions, !c.trades.empty()) << c.name;
        if (row.shares.isZero()) {
            EXPECT_TRUE(row.costByAccount.empty()) << c.name;
        }
    }
    // With no trade there is no account to take a currency from, so only a currency set on the
    // security itself can appear.
    const HoldingRow none = onlyRow({});
    EXPECT_EQ(none.accountId, std::nullopt);
    EXPECT_EQ(none.currencyId, std::nullopt);
    EXPECT_EQ(onlyRow({}, {}, {}, security(1, "XYZ", GBP)).currencyId, GBP);
}

TEST(Holdings, PriceChangeAndTheDerivedFigures)
{
    const std::vector<TradeInfo> buy {trade(1, 1, A, 1, T::buy, "10", "5")};
    // Without a price the holding is worth its cost, 10 * 5 = 50, which makes both gain and day
    // change zero.
    const HoldingRow unpriced = onlyRow(buy);
    EXPECT_EQ(unpriced.totalValue(), d("50"));
    EXPECT_EQ(unpriced.gain(), d("0"));
    EXPECT_EQ(unpriced.gainPercent(), 0.0);
    EXPECT_EQ(unpriced.dayChangeValue(), d("0"));
    EXPECT_EQ(unpriced.dayChangePercent(), 0.0);

    // Worth 10 * 6 = 60 against a cost of 50, the gain is 10, or 20 percent. The day's percentage
    // is measured against the previous price, 6 - 0.5 = 5.5, so 0.5 / 5.5 gives 100 / 11.
    const HoldingRow priced = onlyRow(buy, {{1, priceRow(1, 3, "6", "0.5")}});
    EXPECT_EQ(priced.price, d("6"));
    EXPECT_EQ(priced.priceDate, QDate(2024, 2, 3));
    EXPECT_EQ(priced.gain(), d("10"));
    EXPECT_DOUBLE_EQ(priced.gainPercent(), 20.0);
    EXPECT_EQ(priced.dayChangeValue(), d("5"));
    EXPECT_NEAR(priced.dayChangePercent(), 100.0 / 11.0, 1e-12);

    // The change equals the price: no previous price to compare with.
    const HoldingRow fromZero = onlyRow(buy, {{1, priceRow(1, 3, "6", "6")}});
    EXPECT_EQ(fromZero.dayChangePercent(), 0.0);
    EXPECT_EQ(fromZero.dayChangeValue(), d("60"));

    // Added shares have a cost of zero, so there is no base for a percentage and the result is 0
    // despite the gain.
    EXPECT_EQ(onlyRow({trade(1, 1, A, 1, T::add, "3")}, {{1, priceRow(1, 3, "6")}}).gainPercent(), 0.0);
}

TEST(Holdings, CostPerAccountAtTheCashPaid)
{
    // Five in A, five in B, then five sold in B: over all accounts the sale
    // takes A's older lot, in B it empties B.
    const std::vector<TradeInfo> trades {trade(1, 1, A, 1, T::buy, "5", "10"),
        trade(2, 1, B, 2, T::buy, "5", "12"), trade(3, 1, B, 3, T::sell, "5", "13")};
    // The two costs differ on purpose of the method: over all accounts B's lot remains at 5 * 12 =
    // 60, while per account A's lot remains, at the 41 in cash stated for trade 1 instead of 5 *
    // 10.
    const HoldingRow row = onlyRow(trades, {}, {{1, d("41")}});
    EXPECT_EQ(row.shares, d("5"));
    EXPECT_EQ(row.cost, d("60"));
    EXPECT_EQ(row.costByAccount, (CostByAccount {{A, d("41")}}));
    EXPECT_EQ(row.accountId, A);
    EXPECT_EQ(row.currencyId, EUR); // inherited from the first trade's account

    // A buy whose cash entry is gone is costed at price plus commission.
    const HoldingRow noCash = onlyRow({trade(1, 1, A, 1, T::buy, "4", "10", "2")});
    EXPECT_EQ(noCash.costByAccount, (CostByAccount {{A, d("42")}}));

    // A kind no code names reads as a buy, its cash included; an add's cash is not its cost.
    TradeInfo unknown = trade(1, 1, A, 1, T::buy, "4", "10");
    unknown.typeCode = 99;
    EXPECT_EQ(onlyRow({unknown}, {}, {{1, d("44")}}).costByAccount, (CostByAccount {{A, d("44")}}));
    EXPECT_EQ(onlyRow({trade(1, 1, A, 1, T::add, "4", "10")}, {}, {{1, d("44")}}).costByAccount,
        (CostByAccount {{A, d("0")}}));
}

TEST(Holdings, EffectiveCurrencies)
{
    // Currency 7 is a duplicate row that stands for USD. Ids go through this map before they are
    // compared or returned.
    const SameCurrencyMap same {{7, USD}};
    EXPECT_EQ(effectiveAccountCurrencyId(7, EUR, USD, same), USD);
    EXPECT_EQ(effectiveAccountCurrencyId(std::nullopt, EUR, USD, same), USD); // USD before the default
    EXPECT_EQ(effectiveAccountCurrencyId(std::nullopt, EUR, std::nullopt, same), EUR);
    EXPECT_EQ(effectiveAccountCurrencyId(std::nullopt, std::nullopt, std::nullopt, same), std::nullopt);
    // The first argument is the account's currency and the last the security's. Here 7 resolves to
    // USD, so an EUR account is cross currency and a USD account is not.
    EXPECT_EQ(effectiveSecurityCurrencyId(EUR, EUR, USD, same, 7), USD);
    EXPECT_TRUE(isCrossCurrency(EUR, EUR, USD, same, 7));
    EXPECT_FALSE(isCrossCurrency(USD, EUR, USD, same, 7));
    EXPECT_FALSE(isCrossCurrency(EUR, EUR, USD, same, std::nullopt)); // the security inherits
    EXPECT_FALSE(isCrossCurrency(std::nullopt, std::nullopt, std::nullopt, same, std::nullopt));
}

HoldingRow usdHolding()
{
    // 10 shares at 5 in USD, priced 6, changed 0.5; A (EUR) paid 40, B (GBP) 30.
    HoldingRow h {.shares = d("10"),
        .cost = d("50"),
        .price = d("6"),
        .change = d("0.5"),
        .hasTransactions = true,
        .currencyId = USD,
        .costByAccount = {{A, d("40")}, {B, d("30")}}};
    return h;
}

// One unit of the from currency is worth rate units of the to currency.
FxRate fx(std::int64_t from, std::int64_t to, const char *rate)
{
    return {.fromCurrencyId = from, .toCurrencyId = to, .rate = d(rate), .date = QDate(2024, 1, 1)};
}

TEST(HoldingValuation, ConvertsOrFallsBackToCost)
{
    const AccountCurrencyMap accounts {{A, EUR}, {B, GBP}};
    const SameCurrencyMap same {{9, USD}};
    struct Case {
        const char *name;
        HoldingRow holding;
        std::optional<std::int64_t> base;
        std::vector<FxRate> rates;
        ConvertedHolding out;
    };
    // The holding's currency id differs from the base id but maps to it, so no rate is needed.
    HoldingRow inDuplicate = usdHolding();
    inDuplicate.currencyId = 9;
    // A direct rate multiplies: 60 * 0.9 = 54. With only the opposite rate, 1 / 3 is first cut to
    // 0.3333333333, which gives 19.999999998 and not 20. A zero rate counts as missing, and the
    // value becomes what each account paid: 40 EUR + 30 GBP * 1.2 = 76. If GBP has no rate either,
    // its 30 is added at face value for 70 and the currency is reported. At cost, gain and day
    // change keep their defaults.
    const Case cases[] = {
        {"base currency", usdHolding(), USD, {}, {.value = d("60"), .gain = d("10"), .dayChange = d("5")}},
        {"duplicate row of the base", inDuplicate, USD, {},
            {.value = d("60"), .gain = d("10"), .dayChange = d("5")}},
        {"no base", usdHolding(), std::nullopt, {}, {.value = d("60"), .gain = d("10"), .dayChange = d("5")}},
        {"direct rate", usdHolding(), EUR, {fx(USD, EUR, "0.9")},
            {.value = d("54"), .gain = d("9"), .dayChange = d("4.5")}},
        {"inverse to 10 places", usdHolding(), EUR, {fx(EUR, USD, "3")},
            {.value = d("19.999999998"), .gain = d("3.333333333"), .dayChange = d("1.6666666665")}},
        {"zero rate: at cost", usdHolding(), EUR, {fx(USD, EUR, "0"), fx(GBP, EUR, "1.2")},
            {.value = d("76"), .missingRateCurrencyId = USD}},
        {"at cost, third currency unrated", usdHolding(), EUR, {},
            {.value = d("70"), .missingRateCurrencyId = USD, .missingRateAccountCurrencyIds = {GBP}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(convertHolding(c.holding, accounts, c.base, c.rates, same), c.out) << c.name;
}

TEST(HoldingValuation, AllocationSumsPerKeyLargestFirst)
{
    const HoldingRow soldOut {.symbol = "OUT", .hasTransactions = true};
    const auto h = [](const char *symbol, InvestmentType type, const char *cost) {
        return HoldingRow {
            .symbol = q(symbol), .type = type, .shares = d("1"), .cost = d(cost), .hasTransactions = true};
    };
    // The two stocks add up to 5 + 4 = 9 and so come before the bond, although its 7 is the
    // largest single holding. A negative total still gets a slice and sorts last.
    const QList<HoldingRow> holdings {h("A", InvestmentType::stock, "5"), soldOut,
        h("B", InvestmentType::bond, "7"), h("C", InvestmentType::stock, "4"),
        h("D", InvestmentType::other, "-1")};
    const auto slices = allocationByKey<InvestmentType>(
        holdings, [](const HoldingRow &r) { return std::optional(r.type); },
        [](const std::optional<InvestmentType> &t) {
            return t ? QString::fromUtf8(valueName(*t).data()) : QString();
        },
        [](const Decimal &total, const HoldingRow &) { return total; });
    ASSERT_EQ(slices.size(), 3);
    EXPECT_EQ(slices[0].key, InvestmentType::stock);
    EXPECT_EQ(slices[0].value, d("9"));
    EXPECT_EQ(slices[1].value, d("7"));
    EXPECT_EQ(slices[2].value, d("-1"));
    EXPECT_EQ(allocationModeText(AllocationMode::byType), q("AllocationMode.byType"));
}

TEST(AccountValue, HoldingsValueInTheAccountsCurrency)
{
    // C has no currency and falls back to the default, EUR.
    const std::vector<AccountInfo> accounts {
        {.id = A, .currencyId = EUR}, {.id = B, .currencyId = EUR}, {.id = C}};
    const std::vector<InvestmentInfo> investments {security(1, "EU"), security(2, "US", USD)};
    // Trade 5 names an unknown security and trade 6 an unknown account; neither may add to a
    // value. A is left with 10 + 1 = 11 shares at 3, which makes 33.
    const std::vector<TradeInfo> trades {trade(1, 1, A, 5, T::buy, "10", "2"),
        trade(2, 2, B, 6, T::buy, "4", "10"), trade(3, 1, C, 7, T::buy, "1", "3"),
        trade(4, 1, A, 8, T::buy, "1", "2"), trade(5, 3, A, 8, T::buy, "1", "2"),
        trade(6, 1, 99, 8, T::buy, "1", "2")};
    const PriceLookup price = [](std::int64_t id) -> std::optional<Decimal> {
        return id == 1 ? std::optional(d("3")) : std::optional(d("11"));
    };
    using Values = std::vector<std::pair<std::int64_t, Decimal>>;
    // B's 4 shares at 11 are 44 USD, or 39.6 EUR at 0.9. Without a rate the 37 in cash stated for
    // trade 2 stands in for them.
    const QHash<std::int64_t, Decimal> cash {{2, d("37")}};
    // B's USD holding: at the rate, else at the cash B paid.
    EXPECT_EQ(holdingsValueByAccount(
                  accounts, EUR, cash, investments, USD, price, {fx(USD, EUR, "0.9")}, {}, trades),
        (Values {{A, d("33")}, {B, d("39.6")}, {C, d("3")}}));
    EXPECT_EQ(holdingsValueByAccount(accounts, EUR, cash, investments, USD, price, {}, {}, trades),
        (Values {{A, d("33")}, {B, d("37")}, {C, d("3")}}));
    // Before the first buy: no entry at all; without prices: at cost.
    EXPECT_EQ(holdingsValueByAccount(
                  accounts, EUR, cash, investments, USD, price, {}, {}, trades, QDate(2024, 1, 4)),
        Values {});
    // The cutoff day itself counts: A's buy on the 5th is included at cost, 10 * 2 = 20, while B's
    // on the 6th is not.
    EXPECT_EQ(
        holdingsValueByAccount(accounts, EUR, cash, investments, USD, {}, {}, {}, trades, QDate(2024, 1, 5)),
        (Values {{A, d("20")}}));

    // The kept lots, valued at other prices and rates, give what a fresh run gives.
    const std::vector<AccountPositions> lots
        = openPositionsByAccount(accounts, EUR, cash, investments, USD, {}, trades);
    // The entry at index 1 is read next, so a wrong size has to stop the test here.
    ASSERT_EQ(lots.size(), 3u);
    EXPECT_EQ(lots[1].positions.front().securityCurrencyId, USD);
    // Only security 2 has a price here, so the comparison covers priced and unpriced positions,
    // each with and without a rate.
    const PriceLookup later = [](std::int64_t id) -> std::optional<Decimal> {
        return id == 2 ? std::optional(d("12")) : std::nullopt;
    };
    for (const QList<FxRate> &rates : {QList<FxRate> {}, QList<FxRate> {fx(USD, EUR, "0.5")}})
        EXPECT_EQ(valuePositions(lots, later, rates, {}),
            holdingsValueByAccount(accounts, EUR, cash, investments, USD, later, rates, {}, trades));
}

// Compares openPositionsAtDays, which handles many days in one call, with a separate
// openPositionsByAccount run for each day. The single-day function is the reference, so a change
// to lot handling has to reach both.
TEST(AccountValue, OneWalkGivesEachDaysPositions)
{
    const std::vector<AccountInfo> accounts {
        {.id = A, .currencyId = EUR}, {.id = B}, {.id = C, .currencyId = GBP}};
    const std::vector<InvestmentInfo> investments {
        security(1, "ONE"), security(2, "TWO", USD), security(3, "SIX")};
    struct Case {
        const char *name;
        std::vector<TradeInfo> trades;
    };
    // In the first case the sale of 12 uses up the lot of 10 and takes 2 from the lot of 4; the
    // later sale leaves 1 share. In the last case nothing is open until the buy on the 6th, as the
    // earlier rows have no shares, no known owner or security, or sell what is not held.
    const std::vector<Case> cases {
        {"a sale across lots, part of one left",
            {trade(1, 1, A, 3, T::buy, "10", "2", "1"), trade(2, 1, A, 5, T::buy, "4", "3"),
                trade(3, 1, A, 7, T::sell, "12", "4"), trade(4, 1, A, 9, T::sell, "1", "4")}},
        {"sold out and bought again",
            {trade(1, 2, B, 2, T::buy, "5", "10"), trade(2, 2, B, 4, T::sell, "5", "11"),
                trade(3, 2, B, 6, T::buy, "2", "12"), trade(4, 2, B, 6, T::add, "1")}},
        {"a sale and a buy on one day: the buy's lot comes first",
            {trade(1, 1, A, 4, T::sell, "3", "5"), trade(2, 1, A, 4, T::buy, "3", "4"),
                trade(3, 1, A, 8, T::buy, "2", "6"), trade(4, 1, A, 8, T::remove, "1")}},
        {"several accounts and securities, listed out of date order",
            {trade(1, 3, C, 9, T::buy, "1", "7"), trade(2, 1, A, 2, T::buy, "2", "3"),
                trade(3, 2, B, 5, T::reinvest, "3", "4"), trade(4, 1, C, 1, T::buy, "4", "2"),
                trade(5, 2, A, 6, T::buy, "1", "9"), trade(6, 1, A, 7, T::sell, "2", "3"),
                trade(7, 3, B, 3, T::buy, "6", "1")}},
        {"rows that hold nothing or belong to nothing known",
            {trade(1, 1, A, 2, T::dividend, "0"), trade(2, 9, A, 3, T::buy, "5", "1"),
                trade(3, 1, 99, 3, T::buy, "5", "1"), trade(4, 1, A, 4, T::buy, "0", "1"),
                trade(5, 1, A, 5, T::sell, "2", "1"), trade(6, 1, A, 6, T::buy, "3", "2")}},
    };
    // The stated cash of some buys, which the lots share by the shares left.
    const QHash<std::int64_t, Decimal> cash {{1, d("21")}, {3, d("13")}};
    // GBP maps to EUR here, so C's account currency also goes through the duplicate lookup.
    const SameCurrencyMap same {{GBP, EUR}};
    // Unsorted, repeated, before the first trade and on every trade day.
    std::vector<QDate> days {QDate(2024, 1, 30), QDate(2024, 1, 1), QDate(2024, 1, 6)};
    for (int day = 1; day <= 9; ++day)
        days.push_back(QDate(2024, 1, day));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::vector<AccountPositions>> walked
            = openPositionsAtDays(accounts, EUR, cash, investments, USD, same, c.trades, days);
        // The loop indexes walked by day, so a shorter result must end the test before it.
        ASSERT_EQ(walked.size(), days.size());
        bool anyOpen = false;
        for (std::size_t k = 0; k < days.size(); ++k) {
            SCOPED_TRACE(days[k].toString(Qt::ISODate).toStdString());
            EXPECT_EQ(walked[k],
                openPositionsByAccount(accounts, EUR, cash, investments, USD, same, c.trades, days[k]));
            anyOpen = anyOpen || !walked[k].empty();
        }
        // Two empty results would also be equal, so each case must have an open position on at
        // least one day.
        EXPECT_TRUE(anyOpen);
    }
    EXPECT_TRUE(
        openPositionsAtDays(accounts, EUR, cash, investments, USD, same, cases[0].trades, {}).empty());
}

TEST(AccountValue, PriceAsOfFallsBackToTheNewest)
{
    // For the 6th, security 1 takes its row of the 5th, the latest one not after that day. Of the
    // two rows for the 5th the first listed wins, giving 11 and not 99.
    const std::vector<PriceInfo> prices {priceRow(1, 10, "12"), priceRow(1, 1, "10"), priceRow(1, 5, "11"),
        priceRow(1, 5, "99"), priceRow(2, 20, "7")};
    const PriceLookup at = priceAsOf(prices, QDate(2024, 2, 6));
    EXPECT_EQ(at(1), d("11"));
    EXPECT_EQ(at(2), d("7")); // nothing so early: its newest
    EXPECT_EQ(at(3), std::nullopt);
}

TEST(NetWorth, BalancesByCurrencyAndTheirTotal)
{
    const std::vector<AccountInfo> accounts {
        {.id = A, .name = "a", .currencyId = EUR, .initialBalance = d("100")},
        {.id = B, .name = "b", .currencyId = EUR, .initialBalance = d("0")},
        {.id = C, .name = "c", .currencyId = USD, .initialBalance = d("50")}};
    // A ends at 100 - 100 = 0 and B at -30. C has 50 + 10 in holdings = 60 USD, worth 30 EUR at
    // 0.5, so the base total is 0 - 30 + 30 = 0.
    const QHash<std::int64_t, Decimal> nets {{A, d("-100")}, {B, d("-30")}};
    const AccountBalances rated = accountBalances(
        accounts, nets, {{C, d("10")}}, {.baseCurrencyId = EUR, .rates = {fx(USD, EUR, "0.5")}});
    EXPECT_EQ(rated.rows[2].balance, d("60"));
    EXPECT_EQ(rated.rows[2].holdingsValue, d("10"));
    EXPECT_TRUE(rated.mixedCurrency());
    // Amounts in different currencies have no plain sum, so the grand total is absent; only the
    // base total can be given.
    EXPECT_EQ(rated.grandTotal(), std::nullopt);
    EXPECT_EQ(rated.baseTotal, d("0"));
    const NetWorthSummary worth = netWorthSummary(rated, {fx(USD, EUR, "0.5")}, {});
    EXPECT_TRUE(worth.converted);
    EXPECT_EQ(worth.assets, d("30"));
    EXPECT_EQ(worth.liabilities, d("-30")); // the zero balance adds to neither
    EXPECT_EQ(worth.valueByAccount.value(A), d("0"));

    // Without a rate C's 50 USD enters at face value: 0 - 30 + 50 = 20. The total is still given,
    // and the currency is reported so that a caller can mark it as inexact.
    const AccountBalances unrated = accountBalances(accounts, nets, {}, {.baseCurrencyId = EUR});
    EXPECT_EQ(unrated.baseTotal, d("20"));
    EXPECT_EQ(unrated.currenciesWithoutRate, (QSet<std::int64_t> {USD}));
    const NetWorthSummary faceValue = netWorthSummary(unrated, {}, {});
    EXPECT_EQ(faceValue.unratedCurrencyByAccount, (QHash<std::int64_t, std::int64_t> {{C, USD}}));
    EXPECT_EQ(faceValue.total, d("20"));
}

TEST(NetWorth, OneCurrencyOrNone)
{
    const std::vector<AccountInfo> euros {{.id = A, .currencyId = EUR, .initialBalance = d("5")}};
    const NetWorthSummary inBase
        = netWorthSummary(accountBalances(euros, {}, {}, {.baseCurrencyId = EUR}), {}, {});
    EXPECT_FALSE(inBase.converted);
    EXPECT_EQ(inBase.total, d("5"));
    EXPECT_EQ(inBase.currencyId, EUR);

    // A single currency still needs converting when it is not the base: 5 EUR at 2 gives 10 USD.
    const NetWorthSummary other = netWorthSummary(
        accountBalances(euros, {}, {}, {.baseCurrencyId = USD, .rates = {fx(EUR, USD, "2")}}),
        {fx(EUR, USD, "2")}, {});
    EXPECT_TRUE(other.converted);
    EXPECT_EQ(other.total, d("10"));
    EXPECT_EQ(other.currencyId, USD);

    // No accounts is a known total of zero, unlike mixed currencies, where the total is absent.
    const AccountBalances empty = accountBalances({}, {}, {}, {.baseCurrencyId = EUR});
    EXPECT_EQ(empty.grandTotal(), d("0"));
    EXPECT_FALSE(empty.mixedCurrency());
    EXPECT_EQ(netWorthSummary(empty, {}, {}).total, d("0"));

    // With two currencies and no base there is nothing to convert to, so the total stays absent
    // and is not reported as zero.
    const std::vector<AccountInfo> mixed {{.id = A, .currencyId = EUR}, {.id = B, .currencyId = USD}};
    const NetWorthSummary noBase = netWorthSummary(accountBalances(mixed, {}, {}, {}), {}, {});
    EXPECT_FALSE(noBase.converted);
    EXPECT_EQ(noBase.total, std::nullopt);
}

} // namespace holdings_test
} // namespace tl
