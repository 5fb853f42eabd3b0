/*
 * Checks that jobs under one key run one after another in call order while other keys go ahead at
 * once. Each job is a coroutine held back by a OneShot, so the test decides when the running job
 * ends and can look at the queue in between. A failed job and a destroyed queue must both leave
 * the waiting jobs able to run.
 */
#include "tl_core/async/serial_queue.h"

#include "tl_testing/task_result.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tl {
namespace {

using test_support::resultOf;

TEST(SerialQueue, RunsOneKeyInCallOrderAndAFailureStopsNothingAfterIt)
{
    SerialQueue<QString> queue;
    QStringList log;
    OneShot<void> releaseA;
    auto job = [&](QString name, bool waitFirst, bool fail) {
        // The name and flags are copied because the job runs after this factory has returned; log
        // and releaseA are shared by reference. The captures live in the closure, not in the
        // coroutine frame, so the closure must survive while its job is suspended.
        return [&, name, waitFirst, fail]() -> QCoro::Task<int> {
            log << name + QStringLiteral(" start");
            if (waitFirst)
                co_await releaseA.wait();
            log << name + QStringLiteral(" end");
            if (fail)
                throw std::runtime_error("locked");
            co_return int(name.size());
        };
    };
    auto a = queue.enqueue(QStringLiteral("p"), job(QStringLiteral("a"), true, true));
    auto b = queue.enqueue(QStringLiteral("p"), job(QStringLiteral("bb"), false, false));
    auto other = queue.enqueue(QStringLiteral("q"), job(QStringLiteral("ccc"), false, false));

    EXPECT_EQ(resultOf(other), 3) << "another key does not wait";
    // Still waiting behind a, which has started and is suspended on releaseA.
    EXPECT_FALSE(b.isReady());
    EXPECT_TRUE(queue.isBusy(QStringLiteral("p")));
    releaseA.set();

    EXPECT_THROW(resultOf(a), std::runtime_error);
    EXPECT_EQ(resultOf(b), 2);
    EXPECT_EQ(log,
        (QStringList {QStringLiteral("a start"), QStringLiteral("ccc start"), QStringLiteral("ccc end"),
            QStringLiteral("a end"), QStringLiteral("bb start"), QStringLiteral("bb end")}));
    // A key is dropped once its last job has ended, failed or not.
    EXPECT_EQ(queue.busyKeys(), 0u);
}

TEST(SerialQueue, JobsQueuedBehindARunningOneStillRunAfterTheQueueIsGone)
{
    OneShot<void> release;
    bool secondRan = false;
    // Declared outside the block so that the result can be read after the queue is gone.
    QCoro::Task<void> second;
    {
        SerialQueue<int> queue;
        [[maybe_unused]] auto first
            = queue.enqueue(1, [&]() -> QCoro::Task<void> { co_await release.wait(); });
        second = queue.enqueue(1, [&]() -> QCoro::Task<void> {
            secondRan = true;
            co_return;
        });
    }
    release.set();
    // The waiting job has run by the time set() returns, with no event loop in between.
    EXPECT_TRUE(secondRan);
    EXPECT_NO_THROW(resultOf(second));
}

} // namespace
} // namespace tl
