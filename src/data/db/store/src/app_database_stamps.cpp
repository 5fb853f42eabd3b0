// The edit stamp of a write: later than the rows' own stamps, the table's sync
// cursor and any skipped server stamp of those rows, never before now, and
// never going down within one transaction.

#include "schema_sql.h"
#include "tl_schema/syncable_tables.h"
#include "tl_store/app_database.h"
#include "tl_store/store_access.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <type_traits>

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

// "?, ?, ..., ?" for `count` values (1 <= count <= 500), cut from one text
// made once: a bulk write's stamp read would spend more on making it than
// on a tenth of its rows.
std::string_view placeholdersUtf8(int count)
{
    static const std::string all = stampPlaceholders(stampChunk).toStdString();
    return std::string_view(all).substr(0, static_cast<std::size_t>(count) * 3 - 2);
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
// result row to `take`. The values are Values or row ids.
template<class Values, class Take>
void forNamedRows(Connection &c, const QString &head, const Values &values, Take &&take)
{
    const std::string headUtf8 = head.toStdString();
    std::string sql;
    for (qsizetype start = 0; start < values.size(); start += stampChunk) {
        const int count = static_cast<int>(std::min<qsizetype>(stampChunk, values.size() - start));
        sql.assign(headUtf8).append(placeholdersUtf8(count)).append(1, ')');
        Statement statement = c.prepare(sql);
        for (int i = 0; i < count; ++i) {
            if constexpr (std::is_same_v<typename Values::value_type, Value>)
                statement.bind(i + 1, values[start + i]);
            else
                statement.bindInt64(i + 1, values[start + i]);
        }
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

namespace {

const QString newestOfRow
    = QStringLiteral("SELECT MAX(MAX(COALESCE(updated_at, 0), COALESCE(deleted_at, 0)))");

// A run of consecutive row ids at least this long is read as one range.
constexpr qsizetype rangeRun = 16;

template<class Values>
std::optional<qint64> newestStampOfValues(
    Connection &c, QStringView table, QStringView column, const Values &values)
{
    std::optional<qint64> newest;
    if (values.isEmpty())
        return newest;
    requireColumn(table, column);
    const auto take = [&](const Statement &statement) {
        if (const std::optional<qint64> m = statement.columnOptionalInt64(0))
            newest = std::max(newest.value_or(*m), *m);
    };
    if constexpr (!std::is_same_v<typename Values::value_type, Value>) {
        // Rows chosen together (a selection, an import's rows) are mostly
        // consecutive: a range of rowids is read as one walk down the table,
        // which costs far less than looking each id up, and finds the same
        // rows.
        if (values.size() >= rangeRun && column == u"id" && schema_sql::idIsRowid(table)) {
            std::vector<qint64> sorted(values.begin(), values.end());
            std::sort(sorted.begin(), sorted.end());
            sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
            QList<qint64> scattered;
            Statement range = c.prepare((newestOfRow + QStringLiteral(" FROM ") + schema_sql::quoted(table)
                + QStringLiteral(" WHERE id BETWEEN ?1 AND ?2"))
                                            .toStdString());
            for (std::size_t start = 0; start < sorted.size();) {
                std::size_t end = start + 1;
                while (end < sorted.size() && sorted[end] == sorted[end - 1] + 1)
                    ++end;
                if (static_cast<qsizetype>(end - start) >= rangeRun) {
                    range.bindInt64(1, sorted[start]).bindInt64(2, sorted[end - 1]);
                    if (range.step())
                        take(range);
                    range.reset();
                } else {
                    scattered.append(QList<qint64>(sorted.begin() + static_cast<std::ptrdiff_t>(start),
                        sorted.begin() + static_cast<std::ptrdiff_t>(end)));
                }
                start = end;
            }
            if (!scattered.isEmpty())
                forNamedRows(c, newestOfRow + namedRowsWhere(table, column), scattered, take);
            return newest;
        }
    }
    forNamedRows(c, newestOfRow + namedRowsWhere(table, column), values, take);
    return newest;
}

} // namespace

std::optional<qint64> AppDatabase::newestStampOf(
    QStringView table, QStringView column, const QList<Value> &values)
{
    return newestStampOfValues(connection(), table, column, values);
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

    const auto valuesOf = [](const auto &list) {
        QList<Value> values;
        values.reserve(list.size());
        for (const auto &v : list)
            values.append(v);
        return values;
    };
    // Only a table already stamped in this transaction asks which rows carry
    // that stamp, and only skipped server stamps need the rows' uids: without
    // either, SQLite gives the newest stamp of the named rows at once.
    // An insert names no rows, so no skipped stamp can concern it.
    const bool namesRows = !rows.ids.isEmpty() || !rows.uids.isEmpty();
    const bool anySkipped = !rows.everyRow && namesRows && anySkippedRecordStamp(connection());
    std::vector<StampedRow> found;
    std::optional<qint64> current;
    if (scoped || anySkipped) {
        found = rowsToStamp(table, u"id", valuesOf(rows.ids));
        std::vector<StampedRow> byUid = rowsToStamp(table, u"uid", valuesOf(rows.uids));
        found.insert(
            found.end(), std::make_move_iterator(byUid.begin()), std::make_move_iterator(byUid.end()));
        const QSet<qint64> *ownIds = nullptr;
        const QSet<QString> *ownUids = nullptr;
        if (m_stampScope) {
            if (const auto it = m_stampScope->idsByTable.find(table); it != m_stampScope->idsByTable.end()) {
                // Gathered now, when a later write first asks.
                const auto named = m_stampScope->namedIdsByTable.find(table);
                if (named != m_stampScope->namedIdsByTable.end()) {
                    for (const QList<std::int64_t> &ids : std::as_const(*named)) {
                        it->reserve(it->size() + ids.size());
                        for (const std::int64_t id : ids)
                            it->insert(id);
                    }
                    m_stampScope->namedIdsByTable.erase(named);
                }
                ownIds = &*it;
            }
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
        const std::optional<qint64> ofIds = rows.newestOfIds && !rows.ids.isEmpty()
            ? rows.newestOfIds
            : newestStampOfValues(connection(), table, u"id", rows.ids);
        for (const std::optional<qint64> m :
            {ofIds, newestStampOfValues(connection(), table, u"uid", valuesOf(rows.uids))}) {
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
        // Kept as the lists they came in (shared, not copied): only a later
        // write to the same table in this transaction looks them up.
        if (!rows.ids.isEmpty()) {
            (void)m_stampScope->idsByTable[table];
            m_stampScope->namedIdsByTable[table].append(rows.ids);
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
