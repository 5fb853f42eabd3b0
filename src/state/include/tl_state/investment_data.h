#pragma once

#include "tl_core/finance/account_value.h"
#include "tl_core/finance/currency_identity.h"
#include "tl_core/finance/holdings.h"

#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>

namespace tl {

namespace db {
class AppDatabase;
struct PendingChanges;
} // namespace db

// Whether investment accounts show their holdings' value in their balances.
inline const QString kAddInvestmentValueSetting = QStringLiteral("accounts.addInvestmentValue");
// On unless the stored text is exactly "false".
[[nodiscard]] bool addInvestmentValueEnabled(const std::optional<QString> &stored);

// The document's securities, trades, prices and the cash each trade booked.
struct InvestmentData {
    QList<InvestmentInfo> investments = {}; // live, by symbol
    QList<TradeInfo> trades = {}; // live, oldest first
    QHash<std::int64_t, PriceInfo> latestPrices = {}; // the newest live row of each
    QHash<std::int64_t, Decimal> cashByTrade = {}; // live cash entries only
    friend bool operator==(const InvestmentData &, const InvestmentData &) = default;
};

// The live rows of the investment tables that could not be read, and so
// are in none of the reads below.
struct UnreadableInvestmentRows {
    int securities = 0;
    int trades = 0;
    int prices = 0;
    friend bool operator==(const UnreadableInvestmentRows &, const UnreadableInvestmentRows &) = default;
};

// Reads on the database's thread.
// The unreadable rows after `changed`, from the counts of the last run: only
// the tables written since are counted again (every one on a first run or
// with no last counts).
[[nodiscard]] UnreadableInvestmentRows unreadableInvestmentRowsOf(db::AppDatabase &db,
    const db::PendingChanges &changed, const std::optional<UnreadableInvestmentRows> &last);
[[nodiscard]] QList<InvestmentInfo> investmentsOf(db::AppDatabase &db);
[[nodiscard]] QList<TradeInfo> tradesOf(db::AppDatabase &db);
[[nodiscard]] QHash<std::int64_t, PriceInfo> latestPricesOf(db::AppDatabase &db);
// Every live price row, newest day first.
[[nodiscard]] QList<PriceInfo> priceHistoryOf(db::AppDatabase &db);
[[nodiscard]] QHash<std::int64_t, Decimal> cashByTradeOf(db::AppDatabase &db);
[[nodiscard]] InvestmentData readInvestmentData(db::AppDatabase &db);

// Account id → the value of its open holdings in its currency; empty when
// the value is not added or there are no trades.
[[nodiscard]] QHash<std::int64_t, Decimal> accountHoldingsValue(bool enabled, const InvestmentData &data,
    std::span<const AccountInfo> accounts, std::optional<std::int64_t> defaultCurrencyId,
    std::optional<std::int64_t> usdCurrencyId, const QList<FxRate> &rates, const SameCurrencyMap &same);

// What values holdings at a past day: the trades, the securities, every
// stored price and the cash each trade booked. Empty parts while unread.
struct HoldingsHistory {
    QList<InvestmentInfo> investments = {};
    QList<TradeInfo> trades = {};
    QList<PriceInfo> prices = {};
    QHash<std::int64_t, Decimal> cashByTrade = {};
    std::optional<std::int64_t> usdCurrencyId = {};
    friend bool operator==(const HoldingsHistory &, const HoldingsHistory &) = default;
};

// Account id → the value, in the account's currency, of the holdings its
// trades up to `asOf` leave it, each at its latest price on or before that
// day (its newest when it has none so early).
[[nodiscard]] QHash<std::int64_t, Decimal> holdingsValueAsOf(const HoldingsHistory &history,
    std::span<const AccountInfo> accounts, std::optional<std::int64_t> defaultCurrencyId,
    const QList<FxRate> &rates, const SameCurrencyMap &same, QDate asOf);
// The same for each of `days`, from one walk of the trades.
[[nodiscard]] QList<QHash<std::int64_t, Decimal>> holdingsValuesAsOf(const HoldingsHistory &history,
    std::span<const AccountInfo> accounts, std::optional<std::int64_t> defaultCurrencyId,
    const QList<FxRate> &rates, const SameCurrencyMap &same, std::span<const QDate> days);

} // namespace tl
