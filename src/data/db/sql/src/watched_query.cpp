/*
 * Reruns a query after commits that touch the tables it reads, and carries work to another
 * object's thread. A WatchRunner listens on the Connection, folds matching change sets into one
 * pending set and queues a single run on its own thread's event loop. While a HeldWatchRuns scope
 * is open on that thread, newly scheduled runs are queued only when the scope ends. A run receives
 * the pending changes, which patchIds() can reduce to row ids when only rows of the key table
 * matter. WatchDelivery posts functions to a receiver until it is ended or the receiver is
 * destroyed.
 */
#include "tl_sql/watched_query.h"

#include "tl_core/failure.h"

#include <QLoggingCategory>
#include <QObject>

#include <algorithm>
#include <stdexcept>

namespace tl::db {

namespace {
Q_LOGGING_CATEGORY(lcWatch, "WatchedQuery")
thread_local HeldWatchRuns *t_held = nullptr;
} // namespace

namespace detail {

// Lives on the connection's thread; its queued runs die with it.
class WatchRunner : public QObject {
public:
    WatchRunner(Connection &db, TableSet tables, std::function<void(const PendingChanges &)> run)
        : m_db(db)
        , m_tables(std::move(tables))
        , m_run(std::move(run))
    {
        m_listener = m_db.addChangeSetListener([this](const ChangeSet &changed) {
            if (!m_tables.intersects(changed.tables))
                return;
            // Commits before the run are folded into one pending change set.
            if (!m_pending.everything) {
                if (m_pending.changes.isEmpty())
                    m_pending.changes = changed;
                else
                    m_pending.changes.unite(ChangeSet(changed));
            }
            schedule();
        });
        // The first run has no earlier result to build on, so it is told that everything changed.
        m_pending.everything = true;
        schedule();
    }
    ~WatchRunner() override
    {
        // The listener captures this, and a HeldWatchRuns may still list this runner; both links
        // must go before the object does.
        m_db.removeChangeListener(m_listener);
        if (m_heldBy)
            std::erase(m_heldBy->m_held, this);
    }

    [[nodiscard]] int runs() const noexcept { return m_runs; }

    void runIfScheduled()
    {
        if (!m_scheduled)
            return;
        // Flag and pending set are cleared before m_run, so a commit made by the run itself
        // schedules another run instead of being lost.
        m_scheduled = false;
        ++m_runs;
        const PendingChanges pending = std::exchange(m_pending, {});
        m_run(pending);
    }

    // At the end of the HeldWatchRuns that held this run.
    void released()
    {
        m_heldBy = nullptr;
        if (m_scheduled)
            queue();
    }

private:
    void schedule()
    {
        if (m_scheduled)
            return;
        if (t_held) {
            // m_heldBy stays set after a run forced by runIfScheduled(), so a second commit in the
            // same scope must not list the runner twice; in another scope the entry moves there.
            if (m_heldBy != t_held) {
                t_held->m_held.push_back(this);
                if (m_heldBy)
                    std::erase(m_heldBy->m_held, this);
                m_heldBy = t_held;
            }
        } else {
            queue();
        }
        // Set last: if listing or queueing throws, the next commit tries again.
        m_scheduled = true;
    }
    void queue()
    {
        // Does nothing when runIfScheduled() came first.
        QMetaObject::invokeMethod(
            this, [this] { runIfScheduled(); }, Qt::QueuedConnection);
    }

