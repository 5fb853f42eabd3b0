// The edit stamp of a write: later than the rows' own stamps, the table's sync
// cursor and any skipped server stamp of those rows, never before now, and
// never going down within one transaction.

#include "schema_sql.h"
#include "tl_schema/syncable_tables.h"
#include "tl_store/app_database.h"
#include "tl_store/store_access.h"

#include <algorithm>

namespace tl::db {

namespace {

constexpr int stampChunk = 500;

QString stampPlaceholders(int count)
{
    QString out;
    out.reserve(count * 3);
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            out += QStringLiteral(", ");
        out += u'?';
    }
    return out;
}

// Most documents hold no skipped stamps: one probe of the key range spares
// the lookups of every named uid.
bool anySkippedRecordStamp(Connection &connection)
{
    Statement statement
        = connection.prepare("SELECT 1 FROM settings WHERE \"key\" >= ?1 AND \"key\" < ?2 LIMIT 1");
    statement.bind(1, QStringLiteral("sync.skippedStamp.")).bind(2, QStringLiteral("sync.skippedStamp/"));
    return statement.step();
}

// The newest skipped server stamp among the given settings keys, read 500
// keys per query; values that are not integers count as absent.
std::optional<qint64> newestSkippedStampOf(Connection &connection, const QStringList &keys)
{
    std::optional<qint64> newest;
    for (qsizetype start = 0; start < keys.size(); start += stampChunk) {
        const int count = static_cast<int>(std::min<qsizetype>(stampChunk, keys.size() - start));
        Statement statement
            = connection.prepare((QStringLiteral("SELECT \"value\" FROM settings WHERE \"key\" IN (")
                + stampPlaceholders(count) + u')')
                                     .toStdString());
        for (int i = 0; i < count; ++i)
            statement.bind(i + 1, keys[start + i]);
        while (statement.step()) {
            if (const std::optional<qint64> millis = detail::parseInteger(statement.columnOptionalText(0)))
                newest = std::max(newest.value_or(*millis), *millis);
        }
    }
    return newest;
}

} // namespace

namespace {

// Runs `head` + "IN (?, ...)" over the values, 500 at a time, handing each
// result row to `take`.
template<class Take>
void forNamedRows(Connection &c, const QString &head, const QList<Value> &values, Take &&take)
{
    for (qsizetype start = 0; start < values.size(); start += stampChunk) {
        const int count = static_cast<int>(std::min<qsizetype>(stampChunk, values.size() - start));
        Statement statement = c.prepare((head + stampPlaceholders(count) + u')').toStdString());
        for (int i = 0; i < count; ++i)
            statement.bind(i + 1, values[start + i]);
        while (statement.step())
            take(statement);
    }
}

void requireColumn(QStringView table, QStringView column)
{
    if (!schema_sql::hasColumn(table, column))
        throw std::invalid_argument("rowsToStamp: \"" + table.toString().toStdString() + "\" has no column \""
            + column.toString().toStdString() + "\"");
}

QString namedRowsWhere(QStringView table, QStringView column)
{
    return QStringLiteral(" FROM ") + schema_sql::quoted(table) + QStringLiteral(" WHERE ")
        + schema_sql::quoted(column) + QStringLiteral(" IN (");
}

} // namespace

std::vector<AppDatabase::StampedRow> AppDatabase::rowsToStamp(
    QStringView table, QStringView column, const QList<Value> &values)
{
    std::vector<StampedRow> rows;
    if (values.isEmpty())
        return rows;
    requireColumn(table, column);
    rows.reserve(static_cast<std::size_t>(values.size()));
    forNamedRows(connection(),
        QStringLiteral("SELECT rowid, uid, updated_at, deleted_at") + namedRowsWhere(table, column), values,
        [&](const Statement &statement) {
            rows.push_back({statement.columnInt64(0), statement.columnOptionalText(1),
                statement.columnOptionalInt64(2), statement.columnOptionalInt64(3)});
        });
    return rows;
}

std::optional<qint64> AppDatabase::newestStampOf(
    QStringView table, QStringView column, const QList<Value> &values)
{
    std::optional<qint64> newest;
    if (values.isEmpty())
        return newest;
    requireColumn(table, column);
    forNamedRows(connection(),
        QStringLiteral("SELECT MAX(MAX(COALESCE(updated_at, 0), COALESCE(deleted_at, 0)))")
            + namedRowsWhere(table, column),
        values, [&](const Statement &statement) {
            if (const std::optional<qint64> m = statement.columnOptionalInt64(0))
                newest = std::max(newest.value_or(*m), *m);
        });
    return newest;
}

std::optional<qint64> AppDatabase::skippedRecordStampMillis(QStringView recordUid)
{
    return detail::parseInteger(getSetting(skippedRecordStampKey(recordUid)));
}

std::optional<qint64> AppDatabase::newestSkippedRecordStampMillis()
{
    Statement statement = connection().prepare(
        "SELECT MAX(CAST(\"value\" AS INTEGER)) AS m FROM settings WHERE \"key\" >= ?1 AND \"key\" < ?2");
    statement.bind(1, QStringLiteral("sync.skippedStamp.")).bind(2, QStringLiteral("sync.skippedStamp/"));
    if (!statement.step())
        return std::nullopt;
    return statement.columnOptionalInt64(0);
}

