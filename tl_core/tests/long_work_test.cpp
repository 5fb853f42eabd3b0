// The shapes of long work: the guard for an owner that dies during co_await,
// the job, the worker and the best-effort step.
#include "tl_core/async/async.h"
#include "tl_core/async/job.h"
#include "tl_core/async/life_guard.h"
#include "tl_core/async/worker.h"
#include "tl_core/message_ids.h"
#include "tl_core/swallowed.h"

#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"

#include <QLoggingCategory>
#include <QObject>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tl {
namespace {

using test_support::resultOf;
using test_support::spinUntil;

Q_LOGGING_CATEGORY(lcLongWorkTest, "LongWorkTest")

// An owner whose coroutine goes on with it after an await, as the services do.
class Loader : public QObject {
public:
    // resumedWithOwner points into the test, not into the loader, so it can still be read after
    // the loader is deleted.
    QCoro::Task<void> load(std::shared_ptr<OneShot<int>> source, int *resumedWithOwner)
    {
        // The guard is taken before the wait and lives in the coroutine's frame, which outlasts
        // the object. After the wait it has to be tested before any member is used, since this may
        // point to a deleted loader by then.
        const auto self = m_life.guard(this);
        const int value = co_await source->wait();
        if (!self)
            co_return;
        ++*resumedWithOwner;
        self->m_value = value;
    }
    QCoro::Task<void> reload(std::shared_ptr<OneShot<int>> source)
    {
        // Starting a round ends the token of the round before, so of several overlapping calls
        // only the latest may store its value, whatever order the sources complete in.
        const LifeGuard::Token current = m_life.newRound();
        const int value = co_await source->wait();
        if (current)
            m_value = value;
    }
    [[nodiscard]] int value() const { return m_value; }

private:
    int m_value = 0;
    LifeGuard m_life;
};

TEST(LifeGuard, ACoroutineThatResumesAfterItsObjectWasDeletedLeavesItAlone)
{
    int resumedWithOwner = 0;
    auto source = std::make_shared<OneShot<int>>();
    auto *loader = new Loader;
    // The coroutine runs up to its wait at once, so the guard is already taken when the loader is
    // deleted in the next line.
    auto loading = loader->load(source, &resumedWithOwner);
    delete loader;
    source->set(7);
    // The coroutine still runs to its end after the deletion, leaving early by its own check and
    // not staying suspended.
    EXPECT_TRUE(loading.isReady());
    EXPECT_EQ(resumedWithOwner, 0);

    // The same coroutine with its owner alive does its work.
    Loader alive;
    auto again = std::make_shared<OneShot<int>>();
    auto reloading = alive.load(again, &resumedWithOwner);
    again->set(3);
    EXPECT_EQ(resumedWithOwner, 1);
    EXPECT_EQ(alive.value(), 3);
}

TEST(LifeGuard, ANewerRoundOvertakesWorkStillInFlight)
{
    Loader loader;
    auto first = std::make_shared<OneShot<int>>();
    auto second = std::make_shared<OneShot<int>>();
    auto older = loader.reload(first);
    auto newer = loader.reload(second);
    // The newer call stores 2 first. Without the round check the older one would then overwrite it
    // with 1.
    second->set(2);
    first->set(1); // late: overtaken
    EXPECT_EQ(loader.value(), 2);

    LifeGuard guard;
    const LifeGuard::Token whole = guard.token();
    const LifeGuard::Token round = guard.newRound();
    guard.endRound();
    EXPECT_TRUE(whole.holds()); // a round ends only its own tokens
    EXPECT_FALSE(round.holds());
    // A token that no guard gave out never holds, so a forgotten assignment stops the work instead
    // of letting it through.
    EXPECT_FALSE(LifeGuard::Token().holds());
}

TEST(Job, ReportsProgressInItsCellAndEndsWithItsValue)
{
    auto gate = std::make_shared<OneShot<void>>();
    // The job starts within this call and runs to the gate, so its first report is made before
    // anyone can subscribe.
    auto job = Job<int>::start([gate](JobControl &control) -> QCoro::Task<int> {
        control.report({.done = 1, .total = 2});
        co_await gate->wait();
        control.report({.done = 2, .total = 2});
        co_return 42;
    });
    std::vector<JobProgress> seen;
    // The subscription lasts as long as watch is kept. It tells of changes and not of the present
    // value, which is why seen ends up with the second report alone.
    const auto watch = job.progress().subscribe([&] { seen.push_back(job.progress().value()); });
    EXPECT_EQ(job.progress().value(), (JobProgress {1, 2}));
    EXPECT_FALSE(job.isFinished());
    auto waiting = job.result(); // awaited before the end, and after it
    // Opening the gate runs the rest of the job inside this call, so it is finished in the next
    // line without an event loop.
    gate->set();
    ASSERT_TRUE(job.isFinished());
    const Job<int>::Result first = resultOf(waiting);
    ASSERT_TRUE(first);
    EXPECT_EQ(first.value(), 42);
    EXPECT_EQ(resultOf(job.result()).value(), 42);
    EXPECT_EQ(resultOf(valueOf(job)), 42);
    EXPECT_EQ(seen, (std::vector<JobProgress> {{2, 2}}));
}

TEST(Job, AFailureOrACancelIsItsResultNotAThrow)
{
    auto failing = Job<void>::start([](JobControl &) -> QCoro::Task<void> {
        throw std::runtime_error("broken");
        // Never reached, but a lambda is a coroutine only if its body has such a keyword. Without
        // it the exception would leave the plain call instead of ending up in a task.
        co_return;
    });
    const Job<void>::Result failed = resultOf(failing.result());
    ASSERT_FALSE(failed);
    EXPECT_THROW(std::rethrow_exception(failed.error()), std::runtime_error);
    // valueOf is the other way to wait for a job: it throws the stored failure, where result hands
    // it over as a value.
    EXPECT_THROW(resultOf(valueOf(failing)), std::runtime_error);

    auto gate = std::make_shared<OneShot<void>>();
    int stepsAfterCancel = 0;
    auto cancelled = Job<int>::start([gate, &stepsAfterCancel](JobControl &control) -> QCoro::Task<int> {
        co_await gate->wait();
        // A cancel takes effect where the job asks about it. This check stands directly behind the
        // wait, so the step after it is not reached.
        control.stopIfCancelled();
        ++stepsAfterCancel;
        co_return 1;
    });
    cancelled.cancel();
    gate->set();
    const Job<int>::Result stopped = resultOf(cancelled.result());
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stepsAfterCancel, 0);
    // The error has to be rethrown to look at its type. An exception other than Failure would
    // leave the test body and make the test fail.
    try {
        std::rethrow_exception(stopped.error());
    } catch (const Failure &f) {
        EXPECT_EQ(f.reason(), FailureReason::cancelled);
        EXPECT_EQ(f.message(), msg::failureAbandoned());
        EXPECT_FALSE(f.detail().isEmpty());
    }
}