    Connection &m_db;
    TableSet m_tables;
    std::function<void(const PendingChanges &)> m_run;
    PendingChanges m_pending;
    int m_listener = 0;
    bool m_scheduled = false;
    HeldWatchRuns *m_heldBy = nullptr;
    int m_runs = 0;
};

} // namespace detail

// Scopes nest per thread: the newest one holds, and its end restores the one before. They must end
// in reverse order.
HeldWatchRuns::HeldWatchRuns() noexcept
    : m_outer(std::exchange(t_held, this))
{
}

HeldWatchRuns::~HeldWatchRuns()
{
    // Restored first, so a run scheduled during the steps below goes to the outer scope or the
    // event loop, not to this dying list.
    t_held = m_outer;
    while (!m_heldReads.empty())
        m_heldReads.back()->endHeldRead();
    for (detail::WatchRunner *runner : std::exchange(m_held, {})) {
        try {
            runner->released();
        } catch (...) {
            logWatchFailure(std::current_exception());
        }
    }
}

HeldWatchRuns *HeldWatchRuns::current() noexcept
{
    return t_held;
}

Watch Watch::start(Connection &db, const QStringList &tables, std::function<void()> run)
{
    return start(db, tables, [run = std::move(run)](const PendingChanges &) { run(); });
}

Watch Watch::start(Connection &db, const QStringList &tables, std::function<void(const PendingChanges &)> run)
{
    TableSet read;
    // An unknown name throws before a listener exists; a misspelt table would otherwise never
    // trigger a run.
    for (const QString &table : tables) {
        if (!db.isKnownTable(table))
            throw std::invalid_argument(
                "Watch: \"" + table.toStdString() + "\" is not a table of the schema");
        read.insert(table);
    }
    Watch watch;
    watch.m_runner = std::make_unique<detail::WatchRunner>(db, std::move(read), std::move(run));
    return watch;
}

Watch::Watch(Watch &&) noexcept = default;
Watch &Watch::operator=(Watch &&) noexcept = default;
Watch::~Watch() = default;

void Watch::stop() noexcept
{
    m_runner.reset();
}

int Watch::runCount() const noexcept
{
    return m_runner ? m_runner->runs() : 0;
}

// Brings a waiting run forward, even inside a HeldWatchRuns scope; an exception from the run
// reaches the caller.
void Watch::runIfScheduled()
{
    if (m_runner)
        m_runner->runIfScheduled();
}

WatchDelivery::WatchDelivery(QObject *receiver)
    : m_receiver(receiver)
{
}

WatchDelivery::~WatchDelivery() = default;

std::shared_ptr<WatchDelivery> WatchDelivery::to(QObject *receiver)
{
    if (!receiver)
        throw std::invalid_argument("WatchDelivery: a receiver is required");
    // The lambda below holds the delivery weakly, so the connection does not keep it alive for the
    // receiver's whole life.
    std::shared_ptr<WatchDelivery> delivery(new WatchDelivery(receiver));
    // Direct: runs on the receiver's thread while it is being destroyed,
    // before Qt drops the events posted to it.
    delivery->m_destroyed
        = QObject::connect(receiver, &QObject::destroyed, [weak = std::weak_ptr<WatchDelivery>(delivery)] {
              if (auto self = weak.lock())
                  self->receiverGone();
          });
    return delivery;
}

bool WatchDelivery::post(std::function<void()> fn)
{
    // Held while posting, so a receiver being destroyed waits in receiverGone() until the event is
    // posted, and Qt then drops it. A true result means queued, not run.
    const std::lock_guard lock(m_mutex);
    if (!m_receiver || m_ended.load())
        return false;
    QMetaObject::invokeMethod(
        m_receiver,
        [self = shared_from_this(), fn = std::move(fn)] {
            // Checked here, on the receiver's thread, where end() is called.
            if (!self->m_ended.load())
                fn();
        },
        Qt::QueuedConnection);
    return true;
}

void WatchDelivery::end() noexcept
{
    // Stored before the lock is taken, so functions already queued see it and skip their work.
    m_ended.store(true);
    QObject::disconnect(m_destroyed);
    const std::lock_guard lock(m_mutex);
    m_receiver = nullptr;
}

void WatchDelivery::receiverGone() noexcept
{
    m_ended.store(true);
    const std::lock_guard lock(m_mutex);
    m_receiver = nullptr;
}

// nullopt tells the caller that ids are not enough and the list must be read again. Inserted {5},
// updated {3, 5} and deleted {9} give 3, 5, 9; a deleted id may have no row left to read.
std::optional<std::vector<qint64>> patchIds(
    const PendingChanges &pending, const QString &keyTable, const TableSet &read)
{
    if (pending.everything)
        return std::nullopt;
    for (const QString &table : pending.changes.tables) {
        // Another table the list reads (a join, a lookup) changed: its rows
        // may change without a rowid of the key table being written.
        if (table != keyTable && read.contains(table))
            return std::nullopt;
    }
    const auto found = pending.changes.rows.find(keyTable);
    if (found == pending.changes.rows.end() || found->second.wholeTable)
        return std::nullopt;
    const RowChanges &rows = found->second;
    std::vector<qint64> ids;
    ids.reserve(rows.size());
    for (const std::vector<qint64> *list : {&rows.inserted, &rows.updated, &rows.deleted})
        ids.insert(ids.end(), list->begin(), list->end());
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

void logWatchFailure(const std::exception_ptr &error) noexcept
{
    // The failure's text may quote stored values; log only its kind.
    try {
        std::rethrow_exception(error);
    } catch (const Failure &f) {
        qCWarning(lcWatch).noquote() << "a watched query failed, reason" << toString(f.reason());
    } catch (...) {
        qCWarning(lcWatch) << "a watched query failed";
    }
}

} // namespace tl::db
