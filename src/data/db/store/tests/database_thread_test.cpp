#include "store_test_support.h"
#include "tl_store/database_thread.h"
#include "tl_store/store_error.h"
#include "tl_testing/task_result.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QThread>

using namespace tl;
using namespace tl::db;
using namespace std::chrono_literals;
using test_support::resultOf;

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

TEST_F(DatabaseThreadTest, WatchesDeliverAfterCommitsOfTheirTables)
{
    QList<QString> seen;
    const int id = thread->watch(
        {QStringLiteral("settings")},
        [](AppDatabase &db) { return db.getSetting(QStringLiteral("w")).value_or(QStringLiteral("-")); },
        [&](const QString &value) { seen.append(value); });
    await(thread->run([](AppDatabase &) {})); // the first run
    deliver();
    await(thread->run([](AppDatabase &db) { db.setSetting(QStringLiteral("w"), QStringLiteral("1")); }));
    await(thread->run([](AppDatabase &) {})); // let the rerun's delivery through
    deliver();
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.front(), QStringLiteral("-"));
    EXPECT_EQ(seen.back(), QStringLiteral("1"));
    thread->unwatch(id);
    const qsizetype before = seen.size();
    await(thread->run([](AppDatabase &db) { db.setSetting(QStringLiteral("w"), QStringLiteral("2")); }));
    await(thread->run([](AppDatabase &) {}));
    deliver();
    EXPECT_EQ(seen.size(), before);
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
