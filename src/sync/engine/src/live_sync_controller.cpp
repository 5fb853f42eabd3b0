/*
 * Runs live sync for one open document while the inputs allow it. A build arms a trigger that
 * listens to a joined signal, the cloud marker and the local queue, and each cycle it starts
 * pushes, pulls and then marks the status as synced. Changed inputs tear everything down and build
 * again. Coroutines may resume after that, so they test a life token before touching the
 * controller and a generation number before acting for their build. Failures come back through the
 * trigger, which retries or ends in the parked status.
 */
#include "tl_sync_engine/live_sync_controller.h"

#include "tl_core/swallowed.h"
#include "tl_sql/statement.h"
#include "tl_store/app_database.h"
#include "tl_store/database_thread.h"
#include "tl_sync_engine/sync_service.h"
#include "tl_sync_ring/document_binding.h"
#include "tl_sync_transport/record_transport.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QRandomGenerator>

#include <chrono>
#include <optional>

namespace tl::sync {

namespace {

Q_LOGGING_CATEGORY(lcLiveSync, "LiveSyncController")

// Changes that waited longer than this make a failure worth the user's attention.
constexpr std::chrono::minutes kStaleAfter {30};

// An exception_ptr can only be examined by throwing it again. Types derived from E match as well,
// and a null pointer holds nothing.
template<class E> bool holds(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const E &) {
        return true;
    } catch (...) {
        return false;
    }
}

// Reads the pending_changes table on the database thread. It keeps a reference, so the
// DatabaseThread must outlive the queue.
class DatabasePendingQueue final : public PendingQueue {
public:
    explicit DatabasePendingQueue(db::DatabaseThread &database)
        : m_database(database)
    {
    }

    std::unique_ptr<Subscription> watch(std::function<void(const PendingQueueRow &)> onRow) override
    {
        // The caller owns the watch through this object. Members are destroyed in reverse order,
        // so the handle goes before the receiver it was registered with.
        struct Watch final : Subscription {
            QObject receiver;
            db::WatchHandle handle;
        };
        auto watch = std::make_unique<Watch>();
        watch->handle = m_database.watch(
            {db::WatchedTable::bySqlName(QStringLiteral("pending_changes"))},
            [](db::AppDatabase &db) {
                // MAX over an empty table is NULL, hence the COALESCE. The rowid is included
                // because a new row can share the latest updated_at, and another row can leave at
                // the same time and keep the count equal.
                db::Statement st = db.connection().prepare(
                    "SELECT COUNT(*) AS c, COALESCE(MAX(updated_at), 0) AS m, COALESCE(MAX(rowid), 0) AS r "
                    "FROM pending_changes");
                PendingQueueRow row;
                if (st.step())
                    row = {.count = st.columnInt64(0),
                        .maxUpdatedAt = st.columnInt64(1),
                        .maxRowid = st.columnInt64(2)};
                return row;
            },
            &watch->receiver, [onRow = std::move(onRow)](PendingQueueRow row) { onRow(row); });
        return watch;
    }

    // Identifies the state of the queue, for example 3@1200 for three rows last updated at 1200.
    // An empty queue has no key, so callers also use this to ask whether anything waits.
    QCoro::Task<std::optional<QString>> queueKey() override
    {
        co_return co_await m_database.run([](db::AppDatabase &db) -> std::optional<QString> {
            db::Statement st = db.connection().prepare(
                "SELECT COUNT(*) AS c, COALESCE(MAX(updated_at), 0) AS m FROM pending_changes");
            if (!st.step() || st.columnInt64(0) == 0)
                return std::nullopt;
            return QString::number(st.columnInt64(0)) + QLatin1Char('@') + QString::number(st.columnInt64(1));
        });
    }

private:
    db::DatabaseThread &m_database;
};

// The cloud marker and the queue signal joined into one change signal.
struct ChangeSignals final : Subscription {
    QString marker;
    QString queue;
    std::unique_ptr<Subscription> cloud;
    std::unique_ptr<Subscription> local;
    // Destroyed first, so the tokens have expired before the two subscriptions and the strings go
    // away, and a late callback returns without touching them.
    LifeGuard life; // last
};

} // namespace

QString toString(LiveSyncStatus status)
{
    switch (status) {
    case LiveSyncStatus::off:
        return QStringLiteral("LiveSyncStatus.off");
    case LiveSyncStatus::listening:
        return QStringLiteral("LiveSyncStatus.listening");
    case LiveSyncStatus::parked:
        return QStringLiteral("LiveSyncStatus.parked");
    }
    return {};
}

