#pragma once

#include "tl_core/finance/holdings.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tl {

// An account as the balances read it.
struct AccountInfo {
    std::int64_t id = 0;
    QString name = {};
    std::optional<std::int64_t> currencyId = {};
    Decimal initialBalance = {};
    friend bool operator==(const AccountInfo &, const AccountInfo &) = default;
};

// Investment id → the price to value it at, none when it has no price.
using PriceLookup = std::function<std::optional<Decimal>(std::int64_t investmentId)>;

// The price of each investment's newest row dated at or before `asOf`, else
// of its newest row; none for an investment without rows.
[[nodiscard]] PriceLookup priceAsOf(std::span<const PriceInfo> prices, QDate asOf);

// Account id → the value of its open holdings in the account's currency, for
// accounts with at least one open holding, in order of their first trade.
// Without a rate from the security's currency the holding counts at the cash
// its account paid.
[[nodiscard]] std::vector<std::pair<std::int64_t, Decimal>> holdingsValueByAccount(
    std::span<const AccountInfo> accounts, std::optional<std::int64_t> defaultCurrencyId,
    const QHash<std::int64_t, Decimal> &cashByTrade, std::span<const InvestmentInfo> investments,
    std::optional<std::int64_t> usdCurrencyId, const PriceLookup &price, const QList<FxRate> &rates,
    const SameCurrencyMap &same, std::span<const TradeInfo> trades, std::optional<QDate> asOf = std::nullopt);

// One open holding of an account, as its trades leave it: what a new price
// only re-values.
struct OpenPosition {
    std::int64_t investmentId = 0;
    FifoHolding holding = {};
    // Canonical; none when neither the security nor its account has one.
    std::optional<std::int64_t> securityCurrencyId = {};
    friend bool operator==(const OpenPosition &, const OpenPosition &) = default;
};

struct AccountPositions {
    std::int64_t accountId = 0;
    std::optional<std::int64_t> currencyId = {}; // effective, canonical
    std::vector<OpenPosition> positions = {}; // at least one
    friend bool operator==(const AccountPositions &, const AccountPositions &) = default;
};

// The accounts with at least one open holding, in order of their first
// trade, each with its open holdings: the lots of holdingsValueByAccount.
[[nodiscard]] std::vector<AccountPositions> openPositionsByAccount(std::span<const AccountInfo> accounts,
    std::optional<std::int64_t> defaultCurrencyId, const QHash<std::int64_t, Decimal> &cashByTrade,
    std::span<const InvestmentInfo> investments, std::optional<std::int64_t> usdCurrencyId,
    const SameCurrencyMap &same, std::span<const TradeInfo> trades, std::optional<QDate> asOf = std::nullopt);

// What openPositionsByAccount gives as of each of `days`, from one walk of
// the trades in date order.
[[nodiscard]] std::vector<std::vector<AccountPositions>> openPositionsAtDays(
    std::span<const AccountInfo> accounts, std::optional<std::int64_t> defaultCurrencyId,
    const QHash<std::int64_t, Decimal> &cashByTrade, std::span<const InvestmentInfo> investments,
    std::optional<std::int64_t> usdCurrencyId, const SameCurrencyMap &same, std::span<const TradeInfo> trades,
    std::span<const QDate> days);

// The value of each account's positions at these prices and rates, as
// holdingsValueByAccount gives it.
[[nodiscard]] std::vector<std::pair<std::int64_t, Decimal>> valuePositions(
    std::span<const AccountPositions> positions, const PriceLookup &price, const QList<FxRate> &rates,
    const SameCurrencyMap &same);

// One account's balance: its register balance plus its holdings' value.
struct AccountBalanceRow {
    std::int64_t accountId = 0;
    QString name = {};
    std::optional<std::int64_t> currencyId = {}; // canonical, else the no-currency id
    Decimal balance = {};
    std::optional<Decimal> holdingsValue = {};
    friend bool operator==(const AccountBalanceRow &, const AccountBalanceRow &) = default;
};

struct AccountBalances {
    QList<AccountBalanceRow> rows = {};
    // Per canonical currency (none for accounts without any), first met first.
    std::vector<std::pair<std::optional<std::int64_t>, Decimal>> byCurrency = {};
    std::optional<Decimal> baseTotal = {};
    std::optional<std::int64_t> baseCurrencyId = {};
    QSet<std::int64_t> currenciesWithoutRate = {};

    // The one currency's sum; zero without accounts; none when mixed.
    [[nodiscard]] std::optional<Decimal> grandTotal() const;
    [[nodiscard]] bool mixedCurrency() const { return byCurrency.size() > 1; }
    friend bool operator==(const AccountBalances &, const AccountBalances &) = default;
};

struct AccountBalanceOptions {
    std::optional<std::int64_t> baseCurrencyId = std::nullopt;
    // The currency assumed for an account without one.
    std::optional<std::int64_t> noCurrencyId = std::nullopt;
    QList<FxRate> rates = {};
    SameCurrencyMap sameCurrency = {};
};

// `nets`: each account's signed sum of every transaction its register sees
// (its own, transfers either way, incoming split lines), whatever their day.
[[nodiscard]] AccountBalances accountBalances(std::span<const AccountInfo> accounts,
    const QHash<std::int64_t, Decimal> &nets, const QHash<std::int64_t, Decimal> &holdingsValue,
    const AccountBalanceOptions &options = {});

// Net worth of a set of balances, converted into the base currency when they
// are not all in it.
struct NetWorthSummary {
    std::optional<Decimal> total = Decimal();
    bool converted = false;
    std::optional<std::int64_t> currencyId = {};
    Decimal assets = {};
    Decimal liabilities = {}; // zero or negative
    QHash<std::int64_t, Decimal> valueByAccount = {};
    // Accounts counted at face value for want of a rate, with their currency.
    QHash<std::int64_t, std::int64_t> unratedCurrencyByAccount = {};
    QSet<std::int64_t> currenciesWithoutRate = {};
    friend bool operator==(const NetWorthSummary &, const NetWorthSummary &) = default;
};

[[nodiscard]] NetWorthSummary netWorthSummary(
    const AccountBalances &balances, const QList<FxRate> &rates, const SameCurrencyMap &same);

} // namespace tl
