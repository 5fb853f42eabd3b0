/*
 * Works out what budget limits come to over a date range. A category's own limit is scaled from
 * its period, and limits recorded for single months are prorated to the days in range;
 * categoryBudgets keeps the two sums apart. rolledUpBudgets folds its result into top-level
 * categories, and budgetShare expresses an amount as a percentage of a budget. Shares are computed
 * as fractions and become decimals only as the last step.
 */
#include "tl_core/finance/budget_engine.h"

#include "tl_core/money/fraction.h"

#include <QHash>

#include <algorithm>

namespace tl {

namespace {

int daysInMonth(int year, int month)
{
    return QDate(year, month, 1).daysInMonth();
}

// Days of the month that fall inside the range, both ends included.
int daysOfMonthIn(const DateRange &range, int year, int month)
{
    const QDate first(year, month, 1);
    // Intersects the range with the month; when they do not meet, `to` falls before `from`.
    const QDate from = std::max(range.start(), first);
    const QDate to = std::min(range.end(), first.addMonths(1).addDays(-1));
    if (to < from)
        return 0;
    // daysTo leaves out one end: the 10th to the 12th is 2, so 3 days.
    return static_cast<int>(from.daysTo(to)) + 1;
}

Decimal exact(const Fraction &value)
{
    return value.toDecimal(kBudgetPlaces);
}

Decimal share(const Decimal &amount, std::int64_t numerator, std::int64_t denominator)
{
    return exact(Fraction(amount) * Fraction(numerator, denominator));
}

struct MonthShare {
    int perMonth; // periods per month
    int months; // months per period
};

MonthShare monthShare(BudgetPeriod period)
{
    switch (period) {
    case BudgetPeriod::halfMonth:
        return {2, 1};
    case BudgetPeriod::twoMonths:
        return {1, 2};
    case BudgetPeriod::threeMonths:
        return {1, 3};
    case BudgetPeriod::fourMonths:
        return {1, 4};
    case BudgetPeriod::sixMonths:
        return {1, 6};
    case BudgetPeriod::nineMonths:
        return {1, 9};
    case BudgetPeriod::oneYear:
        return {1, 12};
    // The week periods share this branch only for completeness: scaledOwnLimit handles them by
    // days before it asks for a month share.
    case BudgetPeriod::oneMonth:
    case BudgetPeriod::oneWeek:
    case BudgetPeriod::twoWeeks:
        break;
    }
    return {1, 1};
}

} // namespace

Decimal scaledOwnLimit(const Decimal &limit, BudgetPeriod period, const DateRange &range)
{
    if (!range.start().isValid() || !range.end().isValid() || range.end() < range.start())
        return {};
    // Weeks have a fixed length, so days suffice: 70 a week over 10 days gives 70 × 10 / 7 = 100.
    if (period == BudgetPeriod::oneWeek)
        return share(limit, range.numberOfDays(), 7);
    if (period == BudgetPeriod::twoWeeks)
        return share(limit, range.numberOfDays(), 14);

    // Summed as fractions so that only the total is cut.
    const MonthShare ms = monthShare(period);
    Fraction sum;
    // Both ends are first days of months, so the loop reaches the last month even when the range
    // starts later in its month than it ends.
    const QDate last(range.end().year(), range.end().month(), 1);
    for (QDate month(range.start().year(), range.start().month(), 1); month <= last;
         month = month.addMonths(1)) {
        const int inRange = daysOfMonthIn(range, month.year(), month.month());
        // Each day weighs by its own month's length: 300 a month from 16 April to 10 May gives 300
        // × 15/30 + 300 × 10/31, about 246.77. For threeMonths the divisors are three times as
        // large.
        sum += Fraction(limit)
            * Fraction(std::int64_t {ms.perMonth} * inRange,
                std::int64_t {ms.months} * daysInMonth(month.year(), month.month()));
    }
    return exact(sum);
}

Decimal recordBudget(const Decimal &limit, QDate month, const DateRange &range)
{
    // A day the caller could not read has no month to prorate.
    if (!month.isValid())
        return {};
    return share(
        limit, daysOfMonthIn(range, month.year(), month.month()), daysInMonth(month.year(), month.month()));
}

std::vector<CategoryBudget> categoryBudgets(std::span<const BudgetCategory> categories,
    const DateRange &range, std::span<const BudgetMonthRecord> monthRecords)
{
    // Points into `monthRecords`. Records of categories that are not asked for are never read.
    QHash<std::int64_t, std::vector<const BudgetMonthRecord *>> recordsById;
    for (const BudgetMonthRecord &record : monthRecords)
        recordsById[record.categoryId].push_back(&record);

    std::vector<CategoryBudget> budgets;
    budgets.reserve(categories.size());
    for (const BudgetCategory &category : categories) {
        Decimal monthLimits;
        const auto records = recordsById.constFind(category.id);
        const bool hasRecords = records != recordsById.cend() && !records->empty();
        if (hasRecords) {
            // Several records for the same month add up.
            for (const BudgetMonthRecord *record : *records)
                monthLimits += recordBudget(record->limit, record->month, range);
        }
        budgets.push_back({.categoryId = category.id,
            .path = category.path,
            .ownLimit = scaledOwnLimit(category.limit, category.period, range),
            .monthLimits = monthLimits,
            .hasOwnLimit = !category.limit.isZero(),
            .hasMonthRecords = hasRecords});
    }
    return budgets;
}

QString topLevelName(const QString &path)
{
    const qsizetype colon = path.indexOf(QLatin1Char(':'));
    // "Food:Out" gives "Food"; a path that starts with a colon is kept whole.
    if (colon <= 0)
        return path;
    return path.left(colon);
}

// Keeps the order in which top-level names first appear.
std::vector<CategoryBudget> rolledUpBudgets(std::span<const CategoryBudget> budgets)
{
    std::vector<CategoryBudget> rolled;
    QHash<QString, std::size_t> indexOf;
    for (const CategoryBudget &budget : budgets) {
        const QString top = topLevelName(budget.path);
        const auto found = indexOf.constFind(top);
        const CategoryBudget *prev = found == indexOf.cend() ? nullptr : &rolled[*found];
        // The id comes from the entry whose path is the top name itself, wherever it stands among
        // its children. With children only, it stays empty.
        CategoryBudget next {
            .categoryId = budget.path == top ? budget.categoryId : (prev ? prev->categoryId : std::nullopt),
            .path = top,
            .ownLimit = budget.ownLimit + (prev ? prev->ownLimit : Decimal()),
            .monthLimits = budget.monthLimits + (prev ? prev->monthLimits : Decimal()),
            .hasOwnLimit = (prev && prev->hasOwnLimit) || budget.hasOwnLimit,
            .hasMonthRecords = (prev && prev->hasMonthRecords) || budget.hasMonthRecords,
        };
        if (prev) {
            // `next` is complete by now, so overwriting the entry that `prev` points to does no
            // harm.
            rolled[*found] = std::move(next);
        } else {
            // The size before the push is the new entry's index.
            indexOf.insert(top, rolled.size());
            rolled.push_back(std::move(next));
        }
    }
    return rolled;
}

// 50 of 200 gives 25. A zero budget has no percentage and would divide by zero.
std::optional<Decimal> budgetShare(const Decimal &amount, const Decimal &budget)
{
    if (budget.isZero())
        return std::nullopt;
    return exact(Fraction(amount * 100) / Fraction(budget));
}

} // namespace tl
