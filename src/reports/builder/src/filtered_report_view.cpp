/*
 * Turns stored criteria and a portfolio's transactions into the filtered view that reports are
 * built from, and updates such a view when some rows change. reportScope and effectiveCriteria
 * prepare scope and criteria, build filters everything once, and patched uses transactionChanges
 * to replace just the rows that differ. Transactions have to be in ascending id order throughout:
 * the comparison walks two lists by id and patched finds its places by binary search. The range
 * depends on the first and last dates, so those are settled before it is resolved and before rows
 * are filtered.
 */
#include "tl_report_builder/filtered_report_view.h"

#include <algorithm>
#include <array>
#include <tuple>

namespace tl::reports {
namespace {

// Looks at every row because the rows are in id order and not in date order. Both ends stay unset
// when there are no rows.
std::pair<std::optional<QDate>, std::optional<QDate>> dateSpan(const Rows<ReportTransaction> &rows)
{
    std::optional<QDate> first;
    std::optional<QDate> last;
    for (const ReportTransaction &t : rows) {
        if (!first || t.date < *first)
            first = t.date;
        if (!last || t.date > *last)
            last = t.date;
    }
    return {first, last};
}

// More changed rows than this and a whole rebuild is as quick.
constexpr qsizetype kMostPatchedRows = 2000;

} // namespace

// Walks both lists side by side by id. A row found on one side goes to gone or came; a row changed
// under the same id goes to both, the old form in gone and the new in came. Before 1, 2, 3 and
// after 2 (edited), 3, 4 give gone 1, 2 and came 2, 4. Gives nullopt when there are too many
// changes.
std::optional<TransactionChanges> transactionChanges(
    const Rows<ReportTransaction> &before, const Rows<ReportTransaction> &after)
{
    const auto &a = before.chunks();
    const auto &b = after.chunks();
    TransactionChanges out;
    // i and j are chunks, ri and rj the rows inside them. The walk reads row 0 on entering a
    // chunk, so no chunk may be empty.
    qsizetype i = 0, ri = 0, j = 0, rj = 0;
    const auto nextA = [&] {
        if (++ri == a.at(i).size()) {
            ++i;
            ri = 0;
        }
    };
    const auto nextB = [&] {
        if (++rj == b.at(j).size()) {
            ++j;
            rj = 0;
        }
    };
    while (i < a.size() || j < b.size()) {
        // An edited row counts twice, once in each list: after 1001 edits the count is 2002 and
        // the walk gives up if rows remain.
        if (out.gone.size() + out.came.size() > kMostPatchedRows)
            return std::nullopt;
        // Two chunks sharing storage hold the same rows, so they are passed without reading one.
        // This holds only when both sides stand at a chunk's start; midway, skipping would lose
        // the rows already out of step.
        if (i < a.size() && j < b.size() && ri == 0 && rj == 0 && a.at(i).isSharedWith(b.at(j))) {
            ++i;
            ++j;
            continue;
        }
        // The end tests come first, since at() must not be called on a list that has run out. When
        // one side is finished, the rest of the other falls to gone or came.
        if (j == b.size() || (i < a.size() && a.at(i).at(ri).id < b.at(j).at(rj).id)) {
            out.gone.push_back(a.at(i).at(ri));
            nextA();
        } else if (i == a.size() || b.at(j).at(rj).id < a.at(i).at(ri).id) {
            out.came.push_back(b.at(j).at(rj));
            nextB();
        } else {
            if (!(a.at(i).at(ri) == b.at(j).at(rj))) {
                out.gone.push_back(a.at(i).at(ri));
                out.came.push_back(b.at(j).at(rj));
            }
            nextA();
            nextB();
        }
    }
    return out;
}

bool subtotalsOn(const ReportFilterCriteria &criteria, ReportKind kind)
{
    switch (kind) {
    case ReportKind::subcategory:
    case ReportKind::subcategoryByMonth:
    case ReportKind::budgetSubcategory:
    case ReportKind::account:
        // A setting never stored counts as on.
        return criteria->showSubTotals.value_or(true);
    default:
        return false;
    }
}

std::span<const ReportFilter> offeredFilters(ReportKind kind)
{
    // Static, because the returned span only points at the array and must stay valid after the
    // call.
    static constexpr std::array<ReportFilter, 2> accountsOnly {
        ReportFilter::accounts, ReportFilter::closedAccounts};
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
    // With fewer than two portfolios there is nothing to choose between, so the scope takes in
    // everything whatever the setting.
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
    // A transfer belongs to the scope when either of its accounts does, so money moved to another
    // portfolio is still seen from this one. The rows keep their order, which the id-based steps
    // rely on.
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
    // Tag ids are handed over only while the tag filter is in use; otherwise nullopt stands for no
    // known set.
    criteria = prunedCriteria(
        criteria, accountIds, categoryIds, payeeIds, criteria->useTagsFilter ? tagIds : std::nullopt);
    // Comes last so that a kind with a set period overrides the stored one. The date filter is
    // switched on with it, since build ignores the period while that is off.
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

    v.fiscalMonth = in.fiscalMonth;
    v.fiscalDay = in.fiscalDay;
    // Taken from the whole scope before filtering, because the period and the filter options both
    // need the ends.
    const auto [first, last] = dateSpan(v.scopeTransactions);
    v.firstTxDate = first;
    v.lastTxDate = last;
    const CriteriaFields &f = in.criteria.fields();
    // With the date filter off the stored period is kept in the criteria but has no effect on the
    // range.
    const Period period = f.useDateFilter ? f.period : Period {.type = PeriodType::allDates};
    const QDate today = v.today();
    v.range = period.resolve(today,
        {.fiscalMonth = in.fiscalMonth, .fiscalDay = in.fiscalDay, .firstTxDate = first, .lastTxDate = last});

    QSet<std::int64_t> closed;
    for (const ReportScopeAccount &a : v.scopeAccounts)
        if (a.isClosed)
            closed.insert(a.id);
    // The splits and tags must be in the view before the next step, as filterOptions passes
    // pointers to these two members.
    v.allSplitsByTransaction = groupSplits(v.allSplitLines);
    v.tagsByTransaction = std::move(in.tagsByTransaction);
    v.transactions = filterTransactions(v.scopeTransactions, in.criteria, today, v.filterOptions());
    v.splitLines = splitLinesFor(in.criteria, v.allSplitLines);
    for (const ReportScopeAccount &a : v.scopeAccounts) {
        if (f.useAccountsFilter && !f.accountIds.contains(a.id))
            continue;
        if (a.isClosed && !f.includeClosedAccounts)
            continue;
        v.accounts.push_back(a);
    }
    // Filled only under a category filter; without one the map stays empty.
    if (f.useCategoriesFilter)
        v.splitLinesByTransaction = groupSplits(v.splitLines);
    // Made from all split lines and not from the filtered ones, so a transaction still counts as
    // split when the filter has dropped its lines.
    for (auto it = v.allSplitsByTransaction.cbegin(); it != v.allSplitsByTransaction.cend(); ++it)
        v.splitTransactionIds.insert(it.key());
    return v;
}

std::optional<FilteredReportView> FilteredReportView::patched(
    const Rows<ReportTransaction> &scope, const QDateTime &when) const
{
    // Compares the unfiltered scopes. Criteria, accounts, splits, tags, names and rates are
    // carried over from this view, so a patch fits only when nothing but rows has changed.
    std::optional<TransactionChanges> changes = transactionChanges(scopeTransactions, scope);
    if (!changes)
        return std::nullopt;
    FilteredReportView v = *this;
    v.scopeTransactions = scope;
    v.now = when;
    // A row gone from either end of the dates moves that end; only then is a
    // pass over the dates needed.
    const bool endLeft = std::any_of(changes->gone.cbegin(), changes->gone.cend(),
        [&](const ReportTransaction &t) { return t.date == firstTxDate || t.date == lastTxDate; });
    // A removed row on an end date may have been the last one there, and no other record says what
    // the next date is. Otherwise the ends can only move outwards, which the new rows alone
    // decide.
    if (endLeft) {
        std::tie(v.firstTxDate, v.lastTxDate) = dateSpan(scope);
    } else {
        for (const ReportTransaction &t : changes->came) {
            if (!v.firstTxDate || t.date < *v.firstTxDate)
                v.firstTxDate = t.date;
            if (!v.lastTxDate || t.date > *v.lastTxDate)
                v.lastTxDate = t.date;
        }
    }
    // Only "all dates" and "all to date" read the ends, and every row lies
    // between them, so the rows that stayed keep their place in or out.
    const CriteriaFields &f = criteria.fields();
    const Period period = f.useDateFilter ? f.period : Period {.type = PeriodType::allDates};
    v.range = period.resolve(v.today(),
        {.fiscalMonth = fiscalMonth,
            .fiscalDay = fiscalDay,
            .firstTxDate = v.firstTxDate,
            .lastTxDate = v.lastTxDate});
    // Made from v after its dates are updated, so that rows are judged by the new ends and the new
    // day.
    const TransactionFilter filter(criteria, v.today(), v.filterOptions());
    // The first place whose id is not below id: the rows are in id order.
    const auto placeOf = [&](std::int64_t id) {
        // Binary search over the half-open range low to high. With ids 3, 7, 9 it gives place 1
        // for 7, place 2 for 8 and place 3, the end, for 10.
        qsizetype low = 0, high = v.transactions.size();
        while (low < high) {
            const qsizetype mid = low + (high - low) / 2;
            if (v.transactions.at(mid).id < id)
                low = mid + 1;
            else
                high = mid;
        }
        return low;
    };
    // Removal goes before insertion because an edited row is in both lists; the other order would
    // put two rows with one id side by side. A row the filter had kept out isn't found, so the id
    // is checked before removing.
    for (const ReportTransaction &t : changes->gone)
        if (const qsizetype at = placeOf(t.id);
            at < v.transactions.size() && v.transactions.at(at).id == t.id)
            v.transactions.remove(at, 1);
    for (const ReportTransaction &t : changes->came)
        if (filter.passes(t))
            v.transactions.insert(placeOf(t.id), t);
    return v;
}

FilterOptions FilteredReportView::filterOptions() const
{
    QSet<std::int64_t> closed;
    for (const ReportScopeAccount &a : scopeAccounts)
        if (a.isClosed)
            closed.insert(a.id);
    // The last two fields point into this view, so the options must not outlive it or be used
    // after it is moved.
    return {.closedAccountIds = closed,
        .firstTxDate = firstTxDate,
        .lastTxDate = lastTxDate,
        .fiscalMonth = fiscalMonth,
        .fiscalDay = fiscalDay,
        .splitsByTransactionId = &allSplitsByTransaction,
        .tagsByTransactionId = &tagsByTransaction};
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
    // Unset means that transfers are left out of the report. When they are included, the sides are
    // the scope accounts that match the account filter.
    if (!criteria->includeTransfers)
        return std::nullopt;
    QSet<std::int64_t> ids;
    for (const ReportScopeAccount &a : scopeAccounts)
        if (criteria.matchesAccount(a.id))
            ids.insert(a.id);
    return TransferSides(std::move(ids));
}

} // namespace tl::reports
