#pragma once

#include "tl_core/finance/currency_identity.h"
#include "tl_core/finance/exchange.h"
#include "tl_core/time/period.h"
#include "tl_reports/aggregations.h"
#include "tl_reports/base_converter.h"
#include "tl_reports/report_criteria.h"
#include "tl_reports/report_rows.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>

namespace tl::reports {

// An account as a report's scope, its grouping and its balance read it.
struct ReportScopeAccount {
    std::int64_t id = 0;
    QString name {};
    std::optional<std::int64_t> currencyId {};
    bool isClosed = false;
    std::int64_t portfolioId = 1;
    std::optional<std::int64_t> groupId {};
    std::optional<std::int64_t> bankId {};
    Decimal initialBalance {};

    [[nodiscard]] ReportAccount plain() const { return {id, name, currencyId, isClosed}; }
    friend bool operator==(const ReportScopeAccount &, const ReportScopeAccount &) = default;
};

// Whether a kind shows subtotal rows: the user's choice (on when absent) for
// the four kinds that group, never for the others.
[[nodiscard]] bool subtotalsOn(const ReportFilterCriteria &criteria, ReportKind kind);

// The filters a kind offers to the active-filter count, line and clearing.
[[nodiscard]] std::span<const ReportFilter> offeredFilters(ReportKind kind);

// Which accounts and transactions a report covers.
struct ReportScope {
    bool consolidated = true;
    QList<ReportScopeAccount> accounts {};
    Rows<ReportTransaction> transactions {};
};

// Consolidated with fewer than two portfolios or when asked; otherwise the
// active portfolio's accounts and the transactions touching one of them.
[[nodiscard]] ReportScope reportScope(const QList<ReportScopeAccount> &allAccounts,
    const Rows<ReportTransaction> &allTransactions, int portfolioCount, bool consolidatedChosen,
    std::int64_t activePortfolioId);

// The criteria a report runs with, derived from the stored ones on every
// rebuild: the kind's default period until one was chosen, selections cut to
// ids that exist (tags only when their ids are known), the fixed span of
// `last30Days`.
[[nodiscard]] ReportFilterCriteria effectiveCriteria(const ReportFilterCriteria &stored, ReportKind kind,
    QDate today, const QSet<std::int64_t> &accountIds, const QSet<std::int64_t> &categoryIds,
    const QSet<std::int64_t> &payeeIds, const std::optional<QSet<std::int64_t>> &tagIds);

struct FilteredReportInputs {
    NamesById groupNames {};
    NamesById bankNames {};
    NamesById accountNames {};
    QList<ReportScopeAccount> scopeAccounts {};
    std::optional<std::int64_t> baseCurrencyId {};
    NamesById categoryNames {};
    ReportFilterCriteria criteria {};
    int fiscalMonth = 1;
    int fiscalDay = 1;
    NamesById payeeNames {};
    QList<FxRate> fxRates {};
    SameCurrencyMap sameCurrencyIds {};
    Rows<ReportSplit> allSplitLines {};
    TagsByTransaction tagsByTransaction {};
    QDateTime now {};
    Rows<ReportTransaction> scopeTransactions {};
    std::optional<std::int64_t> defaultCurrencyId {};
};

// What one evaluation of a report works on. Immutable once built.
struct FilteredReportView {
    NamesById groupNames {};
    NamesById bankNames {};
    ReportFilterCriteria criteria {};
    QDateTime now {};
    DateRange range {QDate(), QDate()};
    Rows<ReportTransaction> transactions {};
    Rows<ReportTransaction> scopeTransactions {};
    QList<ReportScopeAccount> scopeAccounts {};
    QList<ReportScopeAccount> accounts {};
    Rows<ReportSplit> allSplitLines {};
    Rows<ReportSplit> splitLines {};
    std::optional<SplitsByTransaction> splitLinesByTransaction {};
    QSet<std::int64_t> splitTransactionIds {};
    NamesById categoryNames {};
    NamesById payeeNames {};
    NamesById accountNames {};
    QList<FxRate> fxRates {};
    std::optional<std::int64_t> baseCurrencyId {};
    std::optional<std::int64_t> defaultCurrencyId {};
    SameCurrencyMap sameCurrencyIds {};
    // Every split line grouped by transaction, made once with the view.
    SplitsByTransaction allSplitsByTransaction {};
    // What the filter read, kept so that a patch filters new rows alike.
    TagsByTransaction tagsByTransaction {};
    std::optional<QDate> firstTxDate {};
    std::optional<QDate> lastTxDate {};
    int fiscalMonth = 1;
    int fiscalDay = 1;

    [[nodiscard]] static FilteredReportView build(FilteredReportInputs inputs);
    // This view over a later version of the same scope's transactions (the
    // same split lines, tags and every other input), made by filtering only
    // the rows that changed. None when a patch would not be cheap: the lists
    // are not versions of one another, or too many rows changed.
    [[nodiscard]] std::optional<FilteredReportView> patched(
        const Rows<ReportTransaction> &scopeTransactions, const QDateTime &now) const;
    [[nodiscard]] QDate today() const { return now.date(); }
    // A fresh converter each call: a caller that reads its record takes one.
    [[nodiscard]] BaseConverter converter() const;
    // None unless transfers take part; closed scope accounts count.
    [[nodiscard]] std::optional<TransferSides> transferSides() const;
    // What the transaction filter reads; it points into this view.
    [[nodiscard]] FilterOptions filterOptions() const;
    // `splitLines` by transaction.
    [[nodiscard]] const SplitsByTransaction &splitLinesGrouped() const
    {
        return splitLinesByTransaction ? *splitLinesByTransaction : allSplitsByTransaction;
    }
};

// What one version of an id-ordered list of transactions changed against
// another: the rows the later no longer holds as they were, and its rows new
// or changed, both in id order.
struct TransactionChanges {
    QList<ReportTransaction> gone {};
    QList<ReportTransaction> came {};
};

// Chunks the two versions share are skipped whole, so a one-row edit costs a
// chunk, not the list. None when more rows changed than a patch is worth.
[[nodiscard]] std::optional<TransactionChanges> transactionChanges(
    const Rows<ReportTransaction> &before, const Rows<ReportTransaction> &after);

} // namespace tl::reports
