#include "store_test_support.h"
#include "tl_schema/table_registry.h"
#include "tl_store/database_thread.h"
#include "tl_store/payee_store.h"
#include "tl_store/store_error.h"
#include "tl_store/tag_store.h"
#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QThread>

#include <atomic>
#include <future>
#include <utility>

using namespace tl;
using namespace tl::db;
using namespace std::chrono_literals;
using test_support::resultOf;
using test_support::spinUntil;

namespace {

class DatabaseThreadTest : public StoreFixture {
protected:
    void SetUp() override
    {
        thread
            = std::make_unique<DatabaseThread>(AppDatabase::forFile(file(QStringLiteral("t.tldb"))), clock);
    }
    // Queued deliveries from the database thread arrive through the event loop.
    // (QCoro::waitFor never returns from a task that failed.)
    template<class T> T await(QCoro::Task<T> task)
    {
        while (!task.isReady())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return resultOf(task);
    }
    void deliver() { QCoreApplication::processEvents(); }

    ManualClock clock;
    std::unique_ptr<DatabaseThread> thread;
};

QCoro::Task<void> waitFor(OneShot<void> &signal)
{
    co_await signal.wait();
}

} // namespace

TEST_F(DatabaseThreadTest, RunsOnItsOwnThreadAndHandsResultsAndErrorsBack)
{
    const QThread *caller = QThread::currentThread();
    const auto [value, ranElsewhere] = await(thread->run([caller](AppDatabase &db) {
        db.setSetting(QStringLiteral("k"), QStringLiteral("v"));
        return std::pair {
            db.getSetting(QStringLiteral("k")).value_or(QString()), QThread::currentThread() != caller};
    }));
    EXPECT_EQ(value, QStringLiteral("v"));
    EXPECT_TRUE(ranElsewhere);
    EXPECT_THROW(await(thread->run([](AppDatabase &db) -> int {
        db.connection().exec("SELECT * FROM nowhere");
        return 0;
    })),
        std::exception);
}

TEST_F(DatabaseThreadTest, WatchesDeliverAfterCommitsOfTheirTablesUntilTheHandleGoes)
{
    QObject receiver;
    QList<int> seen;
    std::atomic<bool> failNext {false};
    WatchHandle handle = thread->watch(
        {&TableRegistry::payees},
        [&failNext](AppDatabase &db) {
            if (failNext.exchange(false))
                throw std::runtime_error("unreadable row");
            return int(PayeeStore(db).payees().size());
        },
        &receiver, [&](int count) { seen.append(count); });
    ASSERT_TRUE(handle.isActive());
    ASSERT_TRUE(spinUntil([&] { return !seen.isEmpty(); }));

    // A failing run is logged and the watch waits for the next change; a
    // commit of another table leaves it quiet.
    failNext = true;
    await(thread->run([](AppDatabase &db) { PayeeStore(db).getOrCreatePayee(QStringLiteral("a")); }));
    await(thread->run([](AppDatabase &db) { TagStore(db).addTag(QStringLiteral("t")); }));
    await(thread->run([](AppDatabase &db) { PayeeStore(db).getOrCreatePayee(QStringLiteral("b")); }));
    ASSERT_TRUE(spinUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (QList<int> {0, 2}));

    // Ended with a result on its way: the result is dropped. Waited for
    // without running this thread's events: the write, then a job queued
    // behind the rerun that its commit queued.
    std::promise<void> written;
    auto write = thread->run([&written](AppDatabase &db) {
        PayeeStore(db).getOrCreatePayee(QStringLiteral("c"));
        written.set_value();
    });
    written.get_future().wait();
    std::promise<void> rerunDone;
    auto afterRerun = thread->run([&rerunDone](AppDatabase &) { rerunDone.set_value(); });
    rerunDone.get_future().wait();
    handle.reset();
    EXPECT_FALSE(handle.isActive());
    await(std::move(write));
    await(std::move(afterRerun));
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (QList<int> {0, 2}));
}

