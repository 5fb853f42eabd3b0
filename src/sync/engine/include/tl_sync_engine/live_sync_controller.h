#pragma once

#include "tl_core/async/async.h"
#include "tl_core/async/cells.h"
#include "tl_core/async/life_guard.h"
#include "tl_core/async/live_sync_trigger.h"
#include "tl_core/async/subscription.h"
#include "tl_core/enums.h"
#include "tl_core/time/clock.h"
#include "tl_sync_engine/auto_sync_status.h"
#include "tl_sync_engine/pull.h"
#include "tl_sync_engine/push_triage.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tl::db {
class DatabaseThread;
}

namespace tl::sync {

class SyncService;

enum class LiveSyncStatus {
    off, // a precondition is missing; no trigger exists
    listening, // a trigger is armed for the current document
    parked, // halted after a failure that must not be retried, until rebuilt
};

// "LiveSyncStatus.listening"
[[nodiscard]] QString toString(LiveSyncStatus status);

// What reaches the crash reporter of a live sync failure: the phase and the
// error's type, never what a record held.
struct LiveSyncFailureReport {
    LiveSyncPhase phase = LiveSyncPhase::run;
    QString typeName;
    std::optional<QString> code; // a native client's plugin and code; none here

    [[nodiscard]] static LiveSyncFailureReport of(const std::exception_ptr &error, LiveSyncPhase phase);
    // "LiveSyncFailureReport(run, tl::sync::CloudUnreachable)"
    [[nodiscard]] QString toString() const;

    friend bool operator==(const LiveSyncFailureReport &, const LiveSyncFailureReport &) = default;
};

// The cloud could not be reached.
[[nodiscard]] bool isOfflineFailure(const std::exception_ptr &error);
// The manifest floor refused, or the file is bound elsewhere: retrying
// cannot help.
[[nodiscard]] bool isUnretryableSyncFailure(const std::exception_ptr &error);

// One reading of the pending-change queue.
struct PendingQueueRow {
    qint64 count = 0;
    qint64 maxUpdatedAt = 0;
    qint64 maxRowid = 0;
    friend bool operator==(const PendingQueueRow &, const PendingQueueRow &) = default;
};

// The open document's pending-change queue as live sync reads it.
class PendingQueue {
public:
    virtual ~PendingQueue() = default;
    // The row now and after every write to the queue, while the subscription lives.
    [[nodiscard]] virtual std::unique_ptr<Subscription> watch(
        std::function<void(const PendingQueueRow &)> onRow)
        = 0;
    // "count@max(updated_at)"; none for an empty queue.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> queueKey() = 0;
};

// Over the document's database thread, which must outlive it.
[[nodiscard]] std::unique_ptr<PendingQueue> pendingQueueOf(db::DatabaseThread &database);

// What one cycle does with the service: the application's push with triage
// and its pull under the manifest floor, or a test's.
struct LiveSyncSteps {
    std::function<QCoro::Task<PushRunResult>(SyncService &, QString userUid)> push;
    std::function<QCoro::Task<PullCounts>(SyncService &, QString userUid)> pull;
    // After each pull (missing key versions, the screens' floor views).
    std::function<void(const PullCounts &)> afterPull = {};
};

struct LiveSyncEnvironment {
    Clock &clock; // the trigger's and the push wait's timers, and the status's times
    AutoSyncStatusNotifier &status;
    LiveSyncSteps steps;
    // The wait before an automatic push; empty: 3 s to 20 s, drawn anew each time.
    std::function<Duration()> nextPushDelay = {};
    LiveSyncTiming timing = {};
    bool autoPushEnabled = true;
    // A failure the crash reporter should see (context "liveSync").
    std::function<void(const LiveSyncFailureReport &, const std::exception_ptr &)> reportFailure = {};
};

// What the controller builds from; every change rebuilds it.
struct LiveSyncInputs {
    bool gateOpen = false;
    std::optional<QString> userUid;
    bool foreground = true;
    std::optional<QString> documentUid; // the open document's sync uid
    bool keysHeld = false; // its held key versions are loaded and not empty
    std::shared_ptr<SyncService> service; // loaded for this document, or null
    std::shared_ptr<PendingQueue> queue; // of the open document
    int generation = 0; // a restart raises it

    friend bool operator==(const LiveSyncInputs &, const LiveSyncInputs &) = default;
};

// Keeps the open document in sync while the application is in the
// foreground: arms a LiveSyncTrigger over the cloud's change marker and the
// pending-change queue, runs push, pull and the synced mark on it, and
// writes what it sees into the automatic sync status. Rebuilt from scratch
// on every input change; late results of an earlier build are voided by its
// generation. UI thread only.
class LiveSyncController : public Cell<LiveSyncStatus> {
public:
    explicit LiveSyncController(LiveSyncEnvironment environment);
    ~LiveSyncController() override;

    // Rebuilds when the inputs differ. Leaving the foreground first flushes
    // the queue once, without a wait.
    void setInputs(LiveSyncInputs inputs);
    [[nodiscard]] const LiveSyncInputs &inputs() const noexcept { return m_inputs; }

    [[nodiscard]] std::uint64_t runGeneration() const noexcept { return m_runGeneration; }
    [[nodiscard]] int pushAttempts() const noexcept { return m_pushAttempts; }
    // A cycle is under way (also while it waits before its push).
    [[nodiscard]] bool isRunning() const;
    // A cycle waits for its push timer.
    [[nodiscard]] bool isWaitingBeforePush() const noexcept { return m_pushWaitDone != nullptr; }

private:
    struct Armed;
    void build();
    void dispose();
    void onFailure(const std::exception_ptr &error, const LiveSyncFailure &failure);
    void publishFailure(const std::exception_ptr &error, bool unretryable);
    void publishWaiting(qint64 count);
    void publishLine(const std::optional<AutoSyncLine> &line);
    std::unique_ptr<Subscription> openSignals(const std::shared_ptr<SyncService> &service,
        const std::shared_ptr<PendingQueue> &queue, StreamHandlers<QString> handlers);
    QCoro::Task<void> run(std::shared_ptr<SyncService> service, QString userUid,
        std::shared_ptr<PendingQueue> queue, std::uint64_t generation);
    QCoro::Task<void> pushStep(std::shared_ptr<SyncService> service, QString userUid,
        std::shared_ptr<PendingQueue> queue, std::optional<std::uint64_t> generation, bool waitFirst);
    QCoro::Task<void> waitBeforePush();
    QCoro::Task<void> markSynced(std::shared_ptr<PendingQueue> queue, std::uint64_t generation);
    QCoro::Task<void> flush(
        std::shared_ptr<SyncService> service, QString userUid, std::shared_ptr<PendingQueue> queue);
    [[nodiscard]] bool current(std::optional<std::uint64_t> generation) const
    {
        return !generation || *generation == m_runGeneration;
    }
    [[nodiscard]] QDateTime now() const;

    LiveSyncEnvironment m_env;
    LiveSyncInputs m_inputs;
    bool m_built = false;
    std::uint64_t m_runGeneration = 0;
    std::optional<QString> m_heldQueueKey;
    std::optional<QString> m_lastDocumentUid;
    std::optional<QDateTime> m_waitingSince;
    int m_pushAttempts = 0;
    std::unique_ptr<Timer> m_pushWaitTimer;
    std::shared_ptr<OneShot<>> m_pushWaitDone;
    std::unique_ptr<Armed> m_armed;
    QObject m_context; // for the status reset scheduled after a document switch
    LifeGuard m_life; // last: work resumed after the controller went sees it gone
};

} // namespace tl::sync
