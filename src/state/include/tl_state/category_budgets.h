#pragma once

#include "tl_core/async/async_value.h"
#include "tl_core/async/cells.h"
#include "tl_core/finance/budget_engine.h"
#include "tl_core/time/period.h"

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

class DocumentDatabase;

// Ranges ordered by start, then end: the key of the budgets family.
struct DateRangeOrder {
    bool operator()(const DateRange &a, const DateRange &b) const
    {
        return a.start() != b.start() ? a.start() < b.start() : a.end() < b.end();
    }
};

// The budgets of one range, rebuilt whenever either list changes; keeps the
// month records watched while it lives.
class CategoryBudgetsCell final : public ValueCell<CategoryBudgets> {
public:
    CategoryBudgetsCell(DateRange range, Cell<AsyncValue<QList<db::Category>>> &categories,
        SourcedCell<QList<db::BudgetLimitHistoryData>, DocumentDatabase *> &monthRecords);
    ~CategoryBudgetsCell() override
    {
        unbind(); // or dropping the lease below would make this read the records again
        m_recordsLease.reset();
    }

private:
    Lease m_recordsLease;
};

} // namespace tl
