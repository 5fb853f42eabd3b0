#pragma once

#include "tl_core/finance/budget_engine.h"
#include "tl_core/time/period.h"
#include "tl_state/async_value.h"

#include <QList>

#include <vector>

namespace tl::db {
struct Category;
struct BudgetLimitHistoryData;
} // namespace tl::db

namespace tl {

using CategoryBudgets = AsyncValue<std::vector<CategoryBudget>>;

// The budgets of a range from the two watched lists: the categories' error
// first, then the month records'; loading while either has no data yet. A
// stored period code that names no period budgets as one month.
[[nodiscard]] CategoryBudgets categoryBudgetsFrom(const AsyncValue<QList<db::Category>> &categories,
    const AsyncValue<QList<db::BudgetLimitHistoryData>> &monthRecords, const DateRange &range);

} // namespace tl
