/*
 * Runs one open document's database on its own thread and keeps count of the coroutines that
 * depend on it. Opening steps and background work are tracked in separate sets, each entry holding
 * a signal that fires when its task ends, well or badly. The waits for open steps, stash cleanup
 * and first pull answer false once the session is closed. Closing raises the closed flag first,
 * gives background work a limited time, releases the remaining waiters and only then shuts the
 * thread down.
 */
#include "tl_document/document_session.h"

#include "tl_core/swallowed.h"
#include "tl_store/app_database.h"

#include <QDateTime>
#include <QLoggingCategory>

namespace tl::document {

namespace {
Q_LOGGING_CATEGORY(lcDocumentSession, "DocumentSession")
} // namespace

DocumentSession::DocumentSession(std::unique_ptr<db::AppDatabase> database, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_thread(std::make_unique<db::DatabaseThread>(std::move(database)))
{
}

DocumentSession::~DocumentSession()
{
    m_closed = true;
    // The thread fails the runs still in flight as it goes; the work that
    // awaited them may still find its entry while the rest of this object
    // stands.
    m_thread.reset();
}

void DocumentSession::track(Pending &set, QCoro::Task<void> task)
{
    const int id = m_nextTrackId++;
    auto settled = std::make_shared<OneShot<void>>();
    // Registered before the wrapper starts: a task that has already finished makes the wrapper
    // erase its id during this very call, and a later insert would leave an entry nobody removes.
    set.emplace(id, settled);
    // The lambda captures nothing because the closure dies with this statement; its parameters
    // live on in the coroutine frame.
    [](QCoro::Task<void> task, std::shared_ptr<OneShot<void>> settled, LifeGuard::Token self, Pending *set,
        int id) -> QCoro::Task<void> {
        try {
            co_await task;
        } catch (...) {
            // The step or work reports its own failures.
            logSwallowed(lcDocumentSession(), "tracked work");
        }
        // The set belongs to the session, so it is touched only while the session lives. The
        // signal is shared and can fire either way, after the erase, so that resumed waiters no
        // longer find the entry.
        if (self)
            set->erase(id);
        settled->set();
    }(std::move(task), settled, m_life.token(), &set, id);
}

// Copies the shared signals, so entries may be erased from the set while a caller waits on the
// copy.
std::vector<std::shared_ptr<OneShot<void>>> DocumentSession::snapshot(const Pending &set)
{
    std::vector<std::shared_ptr<OneShot<void>>> out;
    for (const auto &[id, settled] : set)
        out.push_back(settled);
    return out;
}

QCoro::Task<void> DocumentSession::waitAll(std::vector<std::shared_ptr<OneShot<void>>> pending)
{
    for (const auto &settled : pending)
        co_await settled->wait();
}

void DocumentSession::addOpenStep(QCoro::Task<void> step)
{
    track(m_openSteps, std::move(step));
}

void DocumentSession::addBackgroundWork(QCoro::Task<void> work)
{
    track(m_background, std::move(work));
}

// The result says whether the session is still open, not whether the steps finished: running out
// of time also gives true.
QCoro::Task<bool> DocumentSession::waitForOpenSteps()
{
    if (!co_await waitForImportStashCleanup())
        co_return false;
    // One deadline covers all rounds. With a limit of 10 s, a first round of 7 s leaves 3 s for
    // steps added meanwhile, which the loop picks up with a new snapshot.
    const QDateTime deadline = m_clock.now().addMSecs(openStepsLimit.count());
    while (!m_openSteps.empty() && !m_closed) {
        const qint64 left = m_clock.now().msecsTo(deadline);
        if (left <= 0)
            break;
        try {
            co_await withTimeout(m_clock, Duration(left), waitAll(snapshot(m_openSteps)));
        } catch (const TimeoutFailure &) {
            break;
        }
    }
    co_return !m_closed;
}

void DocumentSession::armImportStashCleanup()
{
    // Arming again keeps the existing signals, so coroutines already waiting on them are not cut
    // off.
    if (!m_stashFinished)
        m_stashFinished = std::make_unique<OneShot<void>>();
    if (!m_stashStarted)
        m_stashStarted = std::make_unique<OneShot<void>>();
}

void DocumentSession::importStashCleanupStarted()
{
    if (m_stashStarted)
        m_stashStarted->set();
}

void DocumentSession::importStashCleanupFinished()
{
    importStashCleanupStarted();
    if (m_stashFinished)
        m_stashFinished->set();
}

bool DocumentSession::importStashCleanupHasStarted() const
{
    return m_stashStarted && m_stashStarted->isDone();
}

bool DocumentSession::importStashCleanupPending() const
{
    // A cleanup that was never armed is not pending, so waiting for it returns at once.
    return m_stashFinished && !m_stashFinished->isDone();
}

QCoro::Task<bool> DocumentSession::waitForImportStashCleanup()
{
    if (!importStashCleanupPending())
        co_return !m_closed;
    // Only the start has a time limit. Once the cleanup has begun, the wait below lasts until it
    // finishes or the session closes.
    if (!importStashCleanupHasStarted()) {
        try {
            // The finished signal completes the started one as well.
            co_await withTimeout(m_clock, stashStartLimit,
                [](OneShot<void>::Awaiter started) -> QCoro::Task<void> { co_await started; }(
                                                       m_stashStarted->wait()));
        } catch (const TimeoutFailure &) {
            co_return !m_closed;
        }
    }
    co_await m_stashFinished->wait();
    co_return !m_closed;
}

void DocumentSession::markPulled()
{
    if (m_pulled)
        return;
    // Set before the signal, since resumed waiters read the flag to tell a pull from a close.
    m_pulled = true;
    m_pulledOrClosed.set();
}

QCoro::Task<bool> DocumentSession::waitForFirstPull()
{
    if (!m_pulled)
        co_await m_pulledOrClosed.wait();
    co_return m_pulled && !m_closed;
}

QCoro::Task<void> DocumentSession::close()
{
    // A second call during the first one's wait does not return here, as the thread is not shut
    // down yet.
    if (m_closed && m_thread->isShutDown())
        co_return;
    m_closed = true;
    m_thread->markClosing();
    m_pulledOrClosed.set();
    if (!m_background.empty()) {
        try {
            co_await withTimeout(m_clock, closeWaitLimit, waitAll(snapshot(m_background)));
        } catch (const TimeoutFailure &) {
            // Work that outlasts the limit finishes or fails on its own.
        }
    }
    // Frees coroutines waiting without limit for the cleanup; they see the closed flag and answer
    // false.
    importStashCleanupFinished();
    m_thread->shutDown();
}

} // namespace tl::document
