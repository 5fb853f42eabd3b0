/*
 * Finds local edits by comparing the stamps in each syncable table with a stored cursor, and
 * queues them in pending_changes. The cursor moves in the same transaction as the queue rows, so
 * neither commits without the other. Rows just written by a pull carry an echo mark, which keeps
 * them from being sent straight back. The tracker watches the tables and runs the shared scanner
 * on the database thread; requeueing sets the cursors to zero and scans again.
 */
#include "tl_sync_engine/pending_changes_tracker.h"
#include "sql_names.h"
#include "tl_sync_engine/sync_fk_registry.h"

#include "tl_core/time/calendar_day.h"
#include "tl_data_services/natural_key_uids.h"
#include "tl_schema/syncable_tables.h"
#include "tl_sql/statement.h"
#include "tl_store/app_database.h"
#include "tl_store/database_thread.h"

#include <algorithm>

namespace tl::sync {

namespace {

const QString kPrices = QStringLiteral("investment_prices");

// Prices older than this many days are not sent at all.
constexpr int kPriceWindowDays = 400;

std::int64_t priceWindowFloorSeconds(db::AppDatabase &db)
{
    // Works in whole calendar days, so the floor moves once a day rather than with each scan.
    const QDate today = thisComputer().dayOf(db.now().toSecsSinceEpoch());
    return storedSecondsOfCalendarDay(today.addDays(-kPriceWindowDays));
}

// The syncable tables with each after the syncable tables its foreign keys
// name (a table's keys to itself aside), otherwise in their usual order; a
// cycle, which the schema does not have, falls back to that order.
QStringList parentFirstTables(db::AppDatabase &db)
{
    const SyncFkRegistry registry = deriveSyncFkRegistry(db);
    QStringList left = db::syncableTableNames();
    QStringList order;
    while (!left.isEmpty()) {
        // Takes the first table with no parent still in the list: with transactions listed before
        // accounts and a key from the first to the second, accounts goes out first. A parent that
        // is not syncable is never in the list and holds nothing back.
        const auto ready = std::find_if(left.begin(), left.end(), [&](const QString &table) {
            const QList<FkColumn> keys = registry.value(table);
            return std::none_of(keys.begin(), keys.end(), [&](const FkColumn &key) {
                return key.parentTable != table && left.contains(key.parentTable);
            });
        });
        // Each turn removes one table, ready or not, so the loop ends even on a cycle.
        const auto next = ready == left.end() ? left.begin() : ready;
        order.append(*next);
        left.erase(next);
    }
    return order;
}

} // namespace

void PendingChangeScanner::setEchoMark(
    const QString &recordUid, const QString &table, std::int64_t stampSeconds)
{
    m_echoMarks.insert(recordUid, EchoMark {table, stampSeconds});
}

bool PendingChangeScanner::hasEchoMark(const QString &recordUid, std::int64_t stampSeconds) const
{
    const auto mark = m_echoMarks.constFind(recordUid);
    return mark != m_echoMarks.constEnd() && mark->stampSeconds == stampSeconds;
}

// A scan selects rows stamped after the cursor, so a mark at or below it can no longer meet its
// row and would otherwise linger.
void PendingChangeScanner::dropEchoMarksAtOrBelowCursor(db::AppDatabase &db)
{
    if (m_echoMarks.isEmpty())
        return;
    QHash<QString, std::int64_t> cursors;
    const QHash<QString, EchoMark> snapshot = m_echoMarks;
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        auto cursor = cursors.constFind(it->table);
        if (cursor == cursors.constEnd())
            cursor = cursors.insert(it->table, cursorSeconds(db, it->table));
        if (*cursor >= it->stampSeconds && m_echoMarks.value(it.key()) == *it)
            m_echoMarks.remove(it.key());
    }
}

// Zero for a missing or unreadable setting makes the next scan read the table from its beginning.
std::int64_t PendingChangeScanner::cursorSeconds(db::AppDatabase &db, const QString &table)
{
    const std::optional<QString> text = db.getSetting(db::syncCursorSettingKey(table));
    if (!text)
        return 0;
    bool ok = false;
    const qint64 value = text->toLongLong(&ok);
    return ok ? value : 0;
}

int PendingChangeScanner::scan(db::AppDatabase &db, const QStringList &tables)
{
    if (db.isClosed())
        return 0;
    // Worked out once and then kept. The caller's list only selects from it, so parents are queued
    // before children whatever order was passed.
    if (m_parentFirst.isEmpty())
        m_parentFirst = parentFirstTables(db);
    int written = 0;
    for (const QString &table : std::as_const(m_parentFirst)) {
        if (db.isClosed())
            break;
        if (!tables.contains(table))
            continue;
        if (const std::optional<QString> recordType = db::recordTypeOfTable(table))
            written += scanTable(db, table, *recordType);
    }
    return written;
}

int PendingChangeScanner::scanAll(db::AppDatabase &db)
{
    return scan(db, db::syncableTableNames());
}