// Carries the phase and the exception's type name but not its message.
LiveSyncFailureReport LiveSyncFailureReport::of(const std::exception_ptr &error, LiveSyncPhase phase)
{
    return {.phase = phase, .typeName = exceptionTypeName(error), .code = std::nullopt};
}

QString LiveSyncFailureReport::toString() const
{
    QString text
        = QStringLiteral("LiveSyncFailureReport(") + tl::toString(phase) + QStringLiteral(", ") + typeName;
    if (code)
        text += QStringLiteral(", ") + *code;
    return text + QLatin1Char(')');
}

bool isOfflineFailure(const std::exception_ptr &error)
{
    // CloudUnreachable, and every call the REST arm could not get through
    // (refused, dropped, no answer in time), which it reports by kind.
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const Failure &failure) {
        return failure.reason() == FailureReason::offline;
    } catch (...) {
        return false;
    }
}

// Retrying cannot help with these. run() lets them end the cycle before the pull, and the trigger
// uses this same test to decide whether to try again.
bool isUnretryableSyncFailure(const std::exception_ptr &error)
{
    return holds<ManifestFloorSelfRevokedException>(error)
        || holds<ManifestFloorNeedsVerificationException>(error)
        || holds<ManifestFloorAlarmedException>(error) || holds<DocumentBindingMismatch>(error);
}

std::unique_ptr<PendingQueue> pendingQueueOf(db::DatabaseThread &database)
{
    return std::make_unique<DatabasePendingQueue>(database);
}

// What one build armed: its trigger and the target of the background flush.
struct LiveSyncController::Armed {
    std::shared_ptr<SyncService> service;
    QString userUid;
    std::shared_ptr<PendingQueue> queue;
    std::unique_ptr<LiveSyncTrigger> trigger;
};

LiveSyncController::LiveSyncController(LiveSyncEnvironment environment)
    : Cell<LiveSyncStatus>(LiveSyncStatus::off)
    , m_env(std::move(environment))
{
    // A delay supplied by the environment is kept. The generator sits behind a shared pointer so
    // that copies of the callback draw from one sequence.
    if (!m_env.nextPushDelay) {
        // One generator for the controller's life, as the planner's delays
        // want, seeded at the first push: most starts push nothing.
        auto random = std::make_shared<std::optional<QRandomGenerator>>();
        m_env.nextPushDelay = [random] {
            if (!*random)
                random->emplace(QRandomGenerator::securelySeeded());
            return BatchPlanner::nextPushDelay(**random);
        };
    }
    build();
}

LiveSyncController::~LiveSyncController()
{
    dispose();
}

// Equal inputs change nothing; any difference causes a full teardown and rebuild, which also gives
// a held queue another chance.
void LiveSyncController::setInputs(LiveSyncInputs inputs)
{
    if (inputs == m_inputs)
        return;
    const bool leftForeground = m_inputs.foreground && !inputs.foreground;
    // Must come before dispose(), which gives up m_armed. The flush takes its own shared pointers
    // and no generation, so the teardown that follows does not stop it.
    if (leftForeground && m_armed && m_env.autoPushEnabled)
        flush(m_armed->service, m_armed->userUid, m_armed->queue);
    m_inputs = std::move(inputs);
    dispose();
    build();
}

bool LiveSyncController::isRunning() const
{
    return m_armed && m_armed->trigger && m_armed->trigger->isRunning();
}

QDateTime LiveSyncController::now() const
{
    return m_env.clock.now().toLocalTime();
}

// Can be called repeatedly; m_built turns later calls into no-ops. Raising the generation makes
// cycles that are still suspended stop at their next check.
void LiveSyncController::dispose()
{
    if (!m_built)
        return;
    m_built = false;
    ++m_runGeneration;
    m_pushWaitTimer.reset();
    // The trigger stops before a waiting cycle wakes, so that cycle's end
    // arms nothing; the cycle itself stops at its generation check.
    const std::unique_ptr<Armed> armed = std::move(m_armed);
    if (armed)
        armed->trigger->stop();
    // The member is emptied before the event is set, because setting it may resume the waiting
    // cycle at once. Without this wake-up the cycle would stay suspended, as its timer is gone.
    if (const auto done = std::exchange(m_pushWaitDone, nullptr))
        done->set();
}