// The two ways a job leaves its caller's thread: one of its own, or the pool's.
struct OwnThread {
    // A static function template cannot be passed as a type parameter, so each way is wrapped in a
    // struct and the typed tests below run once with each.
    template<class F> static auto run(F job) { return onWorker(std::move(job)); }
};
struct PoolThread {
    template<class F> static auto run(F job) { return onPool(std::move(job)); }
};
template<class> class OffTheCaller : public ::testing::Test { };
using Ways = ::testing::Types<OwnThread, PoolThread>;
TYPED_TEST_SUITE(OffTheCaller, Ways);

TYPED_TEST(OffTheCaller, RunsOffTheCallersThreadAndHandsBackTheValueOrTheFailure)
{
    QThread *caller = QThread::currentThread();
    // Written on the job's thread and read on the test's, hence atomic.
    std::atomic<QThread *> ranOn = nullptr;
    auto value = TypeParam::run([&ranOn] {
        ranOn = QThread::currentThread();
        return 5;
    });
    ASSERT_TRUE(spinUntil([&] { return value.isReady(); }));
    EXPECT_EQ(resultOf(value), 5);
    EXPECT_NE(ranOn.load(), caller);

    auto failing = TypeParam::run([] { throw std::runtime_error("no"); });
    ASSERT_TRUE(spinUntil([&] { return failing.isReady(); }));
    EXPECT_THROW(resultOf(failing), std::runtime_error);
}

