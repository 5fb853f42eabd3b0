#pragma once

#include "tl_core/async/async.h"
#include "tl_sql/watched_query.h"
#include "tl_store/app_database.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace tl::db {

class TableRegistry;
class Table;

// A table a watch reads, named through the schema's accessor:
// `{&TableRegistry::payees, &TableRegistry::transactions}`. Resolved on
// the database thread.
class WatchedTable {
public:
    template<class T>
    WatchedTable(const T &(TableRegistry::*accessor)() const) // NOLINT: implicit by design
        : m_resolve([accessor](const TableRegistry &tables) -> const Table & { return (tables.*accessor)(); })
    {
    }
    // By SQL name, for a watch over a list of names; resolving throws
    // std::invalid_argument for a name the schema does not have.
    [[nodiscard]] static WatchedTable bySqlName(QString sqlName);
    [[nodiscard]] const Table &in(const TableRegistry &tables) const { return m_resolve(tables); }
    // The table's SQL name.
    [[nodiscard]] QString sqlNameIn(const TableRegistry &tables) const;

private:
    explicit WatchedTable(std::function<const Table &(const TableRegistry &)> resolve)
        : m_resolve(std::move(resolve))
    {
    }
    std::function<const Table &(const TableRegistry &)> m_resolve;
};

namespace detail {

// The running watches of one database thread, by id. The map is used only on
// the database thread; handles on other threads reach it by posting to
// `context`, which is cleared under the lock at shut-down.
class WatchRegistry {
public:
    [[nodiscard]] int nextId() noexcept { return m_nextId.fetch_add(1); }
    // Database thread.
    void start(int id, AppDatabase &db, const QList<WatchedTable> &tables, std::function<void()> run);
    // The same, told what changed since the last run.
    void start(int id, AppDatabase &db, const QList<WatchedTable> &tables,
        std::function<void(const PendingChanges &)> run);
    void clear() noexcept;
    // Database thread: every re-run waiting for its turn, now.
    void runScheduled();
    // Any thread: ends the watch on the database thread, if it still runs.
    void cancel(int id) noexcept;
    void setContext(QObject *context) noexcept;

private:
    std::mutex m_mutex;
    QObject *m_context = nullptr; // guarded by m_mutex
    std::map<int, Watch> m_running; // database thread only
    std::atomic<int> m_nextId {1};
};

} // namespace detail

// Ends its watch when destroyed or reset. Owned by the receiver's thread:
// destroy it there (a member of the receiver is the usual place). Movable.
class WatchHandle {
public:
    WatchHandle() = default;
    WatchHandle(WatchHandle &&other) noexcept;
    WatchHandle &operator=(WatchHandle &&other) noexcept;
    ~WatchHandle();

    void reset() noexcept;
    [[nodiscard]] bool isActive() const noexcept { return m_delivery && m_delivery->isActive(); }

private:
    friend class DatabaseThread;
    WatchHandle(
        std::shared_ptr<WatchDelivery> delivery, std::shared_ptr<detail::WatchRegistry> registry, int id)
        : m_delivery(std::move(delivery))
        , m_registry(std::move(registry))
        , m_id(id)
    {
    }

    std::shared_ptr<WatchDelivery> m_delivery;
    std::shared_ptr<detail::WatchRegistry> m_registry;
    int m_id = 0;
};

// The thread of one open document. Owns its AppDatabase, which from
// construction on is used only on a QThread of its own; callers reach it
// through run(), which hands results back by value, and through watches,
// whose results arrive on the receiver's thread. The coordination of the
// open document (open steps, background work, the first pull) belongs to
// the document session, not here. Lives on the thread that made it.
class DatabaseThread : public QObject {
public:
    explicit DatabaseThread(std::unique_ptr<AppDatabase> database, QObject *parent = nullptr);
    // Shuts down (see shutDown()) and joins the thread; run() calls still in
    // flight fail with the closed-store StoreStateFailure.
    ~DatabaseThread() override;

