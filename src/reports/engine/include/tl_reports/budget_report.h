#pragma once

#include "tl_core/finance/budget_engine.h"
#include "tl_core/money/decimal.h"
#include "tl_core/time/period.h"
#include "tl_reports/aggregations.h"
#include "tl_reports/report_criteria.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tl::reports {

struct BudgetReportRow {
    QString name {};
    Decimal actual {};
    std::optional<Decimal> budget {};
    Decimal difference {};
    std::optional<Decimal> percent {};

    friend bool operator==(const BudgetReportRow &, const BudgetReportRow &) = default;
};

struct BudgetReportData {
    QList<BudgetReportRow> rows {}; // shown
    QList<BudgetReportRow> allRows {};
    Decimal actualTotal {};
    Decimal budgetTotal {};
    Decimal differenceTotal {};
    std::optional<Decimal> percent {};

    friend bool operator==(const BudgetReportData &, const BudgetReportData &) = default;
};

// In input order: with the category filter on only selected categories,
// and only those of `categoriesInScope` when it is given.
[[nodiscard]] std::vector<CategoryBudget> budgetsInScope(std::span<const CategoryBudget> budgets,
    const ReportFilterCriteria &criteria, const std::optional<QSet<std::int64_t>> &categoriesInScope);

// `totals` by full category path.
[[nodiscard]] BudgetReportData budgetReport(const QList<CategoryTotal> &totals,
    std::span<const CategoryBudget> budgets, bool rollUp, bool hideZeroRows);

// "(Unassigned)" last; then by lower-cased text, then by the text itself.
[[nodiscard]] int compareBudgetNames(const QString &a, const QString &b);

} // namespace tl::reports
