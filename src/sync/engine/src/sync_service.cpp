/*
 * Drains the queue in pending_changes to the cloud, opens sealed records and watches the cloud for
 * changes. A drain lets the tracker scan, plans the queue into batches and then, batch by batch,
 * builds the rows, seals them, writes them through the transport and deletes the queue entries
 * that were written. Work on the database runs on its own thread, and the results come back
 * through awaited tasks. A drain keeps copies of what it needs and a token of the service's life,
 * which it checks after its waits. Records that cannot be sent are reported and keep their queue
 * entries.
 */
#include "tl_sync_engine/sync_service.h"
#include "pending_drop.h"
#include "sql_names.h"

#include "tl_core/async/async.h"
#include "tl_data_services/document_uid_key_store.h"
#include "tl_data_services/natural_key_uids.h"
#include "tl_schema/syncable_tables.h"
#include "tl_sql/statement.h"
#include "tl_store/app_database.h"
#include "tl_store/database_thread.h"
#include "tl_sync_engine/wire_children.h"

#include <QHash>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRandomGenerator>

#include <exception>
#include <stdexcept>

namespace tl::sync {

Q_LOGGING_CATEGORY(lcSyncService, "SyncService")

namespace {

const QString kChildren = QStringLiteral("$children");
const QString kChildrenQueuedOnce = QStringLiteral("children.queuedOnce");
const QString kTransactionRecord = QStringLiteral("Transaction");
constexpr qint64 kSecondsPerDay = 86'400;

// A record type without a table counts as not natural-key.
bool isNaturalKeyType(const QString &recordType)
{
    const std::optional<QString> table = db::tableOfRecordType(recordType);
    return table && db::naturalKeyTables().contains(*table);
}

// A transaction with split lines or tags is sent with them; documents from
// before children travelled queue such transactions once, so they go again.
void queueTransactionsWithChildrenOnce(db::AppDatabase &db)
{
    if (db.getSetting(kChildrenQueuedOnce))
        return;
    // The queue rows and the setting are written in one transaction, so the mark cannot stand
    // without the rows it vouches for.
    db.transaction([&] {
        // OR IGNORE leaves a queue row that is already there as it is, with its own stamp and
        // deletion flag. The 0 in deleted_at queues the transaction as live, since
        // readPendingChanges takes any other number for a deletion.
        db.connection().exec(
            "INSERT OR IGNORE INTO pending_changes (record_uid, record_type, updated_at, deleted_at) "
            "SELECT t.uid, 'Transaction', t.updated_at, 0 FROM transactions t "
            "WHERE t.uid IS NOT NULL AND t.deleted_at IS NULL AND t.updated_at IS NOT NULL "
            "AND (EXISTS (SELECT 1 FROM transaction_splits s WHERE s.transaction_id = t.id) "
            "OR EXISTS (SELECT 1 FROM transaction_tags g WHERE g.transaction_id = t.id))");
        db.setSetting(kChildrenQueuedOnce, QStringLiteral("1"));
    });
}

QList<PendingChange> readPendingChanges(db::AppDatabase &db)
{
    // Oldest first, with rowid settling ties within one second. The order matters to planBatches,
    // which lets a later change of a record replace an earlier one.
    db::Statement select = db.connection().prepare(
        "SELECT record_uid, record_type, updated_at, deleted_at FROM pending_changes "
        "ORDER BY updated_at, rowid");
    QList<PendingChange> changes;
    while (select.step())
        changes.append(
            {select.columnText(0), select.columnText(1), select.columnInt64(2), select.columnInt64(3) != 0});
    return changes;
}

// Thrown for a transaction whose account uid the server's rules would refuse.
class AccountUidNotOpaque : public std::runtime_error {
public:
    AccountUidNotOpaque(const PendingChange &change, const QString &accountUid)
        : std::runtime_error(QStringLiteral("%1 %2 is scoped to account uid \"%3\", which is not an opaque "
                                            "32-hex id and would be refused by the server rules")
                                 .arg(change.recordType, change.recordUid, accountUid)
                                 .toStdString())
    {
    }
};

// The plain day and account a live transaction's record carries for scoped
// fetches; none for every other record.
ScopedFetchMetadata scopeForPush(const PendingChange &change, const QJsonObject &row)
{
    if (change.recordType != kTransactionRecord || change.deleted)
        return {};
    const QJsonValue date = row.value(QStringLiteral("date"));
    const QJsonValue account
        = row.value(QStringLiteral("$refs")).toObject().value(QStringLiteral("account_id"));
    // A transaction without a numeric date or an account reference is still sent, only without
    // scope.
    if (!date.isDouble() || !account.isString())
        return {};
    const QString accountUid = account.toString();
    // The throw is caught in buildItems, which holds this one record and goes on with the rest of
    // the batch.
    if (!db::isOpaqueUid(accountUid))
        throw AccountUidNotOpaque(change, accountUid);
    // Whole division turns seconds into a day number: 1,700,000,000 / 86,400 gives day 19,675, and
    // the remaining 80,000 seconds are dropped.
    return {.date = qint64(date.toInteger()) / kSecondsPerDay, .accountId = accountUid};
}

using Batches = QList<QList<PendingChange>>;

// Step one of a drain, on the document's thread.
std::shared_ptr<const Batches> plannedQueue(db::AppDatabase &db, const QString &documentUid)
{
    // This comes before the read, so that the transactions it adds are part of the same drain.
    queueTransactionsWithChildrenOnce(db);
    QList<PendingChange> changes = readPendingChanges(db);
    if (!db::DocumentUidKeyStore(db).confirmed(documentUid)) {
        // Their uids depend on that key: they wait in the queue.
        changes.removeIf([](const PendingChange &change) { return isNaturalKeyType(change.recordType); });
    }
    return std::make_shared<const Batches>(BatchPlanner::planBatches(changes));
}

// The records of one batch, ready to seal, and what the batch left out.
struct BatchItems {
    // Runs parallel to scopes: scopes[i] belongs to inputs[i], and the drain pairs them by index,
    // so both must be appended together.
    QList<cloud::SyncRecordInput> inputs;
    QList<ScopedFetchMetadata> scopes;
    QSet<QString> held;
    // Not sent at all, unlike childrenDropped, whose records do go, without their children.
    QSet<QString> tooLarge;
    QSet<QString> childrenDropped;
    int accountUidRefusals = 0;
};

// Turns each change into an input to seal, or sets it aside as held or too large. A change whose
// fixed record is unavailable is taken off the queue instead, and appears in none of the lists.
BatchItems buildItems(db::AppDatabase &db, const QList<PendingChange> &batch, std::uint32_t dekVersion)
{
    SyncableRows rows(db);
    BatchItems items;
    for (const PendingChange &change : batch) {
        QJsonObject row;
        try {
            row = rows.rowForPush(change);
        } catch (const FixedRecordUnavailable &) {
            // Unless the record appeared meanwhile, there is nothing to send.
            db.transaction([&] {
                // Looked up again inside the transaction, so that the check and the delete see the
                // same state. If the record is there now, its entry stays queued for a later
                // drain.
                if (rows.readRowForPush(change.recordType, change.recordUid))
                    return;
                db::Statement drop
                    = db.connection().prepare("DELETE FROM pending_changes WHERE record_uid = ?1");
                drop.bindText(1, change.recordUid);
                drop.execute();
            });
            continue;
        } catch (const WireParentUnavailable &) {
            items.held.insert(change.recordUid);
            continue;
        }
        ScopedFetchMetadata scope;
        try {
            scope = scopeForPush(change, row);
        } catch (const AccountUidNotOpaque &) {
            items.held.insert(change.recordUid);
            // The record is counted here as well as in held, because the diagnostics report this
            // reason separately.
            ++items.accountUidRefusals;
            continue;
        }
        // The children are tested before the overall size, so a transaction that is too big only
        // because of them still goes without them. The payload check below then measures the row
        // as it will be sent.
        if (row.contains(kChildren) && !cloud::syncRecordFitsBucket(change.recordType, row)) {
            row.remove(kChildren);
            items.childrenDropped.insert(change.recordUid);
        }
        if (cloud::syncRecordPayloadBytes(change.recordType, row) > cloud::largestSyncRecordPayload) {
            items.tooLarge.insert(change.recordUid);
            continue;
        }
        // Asked before the row is moved into the input, since the bucket length further down
        // depends on it.
        const bool withChildren = row.contains(kChildren);
        items.inputs.append({.recordType = change.recordType,
            .recordUid = change.recordUid,
            .row = std::move(row),
            .keyVersion = dekVersion,
            .updatedAtMillis = change.updatedAtSeconds * 1000,
            .deleted = change.deleted,
            .minBucketLen = withChildren ? cloud::childrenBucketLen : 0});
        items.scopes.append(scope);
    }
    return items;
}

// What deleteWritten needs to know of a record that went through; the stamp is the one it was
// sealed with.
struct Written {
    QString recordUid;
    qint64 updatedAtMillis = 0;
};

// The changes the cloud now holds leave the queue; one queued again since,
// with a newer stamp, stays. Stamps are compared in whole seconds.
void deleteWritten(db::AppDatabase &db, const QList<Written> &written)
{
    db.transaction([&] {
        // With a written stamp of 1,700,000,000,000 ms the limit is 1,700,000,000 s: an entry with
        // that stamp goes, while one queued again at 1,700,000,005 stays and is sent by a later
        // drain.
        db::Statement drop = db.connection().prepare(
            "DELETE FROM pending_changes WHERE record_uid = ?1 AND updated_at <= ?2");
        QStringList deleted;
        for (const Written &item : written) {
            drop.bindText(1, item.recordUid).bindInt64(2, item.updatedAtMillis / 1000);
            drop.execute();
            // Nothing deleted means the entry was queued again or is gone already; the children
            // marks of such a record are left alone.
            if (db.connection().changes() > 0)
                deleted.append(item.recordUid);
        }
        if (!deleted.isEmpty())
            db.clearChildrenMarks(deleted);
    });
}

// Gives the rows of the named records a new edit stamp and returns how many rows were changed.
// Only records that have an entry in pending_changes are considered, because the entry is what
// tells their type and so their table.
int restampRows(db::AppDatabase &db, const QSet<QString> &recordUids)
{
    int restamped = 0;
    db.transaction([&] {
        db::Statement select
            = db.connection().prepare("SELECT record_type FROM pending_changes WHERE record_uid = ?1");
        for (const QString &uid : recordUids) {
            select.bindText(1, uid);
            if (!select.step())
                continue;
            const QString recordType = select.columnText(0);
            select.reset();
            const std::optional<QString> table = db::tableOfRecordType(recordType);
            // Types without a table and records with a fixed uid keep their stamps and are not
            // counted.
            if (!table || fixedUidRecordOf(recordType))
                continue;
            const qint64 stamp = db.editStampForTable(*table, {.uids = {uid}}).toSecsSinceEpoch();
            // A table name cannot be bound as a parameter, so it is quoted into the text, and the
            // statement is prepared anew for each record. A live row keeps its NULL deleted_at,
            // while a deleted row gets the new stamp in both columns and so stays deleted.
            db::Statement update = db.connection().prepare((QStringLiteral("UPDATE ") + quotedName(*table)
                + QStringLiteral(" SET updated_at = ?1, deleted_at = CASE WHEN deleted_at IS NULL THEN NULL "
                                 "ELSE ?1 END WHERE uid = ?2"))
                                                               .toStdString());
            update.bindInt64(1, stamp).bindText(2, uid);
            update.execute();
            if (db.connection().changes() > 0)
                ++restamped;
        }
        // Counted in the same transaction as the updates, so the tally and the rows agree.
        if (restamped > 0)
            db.addIntegrityRepairs(restamped);
    });
    return restamped;
}

} // namespace

// Deletes the entries whatever their stamp, unlike deleteWritten, which spares newer ones. Uids
// without an entry add nothing to the returned count.
int dropPendingChangesOf(db::AppDatabase &db, const QSet<QString> &recordUids)
{
    if (recordUids.isEmpty())
        return 0;
    return db.transaction([&] {
        db::Statement drop = db.connection().prepare("DELETE FROM pending_changes WHERE record_uid = ?1");
        int dropped = 0;
        for (const QString &uid : recordUids) {
            drop.bindText(1, uid);
            drop.execute();
            dropped += int(db.connection().changes());
        }
        return dropped;
    });
}

// Keeps one change per record, the last in the list, and cuts the result into batches of
// batchSize, the last of which may be shorter. An empty list gives no batches.
QList<QList<PendingChange>> BatchPlanner::planBatches(const QList<PendingChange> &changes)
{
    QList<PendingChange> last;
    QHash<QString, qsizetype> placeOf;
    for (const PendingChange &change : changes) {
        const auto place = placeOf.constFind(change.recordUid);
        if (place != placeOf.constEnd()) {
            // The newer change takes the place of the older one instead of moving to the end: A1,
            // B1, A2 becomes A2, B1.
            last[*place] = change;
            continue;
        }
        placeOf.insert(change.recordUid, last.size());
        last.append(change);
    }
    QList<QList<PendingChange>> batches;
    for (qsizetype from = 0; from < last.size(); from += batchSize)
        batches.append(last.mid(from, batchSize));
    return batches;
}

Duration BatchPlanner::nextPushDelay(QRandomGenerator &random)
{
    const auto spread = int((maxPushDelay - minPushDelay).count());
    // bounded() leaves out its upper limit, so the added 1 lets the longest delay be drawn too.
    // With a spread of 4 it draws from 0 to 4.
    return minPushDelay + Duration(random.bounded(spread + 1));
}

// One line per kind of trouble, with counts and no uids, as the lines go to the log. A drain
// without trouble gives an empty list.
QStringList pushDiagnostics(const PushOutcome &outcome)
{
    QStringList lines;
    if (outcome.accountUidRefusals > 0)
        lines.append(QStringLiteral("%1 row(s) refused for a non-opaque account uid, held aside "
                                    "for retry")
                         .arg(outcome.accountUidRefusals));
    if (!outcome.tooLarge.isEmpty())
        lines.append(QStringLiteral("%1 record(s) too large for a sync record, held aside")
                         .arg(outcome.tooLarge.size()));
    if (!outcome.childrenDropped.isEmpty())
        lines.append(QStringLiteral("%1 record(s) sent without their split lines and tags (too "
                                    "large for the fixed bucket)")
                         .arg(outcome.childrenDropped.size()));
    return lines;
}

SyncService::SyncService(db::DatabaseThread &database, Keys keys, QString documentUid,
    RecordChangeWatcher &transport, QString userUid)
    : m_database(database)
    , m_dek(std::move(keys.dek))
    , m_dekVersion(keys.dekVersion)
    , m_heldDeks(std::move(keys.heldDeks))
    , m_documentUid(std::move(documentUid))
    , m_transport(transport)
    , m_userUid(std::move(userUid))
    , m_tracker(database)
{
    // Checks the member, because keys.dek has already been moved from.
    if (!m_dek || m_dek->size() != 32)
        throw std::invalid_argument("SyncService: the document key must be 32 bytes");
    // Without a list of held keys, the current key under its own version is the one openRecords
    // can use.
    if (m_heldDeks.empty())
        m_heldDeks.emplace(m_dekVersion, m_dek);
}

SyncService::~SyncService() = default;

void SyncService::start()
{
    m_tracker.start();
}

void SyncService::stop()
{
    // Stops the tracker only. A drain already under way runs on until it ends or finds the service
    // gone.
    m_tracker.stop();
}

// One drain's state: what it reports, its budget, and what it needs of the
// service, copied so that nothing of the service is touched after it went.
struct SyncService::Drain {
    LifeGuard::Token alive;
    bool isolateRefused = false;
    // The number of further writes isolation may try, shared by all batches of the drain and not
    // renewed for each.
    int budget = isolationBudget;
    PushOutcome outcome;
    RecordChangeWatcher *transport = nullptr;
    QString userUid;
    QString documentUid;