TYPED_TEST(OffTheCaller, AJobThatEndsAtOnceIsNeverMissed)
{
    // The end of a job that finishes before its awaiter has suspended once
    // went unseen and left the task pending for good.
    std::vector<QCoro::Task<int>> jobs;
    // Jobs this short often end while their task is still being set up, and the large number makes
    // it likely that some hit that moment.
    for (int i = 0; i < 300; ++i)
        jobs.push_back(TypeParam::run([i] { return i; }));
    ASSERT_TRUE(spinUntil([&] {
        return std::all_of(jobs.begin(), jobs.end(), [](const auto &job) { return job.isReady(); });
    }));
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(resultOf(jobs[std::size_t(i)]), i);
}

TYPED_TEST(OffTheCaller, AJobWhoseTaskWasDroppedRunsToItsEndAndIsThenLetGo)
{
    std::atomic_bool release = false;
    std::atomic_bool finished = false;
    auto held = std::make_shared<int>(1);
    // The only strong reference moves into the job's closure, so this one expires exactly when the
    // closure has been destroyed.
    std::weak_ptr<int> captured = held;
    {
        // The task is dropped at the end of this block while the job still loops, because release
        // is set only afterwards.
        auto running = TypeParam::run([&release, &finished, held = std::move(held)] {
            while (!release)
                QThread::msleep(1);
            finished = *held == 1;
        });
    }
    release = true;
    // Waiting for both conditions also keeps release and finished alive for as long as the job
    // uses them by reference.
    ASSERT_TRUE(spinUntil([&] { return finished && captured.expired(); }));
}

TEST(Worker, APoolWithNoThreadFreeStillRunsTheJob)
{
    QThreadPool &pool = *QThreadPool::globalInstance();
    std::atomic_bool release = false;
    std::atomic_int busy = 0;
    // One blocking job for each thread of the pool leaves none free. busy shows that all of them
    // have really started, not merely been queued.
    const int threads = pool.maxThreadCount();
    for (int i = 0; i < threads; ++i)
        pool.start([&] {
            ++busy;
            while (!release)
                QThread::msleep(1);
        });
    ASSERT_TRUE(spinUntil([&] { return busy == threads; }));
    auto value = onPool([] { return 7; });
    // The outcome is kept and asserted only after the pool is drained. Returning from the test
    // here would leave the blocking jobs looping on local variables that no longer exist.
    const bool ready = spinUntil([&] { return value.isReady(); });
    release = true;
    pool.waitForDone();
    ASSERT_TRUE(ready);
    EXPECT_EQ(resultOf(value), 7);
}

// What a job's thread keeps for itself goes at its end, slowly.
std::atomic_bool threadStateGone = false;
struct SlowThreadState {
    ~SlowThreadState()
    {
        // The delay makes the end of the thread slow enough that a result handed over too early
        // would be seen with the flag still false.
        QThread::msleep(50);
        threadStateGone = true;
    }
};

TEST(Worker, TheJobsThreadIsGoneWhenItsResultArrives)
{
    // A per-thread state still being let go after the result had arrived
    // was found leaked by a process that ended right after.
    threadStateGone = false;
    // The thread_local is built when the job passes it and destroyed as its thread exits, after
    // the job has returned its value. The flag is therefore set only if the result waited for that
    // exit.
    auto value = onWorker([] {
        thread_local SlowThreadState state;
        (void)&state;
        return 1;
    });
    ASSERT_TRUE(spinUntil([&] { return value.isReady(); }));
    EXPECT_TRUE(threadStateGone);
    EXPECT_EQ(resultOf(value), 1);
}

TEST(BestEffort, SwallowsWhatTheStepThrowsAndLogsWhereAndWhat)
{
    // A message handler is a plain function pointer, so the lambda cannot capture and the list has
    // to be static. It is cleared because it would otherwise keep lines when the test is repeated
    // in one process.
    static QStringList lines;
    lines.clear();
    const auto previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &text) { lines << text; });
    // Enables the category's warnings explicitly, so that rules set elsewhere do not decide
    // whether the line appears.
    QLoggingCategory::setFilterRules(QStringLiteral("LongWorkTest.warning=true"));
    bool ran = false;
    bestEffort(lcLongWorkTest(), "the step", [&] { ran = true; });
    bestEffort(
        lcLongWorkTest(), "the failing step", [] { throw TimeoutFailure(QStringLiteral("after 5 s")); });
    // The earlier handler is put back before the checks, so that later messages no longer go into
    // the list.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(ran);
    // The step that succeeded logs nothing; the single line belongs to the one that threw.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("the failing step")));
    EXPECT_TRUE(lines[0].contains(QStringLiteral("after 5 s")));
}

} // namespace
} // namespace tl
