#pragma once

#include "tl_core/enums.h"
#include "tl_core/finance/currency_identity.h"
#include "tl_core/finance/investment_calc.h"
#include "tl_core/money/decimal.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tl {

// A security as the holdings read it.
struct InvestmentInfo {
    std::int64_t id = 0;
    QString symbol = {};
    QString name = {};
    int typeCode = 0; // the stored code, which may name no kind
    std::optional<std::int64_t> currencyId = {};
    QString quoteProvider = {};
    QString exchange = {};
    QString linkSite = {};
    friend bool operator==(const InvestmentInfo &, const InvestmentInfo &) = default;
};

// A live trade as stored.
struct TradeInfo {
    std::int64_t id = 0;
    std::int64_t investmentId = 0;
    std::int64_t accountId = 0;
    QDate date = {};
    int typeCode = 1; // the stored code; one no kind has counts as a buy
    Decimal count = {};
    Decimal price = {};
    Decimal commission = {};
    Decimal dividend = {};
    friend bool operator==(const TradeInfo &, const TradeInfo &) = default;
};

// A live price row.
struct PriceInfo {
    std::int64_t investmentId = 0;
    QDate date = {};
    Decimal price = {};
    std::optional<Decimal> change = {};
    friend bool operator==(const PriceInfo &, const PriceInfo &) = default;
};

// Account id → the currency it counts in for investment maths (or none).
using AccountCurrencyMap = QHash<std::int64_t, std::optional<std::int64_t>>;

// Accounts that still hold shares, with their cost in the account's cash, in
// order of first appearance.
using CostByAccount = std::vector<std::pair<std::int64_t, Decimal>>;

// One security's position over all accounts.
struct HoldingRow {
    std::int64_t investmentId = 0;
    QString symbol = {};
    QString name = {};
    InvestmentType type = InvestmentType::other;
    Decimal shares = {};
    Decimal cost = {};
    std::optional<Decimal> price = {};
    std::optional<Decimal> change = {};
    bool hasTransactions = false;
    QString quoteSourceName = {};
    std::optional<std::int64_t> currencyId = {};
    CostByAccount costByAccount = {};
    std::optional<QDate> priceDate = {};
    std::optional<std::int64_t> accountId = {};
    std::optional<QString> exchange = {};
    std::optional<QString> linkSite = {};

    [[nodiscard]] Decimal totalValue() const;
    [[nodiscard]] Decimal gain() const;
    [[nodiscard]] double gainPercent() const;
    [[nodiscard]] Decimal dayChangeValue() const;
    [[nodiscard]] double dayChangePercent() const;
    [[nodiscard]] bool isSoldOut() const;
    friend bool operator==(const HoldingRow &, const HoldingRow &) = default;
};

// A quote provider id → the name shown for it; empty for none known.
using QuoteSourceNames = std::function<QString(const QString &providerId)>;

// One row per investment, in the order given. Trades are taken oldest first
// within each investment and account; `cashByTrade` holds the cash each buy
// actually paid, in its account's currency.
[[nodiscard]] QList<HoldingRow> computeHoldings(std::span<const InvestmentInfo> investments,
    std::span<const TradeInfo> trades, const QHash<std::int64_t, PriceInfo> &latestPriceByInvestment,
    const AccountCurrencyMap &accountCurrencies, const QHash<std::int64_t, Decimal> &cashByTrade,
    const QuoteSourceNames &quoteSourceNames = {});

// The account's own currency, else the USD currency, else the document
// default; each made canonical.
[[nodiscard]] std::optional<std::int64_t> effectiveAccountCurrencyId(
    std::optional<std::int64_t> accountCurrencyId, std::optional<std::int64_t> defaultCurrencyId,
    std::optional<std::int64_t> usdCurrencyId, const SameCurrencyMap &same);
// The security's own currency, else its account's.
[[nodiscard]] std::optional<std::int64_t> effectiveSecurityCurrencyId(
    std::optional<std::int64_t> accountCurrencyId, std::optional<std::int64_t> defaultCurrencyId,
    std::optional<std::int64_t> usdCurrencyId, const SameCurrencyMap &same,
    std::optional<std::int64_t> securityCurrencyId);
// Both known and different.
[[nodiscard]] bool isCrossCurrency(std::optional<std::int64_t> accountCurrencyId,
    std::optional<std::int64_t> defaultCurrencyId, std::optional<std::int64_t> usdCurrencyId,
    const SameCurrencyMap &same, std::optional<std::int64_t> securityCurrencyId);

// The holding event of a trade; `cashCost` only for a buy.
[[nodiscard]] InvestmentEvent investmentEventOf(
    const TradeInfo &trade, const std::optional<Decimal> &cashCost);

// Investment id → its newest row: the first met in rows ordered newest first.
[[nodiscard]] QHash<std::int64_t, PriceInfo> latestPricesOf(std::span<const PriceInfo> newestFirst);

} // namespace tl
