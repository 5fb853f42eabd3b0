// The investment maths over 500 securities, 50,000 trades and 5 accounts,
// and amounts written in their currencies' styles, each against a baseline
// of the same work done by the bare core calls.
#include "tl_core/finance/account_value.h"
#include "tl_core/finance/holdings.h"
#include "tl_core/money/money_style.h"
#include "tl_core/money/world_currencies.h"

#include <benchmark/benchmark.h>

#include <QHash>

#include <string>
#include <vector>

using namespace tl;

namespace {

// The counts divide evenly: 50,000 trades over 500 securities give each security 100 trades, and
// over 5 accounts each security and account pair gets 20. Changing one count shifts that balance
// and the comparison between the benchmarks.
constexpr int kInvestments = 500;
constexpr int kTrades = 50'000;
constexpr int kAccounts = 5;
constexpr int kAmounts = 100'000;

struct Portfolio {
    std::vector<AccountInfo> accounts;
    std::vector<InvestmentInfo> investments;
    std::vector<TradeInfo> trades;
    QHash<std::int64_t, PriceInfo> prices;
    QHash<std::int64_t, Decimal> cash;
    AccountCurrencyMap accountCurrencies;
};

// Builds the data once, on the first call, and hands out the same constant object afterwards. Each
// benchmark calls it before its timed loop, so the building is not measured.
const Portfolio &portfolio()
{
    static const Portfolio p = [] {
        Portfolio p;
        for (int a = 0; a < kAccounts; ++a) {
            // Accounts 1, 3 and 5 are in currency 1, accounts 2 and 4 in currency 2.
            p.accounts.push_back({.id = a + 1, .currencyId = a % 2 + 1});
            p.accountCurrencies.insert(a + 1, a % 2 + 1);
        }
        for (int i = 0; i < kInvestments; ++i) {
            // Every third security, from the first, names currency 2; the others leave the
            // currency unset, so both cases are exercised.
            p.investments.push_back({.id = i + 1,
                .symbol = QStringLiteral("S%1").arg(i),
                .typeCode = 1,
                .currencyId = i % 3 == 0 ? std::optional<std::int64_t>(2) : std::nullopt});
            // Prices run from 10.25 to 49.25 and repeat every 40 securities. Each security has a
            // price, dated after the last trade.
            p.prices.insert(i + 1,
                {.investmentId = i + 1,
                    .date = QDate(2025, 1, 1),
                    .price = Decimal::parse(QString::number(10 + i % 40) + QStringLiteral(".25")),
                    .change = Decimal::parse(u"0.5")});
        }
        // Oldest first; every fourth trade sells part of what was bought.
        for (int t = 0; t < kTrades; ++t) {
            const bool sell = t % 4 == 3;
            // The security changes with every trade and the account only after a full round of
            // 500: t = 501 gives security 2, account 2 and price 30.5. Forty trades share a day,
            // so dates never go back as ids rise.
            TradeInfo trade {.id = t + 1,
                .investmentId = t % kInvestments + 1,
                .accountId = (t / kInvestments) % kAccounts + 1,
                .date = QDate(2020, 1, 1).addDays(t / 40),
                .typeCode = sell ? 2 : 1,
                .count = Decimal(sell ? 3 : 5),
                .price = Decimal::parse(QString::number(9 + t % 30) + QStringLiteral(".5")),
                .commission = Decimal(1)};
            // Only buys get a cash entry, commission included: trade 1 costs 5 × 9.5 + 1 = 48.5.
            if (!sell)
                p.cash.insert(trade.id, trade.count * trade.price + trade.commission);
            p.trades.push_back(trade);
        }
        return p;
    }();
    return p;
}

void BM_ComputeHoldings(benchmark::State &state)
{
    const Portfolio &p = portfolio();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            computeHoldings(p.investments, p.trades, p.prices, p.accountCurrencies, p.cash));
}
BENCHMARK(BM_ComputeHoldings)->Unit(benchmark::kMillisecond);

