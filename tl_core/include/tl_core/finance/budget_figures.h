#pragma once

#include "tl_core/finance/budget_engine.h"
#include "tl_core/finance/budget_period.h"
#include "tl_core/time/calendar_day.h"
#include "tl_core/money/decimal.h"
#include "tl_core/time/period.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

class QDateTime;

namespace tl {

// Budget against actual of a category path's whole subtree in the current
// window of `period`.
struct BudgetFigure {
    QString path {};
    BudgetPeriod period = BudgetPeriod::oneMonth;
    Decimal budget {};
    Decimal actual {};
    // Currencies whose amounts the actual counts at face value for want of a rate.
    QSet<std::int64_t> unratedCurrencyIds {};

    friend bool operator==(const BudgetFigure &, const BudgetFigure &) = default;

    // The actual in the budget's sign; its size when there is no budget.
    [[nodiscard]] Decimal used() const;
    // Only a spending (negative) budget can be overspent.
    [[nodiscard]] bool isOver() const;
    // used / |budget| for display; may exceed 1 or be negative; 0 without a budget.
    [[nodiscard]] double fraction() const;
};

// The actual amount per category id over a range, and per category the
// currencies it counted at face value.
struct BudgetActuals {
    QHash<std::int64_t, Decimal> amounts {};
    QHash<std::int64_t, QSet<std::int64_t>> unratedCurrencyIds {};

    BudgetActuals() = default;
    BudgetActuals(QHash<std::int64_t, Decimal> amountsByCategory)
        : amounts(std::move(amountsByCategory))
    {
    }
};
using BudgetActualsFor = std::function<BudgetActuals(const DateRange &)>;

// One figure per path prefix of the categories (A, A:B, A:B:C), in first-seen
// order, each `path` its prefix. A prefix that is a category with its own
// limit uses that category's period; every other prefix the current month.
// Budgets and actuals are fetched once per distinct window.
[[nodiscard]] std::vector<BudgetFigure> budgetFigures(std::span<const BudgetCategory> categories,
    const BudgetActualsFor &actualsFor, std::span<const BudgetMonthRecord> monthRecords, const QDateTime &now,
    const LocalZone &zone = thisComputer());

} // namespace tl