// Ends either in off or in listening with an armed trigger. The status is off while the gate is
// closed, the app is in the background, or the user, document, keys, service or queue is missing.
void LiveSyncController::build()
{
    m_built = true;
    const std::uint64_t generation = ++m_runGeneration;
    m_heldQueueKey.reset();
    const LiveSyncInputs &in = m_inputs;
    const auto off = [this] { publish(LiveSyncStatus::off); };
    if (!in.gateOpen || !in.userUid || !in.foreground || !in.documentUid)
        return off();
    // The status describes the previous document. Clearing is queued so that it does not run in
    // the middle of this build, and it is skipped if another build or a teardown came first.
    if (m_lastDocumentUid && *m_lastDocumentUid != *in.documentUid) {
        QMetaObject::invokeMethod(
            &m_context,
            [this, generation] {
                if (m_runGeneration == generation)
                    m_env.status.clear();
            },
            Qt::QueuedConnection);
    }
    m_lastDocumentUid = in.documentUid;
    // A service that still belongs to another document must not be armed, or its changes would
    // sync under the wrong one.
    if (!in.keysHeld || !in.service || !in.queue || in.service->documentUid() != *in.documentUid)
        return off();

    auto armed = std::make_unique<Armed>();
    armed->service = in.service;
    armed->userUid = *in.userUid;
    armed->queue = in.queue;
    // The callbacks capture these by value, so a running cycle keeps the service and queue of its
    // own build even after new inputs arrive.
    const std::shared_ptr<PendingQueue> queue = in.queue;
    const std::shared_ptr<SyncService> service = in.service;
    const QString userUid = *in.userUid;
    armed->trigger = std::make_unique<LiveSyncTrigger>(m_env.clock,
        LiveSyncCallbacks {
            .openSignals =
                [this, service, queue](StreamHandlers<QString> handlers) {
                    return openSignals(service, queue, std::move(handlers));
                },
            .runSync = [this, service, userUid, queue,
                           generation] { return run(service, userUid, queue, generation); },
            .isUnretryable = isUnretryableSyncFailure,
            .onFailure = [this](const std::exception_ptr &error,
                             const LiveSyncFailure &failure) { onFailure(error, failure); },
        },
        m_env.timing);
    m_armed = std::move(armed);
    publish(LiveSyncStatus::listening);
    m_armed->trigger->start();
}

// Joins both sources into one text such as S=abc|L=2@1200#7~0, which changes when either part
// does. Each callback checks the token first, because self is a plain pointer into the returned
// subscription.
std::unique_ptr<Subscription> LiveSyncController::openSignals(const std::shared_ptr<SyncService> &service,
    const std::shared_ptr<PendingQueue> &queue, StreamHandlers<QString> handlers)
{
    auto joined = std::make_unique<ChangeSignals>();
    ChangeSignals *self = joined.get();
    const LifeGuard::Token alive = self->life.token();
    auto emit = [self, alive, onData = handlers.onData] {
        if (alive && onData)
            onData(QStringLiteral("S=") + self->marker + QStringLiteral("|L=") + self->queue);
    };
    // Without automatic push the local part stays empty and only the cloud marker gives signals.
    if (m_env.autoPushEnabled) {
        self->local = queue->watch([this, self, alive, emit](const PendingQueueRow &row) {
            if (!alive)
                return;
            publishWaiting(row.count);
            // An empty queue updates the status but sends no signal, since there is nothing to
            // push. The previous queue text stays in place.
            if (row.count == 0)
                return;
            // The attempt number makes rows that outlast a push look new: 2@1200#7~0 becomes
            // 2@1200#7~1 the next time the watch reports them.
            self->queue = QStringLiteral("%1@%2#%3~%4")
                              .arg(row.count)
                              .arg(row.maxUpdatedAt)
                              .arg(row.maxRowid)
                              .arg(m_pushAttempts);
            emit();
        });
    }
    self->cloud = service->watchChanges({
        .onData =
            [self, alive, emit](const QString &marker) {
                if (!alive)
                    return;
                self->marker = marker;
                emit();
            },
        .onError =
            [alive, onError = handlers.onError](std::exception_ptr error) {
                if (alive && onError)
                    onError(std::move(error));
            },
        .onDone =
            [alive, onDone = handlers.onDone] {
                if (alive && onDone)
                    onDone();
            },
    });
    return joined;
}