TEST_F(DatabaseThreadTest, AReceiverThatDiesWithResultsInFlightGetsNothing)
{
    // The receiver lives on a thread of its own, held up until its results
    // are queued to it; then it is destroyed there, with its handle.
    QThread receiverThread;
    receiverThread.start();
    auto *receiver = new QObject;
    receiver->moveToThread(&receiverThread);
    std::atomic<int> delivered {0};
    std::promise<void> resultsQueued;
    std::atomic<bool> destroyed {false};

    auto *helper = new QObject;
    helper->moveToThread(&receiverThread);
    WatchHandle handle = thread->watch(
        {&TableRegistry::payees}, [](AppDatabase &db) { return PayeeStore(db).payees(); }, receiver,
        [&](const QList<Payee> &) { ++delivered; });
    QMetaObject::invokeMethod(helper,
        [&, owned = std::make_shared<WatchHandle>(std::move(handle)),
            queued = resultsQueued.get_future().share()]() mutable {
            queued.wait();
            delete receiver;
            owned.reset();
            destroyed = true;
        });
    await(thread->run([](AppDatabase &db) { PayeeStore(db).getOrCreatePayee(QStringLiteral("a")); }));
    await(thread->run([](AppDatabase &) {})); // the rerun has queued its result
    resultsQueued.set_value();
    ASSERT_TRUE(spinUntil([&] { return destroyed.load(); }));
    // The commit after the receiver's end runs nothing that could deliver.
    await(thread->run([](AppDatabase &db) { PayeeStore(db).getOrCreatePayee(QStringLiteral("b")); }));
    await(thread->run([](AppDatabase &) {}));
    QMetaObject::invokeMethod(helper, [helper] { delete helper; });
    receiverThread.quit();
    receiverThread.wait();
    EXPECT_EQ(delivered.load(), 0);
}

TEST_F(DatabaseThreadTest, CloseWaitsFifteenSecondsAtMostForBackgroundWork)
{
    OneShot<void> never;
    thread->addBackgroundWork(waitFor(never));
    auto closing = thread->close();
    EXPECT_TRUE(thread->isClosed());
    clock.advance(14s);
    EXPECT_FALSE(closing.isReady());
    clock.advance(1s);
    ASSERT_TRUE(closing.isReady());
    resultOf(closing);
    EXPECT_THROW(await(thread->run([](AppDatabase &) { return 1; })), StoreStateError);
}

TEST_F(DatabaseThreadTest, CloseReturnsOnceBackgroundWorkEnds)
{
    OneShot<void> done;
    thread->addBackgroundWork(waitFor(done));
    auto closing = thread->close();
    EXPECT_FALSE(closing.isReady());
    done.set();
    EXPECT_TRUE(closing.isReady());
}

TEST_F(DatabaseThreadTest, OpenStepsAreWaitedForSixtySecondsAtMost)
{
    OneShot<void> never;
    thread->addOpenStep(waitFor(never));
    EXPECT_TRUE(thread->openStepsPending());
    auto waiting = thread->waitForOpenSteps();
    clock.advance(59s);
    EXPECT_FALSE(waiting.isReady());
    clock.advance(1s);
    ASSERT_TRUE(waiting.isReady());
    EXPECT_TRUE(resultOf(waiting)); // still open

    OneShot<void> quick;
    thread->addOpenStep([](OneShot<void> &s) -> QCoro::Task<void> {
        co_await s.wait();
        throw std::runtime_error("step failed"); // counts as settled
    }(quick));
    auto second = thread->waitForOpenSteps();
    auto closing = thread->close();
    clock.advance(60s);
    ASSERT_TRUE(second.isReady());
    EXPECT_FALSE(resultOf(second));
}

TEST_F(DatabaseThreadTest, ImportStashCleanupWaits)
{
    // Never armed: at once.
    EXPECT_TRUE(resultOf(thread->waitForImportStashCleanup()));

    thread->armImportStashCleanup();
    EXPECT_TRUE(thread->importStashCleanupPending());
    auto neverStarts = thread->waitForImportStashCleanup();
    clock.advance(60s);
    ASSERT_TRUE(neverStarts.isReady());
    EXPECT_TRUE(resultOf(neverStarts));

    auto started = thread->waitForImportStashCleanup();
    clock.advance(10s);
    thread->importStashCleanupStarted();
    EXPECT_TRUE(thread->importStashCleanupHasStarted());
    clock.advance(600s); // no limit once it started
    EXPECT_FALSE(started.isReady());
    thread->importStashCleanupFinished();
    ASSERT_TRUE(started.isReady());
    EXPECT_TRUE(resultOf(started));
    EXPECT_FALSE(thread->importStashCleanupPending());
}

TEST_F(DatabaseThreadTest, FirstPullSignal)
{
    auto waiting = thread->waitForFirstPull();
    EXPECT_FALSE(waiting.isReady());
    thread->markPulled();
    ASSERT_TRUE(waiting.isReady());
    EXPECT_TRUE(resultOf(waiting));
    EXPECT_TRUE(thread->hasPulledThisOpen());
    EXPECT_TRUE(await(thread->run([](AppDatabase &db) { return db.hasPulledThisOpen(); })));

    auto other
        = std::make_unique<DatabaseThread>(AppDatabase::forFile(file(QStringLiteral("u.tldb"))), clock);
    auto neverPulled = other->waitForFirstPull();
    auto closing = other->close();
    ASSERT_TRUE(neverPulled.isReady());
    EXPECT_FALSE(resultOf(neverPulled));
}