    // To be called after a wait and before going on; it ends the drain with AbandonedFailure once
    // the service is gone.
    void ensureAlive() const
    {
        if (!alive)
            throw AbandonedFailure();
    }

    QCoro::Task<void> write(const QList<RecordToWrite> &all, qsizetype from, qsizetype to)
    {
        // The range is half open, so to - from is its length. A refused write throws out of the
        // await and skips the check below, which is why callers check again after catching.
        QCoro::Task<void> writing = transport->writeRecords(userUid, documentUid, all.mid(from, to - from));
        co_await std::move(writing);
        ensureAlive();
    }

    // The refused write of records [from, to) isolated by halving: what
    // goes through is written, the rest held.
    QCoro::Task<void> isolate(
        const QList<RecordToWrite> &all, qsizetype from, qsizetype to, QList<bool> &written)
    {
        // A range gets here only after its write was refused, so a single record is known to be
        // the culprit and is held without another try.
        if (to - from <= 1) {
            if (to > from)
                outcome.held.insert(all[from].container.recordUid);
            co_return;
        }
        // With eight records of which number 5 is refused, [0, 4) goes through, [4, 8) and [4, 6)
        // are refused, [4, 5) goes through, [5, 6) is refused and held, and [6, 8) goes through:
        // six writes of the budget.
        const qsizetype middle = from + (to - from) / 2;
        const std::pair<qsizetype, qsizetype> halves[] = {{from, middle}, {middle, to}};
        for (const auto &[first, end] : halves) {
            // Once the budget is spent, the remaining records are held untried. They keep their
            // queue entries, so a later drain can send them.
            if (budget <= 0) {
                for (qsizetype i = first; i < end; ++i)
                    outcome.held.insert(all[i].container.recordUid);
                continue;
            }
            --budget;
            // C++ does not allow co_await inside a catch block, so the refusal is noted here and
            // the halving goes on after it. Other failures are not caught and end the drain.
            bool refused = false;
            try {
                co_await write(all, first, end);
                for (qsizetype i = first; i < end; ++i)
                    written[i] = true;
            } catch (const SyncWriteRefused &) {
                refused = true;
            }
            ensureAlive();
            if (refused)
                co_await isolate(all, first, end, written);
        }
    }
};

QCoro::Task<PushOutcome> SyncService::drain(bool isolateRefused)
{
    Drain drain;
    // Everything taken from the service is copied before the first wait. The transport and the
    // database are only pointed to, so they must outlive the drain.
    drain.alive = m_life.token();
    drain.isolateRefused = isolateRefused;
    drain.transport = &m_transport;
    drain.userUid = m_userUid;
    drain.documentUid = m_documentUid;
    const std::shared_ptr<const SecretBytes> dek = m_dek;
    const std::uint32_t dekVersion = m_dekVersion;
    db::DatabaseThread *database = &m_database;

    co_await m_tracker.scanNow();
    drain.ensureAlive();
    // The queue is read and planned on the document's thread and stays
    // there: this thread only counts the batches, so a queue of 100,000
    // changes never holds it up. Tasks are made before they are awaited:
    // GCC 12 destroys a temporary of an awaiting expression (a lambda's
    // captures) twice.
    QCoro::Task<std::shared_ptr<const Batches>> planning = database->run(
        [documentUid = drain.documentUid](db::AppDatabase &db) { return plannedQueue(db, documentUid); });
    std::shared_ptr<const Batches> batches = co_await std::move(planning);
    drain.ensureAlive();
    const qsizetype batchCount = batches->size();

    for (qsizetype index = 0; index < batchCount; ++index) {
        // The task holds its own share of the batches, so the lists stay alive on the document's
        // thread even if the drain ends meanwhile.
        QCoro::Task<BatchItems> building = database->run([batches, index, dekVersion](db::AppDatabase &db) {
            return buildItems(db, batches->at(index), dekVersion);
        });
        BatchItems items = co_await std::move(building);
        drain.ensureAlive();
        // Merged before the test for an empty batch, so that a batch whose records were all set
        // aside is still reported.
        drain.outcome.held.unite(items.held);
        drain.outcome.tooLarge.unite(items.tooLarge);
        drain.outcome.childrenDropped.unite(items.childrenDropped);
        drain.outcome.accountUidRefusals += items.accountUidRefusals;
        if (items.inputs.isEmpty())
            continue;

        const cloud::SyncRecordScope scope {.userUid = drain.userUid, .documentUid = drain.documentUid};
        QCoro::Task<QList<cloud::SyncRecordContainer>> sealing
            = cloud::sealRecords(items.inputs, *dek, scope);
        const QList<cloud::SyncRecordContainer> sealed = co_await std::move(sealing);
        drain.ensureAlive();
        QList<RecordToWrite> records;
        records.reserve(sealed.size());
        // Pairing by index relies on the containers coming back in the order of the inputs.
        for (qsizetype i = 0; i < sealed.size(); ++i)
            records.append({sealed[i], items.scopes[i]});

        // One flag per record, set all at once by a full write or range by range during isolation.
        // Only flagged records leave the queue.
        QList<bool> written(records.size(), false);
        // Kept for after the catch block, where it can be thrown again or answered with an awaited
        // isolation.
        std::exception_ptr refusal;
        try {
            co_await drain.write(records, 0, records.size());
            written.fill(true);
        } catch (const SyncWriteRefused &) {
            refusal = std::current_exception();
        }
        drain.ensureAlive();
        // Without isolation the first refused batch ends the drain with its error. Batches written
        // before it have already left the queue.
        if (refusal && !isolateRefused)
            std::rethrow_exception(refusal);
        if (refusal)
            co_await drain.isolate(records, 0, records.size(), written);

        QList<Written> done;
        for (qsizetype i = 0; i < records.size(); ++i)
            if (written[i])
                done.append({records[i].container.recordUid, records[i].container.updatedAtMillis});
        if (done.isEmpty())
            continue;
        // The list is copied into the task, not moved, since its size is still needed for the
        // count below.
        QCoro::Task<void> deleting = database->run([done](db::AppDatabase &db) { deleteWritten(db, done); });
        co_await std::move(deleting);
        drain.ensureAlive();
        drain.outcome.pushed += int(done.size());
    }

    // The last reference goes on the document's thread, with the lists.
    QCoro::Task<void> releasing
        = database->run([held = std::move(batches)](db::AppDatabase &) mutable { held.reset(); });
    co_await std::move(releasing);
    drain.ensureAlive();
    for (const QString &line : pushDiagnostics(drain.outcome))
        qCInfo(lcSyncService).noquote() << line;
    co_return drain.outcome;
}

// Drains without isolation and calls the reports once, after the last batch, and only for sets
// that are not empty. If the drain throws, none of them is called.
QCoro::Task<int> SyncService::push(PushReports reports)
{
    const PushOutcome outcome = co_await drain(false);
    if (reports.held && !outcome.held.isEmpty())
        reports.held(outcome.held);
    if (reports.tooLarge && !outcome.tooLarge.isEmpty())
        reports.tooLarge(outcome.tooLarge);
    if (reports.childrenDropped && !outcome.childrenDropped.isEmpty())
        reports.childrenDropped(outcome.childrenDropped);
    co_return outcome.pushed;
}

// Refused writes are halved here instead of thrown, and the caller gets the whole outcome rather
// than callbacks.
QCoro::Task<PushOutcome> SyncService::pushIsolatingRefused()
{
    co_return co_await drain(true);
}

// Answers the same question plannedQueue asks before it lets natural-key records out of the queue.
QCoro::Task<bool> SyncService::uidKeyConfirmed()
{
    QCoro::Task<bool> reading = m_database.run([documentUid = m_documentUid](db::AppDatabase &db) {
        return db::DocumentUidKeyStore(db).confirmed(documentUid);
    });
    co_return co_await std::move(reading);
}

QCoro::Task<int> SyncService::dropPendingChangesReplacedBy(QSet<QString> recordUids)
{
    // An empty set is answered without a trip to the document's thread.
    if (recordUids.isEmpty())
        co_return 0;
    QCoro::Task<int> dropping = m_database.run([recordUids = std::move(recordUids)](db::AppDatabase &db) {
        return dropPendingChangesOf(db, recordUids);
    });
    co_return co_await std::move(dropping);
}

QCoro::Task<int> SyncService::restampJunkRecords(QSet<QString> recordUids)
{
    if (recordUids.isEmpty())
        co_return 0;
    QCoro::Task<int> restamping = m_database.run(
        [recordUids = std::move(recordUids)](db::AppDatabase &db) { return restampRows(db, recordUids); });
    co_return co_await std::move(restamping);
}

QCoro::Task<QList<cloud::SyncRecordOpened>> SyncService::openRecords(
    QList<cloud::SyncRecordContainer> containers)
{
    // Opens with the held keys and not just the current one, so records sealed under another held
    // version can be read too.
    QCoro::Task<QList<cloud::SyncRecordOpened>> opening = cloud::openRecords(
        std::move(containers), m_heldDeks, {.userUid = m_userUid, .documentUid = m_documentUid});
    co_return co_await std::move(opening);
}

SyncServiceFactory syncServiceFactoryFor(db::DatabaseThread &database, TransportProviders &transports)
{
    // Both references are captured, so the database and the providers must outlive the factory.
    // Without a record transport it returns null, which callers have to expect.
    return [&database, &transports](SyncServiceArgs args) -> std::unique_ptr<SyncService> {
        RecordChangeWatcher *records = transports.records();
        if (!records)
            return nullptr;
        return std::make_unique<SyncService>(
            database, std::move(args.keys), std::move(args.documentUid), *records, std::move(args.userUid));
    };
}

} // namespace tl::sync

