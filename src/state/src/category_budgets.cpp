/*
 * Joins the category rows and the monthly limit records into the budgets for a date range. The
 * function settles the error and loading states first and then maps both lists to the finance
 * code's own types. The cell runs it over two source cells and holds a lease on the records for as
 * long as it lives.
 */
#include "tl_state/category_budgets.h"

#include "tl_document/document_database.h"

#include "tl_core/enums.h"
#include "tl_core/finance/budget_period.h"
#include "tl_schema/rows.h"

namespace tl {

CategoryBudgets categoryBudgetsFrom(const AsyncValue<QList<db::Category>> &categories,
    const AsyncValue<QList<db::BudgetLimitHistoryData>> &monthRecords, const DateRange &range)
{
    // Errors are tested before missing data, so a failure in one source shows even while the other
    // is still loading.
    if (categories.hasError())
        return CategoryBudgets::error(categories.errorOrNull());
    if (monthRecords.hasError())
        return CategoryBudgets::error(monthRecords.errorOrNull());
    if (!categories.hasData() || !monthRecords.hasData())
        return CategoryBudgets::loading();

    std::vector<BudgetCategory> budgetCategories;
    for (const auto &c : *categories.dataOrNull()) {
        // A missing period and a code the enum does not know both end up as one month.
        const auto period
            = c.budgetPeriod ? fromCodeOrNull<BudgetPeriod>(static_cast<int>(*c.budgetPeriod)) : std::nullopt;
        budgetCategories.push_back({.id = c.id,
            .path = c.name,
            .limit = c.budgetLimit,
            .period = period.value_or(BudgetPeriod::oneMonth)});
    }
    std::vector<BudgetMonthRecord> records;
    for (const auto &r : *monthRecords.dataOrNull())
        records.push_back({.categoryId = r.categoryId, .month = r.month, .limit = r.limit});
    return CategoryBudgets::data(categoryBudgets(budgetCategories, range, records));
}

// The source cells are captured by pointer and read at each computation, so both must outlive this
// cell.
CategoryBudgetsCell::CategoryBudgetsCell(DateRange range, Cell<AsyncValue<QList<db::Category>>> &categories,
    SourcedCell<QList<db::BudgetLimitHistoryData>, DocumentDatabase *> &monthRecords)
    : ValueCell<CategoryBudgets>([range, c = &categories, m = &monthRecords] {
        return categoryBudgetsFrom(c->value(), m->value(), range);
    })
    , m_recordsLease(monthRecords.lease())
{
}

} // namespace tl
