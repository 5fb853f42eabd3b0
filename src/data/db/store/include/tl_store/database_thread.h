#pragma once

#include "tl_core/async/async.h"
#include "tl_core/time/clock.h"
#include "tl_sql/watched_query.h"
#include "tl_store/database.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <atomic>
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
        : m_resolve(
            [accessor](const TableRegistry &tables) -> const Table & { return (tables.*accessor)(); })
    {
    }
    [[nodiscard]] const Table &in(const TableRegistry &tables) const { return m_resolve(tables); }

private:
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
    void clear() noexcept;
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
// whose results arrive on this object's thread.
//
// The rest is the coordination of the open document on the caller's thread
// (the UI thread): open steps that must settle before the document counts as
// open, background work that a close waits for (15 s at most), the
// import-stash cleanup signals and the first pull. Time comes from the
// clock, so tests move it by hand.
class DatabaseThread : public QObject {
public:
    static constexpr Duration closeWaitLimit = std::chrono::seconds(15);
    static constexpr Duration openStepsLimit = std::chrono::seconds(60);
    static constexpr Duration stashStartLimit = std::chrono::seconds(60);

    DatabaseThread(std::unique_ptr<AppDatabase> database, Clock &clock, QObject *parent = nullptr);
    // Closes the database on its thread (without waiting for background
    // work) and joins the thread.
    ~DatabaseThread() override;

    // Runs fn(AppDatabase &) on the database thread; its result or its
    // exception comes back here. After close() it fails with StoreStateError.
    template<class F> auto run(F fn) -> QCoro::Task<std::invoke_result_t<F &, AppDatabase &>>
    {
        using R = std::invoke_result_t<F &, AppDatabase &>;
        auto outcome = std::make_shared<OneShot<R>>();
        post([fn = std::move(fn), outcome, self = QPointer<DatabaseThread>(this)](AppDatabase &db) mutable {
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
            if (!self)
                return;
            QMetaObject::invokeMethod(
                self.data(),
                [outcome, error, value = std::move(value)]() mutable {
                    if (error)
                        outcome->fail(error);
                    else if constexpr (std::is_void_v<R>)
                        outcome->set();
                    else
                        outcome->set(std::move(*value));
                },
                Qt::QueuedConnection);
        });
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
        post([watches = m_watches, id, tables = std::move(tables), delivery, query = std::move(query),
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
        });
        return WatchHandle(std::move(delivery), m_watches, id);
    }

    // --- open steps and background work -------------------------------------
    // A step's failure is its own to report; here it only counts as settled.
    void addOpenStep(QCoro::Task<void> step);
    [[nodiscard]] bool openStepsPending() const { return !m_openSteps.empty(); }
    // Waits for the stash cleanup, then for the open steps (new ones too) for
    // at most 60 s; true while the document is still open.
    QCoro::Task<bool> waitForOpenSteps();
    void addBackgroundWork(QCoro::Task<void> work);

    // --- import-stash cleanup -----------------------------------------------
    void armImportStashCleanup();
    void importStashCleanupStarted();
    void importStashCleanupFinished();
    [[nodiscard]] bool importStashCleanupHasStarted() const;
    [[nodiscard]] bool importStashCleanupPending() const;
    // Waits 60 s at most for the cleanup to start, then for it to finish;
    // true while the document is still open.
    QCoro::Task<bool> waitForImportStashCleanup();

    // --- first pull --------------------------------------------------------------
    void markPulled();
    [[nodiscard]] bool hasPulledThisOpen() const { return m_pulled; }
    // True once this open has pulled, unless the document was closed first.
    QCoro::Task<bool> waitForFirstPull();

    // --- closing -------------------------------------------------------------------
    [[nodiscard]] bool isClosed() const noexcept { return m_closed; }
    // Marks the document closed, waits for the background work registered now
    // (15 s at most), ends the stash cleanup's waits, then closes the
    // connection on its thread.
    QCoro::Task<void> close();

private:
    using Job = std::function<void(AppDatabase &)>;
    // Runs job on the database thread; dropped after the database closed.
    void post(Job job);
    void shutDown();

    using Pending = std::map<int, std::shared_ptr<OneShot<void>>>;
    int track(Pending &set, QCoro::Task<void> task);
    static QCoro::Task<void> waitAll(std::vector<std::shared_ptr<OneShot<void>>> pending);
    static std::vector<std::shared_ptr<OneShot<void>>> snapshot(const Pending &set);

    Clock &m_clock;
    QThread m_thread;
    QObject *m_context = nullptr; // lives on m_thread
    std::unique_ptr<AppDatabase> m_database; // used only on m_thread
    bool m_closed = false;
    bool m_shutDown = false;
    bool m_pulled = false;
    Pending m_openSteps;
    Pending m_background;
    int m_nextTrackId = 1;
    std::unique_ptr<OneShot<void>> m_stashStarted;
    std::unique_ptr<OneShot<void>> m_stashFinished;
    OneShot<void> m_pulledOrClosed;
    // Shared with the handles, which end their watch through it.
    std::shared_ptr<detail::WatchRegistry> m_watches;
};

} // namespace tl::db
