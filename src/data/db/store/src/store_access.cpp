/*
 * Runs SQL with bound values for the entity stores and prepares the lists that go into it.
 * execute, selectInts and selectInt all build on prepare, which binds values by position. chunksOf
 * cuts a long id list into several statements, and placeholders writes the matching question
 * marks. insertNamed, restoreTrashedIds and reorderRows make their changes inside stamped, which
 * hands them the stamp they store in updated_at.
 */
#include "tl_store/store_access.h"

#include "tl_core/ids/uid.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <vector>

namespace tl::db::detail {

Q_LOGGING_CATEGORY(lcAppDatabase, "AppDatabase")

QString placeholders(qsizetype count)
{
    QString out;
    // Slightly more than needed: three values make the 7 characters of "?, ?, ?", and 9 are
    // reserved.
    out.reserve(count * 3);
    for (qsizetype i = 0; i < count; ++i) {
        if (i > 0)
            out += QStringLiteral(", ");
        out += u'?';
    }
    return out;
}

// mid() stops at the end of the list, so 1200 ids in chunks of 500 give 500, 500 and 200. An empty
// list gives no chunks, so callers' loops do nothing. size must be above zero, or the loop would
// not advance.
QList<QList<std::int64_t>> chunksOf(const QList<std::int64_t> &ids, int size)
{
    QList<QList<std::int64_t>> out;
    for (qsizetype at = 0; at < ids.size(); at += size)
        out.append(ids.mid(at, size));
    return out;
}

QList<Value> idValues(const QList<std::int64_t> &ids)
{
    QList<Value> out;
    out.reserve(ids.size());
    for (std::int64_t id : ids)
        out.append(Value(id));
    return out;
}

QList<Value> textValues(const QStringList &texts)
{
    QList<Value> out;
    out.reserve(texts.size());
    for (const QString &text : texts)
        out.append(Value(text));
    return out;
}

// Keeps the first occurrence of each id and the caller's order: 7, 3, 7 becomes 7, 3.
QList<std::int64_t> distinctIds(const QList<std::int64_t> &ids)
{
    // A selection seldom names a row twice: then the list is its own answer.
    std::vector<std::int64_t> sorted(ids.cbegin(), ids.cend());
    // Sorting a copy brings equal ids side by side, where one pass finds them, and leaves the
    // caller's order alone.
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.cbegin(), sorted.cend()) == sorted.cend())
        return ids;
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

// Names are compared after trimming, so " Food" and "Food" become one entry, while "food" stays
// separate. A blank name is kept, as an empty text.
QStringList distinctTrimmed(const QStringList &names)
{
    QStringList out;
    QSet<QString> seen;
    for (const QString &name : names) {
        const QString trimmed = name.trimmed();
        if (!seen.contains(trimmed)) {
            seen.insert(trimmed);
            out.append(trimmed);
        }
    }
    return out;
}

Statement prepare(AppDatabase &db, const QString &sql, const QList<Value> &args)
{
    Statement statement = db.connection().prepare(sql.toStdString());
    // SQL parameters are numbered from 1, list positions from 0.
    for (qsizetype i = 0; i < args.size(); ++i)
        statement.bind(static_cast<int>(i + 1), args[i]);
    return statement;
}

std::int64_t execute(AppDatabase &db, const QString &sql, const QList<Value> &args)
{
    prepare(db, sql, args).execute();
    // The count belongs to the connection's latest write, so it is read before another statement
    // can run.
    return db.connection().changes();
}

QList<std::int64_t> selectInts(AppDatabase &db, const QString &sql, const QList<Value> &args)
{
    Statement statement = prepare(db, sql, args);
    QList<std::int64_t> out;
    while (statement.step()) {
        if (!statement.isNull(0))
            out.append(statement.columnInt64(0));
    }
    return out;
}

std::optional<std::int64_t> selectInt(AppDatabase &db, const QString &sql, const QList<Value> &args)
{
    Statement statement = prepare(db, sql, args);
    // No row and a NULL both mean no value: max() over an empty table gives one row holding NULL.
    if (!statement.step() || statement.isNull(0))
        return std::nullopt;
    return statement.columnInt64(0);
}

