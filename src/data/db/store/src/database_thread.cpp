#include "tl_store/database_thread.h"

#include "tl_core/io_failure.h"
#include "tl_schema/table_registry.h"
#include "tl_store/store_error.h"

#include <QDateTime>

namespace tl::db {

namespace detail {

void WatchRegistry::start(
    int id, AppDatabase &db, const QList<WatchedTable> &tables, std::function<void()> run)
{
    try {
        db.open();
    } catch (...) {
        // The open reports its own failure; the watch stays quiet.
        logWatchFailure(std::current_exception());
        return;
    }
    QStringList names;
    for (const WatchedTable &table : tables)
        names.append(table.in(db.tables()).sqlName());
    m_running.emplace(id, Watch::start(db.connection(), names, std::move(run)));
}

void WatchRegistry::clear() noexcept
{
    m_running.clear();
}

void WatchRegistry::cancel(int id) noexcept
{
    const std::lock_guard lock(m_mutex);
    if (!m_context)
        return;
    QMetaObject::invokeMethod(
        m_context, [this, id] { m_running.erase(id); }, Qt::QueuedConnection);
}

void WatchRegistry::setContext(QObject *context) noexcept
{
    const std::lock_guard lock(m_mutex);
    m_context = context;
}

} // namespace detail

WatchHandle::WatchHandle(WatchHandle &&other) noexcept
    : m_delivery(std::move(other.m_delivery))
    , m_registry(std::move(other.m_registry))
    , m_id(other.m_id)
{
}

WatchHandle &WatchHandle::operator=(WatchHandle &&other) noexcept
{
    if (this != &other) {
        reset();
        m_delivery = std::move(other.m_delivery);
        m_registry = std::move(other.m_registry);
        m_id = other.m_id;
    }
    return *this;
}

WatchHandle::~WatchHandle()
{
    reset();
}

void WatchHandle::reset() noexcept
{
    if (m_delivery)
        m_delivery->end();
    if (m_registry)
        m_registry->cancel(m_id);
    m_delivery.reset();
    m_registry.reset();
}

DatabaseThread::DatabaseThread(std::unique_ptr<AppDatabase> database, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_database(std::move(database))
    , m_watches(std::make_shared<detail::WatchRegistry>())
{
    m_thread.setObjectName(QStringLiteral("DatabaseThread"));
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    m_watches->setContext(m_context);
    QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread.start();
}

DatabaseThread::~DatabaseThread()
{
    m_closed = true;
    shutDown();
    m_thread.quit();
    m_thread.wait();
    // The database thread has ended: nothing else can reach the database.
    m_database.reset();
}

void DatabaseThread::post(Job job)
{
    if (m_shutDown)
        throw StoreStateError(QStringLiteral("The document is closed."));
    AppDatabase *db = m_database.get();
    QMetaObject::invokeMethod(
        m_context, [job = std::move(job), db] { job(*db); }, Qt::QueuedConnection);
}

void DatabaseThread::shutDown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    AppDatabase *db = m_database.get();
    db->markClosed();
    // Blocking: the connection must end on its own thread before the thread
    // is stopped.
    QMetaObject::invokeMethod(
        m_context,
        [this, db] {
            m_watches->setContext(nullptr);
            m_watches->clear();
            db->close();
        },
        Qt::BlockingQueuedConnection);
}

int DatabaseThread::track(Pending &set, QCoro::Task<void> task)
{
    const int id = m_nextTrackId++;
    auto settled = std::make_shared<OneShot<void>>();
    set.emplace(id, settled);
    [](QCoro::Task<void> task, std::shared_ptr<OneShot<void>> settled, QPointer<DatabaseThread> self,
        Pending *set, int id) -> QCoro::Task<void> {
        try {
            co_await task;
        } catch (...) {
            // The step or work reports its own failures.
        }
        if (self)
            set->erase(id);
        settled->set();
    }(std::move(task), settled, QPointer<DatabaseThread>(this), &set, id);
    return id;
}

std::vector<std::shared_ptr<OneShot<void>>> DatabaseThread::snapshot(const Pending &set)
{
    std::vector<std::shared_ptr<OneShot<void>>> out;
    for (const auto &[id, settled] : set)
        out.push_back(settled);
    return out;
}

QCoro::Task<void> DatabaseThread::waitAll(std::vector<std::shared_ptr<OneShot<void>>> pending)
{
    for (const auto &settled : pending)
        co_await settled->wait();
}

void DatabaseThread::addOpenStep(QCoro::Task<void> step)
{
    track(m_openSteps, std::move(step));
}

void DatabaseThread::addBackgroundWork(QCoro::Task<void> work)
{
    track(m_background, std::move(work));
}

QCoro::Task<bool> DatabaseThread::waitForOpenSteps()
{
    if (!co_await waitForImportStashCleanup())
        co_return false;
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

void DatabaseThread::armImportStashCleanup()
{
    if (!m_stashFinished)
        m_stashFinished = std::make_unique<OneShot<void>>();
    if (!m_stashStarted)
        m_stashStarted = std::make_unique<OneShot<void>>();
}

void DatabaseThread::importStashCleanupStarted()
{
    if (m_stashStarted)
        m_stashStarted->set();
}

void DatabaseThread::importStashCleanupFinished()
{
    importStashCleanupStarted();
    if (m_stashFinished)
        m_stashFinished->set();
}

bool DatabaseThread::importStashCleanupHasStarted() const
{
    return m_stashStarted && m_stashStarted->isDone();
}

bool DatabaseThread::importStashCleanupPending() const
{
    return m_stashFinished && !m_stashFinished->isDone();
}

QCoro::Task<bool> DatabaseThread::waitForImportStashCleanup()
{
    if (!importStashCleanupPending())
        co_return !m_closed;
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

void DatabaseThread::markPulled()
{
    if (m_pulled)
        return;
    m_pulled = true;
    m_database->markPulled();
    m_pulledOrClosed.set();
}

QCoro::Task<bool> DatabaseThread::waitForFirstPull()
{
    if (!m_pulled)
        co_await m_pulledOrClosed.wait();
    co_return m_pulled && !m_closed;
}

QCoro::Task<void> DatabaseThread::close()
{
    if (m_closed && m_shutDown)
        co_return;
    m_closed = true;
    m_database->markClosed();
    m_pulledOrClosed.set();
    if (!m_background.empty()) {
        try {
            co_await withTimeout(m_clock, closeWaitLimit, waitAll(snapshot(m_background)));
        } catch (const TimeoutFailure &) {
            // Work that outlasts the limit finishes or fails on its own.
        }
    }
    importStashCleanupFinished();
    shutDown();
}

} // namespace tl::db
