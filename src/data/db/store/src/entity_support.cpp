#include "entity_support.h"

#include <QSet>

namespace tl::db::entity {

QList<QList<std::int64_t>> chunksOf(const QList<std::int64_t> &ids, int size)
{
    QList<QList<std::int64_t>> out;
    for (qsizetype at = 0; at < ids.size(); at += size)
        out.append(ids.mid(at, size));
    return out;
}

QString placeholders(qsizetype count)
{
    QString out;
    out.reserve(count * 3);
    for (qsizetype i = 0; i < count; ++i) {
        if (i > 0)
            out += QStringLiteral(", ");
        out += u'?';
    }
    return out;
}

Statement prepare(AppDatabase &db, const QString &sql, const QList<Value> &args)
{
    Statement statement = db.connection().prepare(sql.toStdString());
    for (qsizetype i = 0; i < args.size(); ++i)
        statement.bind(static_cast<int>(i + 1), args[i]);
    return statement;
}

std::int64_t execute(AppDatabase &db, const QString &sql, const QList<Value> &args, const QString &changed)
{
    Statement statement = prepare(db, sql, args);
    statement.execute();
    const std::int64_t count = db.connection().changes();
    if (count > 0)
        db.connection().markUpdated(changed);
    return count;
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

void touchTransactions(AppDatabase &db, const QList<std::int64_t> &ids)
{
    for (const QList<std::int64_t> &chunk : chunksOf(ids)) {
        stamped(db, db.tables().transactions(), {.ids = chunk}, [&](std::int64_t stamp) {
            QList<Value> args {Value(stamp)};
            args += idValues(chunk);
            execute(db,
                QStringLiteral("UPDATE transactions SET updated_at = ? WHERE id IN (%1)")
                    .arg(placeholders(chunk.size())),
                args, QStringLiteral("transactions"));
        });
    }
}

void queueTombstonesFor(AppDatabase &db, const Table &table, const QString &recordType, const QString &where,
    const QList<Value> &args)
{
    QStringList uids;
    {
        Statement statement = prepare(
            db, QStringLiteral("SELECT uid FROM \"%1\" WHERE %2").arg(table.sqlName(), where), args);
        while (statement.step()) {
            if (!statement.isNull(0))
                uids.append(statement.columnText(0));
        }
    }
    if (uids.isEmpty())
        return;
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    for (const QString &uid : uids) {
        execute(db,
            QStringLiteral("INSERT INTO pending_changes (record_uid, record_type, updated_at, deleted_at) "
                           "VALUES (?, ?, ?, 1) ON CONFLICT (record_uid) DO UPDATE SET "
                           "record_type = excluded.record_type, updated_at = excluded.updated_at, "
                           "deleted_at = excluded.deleted_at"),
            {Value(uid), Value(recordType), Value(now)}, QStringLiteral("pending_changes"));
    }
}

void restoreTrashedIds(AppDatabase &db, const Table &table, const QList<std::int64_t> &ids)
{
    const QString name = table.sqlName();
    for (const QList<std::int64_t> &chunk : chunksOf(ids)) {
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
                args, name);
        });
    }
}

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

#include "schedule_lines.h"

namespace tl::db::entity {

QList<NamingSchedule> schedulesNaming(AppDatabase &db, const QString &uid)
{
    QList<NamingSchedule> out;
    Statement st
        = prepare(db, QStringLiteral("SELECT id, children FROM scheduled_transactions WHERE children LIKE ?"),
            {Value(u'%' + uid + u'%')});
    while (st.step()) {
        const NamingSchedule row {st.columnInt64(0), st.columnOptionalText(1)};
        const auto children = decodeScheduleChildren(row.children);
        if (!children)
            continue;
        bool names = children->tags.contains(uid);
        for (const ScheduleLine &line : children->lines)
            names = names || line.text(QStringLiteral("k")) == uid || line.text(QStringLiteral("x")) == uid;
        if (names)
            out.append(row);
    }
    return out;
}

void writeScheduleChildren(AppDatabase &db, std::int64_t scheduleId, const ScheduleChildren &children)
{
    stamped(db, db.tables().scheduledTransactions(), {.ids = {scheduleId}}, [&](std::int64_t stamp) {
        execute(db,
            QStringLiteral("UPDATE scheduled_transactions SET children = ?, updated_at = ? WHERE id = ?"),
            {Value(encodeScheduleChildren(children)), Value(stamp), Value(scheduleId)},
            QStringLiteral("scheduled_transactions"));
    });
}

} // namespace tl::db::entity