    // Runs fn(AppDatabase &) on the database thread; its result, by value, or
    // its exception comes back here. fn may be move-only. After shutDown() it
    // fails with StoreStateFailure.
    template<class F> auto run(F fn) -> QCoro::Task<std::invoke_result_t<F &, AppDatabase &>>
    {
        using R = std::invoke_result_t<F &, AppDatabase &>;
        static_assert(!std::is_reference_v<R> && !std::is_pointer_v<R>,
            "run() hands its result back by value: nothing of the database may leave its thread");
        auto outcome = std::make_shared<OneShot<R>>();
        const int id = m_nextRunId++;
        m_runsInFlight.emplace(id, [outcome](std::exception_ptr error) { outcome->fail(std::move(error)); });
        try {
            post(Job([this, id, fn = std::move(fn), outcome](AppDatabase &db) mutable {
                std::exception_ptr error;
                std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
                try {
                    if constexpr (std::is_void_v<R>) {
                        fn(db);
                        value = true;
                    } else {
                        value.emplace(fn(db));
                    }
                } catch (...) {
                    error = std::current_exception();
                }
                // This object outlives every job: its destructor joins the
                // thread. A result it never takes is failed there.
                QMetaObject::invokeMethod(
                    this,
                    [this, id, outcome, error, value = std::move(value)]() mutable {
                        m_runsInFlight.erase(id);
                        if (error)
                            outcome->fail(error);
                        else if constexpr (std::is_void_v<R>)
                            outcome->set();
                        else
                            outcome->set(std::move(*value));
                    },
                    Qt::QueuedConnection);
            }));
        } catch (...) {
            m_runsInFlight.erase(id);
            throw;
        }
        if constexpr (std::is_void_v<R>)
            co_await outcome->wait();
        else
            co_return co_await outcome->wait();
    }

    // Watches a plain read: runs query(AppDatabase &) on the database thread
    // now and again after every commit that changed one of the tables
    // (reruns coalesced), and hands each result by value to onResult on the
    // receiver's thread. A failing run is logged and the watch waits for the
    // next change; one over a document that does not open delivers nothing.
    //
    // The handle belongs to the receiver's thread and ends the watch when it
    // is destroyed there; nothing is delivered after the handle or the
    // receiver is gone, even a result already on its way. onResult is only
    // called on the receiver's thread but may be destroyed on the database
    // thread.
    template<class F, class D>
    [[nodiscard]] WatchHandle watch(QList<WatchedTable> tables, F query, QObject *receiver, D onResult)
    {
        using R = std::invoke_result_t<F &, AppDatabase &>;
        static_assert(std::is_same_v<R, std::decay_t<R>> && !std::is_void_v<R>,
            "a watched read returns its whole result by value");
        auto delivery = WatchDelivery::to(receiver);
        auto handler = std::make_shared<D>(std::move(onResult));
        const int id = m_watches->nextId();
        post(Job([watches = m_watches, id, tables = std::move(tables), delivery, query = std::move(query),
                     handler](AppDatabase &db) mutable {
            watches->start(id, db, tables, [&db, delivery, query = std::move(query), handler]() mutable {
                if (!delivery->isActive())
                    return;
                try {
                    delivery->post(
                        [handler, result = query(db)]() mutable { (*handler)(std::move(result)); });
                } catch (...) {
                    logWatchFailure(std::current_exception());
                }
            });
        }));
        return WatchHandle(std::move(delivery), m_watches, id);
    }

    // The plain watch whose read is also told what changed since its last
    // run (everything on the first), so it can patch what it read before.
    // A run skipped because the delivery ended is never followed by another.
    template<class F, class D>
    [[nodiscard]] WatchHandle watchChanges(QList<WatchedTable> tables, F query, QObject *receiver, D onResult)
    {
        using R = std::invoke_result_t<F &, AppDatabase &, const PendingChanges &>;
        static_assert(std::is_same_v<R, std::decay_t<R>> && !std::is_void_v<R>,
            "a watched read returns its whole result by value");
        auto delivery = WatchDelivery::to(receiver);
        auto handler = std::make_shared<D>(std::move(onResult));
        const int id = m_watches->nextId();
        post(Job([watches = m_watches, id, tables = std::move(tables), delivery, query = std::move(query),
                     handler](AppDatabase &db) mutable {
            watches->start(id, db, tables,
                [&db, delivery, query = std::move(query), handler](const PendingChanges &pending) mutable {
                    if (!delivery->isActive())
                        return;
                    try {
                        delivery->post([handler, result = query(db, pending)]() mutable {
                            (*handler)(std::move(result));
                        });
                    } catch (...) {
                        logWatchFailure(std::current_exception());
                    }
                });
        }));
        return WatchHandle(std::move(delivery), m_watches, id);
    }

