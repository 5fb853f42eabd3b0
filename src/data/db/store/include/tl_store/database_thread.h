#pragma once

#include "tl_core/async/async.h"
#include "tl_core/time/clock.h"
#include "tl_sql/watched_query.h"
#include "tl_store/database.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QThread>

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tl::db {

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

    // Runs query on the database thread now and again after every commit that
    // changed one of the tables (reruns coalesced); each result is handed to
    // onResult on this object's thread. A failing run is logged and the watch
    // waits for the next change; one over a document that does not open
    // delivers nothing.
    template<class F, class D> int watch(QStringList tables, F query, D onResult)
    {
        using R = std::invoke_result_t<F &, AppDatabase &>;
        const int id = m_nextWatchId++;
        m_watchIds.insert(id);
        post([this, id, tables = std::move(tables), query = std::move(query), onResult = std::move(onResult)](
                 AppDatabase &db) mutable {
            try {
                m_watches.emplace(id,
                    watchQuery<R>(db.connection(),
                        {.tables = tables,
                            .query = [&db, query](Connection &) { return query(db); },
                            .context = this,
                            .onResult =
                                [this, id, onResult](R value) {
                                    if (m_watchIds.contains(id))
                                        onResult(value);
                                }}));
            } catch (const std::exception &) {
            }
        });
        return id;
    }
    void unwatch(int id);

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
    // Watches live on the database thread; the ids known here filter what
    // arrives after an unwatch.
    QSet<int> m_watchIds;
    int m_nextWatchId = 1;
    std::map<int, Watch> m_watches; // database thread only
};

} // namespace tl::db
