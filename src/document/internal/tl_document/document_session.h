#pragma once

#include "tl_core/async/async.h"
#include "tl_core/async/life_guard.h"
#include "tl_core/time/clock.h"
#include "tl_document/document_database_calls.h"
#include "tl_store/database_thread.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace tl::db {
class AppDatabase;
}

namespace tl::document {

// One open document on the caller's thread (the UI thread): its database
// thread, reached through run() and watch(), and the coordination of the
// open: steps that must settle before the document counts as open,
// background work that a close waits for (15 s at most), the import-stash
// cleanup signals and the first pull. Time comes from the clock, so tests
// move it by hand. Lives on the thread that made it.
class DocumentSession : public QObject {
public:
    static constexpr Duration closeWaitLimit = std::chrono::seconds(15);
    static constexpr Duration openStepsLimit = std::chrono::seconds(60);
    static constexpr Duration stashStartLimit = std::chrono::seconds(60);

    DocumentSession(std::unique_ptr<db::AppDatabase> database, Clock &clock, QObject *parent = nullptr);
    // Ends the database thread without waiting for background work.
    ~DocumentSession() override;

    [[nodiscard]] db::DatabaseThread &database() noexcept { return *m_thread; }
    [[nodiscard]] Clock &clock() const noexcept { return m_clock; }
    // DatabaseThread::run and DatabaseThread::watch (both forms) of the document.
    template<class F> auto run(F fn) { return m_thread->run(std::move(fn)); }
    template<class F, class D>
    [[nodiscard]] db::WatchHandle watch(
        QList<db::WatchedTable> tables, F query, QObject *receiver, D onResult)
    {
        return m_thread->watch(std::move(tables), std::move(query), receiver, std::move(onResult));
    }
    template<class Row, class D>
    [[nodiscard]] db::WatchHandle watch(db::WatchedTable keyTable, QList<db::WatchedTable> tables,
        db::RowListReads<Row, db::AppDatabase> reads, QObject *receiver, D onResult)
    {
        return m_thread->watch(
            std::move(keyTable), std::move(tables), std::move(reads), receiver, std::move(onResult));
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

    // --- first pull -----------------------------------------------------------
    // Set by the sync engine after the first pull of this open.
    void markPulled();
    [[nodiscard]] bool hasPulledThisOpen() const noexcept { return m_pulled; }
    // True once this open has pulled, unless the document was closed first.
    QCoro::Task<bool> waitForFirstPull();

    // --- closing --------------------------------------------------------------
    [[nodiscard]] bool isClosed() const noexcept { return m_closed; }
    // Marks the document closed, waits for the background work registered now
    // (15 s at most), ends the stash cleanup's waits, then shuts the database
    // thread down.
    QCoro::Task<void> close();

private:
    using Pending = std::map<int, std::shared_ptr<OneShot<void>>>;
    void track(Pending &set, QCoro::Task<void> task);
    static QCoro::Task<void> waitAll(std::vector<std::shared_ptr<OneShot<void>>> pending);
    static std::vector<std::shared_ptr<OneShot<void>>> snapshot(const Pending &set);

    Clock &m_clock;
    std::unique_ptr<db::DatabaseThread> m_thread;
    bool m_closed = false;
    bool m_pulled = false;
    Pending m_openSteps;
    Pending m_background;
    int m_nextTrackId = 1;
    std::unique_ptr<OneShot<void>> m_stashStarted;
    std::unique_ptr<OneShot<void>> m_stashFinished;
    OneShot<void> m_pulledOrClosed;
    // Last, so it ends first: tracked work resumed while the members above
    // go leaves their entries alone.
    LifeGuard m_life;
};

} // namespace tl::document
