/*
 * Carries the filter choices of a report and applies them to transactions and split lines.
 * ReportFilterCriteria shares constant fields between copies, so each change builds a new object
 * and leaves existing ones as they were. filterTransactions prepares one TransactionFilter, which
 * resolves the dates and search text once, and then asks it about the rows in turn. Split lines
 * and tags are found by transaction id in maps of the kind groupSplits and groupTags build. The
 * remaining functions drop ids that no longer exist and tell which filters are in effect.
 */
#include "tl_reports/report_criteria.h"

#include <algorithm>

namespace tl::reports {

// Lines keep their input order within a transaction, and a transaction without lines gets no
// entry, which passes reads as not split.
SplitsByTransaction groupSplits(const Rows<ReportSplit> &splits)
{
    SplitsByTransaction out;
    for (const ReportSplit &s : splits)
        out[s.transactionId].push_back(s);
    return out;
}

// Tags are kept in a set, so a repeated pair of transaction and tag counts once.
TagsByTransaction groupTags(const Rows<ReportTransactionTag> &tags)
{
    TagsByTransaction out;
    for (const ReportTransactionTag &t : tags)
        out[t.transactionId].insert(t.tagId);
    return out;
}

Period defaultPeriod(ReportKind kind)
{
    switch (kind) {
    case ReportKind::budgetCategory:
    case ReportKind::budgetSubcategory:
        return Period {.type = PeriodType::currentMonth};
    case ReportKind::performanceByInvestments:
        return Period {.type = PeriodType::allDates};
    default:
        return Period {.type = PeriodType::currentYear};
    }
}

// Only the last30Days kind has a period that is fixed by the day; the other kinds return nothing
// and use their criteria. Both ends belong to the period: for 31 March it starts on 1 March, which
// makes 31 dates.
std::optional<Period> fixedPeriodOn(ReportKind kind, QDate today)
{
    if (kind != ReportKind::last30Days)
        return std::nullopt;
    return Period {.type = PeriodType::customDates, .start = today.addDays(-30), .end = today};
}

ReportFilterCriteria::ReportFilterCriteria()
    : m_d(std::make_shared<const CriteriaFields>())
{
}

ReportFilterCriteria::ReportFilterCriteria(CriteriaFields fields)
    : m_d(std::make_shared<const CriteriaFields>(std::move(fields)))
{
}

// An empty optional in the changes means "leave as is", while false or an empty set is a real new
// value. Setting a period also marks it as chosen, which later stops withDefaultPeriod from
// replacing it.
ReportFilterCriteria ReportFilterCriteria::copyWith(const CriteriaChanges &c) const
{
    CriteriaFields f = *m_d;
    if (c.period) {
        f.period = *c.period;
        f.periodChosen = true;
    }
    // Tests whether the optional holds something, not what it holds, so a change to false still
    // gets through.
    const auto take = [](auto &field, const auto &change) {
        if (change)
            field = *change;
    };
    take(f.useDateFilter, c.useDateFilter);
    take(f.useAccountsFilter, c.useAccountsFilter);
    take(f.accountIds, c.accountIds);
    take(f.useCategoriesFilter, c.useCategoriesFilter);
    take(f.categoryIds, c.categoryIds);
    take(f.usePayeesFilter, c.usePayeesFilter);
    take(f.payeeIds, c.payeeIds);
    take(f.useTagsFilter, c.useTagsFilter);
    take(f.tagIds, c.tagIds);
    take(f.text, c.text);
    take(f.includeTransfers, c.includeTransfers);
    take(f.includeClosedAccounts, c.includeClosedAccounts);
    take(f.hideZeroRows, c.hideZeroRows);
    return ReportFilterCriteria(std::move(f));
}

// A chosen period wins over the default. Only the period types are compared, and if they agree the
// same shared fields are returned.
ReportFilterCriteria ReportFilterCriteria::withDefaultPeriod(const Period &period) const
{
    if (m_d->periodChosen || m_d->period.type == period.type)
        return *this;
    CriteriaFields f = *m_d;
    f.period = period;
    f.periodChosen = false;
    return ReportFilterCriteria(std::move(f));
}

// Kept apart from copyWith because an empty choice is itself a value to store here, not a sign for
// "no change".
ReportFilterCriteria ReportFilterCriteria::withSubtotalsChoice(std::optional<bool> choice) const
{
    CriteriaFields f = *m_d;
    f.showSubTotals = choice;
    return ReportFilterCriteria(std::move(f));
}

namespace {

// A filter that is off lets everything through. One that is on rejects a missing id, and with an
// empty selection it rejects every id.
bool matches(bool on, const QSet<std::int64_t> &selected, std::optional<std::int64_t> id)
{
    return !on || (id && selected.contains(*id));
}

} // namespace

bool ReportFilterCriteria::matchesAccount(std::optional<std::int64_t> id) const
{
    return matches(m_d->useAccountsFilter, m_d->accountIds, id);
}

bool ReportFilterCriteria::matchesCategory(std::optional<std::int64_t> id) const
{
    return matches(m_d->useCategoriesFilter, m_d->categoryIds, id);
}

bool ReportFilterCriteria::matchesPayee(std::optional<std::int64_t> id) const
{
    return matches(m_d->usePayeesFilter, m_d->payeeIds, id);
}

// One tag in common is enough; an untagged transaction fails while the filter is on.
bool ReportFilterCriteria::matchesTags(const QSet<std::int64_t> &tagIds) const
{
    return !m_d->useTagsFilter || tagIds.intersects(m_d->tagIds);
}

TransactionFilter::TransactionFilter(
    const ReportFilterCriteria &criteria, QDate today, const FilterOptions &options)
    : m_criteria(criteria)
    , m_options(options)
    , m_search(criteria.fields().text.trimmed().toLower())
{
    // Without a date filter m_range stays empty, and passes then skips the date check.
    const CriteriaFields &f = criteria.fields();
    if (f.useDateFilter)
        m_range = f.period.resolve(today,
            {.fiscalMonth = options.fiscalMonth,
                .fiscalDay = options.fiscalDay,
                .firstTxDate = options.firstTxDate,
                .lastTxDate = options.lastTxDate});
}

// All filters must agree, so the first one that fails ends the check. The account, category and
// text checks also look into the split lines, which is why these are looked up before them.
bool TransactionFilter::passes(const ReportTransaction &t) const
{
    // Shared empty containers let the pointers below have a target even when a map is not supplied
    // or has no entry for the transaction.
    static const QList<ReportSplit> noLines;
    static const QSet<std::int64_t> noTags;
    const ReportFilterCriteria &criteria = m_criteria;
    const FilterOptions &options = m_options;
    const CriteriaFields &f = criteria.fields();
    if (!f.includeClosedAccounts && options.closedAccountIds.contains(t.accountId))
        return false;
    if (m_range && !m_range->contains(t.date))
        return false;
    const bool transfer = t.kind() == TransactionType::transfer;
    if (transfer && !f.includeTransfers)
        return false;
    const QList<ReportSplit> *lines = &noLines;
    if (options.splitsByTransactionId)
        if (const auto it = options.splitsByTransactionId->constFind(t.id);
            it != options.splitsByTransactionId->cend())
            lines = &*it;
    if (f.useAccountsFilter) {
        // A transfer belongs to both of its accounts, so selecting either one keeps it.
        bool passes = criteria.matchesAccount(t.accountId)
            || (transfer && criteria.matchesAccount(t.transferAccountId));
        // A split that is not itself a transfer can still move money through one of its lines.
        // With only account 2 selected, a transaction on account 1 passes if a line transfers to
        // account 2, provided transfers are included.
        if (!passes && f.includeTransfers && !transfer)
            passes = std::any_of(lines->cbegin(), lines->cend(), [&](const ReportSplit &s) {
                return s.transferAccountId && criteria.matchesAccount(s.transferAccountId);
            });
        if (!passes)
            return false;
    }
    if (f.useCategoriesFilter) {
        // Once there are lines, they alone decide and the category of the transaction is ignored.
        // Transfer lines don't count, even if they carry a selected category.
        const bool passes = lines->isEmpty()
            ? t.categoryId && f.categoryIds.contains(*t.categoryId)
            : std::any_of(lines->cbegin(), lines->cend(), [&](const ReportSplit &s) {
                  return !s.transferAccountId && s.categoryId && f.categoryIds.contains(*s.categoryId);
              });
        if (!passes)
            return false;
    }
    if (!criteria.matchesPayee(t.payeeId))
        return false;
    if (f.useTagsFilter) {
        const QSet<std::int64_t> *tags = &noTags;
        if (options.tagsByTransactionId)
            if (const auto it = options.tagsByTransactionId->constFind(t.id);
                it != options.tagsByTransactionId->cend())
                tags = &*it;
        if (!criteria.matchesTags(*tags))
            return false;
    }
    // The search text is already trimmed and in lower case, so only the searched fields are folded
    // here. Text in a single split line is enough to keep the whole transaction.
    return m_search.isEmpty() || t.comment.toLower().contains(m_search)
        || t.number.toLower().contains(m_search)
        || std::any_of(lines->cbegin(), lines->cend(),
            [&](const ReportSplit &s) { return s.comment.toLower().contains(m_search); });
}

Rows<ReportTransaction> filterTransactions(const Rows<ReportTransaction> &transactions,
    const ReportFilterCriteria &criteria, QDate today, const FilterOptions &options)
{
    const TransactionFilter filter(criteria, today, options);
    // When every row passes (all dates, no filter) the list is handed back
    // shared: a copy of each row is what a report over a long document would spend its time on.
    auto it = transactions.begin();
    const auto end = transactions.end();
    while (it != end && filter.passes(*it))
        ++it;
    if (it == end)
        return transactions;
    // Room for every row at once: growing step by step moves the kept rows again each time.
    QList<ReportTransaction> out;
    out.reserve(transactions.size());
    // The rows before the first failure have already passed, so they are copied without asking the
    // filter again.
    for (auto kept = transactions.begin(); kept != it; ++kept)
        out.push_back(*kept);
    // Steps over the row that ended the first loop, as it is known to fail.
    for (++it; it != end; ++it)
        if (filter.passes(*it))
            out.push_back(*it);
    return Rows<ReportTransaction>(std::move(out));
}

// Uses the same line test as the category check in passes. That check keeps a whole transaction
// for one matching line, and this function removes its other lines, so that a split of Rent and
// Food filtered by Food leaves just the Food line.
Rows<ReportSplit> splitLinesFor(const ReportFilterCriteria &criteria, const Rows<ReportSplit> &splits)
{
    const CriteriaFields &f = criteria.fields();
    if (!f.useCategoriesFilter)
        return splits;
    QList<ReportSplit> out;
    for (const ReportSplit &s : splits)
        if (!s.transferAccountId && s.categoryId && f.categoryIds.contains(*s.categoryId))
            out.push_back(s);
    return Rows<ReportSplit>(std::move(out));
}

// Removes selected ids that are not in the existing sets. Without a set of tags, the tag filter is
// left untouched.
ReportFilterCriteria prunedCriteria(const ReportFilterCriteria &criteria,
    const QSet<std::int64_t> &accountIds, const QSet<std::int64_t> &categoryIds,
    const QSet<std::int64_t> &payeeIds, const std::optional<QSet<std::int64_t>> &tagIds)
{
    const CriteriaFields &f = criteria.fields();
    CriteriaChanges changes;
    bool changed = false;
    const auto prune = [&](bool on, const QSet<std::int64_t> &selected, const QSet<std::int64_t> &existing,
                           std::optional<bool> &flag, std::optional<QSet<std::int64_t>> &ids) {
        // A filter that is off, or whose ids all exist, records no change. This includes a filter
        // that is on with nothing selected, since the test holds for an empty set.
        if (!on || std::all_of(selected.cbegin(), selected.cend(), [&](std::int64_t id) {
                return existing.contains(id);
            }))
            return;
        // With 1, 2 and 9 selected and only 1 and 2 existing, the filter stays on with 1 and 2. If
        // none is left it is switched off, because an active filter with an empty selection would
        // reject every row.
        ids = QSet<std::int64_t>(selected).intersect(existing);
        flag = !ids->isEmpty();
        changed = true;
    };
    prune(f.useAccountsFilter, f.accountIds, accountIds, changes.useAccountsFilter, changes.accountIds);
    prune(
        f.useCategoriesFilter, f.categoryIds, categoryIds, changes.useCategoriesFilter, changes.categoryIds);
    prune(f.usePayeesFilter, f.payeeIds, payeeIds, changes.usePayeesFilter, changes.payeeIds);
    if (tagIds)
        prune(f.useTagsFilter, f.tagIds, *tagIds, changes.useTagsFilter, changes.tagIds);
    // The changes never hold a period, so copyWith leaves the mark for a chosen period alone.
    return changed ? criteria.copyWith(changes) : criteria;
}

// Results follow the order of the enum's value list, not the order in which the filters are
// offered.
QList<ReportFilter> activeFilters(
    const ReportFilterCriteria &criteria, bool anyAccountClosed, std::span<const ReportFilter> offered)
{
    const CriteriaFields &f = criteria.fields();
    QList<ReportFilter> out;
    for (const auto &entry : CodedEnum<ReportFilter>::values) {
        const ReportFilter filter = entry.value;
        if (std::find(offered.begin(), offered.end(), filter) == offered.end())
            continue;
        bool active = false;
        switch (filter) {
        case ReportFilter::accounts:
            active = f.useAccountsFilter;
            break;
        case ReportFilter::categories:
            active = f.useCategoriesFilter;
            break;
        case ReportFilter::payees:
            active = f.usePayeesFilter;
            break;
        case ReportFilter::tags:
            active = f.useTagsFilter;
            break;
        case ReportFilter::text:
            // Trimmed as in TransactionFilter, so text of blanks alone is not shown as active.
            active = !f.text.trimmed().isEmpty();
            break;
        case ReportFilter::closedAccounts:
            // Works the other way round from the rest: leaving closed accounts out is what
            // filters, and it matters only if some account is closed.
            active = !f.includeClosedAccounts && anyAccountClosed;
            break;
        }
        if (active)
            out.push_back(filter);
    }
    return out;
}

} // namespace tl::reports
