/*
 * Small helpers for entity code that works on lists of ids: they split and deduplicate lists, turn
 * ids into bound values, run statements and bring trashed rows back.
 */
#include "entity_support.h"

#include <QSet>

namespace tl::db::entity {

// Five ids with size 2 are cut at 0, 2 and 4 into chunks of 2, 2 and 1. An empty list gives no
// chunks, and size must be positive or the loop would not advance.
QList<QList<std::int64_t>> chunksOf(const QList<std::int64_t> &ids, int size)
{
    QList<QList<std::int64_t>> out;
    for (qsizetype at = 0; at < ids.size(); at += size)
        out.append(ids.mid(at, size));
    return out;
}

Statement prepare(AppDatabase &db, const QString &sql, const QList<Value> &args)
{
    return detail::prepared(db.connection(), sql, args);
}

std::int64_t execute(AppDatabase &db, const QString &sql, const QList<Value> &args)
{
    Statement statement = prepare(db, sql, args);
    statement.execute();
    return db.connection().changes();
}

QList<std::int64_t> selectInts(AppDatabase &db, const QString &sql, const QList<Value> &args)
{
    return detail::int64Column(db.connection(), sql, args);
}

// No row and a NULL in the first column both give nullopt.
std::optional<std::int64_t> selectInt(AppDatabase &db, const QString &sql, const QList<Value> &args)
{
    Statement statement = prepare(db, sql, args);
    if (!statement.step() || statement.isNull(0))
        return std::nullopt;
    return statement.columnInt64(0);
}

QList<Value> idValues(const QList<std::int64_t> &ids)
{
    QList<Value> out;
    out.reserve(ids.size());
    for (std::int64_t id : ids)
        out.append(Value(id));
    return out;
}

void restoreTrashedIds(AppDatabase &db, const Table &table, const QList<std::int64_t> &ids)
{
    const QString name = table.sqlName();
    for (const QList<std::int64_t> &chunk : chunksOf(ids)) {
        // Only rows that are really trashed go on to the write, so a live row among the ids keeps
        // its updated_at.
        const QList<std::int64_t> trashed = selectInts(db,
            QStringLiteral("SELECT id FROM \"%1\" WHERE id IN (%2) AND deleted_at IS NOT NULL")
                .arg(name, placeholders(chunk.size())),
            idValues(chunk));
        if (trashed.isEmpty())
            continue;
        stamped(db, table, {.ids = trashed}, [&](std::int64_t stamp) {
            QList<Value> args {Value(stamp)};
            args += idValues(trashed);
            execute(db,
                QStringLiteral("UPDATE \"%1\" SET deleted_at = NULL, updated_at = ? WHERE id IN (%2)")
                    .arg(name, placeholders(trashed.size())),
                args);
        });
    }
}

// Keeps the first occurrence of each id in its original order, which a plain conversion to a set
// would lose.
QList<std::int64_t> distinctIds(const QList<std::int64_t> &ids)
{
    QList<std::int64_t> out;
    QSet<std::int64_t> seen;
    for (std::int64_t id : ids) {
        if (!seen.contains(id)) {
            seen.insert(id);
            out.append(id);
        }
    }
    return out;
}

} // namespace tl::db::entity