std::optional<qint64> parseInteger(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 value = text->toLongLong(&ok);
    // Text that is no number fails here, as does one past the 64-bit range, such as
    // 9223372036854775808.
    if (!ok)
        return std::nullopt;
    return value;
}

std::int64_t insertNamed(AppDatabase &db, const Table &table, const QString &name)
{
    // The row list is empty because the new row has no id yet. The id is read inside the body,
    // before another insert can replace it.
    return stamped(db, table, {}, [&](std::int64_t stamp) {
        execute(db,
            QStringLiteral("INSERT INTO \"%1\" (name, uid, updated_at) VALUES (?, ?, ?)")
                .arg(table.sqlName()),
            {Value(name), Value(newUid()), Value(stamp)});
        return db.connection().lastInsertRowId();
    });
}

void restoreTrashedIds(AppDatabase &db, const Table &table, const QList<std::int64_t> &ids)
{
    const QString name = table.sqlName();
    for (const QList<std::int64_t> &chunk : chunksOf(ids)) {
        // Only rows that are really in the trash are written, so a live row among the ids keeps
        // its updated_at.
        const QList<std::int64_t> trashed = selectInts(db,
            QStringLiteral("SELECT id FROM \"%1\" WHERE id IN (%2) AND deleted_at IS NOT NULL")
                .arg(name, placeholders(chunk.size())),
            idValues(chunk));
        if (trashed.isEmpty())
            continue;
        stamped(db, table, {.ids = trashed}, [&](std::int64_t stamp) {
            // The stamp goes first because its question mark precedes those of the IN list.
            QList<Value> args {Value(stamp)};
            args += idValues(trashed);
            execute(db,
                QStringLiteral("UPDATE \"%1\" SET deleted_at = NULL, updated_at = ? WHERE id IN (%2)")
                    .arg(name, placeholders(trashed.size())),
                args);
        });
    }
}

void reorderRows(AppDatabase &db, const Table &table, const QList<std::int64_t> &orderedIds)
{
    if (orderedIds.isEmpty())
        return;
    // The read and the updates share one transaction, so the order compared is the order replaced.
    db.transaction([&] {
        QList<Value> args;
        for (std::int64_t id : orderedIds)
            args.append(id);
        QHash<std::int64_t, std::int64_t> stored;
        {
            // The inner block ends this statement before the updates to the same table begin.
            Statement select = prepare(db,
                QStringLiteral("SELECT \"id\", \"sort_order\" FROM \"") + table.sqlName()
                    + QStringLiteral("\" WHERE \"id\" IN (") + placeholders(orderedIds.size()) + u')',
                args);
            while (select.step())
                stored.insert(select.columnInt64(0), select.columnInt64(1));
        }
        // An id listed twice takes its last position, since a later insert replaces the earlier
        // one.
        QHash<std::int64_t, std::int64_t> position;
        for (qsizetype i = 0; i < orderedIds.size(); ++i)
            position.insert(orderedIds[i], i);
        QList<std::int64_t> changed;
        for (qsizetype i = 0; i < orderedIds.size(); ++i) {
            const std::int64_t id = orderedIds[i];
            // With 5, 6, 7 stored at 0, 1, 2 and the new order 5, 7, 6, only 7 and 6 are written,
            // at 1 and 2. Ids without a row are passed over.
            if (stored.contains(id) && stored.value(id) != i && !changed.contains(id))
                changed.append(id);
        }
        // An unchanged order ends here, before any stamp is taken.
        if (changed.isEmpty())
            return;
        stamped(db, table, {.ids = changed}, [&](const QDateTime &stamp) {
            for (std::int64_t id : changed) {
                execute(db,
                    QStringLiteral("UPDATE \"") + table.sqlName()
                        + QStringLiteral("\" SET \"sort_order\" = ?, \"updated_at\" = ? WHERE \"id\" = ?"),
                    {position.value(id), stampSeconds(stamp), id});
            }
        });
    });
}

} // namespace tl::db::detail