// The zeroed cursors commit before the scan, so if it stops early, the remaining tables are still
// picked up by a later one. Echo marks and the price window apply as usual.
int PendingChangeScanner::requeueAll(db::AppDatabase &db)
{
    db.transaction([&] {
        for (const QString &table : db::syncableTableNames())
            db.setSetting(db::syncCursorSettingKey(table), QStringLiteral("0"));
    });
    return scanAll(db);
}

int PendingChangeScanner::scanTable(db::AppDatabase &db, const QString &table, const QString &recordType)
{
    return db.transaction([&] {
        // Returns before the cursor is touched, so what changes meanwhile is found once the table
        // is released.
        if (db::naturalKeyTables().contains(table) && !db::naturalKeyTableReleased(db, table))
            return 0;
        const std::int64_t cursor = cursorSeconds(db, table);
        const bool prices = table == kPrices;
        const std::int64_t floor = prices ? priceWindowFloorSeconds(db) : 0;

        // The date is selected for prices alone, so column 3 must not be read for another table.
        db::Statement select = db.connection().prepare((QStringLiteral("SELECT uid, updated_at, deleted_at")
            + (prices ? QStringLiteral(", date") : QString()) + QStringLiteral(" FROM ") + quotedName(table)
            + QStringLiteral(" WHERE updated_at > ?1 OR (deleted_at IS NOT NULL AND deleted_at > ?1)"))
                                                           .toStdString());
        select.bindInt64(1, cursor);
        db::Statement queue = db.connection().prepare(
            "INSERT OR REPLACE INTO pending_changes (record_uid, record_type, updated_at, deleted_at) "
            "VALUES (?1, ?2, ?3, ?4)");

        bool any = false;
        int written = 0;
        std::int64_t newCursor = cursor;
        while (select.step()) {
            any = true;
            if (select.isNull(0))
                continue;
            const QString uid = select.columnText(0);
            const std::optional<std::int64_t> deletedAt = select.columnOptionalInt64(2);
            // The later of the two stamps counts: updated at 100 and deleted at 120 gives 120.
            const std::int64_t stamp
                = std::max<std::int64_t>(select.columnOptionalInt64(1).value_or(0), deletedAt.value_or(0));
            // Moved before the skips below, so an echo or an old price is passed once and not
            // selected again by the next scan.
            newCursor = std::max(newCursor, stamp);
            // The mark is removed even when the stamps differ. A mark of 100 hides a row stamped
            // 100, but a row stamped 105 has changed since the pull and is queued.
            if (const std::optional<EchoMark> mark = m_echoMarks.take(uid);
                mark && mark->stampSeconds == stamp)
                continue;
            // A deletion is sent however old the price is. A missing date counts as 0 and so falls
            // below the floor.
            if (prices && !deletedAt && select.columnOptionalInt64(3).value_or(0) < floor)
                continue;
            queue.bindText(1, uid)
                .bindText(2, recordType)
                .bindInt64(3, stamp)
                .bindInt64(4, deletedAt ? 1 : 0);
            queue.execute();
            ++written;
        }
        if (any)
            db.setSetting(db::syncCursorSettingKey(table), QString::number(newCursor));
        return written;
    });
}

PendingChangesTracker::PendingChangesTracker(db::DatabaseThread &thread, TrackerOptions options)
    : m_thread(thread)
    , m_options(std::move(options))
{
}

PendingChangesTracker::~PendingChangesTracker() = default;

void PendingChangesTracker::start()
{
    if (m_watch)
        return;
    QList<db::WatchedTable> tables;
    for (const QString &table : db::syncableTableNames())
        tables.append(db::WatchedTable::bySqlName(table));
    // The first function runs with the database and returns the number queued, which the second
    // receives. They capture the shared scanner and a copy of the callback rather than the tracker
    // itself.
    m_watch = std::make_unique<db::WatchHandle>(m_thread.watchChanges(
        std::move(tables),
        [scanner = m_scanner](db::AppDatabase &db, const db::PendingChanges &pending) {
            if (pending.everything)
                return scanner->scanAll(db);
            QStringList changed;
            for (const QString &table : db::syncableTableNames()) {
                if (pending.changes.tables.contains(table))
                    changed.append(table);
            }
            return scanner->scan(db, changed);
        },
        &m_receiver,
        [onScanned = m_options.onScanned](int queued) {
            if (onScanned)
                onScanned(queued);
        }));
}

void PendingChangesTracker::stop()
{
    // start looks at this handle, so the tracker can watch anew after a stop.
    m_watch.reset();
}

// The task is made before it is awaited: a lambda with captures that is a
// temporary of the awaiting expression is destroyed twice by GCC 12.
QCoro::Task<int> PendingChangesTracker::scanNow()
{
    QCoro::Task<int> scan
        = m_thread.run([scanner = m_scanner](db::AppDatabase &db) { return scanner->scanAll(db); });
    co_return co_await std::move(scan);
}

QCoro::Task<int> PendingChangesTracker::requeueAll()
{
    QCoro::Task<int> requeue
        = m_thread.run([scanner = m_scanner](db::AppDatabase &db) { return scanner->requeueAll(db); });
    co_return co_await std::move(requeue);
}

} // namespace tl::sync
