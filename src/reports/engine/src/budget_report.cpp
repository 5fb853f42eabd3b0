/*
 * Compares actual category totals with budgets and produces rows with budget, difference and
 * percent, plus grand totals. Totals and budgets are brought to the same shape, rolled up or not,
 * then joined on the category's name and the budget's path. Rows are sorted before the totals are
 * summed, and hiding zero rows affects just the visible list. Callers can narrow the budgets
 * beforehand with budgetsInScope.
 */
#include "tl_reports/budget_report.h"

#include "tl_reports/subtotals.h"

#include <algorithm>

namespace tl::reports {

// The two filters apply independently, and a budget must pass both. One without a category id
// fails whichever filter is active.
std::vector<CategoryBudget> budgetsInScope(std::span<const CategoryBudget> budgets,
    const ReportFilterCriteria &criteria, const std::optional<QSet<std::int64_t>> &categoriesInScope)
{
    std::vector<CategoryBudget> out;
    for (const CategoryBudget &b : budgets) {
        if (criteria->useCategoriesFilter && !(b.categoryId && criteria->categoryIds.contains(*b.categoryId)))
            continue;
        if (categoriesInScope && !(b.categoryId && categoriesInScope->contains(*b.categoryId)))
            continue;
        out.push_back(b);
    }
    return out;
}

// Puts the unassigned name after all others and leaves the rest to compareNames; two unassigned
// names also go there.
int compareBudgetNames(const QString &a, const QString &b)
{
    static const QString unassigned = unassignedName();
    const bool aLast = a == unassigned;
    const bool bLast = b == unassigned;
    if (aLast != bLast)
        return aLast ? 1 : -1;
    return compareNames(a, b);
}

namespace {

// Budgets of one path merged into the first's id.
std::vector<CategoryBudget> byPath(std::span<const CategoryBudget> budgets)
{
    std::vector<CategoryBudget> out;
    // Holds positions and not pointers, because push_back can move the elements of out.
    QHash<QString, std::size_t> at;
    for (const CategoryBudget &b : budgets) {
        const auto found = at.constFind(b.path);
        if (found == at.cend()) {
            at.insert(b.path, out.size());
            out.push_back(b);
            continue;
        }
        CategoryBudget &merged = out[*found];
        merged.ownLimit += b.ownLimit;
        merged.monthLimits += b.monthLimits;
        merged.hasOwnLimit = merged.hasOwnLimit || b.hasOwnLimit;
        merged.hasMonthRecords = merged.hasMonthRecords || b.hasMonthRecords;
    }
    return out;
}

} // namespace

BudgetReportData budgetReport(const QList<CategoryTotal> &totals, std::span<const CategoryBudget> budgets,
    bool rollUp, bool hideZeroRows)
{
    const QList<CategoryTotal> named = rollUp ? rolledUp(totals) : totals;
    const std::vector<CategoryBudget> keyed = rollUp ? rolledUpBudgets(budgets) : byPath(budgets);

    // A list beside the set keeps first-seen order, which the stable sort later preserves for
    // names that compare equal.
    QStringList names;
    QSet<QString> seen;
    QHash<QString, Decimal> actuals;
    for (const CategoryTotal &t : named) {
        if (!seen.contains(t.name)) {
            seen.insert(t.name);
            names.push_back(t.name);
        }
        // Totals that share a name add up into one row.
        actuals[t.name] += t.net();
    }
    // The pointers refer into keyed, which must stay unchanged until the rows are built.
    QHash<QString, const CategoryBudget *> budgetOf;
    for (const CategoryBudget &b : keyed) {
        if (!budgetOf.contains(b.path))
            budgetOf.insert(b.path, &b);
        // A budget whose path has no total still gets a name, so a plan nobody has spent against
        // can appear as a row.
        if (!seen.contains(b.path)) {
            seen.insert(b.path);
            names.push_back(b.path);
        }
    }

    BudgetReportData out;
    for (const QString &name : std::as_const(names)) {
        const CategoryBudget *b = budgetOf.value(name);
        const Decimal sum = b ? b->ownLimit + b->monthLimits : Decimal {};
        const bool hasTotal = actuals.contains(name);
        if (sum.isZero() && !hasTotal)
            continue;
        BudgetReportRow row {.name = name, .actual = actuals.value(name)};
        // An own limit counts as a budget even when it is zero; month limits count only when their
        // sum is not zero. Otherwise the row has no budget, which differs from a budget of zero.
        if (b && (b->hasOwnLimit || !b->monthLimits.isZero()))
            row.budget = sum;
        // Spending is negative here: an actual of -80 against a budget of -100 gives a difference
        // of 20 and 80 percent.
        row.difference = row.actual - row.budget.value_or(Decimal {});
        // A zero budget gets no percent, as it would be the divisor.
        if (row.budget && !row.budget->isZero())
            row.percent = (row.actual * Decimal(100)).dividedBy(*row.budget, kBudgetPlaces);
        out.allRows.push_back(std::move(row));
    }
    std::stable_sort(
        out.allRows.begin(), out.allRows.end(), [](const BudgetReportRow &a, const BudgetReportRow &b) {
            return compareBudgetNames(a.name, b.name) < 0;
        });
    // The totals compare like with like: every budgeted row, and the rows
    // without a budget on the budgets' side (spending, unless the budgets
    // add up to income), so salary never offsets a spending plan.
    Decimal planned;
    for (const BudgetReportRow &row : std::as_const(out.allRows))
        planned += row.budget.value_or(Decimal {});
    const bool incomeSide = planned.signum() > 0;
    for (const BudgetReportRow &row : std::as_const(out.allRows)) {
        const bool budgeted = row.budget && !row.budget->isZero();
        // With budgets adding up to -500, an unbudgeted -40 enters the totals while an unbudgeted
        // salary of 3000 stays out.
        if (budgeted || (incomeSide ? row.actual.signum() > 0 : row.actual.isNegative())) {
            out.actualTotal += row.actual;
            out.budgetTotal += row.budget.value_or(Decimal {});
            out.differenceTotal += row.difference;
        }
        // Checked after the totals are added, so a hidden row still counts in them. A row with a
        // budget but no actual amount is hidden too.
        if (!hideZeroRows || !row.actual.isZero())
            out.rows.push_back(row);
    }
    out.percent = budgetShare(out.actualTotal, out.budgetTotal);
    return out;
}

} // namespace tl::reports
