#pragma once

// The one set of helpers the store's source files share: statements with
// bound values, placeholder lists and id chunks, writes that name the table
// they change, the stamped write, and the touch and tombstone steps of
// removals. The data services write through them too, so their edits take
// the same statements, chunks and stamps as the store's own.

#include "tl_schema/converters.h"
#include "tl_schema/select.h"
#include "tl_schema/table.h"
#include "tl_schema/table_classes.h"
#include "tl_schema/table_registry.h"
#include "tl_sql/connection.h"
#include "tl_sql/statement.h"
#include "tl_sql/value.h"
#include "tl_store/app_database.h"
#include "tl_store/stamp_rule.h"

#include <QDateTime>
#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

namespace tl::db::detail {

Q_DECLARE_LOGGING_CATEGORY(lcAppDatabase)

inline constexpr int kChunkSize = 500;

// "?, ?, ?" for n values.
[[nodiscard]] QString placeholders(qsizetype count);

// Consecutive lists of at most `size` ids in their given order; none for an
// empty input.
[[nodiscard]] QList<QList<std::int64_t>> chunksOf(const QList<std::int64_t> &ids, int size = kChunkSize);

[[nodiscard]] QList<Value> idValues(const QList<std::int64_t> &ids);
[[nodiscard]] QList<Value> textValues(const QStringList &texts);

// The distinct ids, in the order first given.
[[nodiscard]] QList<std::int64_t> distinctIds(const QList<std::int64_t> &ids);

// A statement of the document's connection with the values bound in order.
[[nodiscard]] Statement prepare(AppDatabase &db, const QString &sql, const QList<Value> &args = {});

// The names trimmed, each once, in the order first given.
[[nodiscard]] QStringList distinctTrimmed(const QStringList &names);

// Runs `select`, whose "%1" stands for a placeholder list, over the keys
// kChunkSize at a time, and hands every row to `take`: a long list of keys
// costs a few statements instead of one per key.
template<class Take>
void forEachChunkRow(AppDatabase &db, const QString &select, const QList<Value> &keys, Take &&take)
{
    for (qsizetype at = 0; at < keys.size(); at += kChunkSize) {
        const QList<Value> chunk = keys.mid(at, kChunkSize);
        Statement statement = prepare(db, select.arg(placeholders(chunk.size())), chunk);
        while (statement.step())
            take(statement);
    }
}

// Runs a write of plain SQL; gives the number of rows changed. The
// connection tells the watchers of the tables it changed.
std::int64_t execute(AppDatabase &db, const QString &sql, const QList<Value> &args = {});

// The first column of every row, as integers (NULLs skipped).
[[nodiscard]] QList<std::int64_t> selectInts(
    AppDatabase &db, const QString &sql, const QList<Value> &args = {});
// The first column of the first row; none without a row or for NULL.
[[nodiscard]] std::optional<std::int64_t> selectInt(
    AppDatabase &db, const QString &sql, const QList<Value> &args = {});

// A decimal integer, exactly; none for anything else.
[[nodiscard]] std::optional<qint64> parseInteger(const std::optional<QString> &text);

[[nodiscard]] inline std::int64_t stampSeconds(const QDateTime &stamp)
{
    return timestampSeconds(stamp);
}

// The stamped write of one table for the rows named: body receives the edit
// stamp, as a date-time for a companion or in stored seconds for plain SQL
// (whichever it takes), and performs the write itself.
template<class F> auto stamped(AppDatabase &db, const Table &table, const StampedRows &rows, F &&body)
{
    return db.writeStamped(table.sqlName(), rows, [&](const QDateTime &stamp) {
        if constexpr (std::is_invocable_v<F &, const QDateTime &>)
            return body(stamp);
        else
            return body(stampSeconds(stamp));
    });
}

// Ids of the given list whose row of the table is in the trash, chunk by
// chunk, and one stamped restore of exactly those per chunk.
void restoreTrashedIds(AppDatabase &db, const Table &table, const QList<std::int64_t> &ids);

// The sort_order rewrite of an ordered list: one stamped write of the rows
// whose position in the list differs from their stored order.
void reorderRows(AppDatabase &db, const Table &table, const QList<std::int64_t> &orderedIds);

// A nullable companion field that is present, with a value or with null.
template<class T> [[nodiscard]] std::optional<std::optional<T>> present(const std::optional<T> &value)
{
    return std::optional<std::optional<T>>(std::in_place, value);
}

// The stamped insert of a companion, the stamp in updated_at; the new id.
template<class TableClass, class Companion>
std::int64_t insertStamped(AppDatabase &db, const TableClass &table, Companion values)
{
    return stamped(db, table, {}, [&](const QDateTime &stamp) {
        values.updatedAt = present(std::optional<QDateTime>(stamp));
        return table.insert(values);
    });
}

// The stamped update of the row of the id with the companion's fields, the
// stamp in updated_at.
template<class TableClass, class Companion>
void updateStamped(AppDatabase &db, const TableClass &table, std::int64_t id, Companion values)
{
    stamped(db, table, {.ids = {id}}, [&](const QDateTime &stamp) {
        values.updatedAt = present(std::optional<QDateTime>(stamp));
        table.update(values, QStringLiteral("\"id\" = ?"), {id});
    });
}

// Ordered named lists (account groups, portfolios): the live rows by their
// place in the list, then by name.
template<class TableClass>
[[nodiscard]] QList<typename TableClass::Row> liveInListOrder(const TableClass &table)
{
    return selectRows(
        table, QStringLiteral("WHERE \"deleted_at\" IS NULL ORDER BY \"sort_order\" ASC, \"name\" ASC"));
}

// Named rows with a uid of their own (payees, categories): the live rows by
// name, narrowed by `andWhere` when given.
template<class TableClass>
[[nodiscard]] QList<typename TableClass::Row> liveByName(
    const TableClass &table, const QString &andWhere = {}, const QList<Value> &args = {})
{
    return selectRows(table,
        QStringLiteral("WHERE deleted_at IS NULL%1 ORDER BY name ASC")
            .arg(andWhere.isEmpty() ? QString() : QStringLiteral(" AND ") + andWhere),
        args);
}
// The rows of every portfolio (no portfolio of their own) and of the given one.
inline const QString kOfPortfolio = QStringLiteral("(portfolio_id IS NULL OR portfolio_id = ?)");

// The stamped insert of a named row with a new uid; its id.
std::int64_t insertNamed(AppDatabase &db, const Table &table, const QString &name);

} // namespace tl::db::detail