namespace tl::sync {

namespace {

// The watch of watchChanges: the cursor is read first, then the transport's
// watch begins; what it delivers after the subscription went is dropped.
struct ChangeWatch final : Subscription {
    // Declared before inner, so that the subscription is destroyed before the stream it listens
    // to.
    std::unique_ptr<RecordSignalStream> stream;
    std::unique_ptr<Subscription> inner;
    // Members are destroyed in reverse order, so the tokens expire first and nothing reaches the
    // watch while the other two go.
    LifeGuard life; // last
};

// The strings and handlers are taken by value because the coroutine outlives the call that began
// it. The watch is a bare pointer and may be touched only while its token is alive.
QCoro::Task<void> beginChangeWatch(db::DatabaseThread &database, RecordChangeWatcher &transport,
    QString userUid, QString documentUid, LifeGuard::Token serviceAlive, ChangeWatch *watch,
    StreamHandlers<QString> handlers)
{
    const LifeGuard::Token watchAlive = watch->life.token();
    RecordPosition after;
    try {
        // Named: this compiler destroys an awaited lambda's captures twice.
        QCoro::Task<RecordPosition> reading = database.run([documentUid](db::AppDatabase &db) {
            bool ok = false;
            // A missing or unreadable setting gives position 0.
            const qint64 micros
                = db.getSetting(kLastSyncedAtPrefix + documentUid).value_or(QString()).toLongLong(&ok);
            return RecordPosition {
                .recordUid = db.getSetting(kLastSyncedAtRecordUidPrefix + documentUid).value_or(QString()),
                .serverMicros = ok ? micros : 0};
        });
        after = co_await std::move(reading);
    } catch (...) {
        // A caller who has dropped the watch hears nothing of the failure.
        if (watchAlive && handlers.onError)
            handlers.onError(std::current_exception());
        co_return;
    }
    // The service is checked as well as the watch, so no listening begins for a service that went
    // during the read.
    if (!watchAlive || !serviceAlive)
        co_return;
    // The first poll may answer inside listen() and its listener end the
    // watch: the stream is held here until listen() returns.
    std::unique_ptr<RecordSignalStream> stream
        = transport.watchRecordsAfter(std::move(userUid), std::move(documentUid), std::move(after));
    std::unique_ptr<Subscription> inner = stream->listen(std::move(handlers));
    // If the watch ended inside listen(), both locals are dropped here, the subscription first.
    if (!watchAlive)
        co_return;
    watch->stream = std::move(stream);
    watch->inner = std::move(inner);
}

} // namespace

std::unique_ptr<Subscription> SyncService::watchChanges(StreamHandlers<QString> handlers)
{
    auto watch = std::make_unique<ChangeWatch>();
    // The task is not awaited: it goes on by itself after this returns, so the caller holds the
    // subscription before the cursor has been read. Dropping the subscription ends the watch, even
    // at that early stage.
    beginChangeWatch(
        m_database, m_transport, m_userUid, m_documentUid, m_life.token(), watch.get(), std::move(handlers));
    return watch;
}

} // namespace tl::sync
