#include "tl_store/database_thread.h"

#include "tl_core/io/heap_return.h"
#include "tl_core/io_failure.h"
#include "tl_core/message_ids.h"
#include "tl_schema/table_registry.h"
#include "tl_store/store_failure.h"
#include "tl_threads/beside_window_thread.h"

#include <sqlite3.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <unistd.h>
#endif

namespace tl::db {
namespace {

// SQLite's own point for copying the log back into the file.
constexpr int kCheckpointFrames = 1000;
// Writes that never pause still copy it back inside their commit.
constexpr int kInlineCheckpointFrames = 8 * kCheckpointFrames;

// The log of the one connection this thread runs. The copy SQLite would
// make inside a commit waits until the reads that commit queued have run and
// handed their results on: a change reaches the screen first.
struct LogState {
    sqlite3 *hooked = nullptr;
    int frames = 0;
    bool queued = false;
};
thread_local LogState t_log;

int countFrames(void *, sqlite3 *handle, const char *name, int frames)
{
    t_log.frames = frames;
    if (frames >= kInlineCheckpointFrames) {
        int log = -1;
        int copied = -1;
        sqlite3_wal_checkpoint_v2(handle, name, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
        // The frames of a commit whose snapshot is kept for its re-runs stay
        // in the log; they are copied after the job.
        if (log >= 0 && copied >= 0)
            t_log.frames = log - copied;
    }
    return SQLITE_OK;
}

// After each job: the connection's log counted from its first job on, and
// once it has grown past the point, copied back in a step of its own.
void checkpointLater(AppDatabase &db, QObject *context) noexcept
{
    try {
        if (!db.isOpen() || db.isClosed())
            return;
        sqlite3 *handle = db.connection().handle();
        if (t_log.hooked != handle) {
            sqlite3_wal_hook(handle, &countFrames, nullptr);
            t_log = {.hooked = handle};
        }
        if (t_log.frames < kCheckpointFrames || t_log.queued)
            return;
        t_log.queued = true;
        // Queued behind the reruns the job's commits queued.
        QMetaObject::invokeMethod(
            context,
            [&db] {
                t_log.queued = false;
                // Closed meanwhile: the close copies the log back itself.
                if (!db.isOpen() || db.isClosed())
                    return;
                sqlite3 *open = db.connection().handle();
                if (open != t_log.hooked)
                    return;
                sqlite3_wal_checkpoint_v2(open, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
                t_log.frames = 0;
            },
            Qt::QueuedConnection);
    } catch (...) {
        // A connection that does not open has no log to copy.
    }
}

long systemThreadId()
{
#if defined(__linux__)
    return long(::gettid());
#else
    return 0;
#endif
}

// A QThread's waiters wake before its thread has ended, and only the end hands
// what the C library kept for the thread on: its heap, whose free pages would
// otherwise stay resident while the next document's thread starts a heap of
// its own beside it.
void awaitSystemThreadEnd(long id)
{
#if defined(__linux__)
    if (id == 0)
        return;
    const std::string task = "/proc/self/task/" + std::to_string(id);
    // Bounded: a thread past its QThread's end has only its last clean-up left.
    for (int i = 0; i < 2000 && ::access(task.c_str(), F_OK) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
#else
    (void)id;
#endif
}

} // namespace

WatchedTable WatchedTable::bySqlName(QString sqlName)
{
    return WatchedTable([sqlName = std::move(sqlName)](const TableRegistry &tables) -> const Table & {
        const Table *table = tables.tableBySqlName(sqlName);
        if (!table)
            throw std::invalid_argument("WatchedTable: no table named " + sqlName.toStdString());
        return *table;
    });
}

QString WatchedTable::sqlNameIn(const TableRegistry &tables) const
{
    return in(tables).sqlName();
}

namespace detail {

void WatchRegistry::start(
    int id, AppDatabase &db, const QList<WatchedTable> &tables, std::function<void()> run)
{
    start(id, db, tables, [run = std::move(run)](const PendingChanges &) { run(); });
}

void WatchRegistry::start(int id, AppDatabase &db, const QList<WatchedTable> &tables,
    std::function<void(const PendingChanges &)> run)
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

void WatchRegistry::runScheduled()
{
    std::vector<int> ids;
    ids.reserve(m_running.size());
    for (const auto &[id, watch] : m_running)
        ids.push_back(id);
    for (const int id : ids) {
        if (const auto found = m_running.find(id); found != m_running.end())
            found->second.runIfScheduled();
    }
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

DatabaseThread::DatabaseThread(std::unique_ptr<AppDatabase> database, QObject *parent)
    : QObject(parent)
    , m_database(std::move(database))
    , m_watches(std::make_shared<detail::WatchRegistry>())
{
    m_thread.setObjectName(QStringLiteral("DatabaseThread"));
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    m_watches->setContext(m_context);
    QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    {
        const threads::BesideWindowThread beside;
        m_thread.start();
    }
    // The document's big reads leave freed heap behind that would stay resident.
    QMetaObject::invokeMethod(
        m_context,
        [this, context = m_context] {
            new HeapReturn({}, context);
            m_systemThread = systemThreadId();
        },
        Qt::QueuedConnection);
}

DatabaseThread::~DatabaseThread()
{
    shutDown();
    m_thread.quit();
    m_thread.wait();
    awaitSystemThreadEnd(m_systemThread);
    // The database thread has ended: nothing else can reach the database.
    m_database.reset();
    // Their results were queued to this object and die with it.
    failRunsInFlight();
}

void DatabaseThread::post(Job job)
{
    if (m_shutDown)
        throw StoreStateFailure(msg::storeDocumentClosed(), QStringLiteral("run after shut-down"));
    AppDatabase *db = m_database.get();
    m_jobsWaiting.fetch_add(1);
    QMetaObject::invokeMethod(
        m_context,
        [this, job = std::move(job), db, context = m_context]() mutable {
            {
                // With no other job waiting, the job's commits reach their
                // watches now rather than a turn of the loop later;
                // otherwise the re-runs are queued behind the jobs waiting,
                // so that their commits join them.
                const HeldWatchRuns held;
                job(*db);
                if (m_jobsWaiting.fetch_sub(1) == 1) {
                    try {
                        m_watches->runScheduled();
                    } catch (...) {
                        logWatchFailure(std::current_exception());
                    }
                }
            }
            checkpointLater(*db, context);
        },
        Qt::QueuedConnection);
}

void DatabaseThread::markClosing() noexcept
{
    m_database->markClosed();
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

void DatabaseThread::failRunsInFlight() noexcept
{
    auto pending = std::exchange(m_runsInFlight, {});
    for (auto &[id, fail] : pending)
        fail(std::make_exception_ptr(StoreStateFailure(
            msg::storeDocumentClosed(), QStringLiteral("run still in flight at shut-down"))));
}

} // namespace tl::db
