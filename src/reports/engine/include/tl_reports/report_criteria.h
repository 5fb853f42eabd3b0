#pragma once

#include "tl_core/enums.h"
#include "tl_core/time/period.h"
#include "tl_reports/report_rows.h"

#include <QDate>
#include <QList>
#include <QSet>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace tl::reports {

enum class ReportKind {
    account,
    cashflow,
    last30Days,
    transactions,
    category,
    subcategory,
    categoryByMonth,
    subcategoryByMonth,
    payee,
    payeeByMonth,
    budgetCategory,
    budgetSubcategory,
    performanceByInvestments,
};

// The filters a report can show as active, in the order they are listed.
enum class ReportFilter { accounts, categories, payees, tags, text, closedAccounts };

// The period a kind starts with until the user picks one.
[[nodiscard]] Period defaultPeriod(ReportKind kind);
// The span a kind always runs over: for `last30Days` the day 30 days before
// `today` to `today`; none for every other kind.
[[nodiscard]] std::optional<Period> fixedPeriodOn(ReportKind kind, QDate today);

// The fields of criteria; a fresh value holds the defaults of a new report.
struct CriteriaFields {
    Period period {};
    bool periodChosen = false;
    bool useDateFilter = true;
    bool useAccountsFilter = false;
    QSet<std::int64_t> accountIds {};
    bool useCategoriesFilter = false;
    QSet<std::int64_t> categoryIds {}; // each id stands for itself, not its children
    bool usePayeesFilter = false;
    QSet<std::int64_t> payeeIds {};
    bool useTagsFilter = false;
    QSet<std::int64_t> tagIds {};
    QString text {};
    bool includeTransfers = false;
    bool includeClosedAccounts = true;
    std::optional<bool> showSubTotals {}; // absent: the kind's own default
    bool hideZeroRows = false;
};

// What copyWith replaces; absent fields are copied.
struct CriteriaChanges {
    std::optional<Period> period {};
    std::optional<bool> useDateFilter {};
    std::optional<bool> useAccountsFilter {};
    std::optional<QSet<std::int64_t>> accountIds {};
    std::optional<bool> useCategoriesFilter {};
    std::optional<QSet<std::int64_t>> categoryIds {};
    std::optional<bool> usePayeesFilter {};
    std::optional<QSet<std::int64_t>> payeeIds {};
    std::optional<bool> useTagsFilter {};
    std::optional<QSet<std::int64_t>> tagIds {};
    std::optional<QString> text {};
    std::optional<bool> includeTransfers {};
    std::optional<bool> includeClosedAccounts {};
    std::optional<bool> hideZeroRows {};
};

// An immutable filter value. Copies share one object, and criteria compare
// by that identity, not by their fields: an operation that changes nothing
// gives back the very object it was given, so a holder can tell "nothing
// changed" at the cost of one pointer comparison.
class ReportFilterCriteria {
public:
    ReportFilterCriteria();
    explicit ReportFilterCriteria(CriteriaFields fields);

    [[nodiscard]] const CriteriaFields &fields() const noexcept { return *m_d; }
    [[nodiscard]] const CriteriaFields *operator->() const noexcept { return m_d.get(); }
    [[nodiscard]] bool isSameAs(const ReportFilterCriteria &other) const noexcept { return m_d == other.m_d; }

    // Giving a period marks it chosen; the subtotal choice is always copied.
    [[nodiscard]] ReportFilterCriteria copyWith(const CriteriaChanges &changes) const;
    // Unchanged once a period was chosen or when the types already agree.
    [[nodiscard]] ReportFilterCriteria withDefaultPeriod(const Period &period) const;
    [[nodiscard]] ReportFilterCriteria withSubtotalsChoice(std::optional<bool> choice) const;

