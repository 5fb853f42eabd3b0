#pragma once

#include "tl_core/money/decimal.h"
#include "tl_schema/companions.h"
#include "tl_schema/rows.h"

#include <QDate>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tl::db {

class AppDatabase;

// What setBudgetMonthRecord did.
enum class BudgetMonthRecordChange { none, added, replaced, removed };

// Budget month records (one limit per category and month); a new record
// takes the natural-key uid of the database's source. Runs on the
// database's thread.
class BudgetStore {
public:
    explicit BudgetStore(AppDatabase &db)
        : m_db(db)
    {
    }

    // Live records of the category, newest month first, then the later row.
    [[nodiscard]] QList<BudgetLimitHistoryData> budgetMonthRecordsOf(std::int64_t categoryId);
    void removeBudgetMonthRecord(std::int64_t recordId);
    // Soft-deletes the live ones among the ids.
    void deleteBudgetMonthRows(const QList<std::int64_t> &recordIds);
    // Every row (live and deleted) of the category in the month of `month`,
    // by id.
    [[nodiscard]] QList<BudgetLimitHistoryData> budgetRowsOfMonth(std::int64_t categoryId, QDate month);
    // The first live row, else the latest deleted one (the last of equals).
    [[nodiscard]] static std::optional<BudgetLimitHistoryData> rowToWriteOn(
        const QList<BudgetLimitHistoryData> &rows);
    // Writes on the row of the category and month (reviving it) or inserts
    // one. An existing row keeps its uid. std::invalid_argument without
    // categoryId or month.
    void upsertBudgetLimitHistory(const BudgetLimitHistoryCompanion &companion);
    // Every live row.
    [[nodiscard]] QList<BudgetLimitHistoryData> budgetLimitHistory();
    // Sets, changes or (with a zero limit) clears the one live record of the
    // category for the month holding `day`, in one transaction: a record in
    // the trash is revived rather than doubled, further live ones of that
    // month go to the trash.
    BudgetMonthRecordChange setBudgetMonthRecord(std::int64_t categoryId, QDate day, const Decimal &limit);

private:
    AppDatabase &m_db;
};

// Goals of a portfolio. Runs on the database's thread.
class GoalStore {
public:
    explicit GoalStore(AppDatabase &db)
        : m_db(db)
    {
    }

    // Live goals of the portfolio, newest first.
    [[nodiscard]] QList<Goal> goals(std::int64_t portfolioId);
    void deleteGoal(std::int64_t goalId);
    // The id and uid are the table's; updated_at takes the stamp.
    std::int64_t addGoal(const GoalsCompanion &values);
    // The present fields replace the stored ones; id and uid never change.
    void updateGoal(std::int64_t goalId, const GoalsCompanion &values);

private:
    AppDatabase &m_db;
};

} // namespace tl::db