    // Watches a list keyed by the rowid of `keyTable` (one of `tables`) as
    // the watch above does, but after a commit that wrote only a few rows
    // of that table it re-reads just those rows (reads.readIds) and patches
    // the last list instead of running reads.query again (RowListPatch).
    // Each result is a RowList sharing the chunks the patch left alone with
    // the one before, so handing it on costs the same for any length. The
    // reads' keyTable and tables are filled in from the arguments.
    template<class Row, class D>
    [[nodiscard]] WatchHandle watch(WatchedTable keyTable, QList<WatchedTable> tables,
        RowListReads<Row, AppDatabase> reads, QObject *receiver, D onResult)
    {
        auto delivery = WatchDelivery::to(receiver);
        auto handler = std::make_shared<D>(std::move(onResult));
        const int id = m_watches->nextId();
        post(Job([watches = m_watches, id, keyTable = std::move(keyTable), tables = std::move(tables),
                     delivery, reads = std::move(reads), handler](AppDatabase &db) mutable {
            auto patch = std::make_shared<std::optional<RowListPatch<Row, AppDatabase>>>();
            auto handedOn = std::make_shared<std::deque<RowList<Row>>>();
            watches->start(id, db, tables,
                [&db, delivery, reads, keyTable, tables, patch, handedOn, handler](
                    const PendingChanges &pending) {
                    if (!delivery->isActive()) {
                        patch->reset(); // the changes of this run are not seen
                        handedOn->clear();
                        return;
                    }
                    try {
                        if (!*patch) {
                            RowListReads<Row, AppDatabase> named = reads;
                            named.keyTable = keyTable.sqlNameIn(db.tables());
                            named.tables.clear();
                            for (const WatchedTable &table : tables)
                                named.tables.append(table.sqlNameIn(db.tables()));
                            patch->emplace(std::move(named));
                        }
                        RowList<Row> result = (*patch)->update(db, pending);
                        delivery->post([handler, result]() mutable { (*handler)(std::move(result)); });
                        keepHandedOn(*handedOn, std::move(result), (*patch)->lastPatchedRows());
                        (*patch)->unshareChunks();
                    } catch (...) {
                        logWatchFailure(std::current_exception());
                    }
                });
        }));
        return WatchHandle(std::move(delivery), m_watches, id);
    }

    // Marks the database closed (from any thread), so that long work that
    // checks AppDatabase::isClosed() stops early.
    void markClosing() noexcept;
    // Ends every watch and closes the connection on its thread, waiting for
    // the jobs queued before; later run() and watch() calls fail with
    // StoreStateFailure.
    void shutDown();
    [[nodiscard]] bool isShutDown() const noexcept { return m_shutDown; }

private:
    // The receiver lets go of a list once the next one reaches it. The two
    // handed on last are kept here until the next run: the rows a patch of
    // a few rows replaced are then freed on this thread, after the next
    // result has gone, rather than on the receiver's. After a whole read or
    // a patch of many rows the older lists share little with this one and
    // are not kept.
    template<class Row>
    static void keepHandedOn(
        std::deque<RowList<Row>> &kept, RowList<Row> result, std::optional<qsizetype> patchedRows)
    {
        constexpr qsizetype fewRows = 16;
        if (!patchedRows || *patchedRows > fewRows)
            kept.clear();
        kept.push_back(std::move(result));
        while (kept.size() > 2)
            kept.pop_front();
    }

    // A move-only call on the database thread.
    class Job {
    public:
        template<class F>
        explicit Job(F fn)
            : m_call(std::make_unique<Call<F>>(std::move(fn)))
        {
        }
        void operator()(AppDatabase &db) { m_call->run(db); }

    private:
        struct Base {
            virtual ~Base() = default;
            virtual void run(AppDatabase &db) = 0;
        };
        template<class F> struct Call final : Base {
            explicit Call(F fn)
                : fn(std::move(fn))
            {
            }
            void run(AppDatabase &db) override { fn(db); }
            F fn;
        };
        std::unique_ptr<Base> m_call;
    };
    // Runs job on the database thread; StoreStateFailure after shutDown().
    void post(Job job);
    void failRunsInFlight() noexcept;

    QThread m_thread;
    // The system's id of m_thread, known once it runs: its end is awaited
    // past the QThread's, which wakes its waiters before the thread is gone.
    std::atomic<long> m_systemThread {0};
    QObject *m_context = nullptr; // lives on m_thread
    std::unique_ptr<AppDatabase> m_database; // used only on m_thread
    bool m_shutDown = false;
    // Jobs posted and not yet run.
    std::atomic<int> m_jobsWaiting {0};
    int m_nextRunId = 1;
    // How to fail each run() whose result has not arrived, by id.
    std::map<int, std::function<void(std::exception_ptr)>> m_runsInFlight;
    // Shared with the handles, which end their watch through it.
    std::shared_ptr<detail::WatchRegistry> m_watches;
};

} // namespace tl::db
