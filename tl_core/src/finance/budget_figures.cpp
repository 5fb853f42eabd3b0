/*
 * Rolls category budgets and actual amounts up a colon-separated category tree, giving one figure
 * for every category path and every ancestor of it. Prefixes are collected first, in order of
 * first appearance; each then takes its period from the category at exactly that path and sums its
 * whole subtree over that period's current window. Windows are cached by date range, so prefixes
 * that share one reuse the same budgets and actuals. The sign of the summed budget decides how a
 * figure reads its actual.
 */
#include "tl_core/finance/budget_figures.h"

#include "tl_core/money/fraction.h"

#include <QSet>

#include <map>
#include <utility>

namespace tl {

namespace {

// The growing prefixes of a path (A, A:B, A:B:C), without an empty one.
std::vector<QString> paths(const QString &path)
{
    std::vector<QString> prefixes;
    for (qsizetype colon = path.indexOf(QLatin1Char(':')); colon >= 0;
         colon = path.indexOf(QLatin1Char(':'), colon + 1)) {
        if (colon > 0)
            prefixes.push_back(path.left(colon));
    }
    if (!path.isEmpty())
        prefixes.push_back(path);
    return prefixes;
}

// The colon test keeps names with a common start apart: "Food:Out" lies under "Food", but
// "Foodstuff" does not.
bool inSubtree(const QString &path, const QString &prefix)
{
    return path.size() > prefix.size() ? path.startsWith(prefix) && path.at(prefix.size()) == QLatin1Char(':')
                                       : path == prefix;
}

struct Window {
    std::vector<CategoryBudget> budgets; // aligned with the categories
    BudgetActuals actuals;
};

} // namespace

// Measures the actual in the direction of the budget: with a budget of -100, an actual of -120
// gives 120, while a net refund of 20 gives -20. Without a budget there is no direction, so the
// magnitude is used.
Decimal BudgetFigure::used() const
{
    const int sign = budget.signum();
    if (sign > 0)
        return actual;
    if (sign < 0)
        return -actual;
    return actual.abs();
}

bool BudgetFigure::isOver() const
{
    return budget.isNegative() && used() > budget.abs();
}

// Not capped at 1: 120 used of a budget of -100 gives 1.2, and a net refund gives a negative
// share.
double BudgetFigure::fraction() const
{
    if (budget.isZero())
        return 0.0;
    return (Fraction(used()) / Fraction(budget.abs())).toDouble();
}

std::vector<BudgetFigure> budgetFigures(std::span<const BudgetCategory> categories,
    const BudgetActualsFor &actualsFor, std::span<const BudgetMonthRecord> monthRecords, const QDateTime &now,
    const LocalZone &zone)
{
    std::vector<QString> prefixes;
    QSet<QString> seen;
    QHash<QString, const BudgetCategory *> byPath;
    for (const BudgetCategory &category : categories) {
        for (QString &prefix : paths(category.path)) {
            if (!seen.contains(prefix)) {
                seen.insert(prefix);
                prefixes.push_back(std::move(prefix));
            }
        }
        // A later category of the same path takes over only when it brings the limit.
        const BudgetCategory *&kept = byPath[category.path];
        if (!kept || (kept->limit.isZero() && !category.limit.isZero()))
            kept = &category;
    }

    std::map<std::pair<QDate, QDate>, Window> windows;
    std::vector<BudgetFigure> figures;
    figures.reserve(prefixes.size());
    for (const QString &prefix : prefixes) {
        const BudgetCategory *own = byPath.value(prefix, nullptr);
        // A path without a limit of its own, such as a bare parent, is measured by the month, even
        // when its children have other periods.
        const BudgetPeriod period = own && !own->limit.isZero() ? own->period : BudgetPeriod::oneMonth;
        const DateRange range = currentWindow(period, now, zone);

        auto [it, added] = windows.try_emplace({range.start(), range.end()});
        Window &window = it->second;
        if (added) {
            window.budgets = categoryBudgets(categories, range, monthRecords);
            window.actuals = actualsFor(range);
        }

        BudgetFigure figure {.path = prefix, .period = period};
        for (std::size_t i = 0; i < categories.size(); ++i) {
            if (!inSubtree(categories[i].path, prefix))
                continue;
            // The child's budget comes from this prefix's window, not from the child's own period,
            // so budget and actual cover the same days.
            figure.budget += window.budgets[i].ownLimit + window.budgets[i].monthLimits;
            figure.actual += window.actuals.amounts.value(categories[i].id);
            figure.unratedCurrencyIds.unite(window.actuals.unratedCurrencyIds.value(categories[i].id));
        }
        figures.push_back(std::move(figure));
    }
    return figures;
}

} // namespace tl
