/*
 * Defines the plain values that go into and come out of performanceReport. Trades and investments
 * enter with account currencies, latest prices and a converter, and rows with an optional total
 * come back. Trades refer to their investment and account by id.
 */
#pragma once

#include "tl_core/finance/investment_performance.h"
#include "tl_core/money/decimal.h"
#include "tl_core/time/period.h"
#include "tl_reports/base_converter.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace tl::reports {

// A trade as the performance report reads it.
struct ReportTrade {
    std::int64_t id = 0;
    std::int64_t investmentId = 0;
    std::int64_t accountId = 0;
    // A default QDate is invalid, so a trade needs a real date before it can be placed in a range.
    QDate date {};
    int type = 1; // stored code
    Decimal count {};
    Decimal price {};
    Decimal commission {};
    Decimal dividend {};
    bool deleted = false;
};

struct ReportInvestment {
    std::int64_t id = 0;
    QString symbol {};
    QString name {};
    // The investment holds no account id, so finding the fallback currency takes the accountId of
    // a trade.
    std::optional<std::int64_t> currencyId {}; // none: its account's currency
    bool deleted = false;
};

struct PerformanceRow {
    QString name {};
    QString symbol {};
    std::optional<std::int64_t> currencyId {};
    Decimal price {};
    // Rows may differ in currency, so their amounts cannot be added up without conversion.
    InvestmentPerformance performance {}; // in the row's currency

    friend bool operator==(const PerformanceRow &, const PerformanceRow &) = default;
};

struct PerformanceReport {
    QList<PerformanceRow> rows {};
    // Optional, so that no total stays distinct from a total of zero.
    std::optional<InvestmentPerformance> total {};
    std::optional<std::int64_t> currencyId {};
    QSet<std::int64_t> currenciesWithoutRate {};

    friend bool operator==(const PerformanceReport &, const PerformanceReport &) = default;
};

// Without a range every date takes part.
[[nodiscard]] PerformanceReport performanceReport(
    const QHash<std::int64_t, std::optional<std::int64_t>> &accountCurrencies,
    const QSet<std::int64_t> &reportAccounts, BaseConverter &converter,
    const QHash<std::int64_t, Decimal> &latestPrices, const QList<ReportInvestment> &investments,
    const std::optional<DateRange> &range, const QList<ReportTrade> &trades);

} // namespace tl::reports
