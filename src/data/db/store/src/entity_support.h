#pragma once

// Small building blocks shared by the entity stores: statements with bound
// values, id chunks, stamped writes with the stamp in stored seconds, and the
// touch and tombstone steps of removals. Internal to tl_store.

#include "store_access.h"
#include "tl_schema/converters.h"
#include "tl_schema/table.h"
#include "tl_schema/table_classes.h"
#include "tl_schema/table_registry.h"
#include "tl_sql/connection.h"
#include "tl_sql/statement.h"
#include "tl_sql/value.h"
#include "tl_store/database.h"
#include "tl_store/store_watch.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>

namespace tl::db::entity {

inline constexpr int kChunkSize = 500;

// Consecutive lists of at most 500 ids in their given order; none for an
// empty input.
[[nodiscard]] QList<QList<std::int64_t>> chunksOf(const QList<std::int64_t> &ids, int size = kChunkSize);

using detail::placeholders;

// A statement of the document's connection with the values bound in order.
[[nodiscard]] Statement prepare(AppDatabase &db, const QString &sql, const QList<Value> &args = {});
// Runs a write and returns the number of rows it changed.
std::int64_t execute(AppDatabase &db, const QString &sql, const QList<Value> &args);
// The integers of the first column of every result row.
[[nodiscard]] QList<std::int64_t> selectInts(
    AppDatabase &db, const QString &sql, const QList<Value> &args = {});
[[nodiscard]] std::optional<std::int64_t> selectInt(
    AppDatabase &db, const QString &sql, const QList<Value> &args = {});
[[nodiscard]] QList<Value> idValues(const QList<std::int64_t> &ids);

// The rows of "SELECT <all columns> FROM table <clause>" with the values
// bound in order.
template<class TableClass, class Row = typename TableClass::Row>
[[nodiscard]] QList<Row> selectRows(Connection &connection, const TableClass &table,
    const QString &clause = {}, const QList<Value> &args = {})
{
    QString sql = QStringLiteral("SELECT ") + table.selectListSql() + QStringLiteral(" FROM \"")
        + table.sqlName() + u'"';
    if (!clause.isEmpty())
        sql += u' ' + clause;
    Statement statement = connection.prepare(sql.toStdString());
    for (qsizetype i = 0; i < args.size(); ++i)
        statement.bind(static_cast<int>(i + 1), args[i]);
    const RowLayout layout = table.plainLayout();
    QList<Row> rows;
    while (statement.step())
        rows.append(table.map(statement, layout));
    return rows;
}

// A stamped write of the table: `body` receives the edit stamp in stored
// form (whole Unix seconds) and performs the write.
// The rows a stamped write changes: none for an insert.
struct Rows {
    QList<std::int64_t> ids = {};
    QStringList uids = {};
    bool everyRow = false;
};

template<class F> auto stamped(AppDatabase &db, const Table &table, const Rows &rows, F &&body)
{
    StampedRows selectors;
    for (std::int64_t id : rows.ids)
        selectors.ids.append(id);
    selectors.uids = rows.uids;
    selectors.everyRow = rows.everyRow;
    return db.writeStamped(
        table.sqlName(), selectors, [&](const QDateTime &stamp) { return body(timestampSeconds(stamp)); });
}

template<class F> auto inTransaction(AppDatabase &db, F &&body)
{
    return db.transaction(std::forward<F>(body));
}

// Ids of the given list whose row of the table is in the trash, chunk by
// chunk, and one stamped restore of exactly those per chunk.
void restoreTrashedIds(AppDatabase &db, const Table &table, const QList<std::int64_t> &ids);

// The distinct ids, in the order first given.
[[nodiscard]] QList<std::int64_t> distinctIds(const QList<std::int64_t> &ids);

} // namespace tl::db::entity

namespace tl::db::entity {

// A watched query of rows of one table: "SELECT <all columns> FROM table
// <clause>" with bound values, run again whenever one of `tables` changes.
template<class TableClass, class Row = typename TableClass::Row>
[[nodiscard]] Watch watchRows(AppDatabase &db, const TableClass &table, QString clause, QList<Value> args,
    QStringList tables, QObject *context, OnResult<QList<Row>> onResult)
{
    return watchQuery<QList<Row>>(db.connection(),
        {.tables = std::move(tables),
            .query = [&table, clause = std::move(clause), args = std::move(args)](
                         Connection &connection) { return selectRows(connection, table, clause, args); },
            .context = context,
            .onResult = std::move(onResult)});
}

} // namespace tl::db::entity
