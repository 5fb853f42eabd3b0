#pragma once

// Small helpers shared by the entity stores: plain statements with bound
// values, placeholder lists, and the one place that names the database's
// transaction, stamp and mark operations.

#include "tl_schema/converters.h"
#include "tl_schema/table.h"
#include "tl_schema/table_registry.h"
#include "tl_sql/connection.h"
#include "tl_sql/statement.h"
#include "tl_sql/value.h"
#include "tl_store/database.h"
#include "tl_store/edit_stamp.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>

namespace tl::db::detail {

// "?, ?, ?" for n values.
[[nodiscard]] QString placeholders(qsizetype count);

// Prepares sql, binds args in order.
[[nodiscard]] Statement prepared(Connection &connection, const QString &sql, const QList<Value> &args = {});

// Runs a write of plain SQL; gives the number of rows changed.
std::int64_t execWrite(AppDatabase &db, const QString &sql, const QList<Value> &args = {});

// The first column of every row, as integers (NULLs skipped).
[[nodiscard]] QList<std::int64_t> int64Column(
    Connection &connection, const QString &sql, const QList<Value> &args = {});

[[nodiscard]] inline std::int64_t stampSeconds(const QDateTime &stamp)
{
    return timestampSeconds(stamp);
}

[[nodiscard]] inline QList<Value> idValues(std::span<const std::int64_t> ids)
{
    QList<Value> out;
    out.reserve(static_cast<qsizetype>(ids.size()));
    for (std::int64_t id : ids)
        out.append(Value(id));
    return out;
}

// The ids of a stamped write, in the stamp's own integer type.
[[nodiscard]] inline StampedRows idRows(std::span<const std::int64_t> ids)
{
    StampedRows rows;
    rows.ids.reserve(static_cast<qsizetype>(ids.size()));
    for (std::int64_t id : ids)
        rows.ids.append(static_cast<qint64>(id));
    return rows;
}
[[nodiscard]] inline StampedRows idRow(std::int64_t id)
{
    return StampedRows {.ids = {static_cast<qint64>(id)}};
}
inline const StampedRows everyRow {.everyRow = true};
inline const StampedRows insertOnly {};

// A stamped write of one table for the rows named.
template<class F> auto stamped(AppDatabase &db, const Table &table, const StampedRows &rows, F &&body)
{
    return db.writeStamped(table.sqlName(), rows, std::forward<F>(body));
}

} // namespace tl::db::detail

namespace tl::db::detail {

// A nullable companion field that is present, with a value or with null.
// The sort_order rewrite of accounts and groups: one stamped write of the
// rows whose position in the list differs from their stored order.
void reorderRows(AppDatabase &db, const Table &table, const QList<std::int64_t> &orderedIds);

template<class T> [[nodiscard]] std::optional<std::optional<T>> present(const std::optional<T> &value)
{
    return std::optional<std::optional<T>>(std::in_place, value);
}

} // namespace tl::db::detail