    // True while the filter is off; with it on, a missing id never matches.
    [[nodiscard]] bool matchesAccount(std::optional<std::int64_t> id) const;
    [[nodiscard]] bool matchesCategory(std::optional<std::int64_t> id) const;
    [[nodiscard]] bool matchesPayee(std::optional<std::int64_t> id) const;
    [[nodiscard]] bool matchesTags(const QSet<std::int64_t> &tagIds) const;

private:
    std::shared_ptr<const CriteriaFields> m_d;
};

struct FilterOptions {
    QSet<std::int64_t> closedAccountIds {};
    std::optional<QDate> firstTxDate {};
    std::optional<QDate> lastTxDate {};
    int fiscalMonth = 1;
    int fiscalDay = 1;
    // Not owned; absent reads as empty.
    const SplitsByTransaction *splitsByTransactionId = nullptr;
    const TagsByTransaction *tagsByTransactionId = nullptr;
};

// Whether one transaction is among those a report sees; the pointers in the
// options must outlive it.
class TransactionFilter {
public:
    TransactionFilter(const ReportFilterCriteria &criteria, QDate today, const FilterOptions &options);
    [[nodiscard]] bool passes(const ReportTransaction &t) const;

private:
    ReportFilterCriteria m_criteria;
    FilterOptions m_options;
    QString m_search;
    std::optional<DateRange> m_range;
};

// The transactions a report sees, in input order. `today` is the local day
// the period resolves from.
[[nodiscard]] Rows<ReportTransaction> filterTransactions(const Rows<ReportTransaction> &transactions,
    const ReportFilterCriteria &criteria, QDate today, const FilterOptions &options = {});

// The split lines that take part in category-based figures: all of them
// with the category filter off, else the category lines it selects.
[[nodiscard]] Rows<ReportSplit> splitLinesFor(
    const ReportFilterCriteria &criteria, const Rows<ReportSplit> &splits);

// Selections cut down to the ids that still exist; tags only when their ids
// are known. The same object when nothing was cut.
[[nodiscard]] ReportFilterCriteria prunedCriteria(const ReportFilterCriteria &criteria,
    const QSet<std::int64_t> &accountIds, const QSet<std::int64_t> &categoryIds,
    const QSet<std::int64_t> &payeeIds, const std::optional<QSet<std::int64_t>> &tagIds);

// The active filters among those the report offers, in filter order.
[[nodiscard]] QList<ReportFilter> activeFilters(
    const ReportFilterCriteria &criteria, bool anyAccountClosed, std::span<const ReportFilter> offered);

} // namespace tl::reports

namespace tl {

template<> struct CodedEnum<reports::ReportKind> {
    using E = reports::ReportKind;
    static constexpr std::string_view name = "ReportKind";
    static constexpr std::array<CodedValue<E>, 13> values {{
        {E::account, "account", 0},
        {E::cashflow, "cashflow", 1},
        {E::last30Days, "last30Days", 2},
        {E::transactions, "transactions", 3},
        {E::category, "category", 4},
        {E::subcategory, "subcategory", 5},
        {E::categoryByMonth, "categoryByMonth", 6},
        {E::subcategoryByMonth, "subcategoryByMonth", 7},
        {E::payee, "payee", 8},
        {E::payeeByMonth, "payeeByMonth", 9},
        {E::budgetCategory, "budgetCategory", 10},
        {E::budgetSubcategory, "budgetSubcategory", 11},
        {E::performanceByInvestments, "performanceByInvestments", 12},
    }};
};

template<> struct CodedEnum<reports::ReportFilter> {
    using E = reports::ReportFilter;
    static constexpr std::string_view name = "ReportFilter";
    static constexpr std::array<CodedValue<E>, 6> values {{
        {E::accounts, "accounts", 0},
        {E::categories, "categories", 1},
        {E::payees, "payees", 2},
        {E::tags, "tags", 3},
        {E::text, "text", 4},
        {E::closedAccounts, "closedAccounts", 5},
    }};
};

} // namespace tl