// The waiting time starts with the first pending change and is not moved by later ones: one change
// at 10:00 and three more at 10:20 still count from 10:00. publishFailure() measures staleness
// from it.
void LiveSyncController::publishWaiting(qint64 count)
{
    if (count > 0) {
        if (!m_waitingSince)
            m_waitingSince = now();
    } else {
        m_waitingSince.reset();
    }
    m_env.status.update([count](const AutoSyncStatus &s) { return s.copyWith({.waiting = int(count)}); });
}

void LiveSyncController::publishLine(const std::optional<AutoSyncLine> &line)
{
    m_env.status.update([&line](const AutoSyncStatus &s) {
        return line ? s.copyWith({.line = line}) : s.copyWith({.clearLine = true});
    });
}

// Only failures of a run reach the status line. A retried failure is reported once, at its first
// attempt, and not when it means being offline. A run that will not be retried parks the
// controller.
void LiveSyncController::onFailure(const std::exception_ptr &error, const LiveSyncFailure &failure)
{
    if (failure.phase == LiveSyncPhase::run)
        publishFailure(error, !failure.willRetry);
    if (failure.willRetry) {
        if (failure.attempt == 1 && !isOfflineFailure(error) && m_env.reportFailure)
            m_env.reportFailure(LiveSyncFailureReport::of(error, failure.phase), error);
    } else if (failure.phase == LiveSyncPhase::run) {
        publish(LiveSyncStatus::parked);
    }
}

void LiveSyncController::publishFailure(const std::exception_ptr &error, bool unretryable)
{
    const QDateTime t = now();
    const bool offline = isOfflineFailure(error);
    // Being offline is not held against the queue. Otherwise changes waiting since 10:00 are stale
    // after 10:30, not at exactly 10:30.
    const bool stale = !offline && m_waitingSince
        && m_waitingSince->msecsTo(t)
            > std::chrono::duration_cast<std::chrono::milliseconds>(kStaleAfter).count();
    const bool attention = unretryable || m_heldQueueKey.has_value() || stale;
    m_env.status.update([offline, attention](const AutoSyncStatus &s) {
        return s.copyWith({.needsAttention = attention, .waitingForConnection = offline});
    });
}

// One cycle: push, pull, then mark as synced. Parameters are taken by value because the coroutine
// outlives the call that started it. After each suspension the life token is tested before the
// generation, since reading the generation needs a living controller.
QCoro::Task<void> LiveSyncController::run(std::shared_ptr<SyncService> service, QString userUid,
    std::shared_ptr<PendingQueue> queue, std::uint64_t generation)
{
    const LifeGuard::Token alive = m_life.token();
    std::exception_ptr pushError;
    if (m_env.autoPushEnabled) {
        try {
            // Named: this compiler destroys a copy made in an awaited
            // expression twice.
            QCoro::Task<void> pushing = pushStep(service, userUid, queue, generation, true);
            co_await std::move(pushing);
        } catch (...) {
            if (isUnretryableSyncFailure(std::current_exception()))
                throw;
            // An ordinary push error is kept for later so that changes from other devices still
            // arrive in this cycle.
            pushError = std::current_exception();
        }
    }
    if (!alive || !current(generation))
        co_return;
    QCoro::Task<PullCounts> pulling = m_env.steps.pull(*service, userUid);
    const PullCounts counts = co_await std::move(pulling);
    if (!alive || !current(generation))
        co_return;
    if (m_env.steps.afterPull)
        m_env.steps.afterPull(counts);
    const std::optional<QString> key = co_await queue->queueKey();
    if (!alive)
        co_return;
    // With nothing left to send, a held key and the message about it no longer apply.
    if (current(generation) && !key) {
        m_heldQueueKey.reset();
        publishLine(std::nullopt);
    }
    // Thrown only now, after the pull, so the trigger still sees a failed run and markSynced()
    // does not record a success.
    if (pushError)
        std::rethrow_exception(pushError);
    QCoro::Task<void> marking = markSynced(std::move(queue), generation);
    co_await std::move(marking);
}