// The same events taken twice by the FIFO holding: per security, then per
// security and account, grouped beforehand.
void BM_TwoFifoPasses(benchmark::State &state)
{
    const Portfolio &p = portfolio();
    std::vector<std::vector<InvestmentEvent>> whole(kInvestments);
    // One flat list of 2,500 groups, with a security's five accounts side by side. Security 2 in
    // account 2 lands at (2 - 1) × 5 + 2 - 1 = 6.
    std::vector<std::vector<InvestmentEvent>> perAccount(kInvestments * kAccounts);
    for (const TradeInfo &t : p.trades) {
        whole[std::size_t(t.investmentId - 1)].push_back(investmentEventOf(t, std::nullopt));
        perAccount[std::size_t((t.investmentId - 1) * kAccounts + t.accountId - 1)].push_back(
            investmentEventOf(t, p.cash.value(t.id)));
    }
    // Grouping is finished by now, so only the FIFO work is timed: 100,000 events in each
    // iteration, every trade being taken once per list.
    for (auto _ : state) {
        for (const auto &events : whole)
            benchmark::DoNotOptimize(fifoHolding(events));
        for (const auto &events : perAccount)
            benchmark::DoNotOptimize(fifoHolding(events));
    }
}
BENCHMARK(BM_TwoFifoPasses)->Unit(benchmark::kMillisecond);

void BM_HoldingsValueByAccount(benchmark::State &state)
{
    const Portfolio &p = portfolio();
    const QList<FxRate> rates {{.fromCurrencyId = 2, .toCurrencyId = 1, .rate = Decimal::parse(u"1.1")}};
    // An id with no price yields an empty optional instead of a default price.
    const PriceLookup price = [&](std::int64_t id) -> std::optional<Decimal> {
        const auto it = p.prices.constFind(id);
        return it == p.prices.cend() ? std::nullopt : std::optional(it->price);
    };
    for (auto _ : state)
        benchmark::DoNotOptimize(
            holdingsValueByAccount(p.accounts, 1, p.cash, p.investments, 1, price, rates, {}, p.trades));
}
BENCHMARK(BM_HoldingsValueByAccount)->Unit(benchmark::kMillisecond);

struct Amounts {
    std::vector<CurrencyInfo> currencies;
    std::vector<Decimal> amounts;
    std::vector<std::int64_t> currencyOf;
};

const Amounts &amounts()
{
    static const Amounts a = [] {
        Amounts a;
        const auto &world = worldCurrencies();
        // If the world list holds fewer than 150 currencies the modulo starts it again, so codes
        // may repeat while ids stay distinct.
        for (int i = 0; i < 150; ++i) {
            const WorldCurrency &w = world[std::size_t(i) % world.size()];
            a.currencies.push_back(
                {.id = i + 1, .code = w.code, .name = w.name, .decimalPlaces = w.minorDigits});
        }
        // The multiplier scatters the amounts over both signs without a random source, so every
        // run formats the same values: i = 0 gives -1000000.37 and i = 1 gives -992081.37. The
        // largest product, 99,999 × 7919, still fits in an int.
        for (int i = 0; i < kAmounts; ++i) {
            a.amounts.push_back(
                Decimal::parse(QString::number((i * 7919) % 2'000'000 - 1'000'000) + QStringLiteral(".37")));
            a.currencyOf.push_back(i % 150 + 1);
        }
        return a;
    }();
    return a;
}

// The styles of 150 currencies derived, then every amount written in its own.
void BM_FormatInStyles(benchmark::State &state)
{
    const Amounts &a = amounts();
    for (auto _ : state) {
        // Derived inside the loop on purpose of measurement: each iteration pays for the styles as
        // well as for the 100,000 texts.
        const DocumentMoneyStyles styles = documentMoneyStyles(a.currencies, 2);
        for (std::size_t i = 0; i < a.amounts.size(); ++i)
            benchmark::DoNotOptimize(styleOfCurrency(styles.byCurrencyId, a.currencyOf[i], styles.noCurrency)
                                         .format(a.amounts[i]));
    }
}
BENCHMARK(BM_FormatInStyles)->Unit(benchmark::kMillisecond);

// The same texts from the formatter alone, symbol and places at hand.
void BM_FormatAmountAlone(benchmark::State &state)
{
    const Amounts &a = amounts();
    std::vector<FormatAmountOptions> options;
    // Options are pushed in currency order, where ids run from 1, so the loop below can index them
    // by id - 1. The lookup is dereferenced directly, which relies on the codes having come from
    // the world list.
    for (const CurrencyInfo &c : a.currencies)
        options.push_back({.symbol = worldCurrencyByCode(c.code)->symbol, .decimalPlaces = c.decimalPlaces});
    for (auto _ : state)
        for (std::size_t i = 0; i < a.amounts.size(); ++i)
            benchmark::DoNotOptimize(formatAmount(a.amounts[i], options[std::size_t(a.currencyOf[i] - 1)]));
}
BENCHMARK(BM_FormatAmountAlone)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
