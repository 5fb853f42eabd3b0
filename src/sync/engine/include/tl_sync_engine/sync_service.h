#pragma once

#include "tl_cloud/sync_record_codec.h"
#include "tl_core/async/life_guard.h"
#include "tl_core/async/serial_queue.h"
#include "tl_core/time/clock.h"
#include "tl_sync_engine/pending_changes_tracker.h"
#include "tl_sync_engine/pull.h"
#include "tl_sync_engine/syncable_rows.h"
#include "tl_sync_transport/record_transport.h"
#include "tl_sync_transport/transport_providers.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QRandomGenerator;

namespace tl::db {
class DatabaseThread;
}

namespace tl::sync {

// What one drain of the queue did.
struct PushOutcome {
    int pushed = 0;
    // Still queued: a parent without uid, an account uid that is not
    // opaque, or (when refused writes are isolated) refused by the cloud.
    QSet<QString> held;
    // Over the largest bucket; still queued and never sealed.
    QSet<QString> tooLarge;
    // Transactions sent without their split lines and tags, which would not
    // fit the fixed bucket of a row with children.
    QSet<QString> childrenDropped;
    // Transactions held for an account uid that is not opaque (within held).
    int accountUidRefusals = 0;
};

// How queued changes are cut into batches, and the pause before an
// automatic push.
struct BatchPlanner {
    static constexpr int batchSize = 200;
    static constexpr Duration minPushDelay {3'000};
    static constexpr Duration maxPushDelay {20'000};

    // The last change of each record uid at the place where the uid first
    // appeared, in consecutive batches of batchSize.
    [[nodiscard]] static QList<QList<PendingChange>> planBatches(const QList<PendingChange> &changes);
    // From minPushDelay to maxPushDelay in whole milliseconds, uniformly.
    [[nodiscard]] static Duration nextPushDelay(QRandomGenerator &random);
};

// The lines a drain logs under the "SyncService" category after its last
// batch, one per kind of change it left queued or cut.
[[nodiscard]] QStringList pushDiagnostics(const PushOutcome &outcome);

// The reports of SyncService::push, each called once after the drain with
// its uids when there are any: held first, then too large, then children
// dropped.
struct PushReports {
    std::function<void(const QSet<QString> &)> held = {};
    std::function<void(const QSet<QString> &)> tooLarge = {};
    std::function<void(const QSet<QString> &)> childrenDropped = {};
};

// The sync engine of one open document that syncs: bound to one signed-in
// user, one cloud document and the document keys this device holds. Owns
// the pending-change tracker and the pushes. Lives on the UI thread; the
// database work runs on the document's thread and the sealing on a worker
// per batch. Pushes of one service run one at a time (serialized()); a
// service may go while one runs, which then ends with AbandonedFailure.
class SyncService {
public:
    struct Keys {
        // The current document key (32 bytes) and its version: every push
        // seals with it. Shared with whoever built the service.
        std::shared_ptr<const SecretBytes> dek;
        std::uint32_t dekVersion = 0;
        // Every version held here; empty: the current key alone.
        cloud::HeldSyncKeys heldDeks = {};
    };

    // The database thread and the transport must outlive the service.
    SyncService(db::DatabaseThread &database, Keys keys, QString documentUid, RecordChangeWatcher &transport,
        QString userUid);
    ~SyncService();
    SyncService(const SyncService &) = delete;
    SyncService &operator=(const SyncService &) = delete;

    void start();
    void stop();
    [[nodiscard]] PendingChangesTracker &tracker() noexcept { return m_tracker; }

    [[nodiscard]] const QString &documentUid() const noexcept { return m_documentUid; }
    [[nodiscard]] const QString &userUid() const noexcept { return m_userUid; }
    [[nodiscard]] const cloud::HeldSyncKeys &heldDeks() const noexcept { return m_heldDeks; }

    // The cloud's change marker ("uid@micros" of the first record after this
    // document's pull cursor, read when the watch begins), passed on from the
    // transport's watch with its errors and its end.
    [[nodiscard]] std::unique_ptr<Subscription> watchChanges(StreamHandlers<QString> handlers);

    // Drains without isolating refused writes: a refused commit ends the
    // push with SyncWriteRefused, the batches before it staying done.
    // Gives the number pushed.
    QCoro::Task<int> push(PushReports reports = {});
    // Drains, isolating the records the cloud refuses within a budget of
    // isolationBudget writes per drain; the refused are held.
    QCoro::Task<PushOutcome> pushIsolatingRefused();
    static constexpr int isolationBudget = 32;

    // Whether the natural-key uid key of this document is confirmed; until
    // it is, natural-key records wait in the queue.
    QCoro::Task<bool> uidKeyConfirmed();
    // Deletes the pending changes of these uids; the count.
    QCoro::Task<int> dropPendingChangesReplacedBy(QSet<QString> recordUids);
    // Gives the queued local rows of records the cloud holds in a form this
    // device cannot read a fresh stamp, so the next push overwrites them.
    // The number restamped.
    QCoro::Task<int> restampJunkRecords(QSet<QString> recordUids);

    // Brings in what other devices wrote since the cursor, with the overlap
    // window behind it: the pages are fetched and staged as sealed
    // containers first, then one run on the document's thread opens,
    // applies and moves the cursor, floor and key hold in one transaction.
    // A failure before that run clears the stage and changes nothing. A
    // backlog of more than pullStagePages pages is applied in rounds of that
    // many, each such a transaction that moves the cursor only over what it
    // applied; a failure keeps the rounds before it. Records passed over for
    // a missing key are fetched again, by uid, once the key is held.
    QCoro::Task<PullCounts> pull();
    // The same, with `prepare` run first inside the apply transaction.
    QCoro::Task<PullCounts> pull(PullPreparation prepare);
    // The wall clock of the key hold and the stopwatch of the settle rule.
    void setPullClocks(Clock &wall, SettleStopwatchFactory stopwatches);
    // How many fetched pages a pull stages before it applies them in a
    // round of their own (see pull()).
    static constexpr int pullStagePages = 20;
    void setPullStageLimit(int pages);

    // A pulled page opened on a worker under the held keys.
    QCoro::Task<QList<cloud::SyncRecordOpened>> openRecords(QList<cloud::SyncRecordContainer> containers);

    // Runs the action after every earlier action of this service has ended,
    // whether it returned or threw.
    template<class F> auto serialized(F action) -> std::invoke_result_t<F &>
    {
        return m_pushes.enqueue(0, std::move(action));
    }

private:
    struct Drain;
    struct Pull;
    QCoro::Task<PushOutcome> drain(bool isolateRefused);

    db::DatabaseThread &m_database;
    std::shared_ptr<const SecretBytes> m_dek;
    std::uint32_t m_dekVersion;
    cloud::HeldSyncKeys m_heldDeks;
    QString m_documentUid;
    RecordChangeWatcher &m_transport;
    QString m_userUid;
    PendingChangesTracker m_tracker;
    SerialQueue<int> m_pushes;
    Clock *m_wall = &systemClock();
    SettleStopwatchFactory m_newStopwatch = startedMonotonicStopwatch;
    // The settle rule's state, kept from pull to pull of this service.
    std::optional<std::int64_t> m_settleTrackedCursor;
    SettleStopwatch m_settleStopwatch;
    bool m_settled = false;
    int m_pullStagePages = pullStagePages;
    LifeGuard m_life; // last: work resumed while the rest goes sees it gone
};

// What a service is made for: the user, the cloud document and the keys.
struct SyncServiceArgs {
    SyncService::Keys keys;
    QString documentUid;
    QString userUid;
};
using SyncServiceFactory = std::function<std::unique_ptr<SyncService>(SyncServiceArgs)>;

// Services over the open document's thread and the application's record
// transport as it is when each is made; none while there is no transport
// (signed out, no cloud). The thread and the providers must outlive the
// factory and its services; another document gets a factory of its own.
[[nodiscard]] SyncServiceFactory syncServiceFactoryFor(
    db::DatabaseThread &database, TransportProviders &transports);

} // namespace tl::sync
