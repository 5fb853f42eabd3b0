/*
 * Keeps a budget limit per category and month, and the goals of a portfolio. A month should have
 * one live row: writers look up all rows of the month, deleted ones included, let rowToWriteOn
 * choose which to reuse, and insert only when there is none. Deletion sets deleted_at, so a later
 * write can revive the row under its old uid. In the companion objects an absent field leaves the
 * column alone, while setNull writes NULL.
 */
#include "tl_store/budget_store.h"

#include "tl_schema/table_classes.h"
#include "tl_store/store_access.h"

#include <stdexcept>

namespace tl::db {

using namespace detail;

namespace {
}

// Newest month first; if a month has several live rows, the one with the highest id comes first.
QList<BudgetLimitHistoryData> BudgetStore::budgetMonthRecordsOf(std::int64_t categoryId)
{
    return selectRows(m_db.tables().budgetLimitHistory(),
        QStringLiteral("WHERE category_id = ? AND deleted_at IS NULL ORDER BY month DESC, id DESC"),
        {Value(categoryId)});
}

void BudgetStore::removeBudgetMonthRecord(std::int64_t recordId)
{
    deleteBudgetMonthRows({recordId});
}

void BudgetStore::deleteBudgetMonthRows(const QList<std::int64_t> &recordIds)
{
    if (recordIds.isEmpty())
        return;
    m_db.transaction([&] {
        for (const QList<std::int64_t> &chunk : chunksOf(recordIds)) {
            stamped(m_db, m_db.tables().budgetLimitHistory(), {.ids = chunk}, [&](std::int64_t stamp) {
                QList<Value> args {Value(stamp)};
                args += idValues(chunk);
                // Rows already deleted are skipped by the last condition, so this statement keeps
                // their first deletion time.
                execute(m_db,
                    QStringLiteral("UPDATE budget_limit_history SET deleted_at = ? WHERE id IN (%1) AND "
                                   "deleted_at IS NULL")
                        .arg(placeholders(chunk.size())),
                    args);
            });
        }
    });
}

// Includes deleted rows, which rowToWriteOn needs in order to revive one. The month is compared by
// year and month in code, so a row stored with the 17th matches a request for the 1st. Rows come
// in id order, and rowToWriteOn relies on that for ties.
QList<BudgetLimitHistoryData> BudgetStore::budgetRowsOfMonth(std::int64_t categoryId, QDate month)
{
    QList<BudgetLimitHistoryData> out;
    for (const BudgetLimitHistoryData &row : selectRows(m_db.tables().budgetLimitHistory(),
             QStringLiteral("WHERE category_id = ? ORDER BY id ASC"), {Value(categoryId)})) {
        if (row.month.year() == month.year() && row.month.month() == month.month())
            out.append(row);
    }
    return out;
}

// Picks the first live row, otherwise the one deleted last, and nothing for an empty list. With
// rows in id order, the live row with the lowest id wins.
std::optional<BudgetLimitHistoryData> BudgetStore::rowToWriteOn(const QList<BudgetLimitHistoryData> &rows)
{
    for (const BudgetLimitHistoryData &row : rows) {
        if (!row.deletedAt)
            return row;
    }
    std::optional<BudgetLimitHistoryData> latest;
    for (const BudgetLimitHistoryData &row : rows) {
        // The dereference is valid because the first loop has returned if any row was live. With
        // >=, a tie goes to the later row: if 5 and 8 were deleted in the same second, 8 is
        // chosen.
        if (!latest || *row.deletedAt >= *latest->deletedAt)
            latest = row;
    }
    return latest;
}

// Writes the fields present in the companion onto the month's row, or inserts a new one. Category
// and month must be present, since they are the key of the lookup; otherwise it throws before
// touching the database.
void BudgetStore::upsertBudgetLimitHistory(const BudgetLimitHistoryCompanion &companion)
{
    if (!companion.categoryId || !companion.month)
        throw std::invalid_argument("upsertBudgetLimitHistory: categoryId and month must be present");
    const std::int64_t categoryId = *companion.categoryId;
    const QDate month = *companion.month;
    const auto target = rowToWriteOn(budgetRowsOfMonth(categoryId, month));
    const BudgetLimitHistoryTable &table = m_db.tables().budgetLimitHistory();
    if (!target) {
        BudgetLimitHistoryCompanion values = companion;
        // A uid given by the caller wins. Otherwise it comes from the natural key, and when
        // naturalKeyUid yields none the field stays absent.
        if (!values.uid) {
            if (auto uid = naturalKeyUid(m_db.naturalKeyUids().budgetMonth, m_db, categoryId, month))
                values.uid = std::optional<QString>(*uid);
        }
        stamped(m_db, table, {}, [&](std::int64_t stamp) {
            values.updatedAt = std::optional<QDateTime>(timestampOfSeconds(stamp));
            table.insert(values);
        });
        return;
    }
    stamped(m_db, table, {.ids = {target->id}}, [&](std::int64_t stamp) {
        BudgetLimitHistoryCompanion values = companion;
        // The row keeps its uid: another would orphan its copy on the server.
        values.uid = std::nullopt;
        values.updatedAt = std::optional<QDateTime>(timestampOfSeconds(stamp));
        // Makes the row live again if the chosen one had been deleted.
        values.deletedAt = setNull;
        table.update(values, QStringLiteral("id = ?"), {Value(target->id)});
    });
}

// Sets the limit of the month that contains the given day. A limit of zero removes the record, and
// the result says whether one was added, replaced, removed or, with nothing to remove, left as it
// was.
BudgetMonthRecordChange BudgetStore::setBudgetMonthRecord(
    std::int64_t categoryId, QDate day, const Decimal &limit)
{
    // Any day of a month maps to its first day, so the 9th and the 28th address the same record.
    const QDate month(day.year(), day.month(), 1);
    // One transaction: two quick calls must not both find the month empty
    // and both insert.
    return m_db.transaction([&] {
        const QList<BudgetLimitHistoryData> rows = budgetRowsOfMonth(categoryId, month);
        QList<std::int64_t> live;
        for (const BudgetLimitHistoryData &row : rows) {
            if (!row.deletedAt)
                live.append(row.id);
        }
        if (limit.isZero()) {
            if (live.isEmpty())
                return BudgetMonthRecordChange::none;
            deleteBudgetMonthRows(live);
            return BudgetMonthRecordChange::removed;
        }
        const BudgetLimitHistoryTable &table = m_db.tables().budgetLimitHistory();
        const std::optional<BudgetLimitHistoryData> target = rowToWriteOn(rows);
        if (!target) {
            BudgetLimitHistoryCompanion values;
            values.categoryId = categoryId;
            values.month = month;
            values.limit = limit;
            if (auto uid = naturalKeyUid(m_db.naturalKeyUids().budgetMonth, m_db, categoryId, month))
                values.uid = std::optional<QString>(*uid);
            stamped(m_db, table, {}, [&](std::int64_t stamp) {
                values.updatedAt = std::optional<QDateTime>(timestampOfSeconds(stamp));
                table.insert(values);
            });
            return BudgetMonthRecordChange::added;
        }
        // Only the listed fields are set; the category already matches, because the rows were
        // looked up by it, and the uid stays.
        stamped(m_db, table, {.ids = {target->id}}, [&](std::int64_t stamp) {
            BudgetLimitHistoryCompanion values;
            values.month = month;
            values.limit = limit;
            values.updatedAt = std::optional<QDateTime>(timestampOfSeconds(stamp));
            values.deletedAt = setNull;
            table.update(values, QStringLiteral("id = ?"), {Value(target->id)});
        });
        // Other live rows of the month are duplicates. With 4 and 9 live, 4 takes the limit and 9
        // is deleted, so one live row remains.
        live.removeAll(target->id);
        if (!live.isEmpty())
            deleteBudgetMonthRows(live);
        // No live row before: a record from the trash came back.
        return target->deletedAt ? BudgetMonthRecordChange::added : BudgetMonthRecordChange::replaced;
    });
}

QList<BudgetLimitHistoryData> BudgetStore::budgetLimitHistory()
{
    return selectRows(m_db.tables().budgetLimitHistory(), QStringLiteral("WHERE deleted_at IS NULL"));
}

QList<Goal> GoalStore::goals(std::int64_t portfolioId)
{
    return selectRows(m_db.tables().goals(),
        QStringLiteral("WHERE portfolio_id = ? AND deleted_at IS NULL ORDER BY id DESC"),
        {Value(portfolioId)});
}

void GoalStore::deleteGoal(std::int64_t goalId)
{
    stamped(m_db, m_db.tables().goals(), {.ids = {goalId}}, [&](std::int64_t stamp) {
        execute(m_db, QStringLiteral("UPDATE goals SET deleted_at = ? WHERE id = ?"),
            {Value(stamp), Value(goalId)});
    });
}

// Clears id and uid from a copy of the caller's values, so that a new goal cannot take over the
// identity of an existing one. Returns the result of the insert.
std::int64_t GoalStore::addGoal(const GoalsCompanion &values)
{
    const GoalsTable &table = m_db.tables().goals();
    return stamped(m_db, table, {}, [&](std::int64_t stamp) {
        GoalsCompanion row = values;
        row.id = std::nullopt;
        row.uid = std::nullopt;
        row.updatedAt = std::optional<QDateTime>(timestampOfSeconds(stamp));
        return table.insert(row);
    });
}

void GoalStore::updateGoal(std::int64_t goalId, const GoalsCompanion &values)
{
    const GoalsTable &table = m_db.tables().goals();
    stamped(m_db, table, {.ids = {goalId}}, [&](std::int64_t stamp) {
        GoalsCompanion row = values;
        // The row is chosen by goalId alone; an id or uid in the values must not change its
        // identity.
        row.id = std::nullopt;
        row.uid = std::nullopt;
        row.updatedAt = std::optional<QDateTime>(timestampOfSeconds(stamp));
        table.update(row, QStringLiteral("id = ?"), {Value(goalId)});
    });
}

} // namespace tl::db
