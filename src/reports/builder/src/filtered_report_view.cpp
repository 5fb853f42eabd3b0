#include "tl_report_builder/filtered_report_view.h"

#include <algorithm>
#include <array>

namespace tl::reports {

bool subtotalsOn(const ReportFilterCriteria &criteria, ReportKind kind)
{
    switch (kind) {
    case ReportKind::subcategory:
    case ReportKind::subcategoryByMonth:
    case ReportKind::budgetSubcategory:
    case ReportKind::account:
        return criteria->showSubTotals.value_or(true);
    default:
        return false;
    }
}

std::span<const ReportFilter> offeredFilters(ReportKind kind)
{
    static constexpr std::array<ReportFilter, 2> accountsOnly {ReportFilter::accounts, ReportFilter::closedAccounts};
    static constexpr std::array<ReportFilter, 6> all {ReportFilter::accounts, ReportFilter::categories,
        ReportFilter::payees, ReportFilter::tags, ReportFilter::text, ReportFilter::closedAccounts};
    if (kind == ReportKind::account || kind == ReportKind::performanceByInvestments)
        return accountsOnly;
    return all;
}

ReportScope reportScope(const QList<ReportScopeAccount> &allAccounts,
    const Rows<ReportTransaction> &allTransactions, int portfolioCount, bool consolidatedChosen,
    std::int64_t activePortfolioId)
{
    ReportScope scope;
    scope.consolidated = portfolioCount < 2 || consolidatedChosen;
    if (scope.consolidated) {
        scope.accounts = allAccounts;
        scope.transactions = allTransactions; // shared, not copied
        return scope;
    }
    QSet<std::int64_t> ids;
    for (const ReportScopeAccount &a : allAccounts)
        if (a.portfolioId == activePortfolioId) {
            scope.accounts.push_back(a);
            ids.insert(a.id);
        }
    QList<ReportTransaction> kept;
    for (const ReportTransaction &t : allTransactions)
        if (ids.contains(t.accountId) || (t.transferAccountId && ids.contains(*t.transferAccountId)))
            kept.push_back(t);
    scope.transactions = Rows<ReportTransaction>(std::move(kept));
    return scope;
}

ReportFilterCriteria effectiveCriteria(const ReportFilterCriteria &stored, ReportKind kind, QDate today,
    const QSet<std::int64_t> &accountIds, const QSet<std::int64_t> &categoryIds,
    const QSet<std::int64_t> &payeeIds, const std::optional<QSet<std::int64_t>> &tagIds)
{
    ReportFilterCriteria criteria = stored.withDefaultPeriod(defaultPeriod(kind));
    criteria = prunedCriteria(
        criteria, accountIds, categoryIds, payeeIds, criteria->useTagsFilter ? tagIds : std::nullopt);
    if (const std::optional<Period> fixed = fixedPeriodOn(kind, today))
        criteria = criteria.copyWith({.period = *fixed, .useDateFilter = true});
    return criteria;
}

FilteredReportView FilteredReportView::build(FilteredReportInputs in)
{
    FilteredReportView v;
    v.groupNames = std::move(in.groupNames);
    v.bankNames = std::move(in.bankNames);
    v.criteria = in.criteria;
    v.now = in.now;
    v.scopeTransactions = std::move(in.scopeTransactions);
    v.scopeAccounts = std::move(in.scopeAccounts);
    v.allSplitLines = std::move(in.allSplitLines);
    v.categoryNames = std::move(in.categoryNames);
    v.payeeNames = std::move(in.payeeNames);
    v.accountNames = std::move(in.accountNames);
    v.fxRates = std::move(in.fxRates);
    v.baseCurrencyId = in.baseCurrencyId;
    v.defaultCurrencyId = in.defaultCurrencyId;
    v.sameCurrencyIds = std::move(in.sameCurrencyIds);

    std::optional<QDate> first;
    std::optional<QDate> last;
    for (const ReportTransaction &t : v.scopeTransactions) {
        if (!first || t.date < *first)
            first = t.date;
        if (!last || t.date > *last)
            last = t.date;
    }
    const CriteriaFields &f = in.criteria.fields();
    const Period period = f.useDateFilter ? f.period : Period {.type = PeriodType::allDates};
    const QDate today = v.today();
    v.range = period.resolve(today,
        {.fiscalMonth = in.fiscalMonth, .fiscalDay = in.fiscalDay, .firstTxDate = first, .lastTxDate = last});

    QSet<std::int64_t> closed;
    for (const ReportScopeAccount &a : v.scopeAccounts)
        if (a.isClosed)
            closed.insert(a.id);
    v.allSplitsByTransaction = groupSplits(v.allSplitLines);
    v.transactions = filterTransactions(v.scopeTransactions, in.criteria, today,
        {.closedAccountIds = closed,
            .firstTxDate = first,
            .lastTxDate = last,
            .fiscalMonth = in.fiscalMonth,
            .fiscalDay = in.fiscalDay,
            .splitsByTransactionId = &v.allSplitsByTransaction,
            .tagsByTransactionId = &in.tagsByTransaction});
    v.splitLines = splitLinesFor(in.criteria, v.allSplitLines);
    for (const ReportScopeAccount &a : v.scopeAccounts) {
        if (f.useAccountsFilter && !f.accountIds.contains(a.id))
            continue;
        if (a.isClosed && !f.includeClosedAccounts)
            continue;
        v.accounts.push_back(a);
    }
    if (f.useCategoriesFilter)
        v.splitLinesByTransaction = groupSplits(v.splitLines);
    for (auto it = v.allSplitsByTransaction.cbegin(); it != v.allSplitsByTransaction.cend(); ++it)
        v.splitTransactionIds.insert(it.key());
    return v;
}

BaseConverter FilteredReportView::converter() const
{
    QList<ReportAccount> plain;
    plain.reserve(scopeAccounts.size());
    for (const ReportScopeAccount &a : scopeAccounts)
        plain.push_back(a.plain());
    return BaseConverter::forAccounts(plain, baseCurrencyId, defaultCurrencyId, fxRates, sameCurrencyIds);
}

std::optional<TransferSides> FilteredReportView::transferSides() const
{
    if (!criteria->includeTransfers)
        return std::nullopt;
    QSet<std::int64_t> ids;
    for (const ReportScopeAccount &a : scopeAccounts)
        if (criteria.matchesAccount(a.id))
            ids.insert(a.id);
    return TransferSides(std::move(ids));
}

} // namespace tl::reports