QDateTime AppDatabase::editStampForTable(QStringView tableView, const StampedRows &rows)
{
    schema_sql::requireTable(tableView);
    const QString table = tableView.toString();
    std::optional<qint64> scoped;
    bool everyRowSeen = false;
    if (m_stampScope) {
        const auto found = m_stampScope->stampByTable.constFind(table);
        if (found != m_stampScope->stampByTable.constEnd())
            scoped = *found;
        everyRowSeen = m_stampScope->everyRowTables.contains(table);
    }

    // Further inserts within the transaction: no query at all.
    if (scoped && rows.ids.isEmpty() && rows.uids.isEmpty() && (!rows.everyRow || everyRowSeen))
        return QDateTime::fromSecsSinceEpoch(*scoped, Qt::UTC);

    const std::optional<qint64> cursor = detail::parseInteger(getSetting(syncCursorSettingKey(table)));

    QList<Value> idValues;
    idValues.reserve(rows.ids.size());
    for (std::int64_t id : rows.ids)
        idValues.append(id);
    QList<Value> uidValues;
    uidValues.reserve(rows.uids.size());
    for (const QString &uid : rows.uids)
        uidValues.append(uid);
    // Only a table already stamped in this transaction asks which rows carry
    // that stamp, and only skipped server stamps need the rows' uids: without
    // either, SQLite gives the newest stamp of the named rows at once.
    // An insert names no rows, so no skipped stamp can concern it.
    const bool namesRows = !rows.ids.isEmpty() || !rows.uids.isEmpty();
    const bool anySkipped = !rows.everyRow && namesRows && anySkippedRecordStamp(connection());
    std::vector<StampedRow> found;
    std::optional<qint64> current;
    if (scoped || anySkipped) {
        found = rowsToStamp(table, u"id", idValues);
        std::vector<StampedRow> byUid = rowsToStamp(table, u"uid", uidValues);
        found.insert(
            found.end(), std::make_move_iterator(byUid.begin()), std::make_move_iterator(byUid.end()));
        const QSet<qint64> *ownIds = nullptr;
        const QSet<QString> *ownUids = nullptr;
        if (m_stampScope) {
            if (const auto it = m_stampScope->idsByTable.constFind(table);
                it != m_stampScope->idsByTable.constEnd())
                ownIds = &*it;
            if (const auto it = m_stampScope->uidsByTable.constFind(table);
                it != m_stampScope->uidsByTable.constEnd())
                ownUids = &*it;
        }
        const auto isOwn = [&](const StampedRow &row) {
            return (ownIds && ownIds->contains(row.rowid))
                || (row.uid && ownUids && ownUids->contains(*row.uid));
        };
        for (const StampedRow &row : found) {
            qint64 m = std::max(row.updatedAt.value_or(0), row.deletedAt.value_or(0));
            // A row that already carries this transaction's own stamp does
            // not force a later one.
            if (scoped && m == *scoped && (everyRowSeen || isOwn(row)))
                m -= 1;
            current = std::max(current.value_or(m), m);
        }
    } else {
        for (const std::optional<qint64> m :
            {newestStampOf(table, u"id", idValues), newestStampOf(table, u"uid", uidValues)}) {
            if (m)
                current = std::max(current.value_or(*m), *m);
        }
    }

    if (rows.everyRow) {
        Statement statement = connection().prepare(
            (QStringLiteral("SELECT MAX(MAX(COALESCE(updated_at, 0), COALESCE(deleted_at, 0))) AS m FROM ")
                + schema_sql::quoted(table))
                .toStdString());
        qint64 m = statement.step() ? statement.columnOptionalInt64(0).value_or(0) : 0;
        if (scoped && m == *scoped && everyRowSeen)
            m -= 1;
        current = std::max(current.value_or(m), m);
    }

    std::optional<qint64> skipped;
    if (rows.everyRow) {
        skipped = newestSkippedRecordStampMillis();
    } else if (anySkipped) {
        QStringList keys;
        QSet<QString> asked;
        const qsizetype most = static_cast<qsizetype>(found.size()) + rows.uids.size();
        keys.reserve(most);
        asked.reserve(most);
        const auto ask = [&](const QString &uid) {
            if (!asked.contains(uid)) {
                asked.insert(uid);
                keys.append(skippedRecordStampKey(uid));
            }
        };
        for (const StampedRow &row : found) {
            if (row.uid)
                ask(*row.uid);
        }
        for (const QString &uid : rows.uids)
            ask(uid);
        skipped = newestSkippedStampOf(connection(), keys);
    }

    qint64 secs = editStampFor(now(), current, cursor, skipped).toSecsSinceEpoch();
    // Within one transaction a table's stamp never goes down, whatever the
    // clock does.
    if (scoped && secs < *scoped)
        secs = *scoped;

    if (m_stampScope) {
        m_stampScope->stampByTable.insert(table, secs);
        // Grown once here rather than rehashed row by row.
        if (!rows.ids.isEmpty()) {
            QSet<qint64> &ids = m_stampScope->idsByTable[table];
            ids.reserve(ids.size() + rows.ids.size());
            for (const std::int64_t id : rows.ids)
                ids.insert(id);
        }
        if (!rows.uids.isEmpty()) {
            QSet<QString> &uids = m_stampScope->uidsByTable[table];
            uids.reserve(uids.size() + rows.uids.size());
            for (const QString &uid : rows.uids)
                uids.insert(uid);
        }
        if (rows.everyRow)
            m_stampScope->everyRowTables.insert(table);
    }
    return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
}

} // namespace tl::db