// Shared by the cycle and the background flush. The flush passes no generation and does not wait,
// so the generation is tested only in the waiting branch.
QCoro::Task<void> LiveSyncController::pushStep(std::shared_ptr<SyncService> service, QString userUid,
    std::shared_ptr<PendingQueue> queue, std::optional<std::uint64_t> generation, bool waitFirst)
{
    const LifeGuard::Token alive = m_life.token();
    const std::optional<QString> key = co_await queue->queueKey();
    if (!alive)
        co_return;
    if (!key) {
        publishLine(std::nullopt);
        co_return;
    }
    // The queue is exactly as the last push left it, with changes that were held, so pushing again
    // would send the same rows. A new edit alters the key, say from 2@1200 to 3@1300, and the push
    // goes ahead.
    if (key == m_heldQueueKey)
        co_return;
    if (waitFirst) {
        co_await waitBeforePush();
        if (!alive || !current(generation))
            co_return;
    }
    PushRunResult result;
    try {
        QCoro::Task<PushRunResult> pushing = m_env.steps.push(*service, userUid);
        result = co_await std::move(pushing);
    } catch (...) {
        // Failed attempts count as well, so the next queue signal differs from the one that led
        // here.
        if (alive)
            ++m_pushAttempts;
        throw;
    }
    if (!alive)
        co_return;
    ++m_pushAttempts;
    // The key is read again because the push itself changes the queue: if five rows were waiting
    // and two were held, the key to remember is the one for those two.
    if (!result.heldAfterTriage.isEmpty() || !result.held.isEmpty() || result.notice) {
        const std::optional<QString> after = co_await queue->queueKey();
        if (!alive)
            co_return;
        m_heldQueueKey = after;
    } else {
        m_heldQueueKey.reset();
    }
    // A notice from the push takes precedence; the general one about refused changes fills in only
    // when there is none.
    std::optional<Message> notice = result.notice;
    if (!notice && !result.held.isEmpty())
        notice = refusedPushNotice(int(result.held.size()));
    if (!notice && result.tooLarge == 0 && result.childrenDropped == 0)
        publishLine(std::nullopt);
    else
        publishLine(AutoSyncLine {
            .notice = notice, .tooLarge = result.tooLarge, .childrenDropped = result.childrenDropped});
}

// Returns when the timer fires or when dispose() wakes it, without saying which, so the caller has
// to test life and generation afterwards. A delay of zero or less does not suspend at all.
QCoro::Task<void> LiveSyncController::waitBeforePush()
{
    const Duration delay = m_env.nextPushDelay();
    if (delay <= Duration::zero())
        co_return;
    auto done = std::make_shared<OneShot<>>();
    m_pushWaitDone = done;
    m_pushWaitTimer = m_env.clock.startTimer(delay, [this, done] {
        m_pushWaitTimer.reset();
        // Clears the member only if it still belongs to this wait and has not been replaced by a
        // newer one.
        if (m_pushWaitDone == done)
            m_pushWaitDone.reset();
        done->set();
    });
    co_await done->wait();
}

// Reached only when neither push nor pull failed. It ends the waiting-for-connection state but
// keeps asking for attention while some changes are held.
QCoro::Task<void> LiveSyncController::markSynced(
    std::shared_ptr<PendingQueue> queue, std::uint64_t generation)
{
    const LifeGuard::Token alive = m_life.token();
    if (!current(generation))
        co_return;
    // Taken before the queue is read, so the time shown is the end of the sync and not that of the
    // lookup.
    const QDateTime t = now();
    const std::optional<QString> key = co_await queue->queueKey();
    if (!alive || !current(generation))
        co_return;
    // Changes may have been queued during the cycle; their waiting time then starts at this sync
    // unless it was already running.
    if (!key)
        m_waitingSince.reset();
    else if (!m_waitingSince)
        m_waitingSince = t;
    const bool attention = m_heldQueueKey.has_value();
    m_env.status.update([t, attention](const AutoSyncStatus &s) {
        return s.copyWith({.lastSyncedAt = t, .needsAttention = attention, .waitingForConnection = false});
    });
}

// Sends what is waiting as the app leaves the foreground, without the usual delay. Nobody awaits
// the result, so errors end here in the log and do not reach the trigger or the status.
QCoro::Task<void> LiveSyncController::flush(
    std::shared_ptr<SyncService> service, QString userUid, std::shared_ptr<PendingQueue> queue)
{
    try {
        QCoro::Task<void> pushing
            = pushStep(std::move(service), std::move(userUid), std::move(queue), std::nullopt, false);
        co_await std::move(pushing);
    } catch (...) {
        qCInfo(lcLiveSync) << "the background flush failed; the next foreground sync sends it";
    }
}

} // namespace tl::sync
