#pragma once

#include "tl_core/failure.h"
#include "tl_schema/table_classes.h"
#include "tl_sql/statement.h"

#include <QList>
#include <QString>

#include <exception>

namespace tl::db {

// A row that a list read left out because it does not map to its row type:
// its table and key, never its data.
struct UnreadableRow {
    QString table;
    QString key;
    QString reason;
};

// Logs the row that `statement` is on (its table and key) and adds it to
// `skipped` when given.
void reportUnreadableRow(const Table &table, const Statement &statement, const RowLayout &layout,
    const std::exception &failure, QList<UnreadableRow> *skipped);

namespace detail {

// The rows of a select prepared from `table` with `clause` and `args`, mapped
// as selectRows maps them. `counted`, when given, is room for the rows the
// caller already counted, made at once instead of counting them again.
template<class T>
[[nodiscard]] QList<typename T::Row> mapSelected(const T &table, Statement &statement, const QString &clause,
    const QList<Value> &args, QList<UnreadableRow> *skipped, qsizetype counted = -1)
{
    // Sized once it outgrows a first few rows: rows are large and a list
    // that grows while it fills holds two copies at its peak. Counting costs
    // a fraction of a long read but as much as a short one (a patch's few
    // rows), so a short read never counts. The count runs while the select
    // still holds its read, so both see the same rows.
    constexpr qsizetype uncounted = 32;
    QList<typename T::Row> rows;
    if (counted >= 0)
        rows.reserve(counted);
    const RowLayout layout = table.plainLayout();
    qsizetype stepped = 0;
    while (statement.step()) {
        if (counted < 0 && ++stepped == uncounted + 1)
            rows.reserve(static_cast<qsizetype>(table.countSelect(clause, args)));
        try {
            rows.append(table.map(statement, layout));
        } catch (const FormatFailure &failure) {
            reportUnreadableRow(table, statement, layout, failure, skipped);
        }
    }
    return rows;
}

} // namespace detail

// Every row of `table` that the clause ("WHERE ...", "ORDER BY ...") keeps,
// mapped to the table's row type. A row that does not map is reported and
// left out, so one damaged row never hides the rest of the list.
template<class T>
[[nodiscard]] QList<typename T::Row> selectRows(const T &table, const QString &clause = {},
    const QList<Value> &args = {}, QList<UnreadableRow> *skipped = nullptr)
{
    Statement statement = table.prepareSelect(clause, args);
    return detail::mapSelected(table, statement, clause, args, skipped);
}

// As selectRows, adding the number of rows left out to `unreadable` when given.
template<class T>
[[nodiscard]] QList<typename T::Row> selectRowsCounting(
    const T &table, const QString &clause, const QList<Value> &args, int *unreadable)
{
    QList<UnreadableRow> skipped;
    QList<typename T::Row> rows = selectRows(table, clause, args, unreadable ? &skipped : nullptr);
    if (unreadable)
        *unreadable += static_cast<int>(skipped.size());
    return rows;
}

} // namespace tl::db
