/*
 * Exercises the timers, pauses, one-shot values, timeouts and streams of the async layer, with
 * time moved by hand in every test but the SystemClock one. Advancing the manual clock fires due
 * callbacks, and these resume waiting coroutines before advance() returns, so a task can be
 * checked on the very next line and its value or exception read with resultOf. Handles own what
 * they stand for: dropping a timer or subscription cancels it, and dropping a clock or an
 * unsettled one-shot ends its waiters with AbandonedFailure.
 */
#include "tl_core/async/async.h"
#include "tl_core/time/clock.h"
#include "tl_core/async/stream.h"

#include "tl_testing/task_result.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace std::chrono_literals;

namespace tl {
namespace {

using test_support::resultOf;

TEST(ManualClock, FiresDueTimersInOrderOfDueTimeThenStart)
{
    ManualClock clock;
    std::vector<std::pair<int, qint64>> fired;
    // The id is copied because the parameter is gone when the timer fires. The clock is read
    // through a reference, so each entry holds the time of the firing itself, not the end of the
    // advance.
    auto at = [&](int id) { return [&, id] { fired.emplace_back(id, clock.elapsed().count()); }; };
    const auto late = clock.startTimer(300ms, at(3));
    const auto first = clock.startTimer(100ms, at(1));
    const auto tie = clock.startTimer(100ms, at(2));
    const auto cancelled = clock.startTimer(200ms, at(9));
    std::unique_ptr<Timer> chained;
    // Runs while the clock stands at 150 ms, so the new timer is due at 150 + 50 = 200 ms,
    // although advance() is on its way to 199.
    const auto starter = clock.startTimer(150ms, [&] { chained = clock.startTimer(50ms, at(4)); });

    clock.advance(199ms);
    EXPECT_EQ(fired, (std::vector<std::pair<int, qint64>> {{1, 100}, {2, 100}}));
    EXPECT_EQ(clock.nextDueIn(), 1ms);

    const_cast<std::unique_ptr<Timer> &>(cancelled).reset();
    clock.advance(1s);
    // Id 9 was also due at 200 ms but lost its handle before that. One advance over both 200 and
    // 300 still shows each callback its own due time.
    EXPECT_EQ(fired, (std::vector<std::pair<int, qint64>> {{1, 100}, {2, 100}, {4, 200}, {3, 300}}));
    EXPECT_EQ(clock.elapsed(), 1199ms);
    EXPECT_EQ(clock.now(), QDateTime(QDate(2025, 1, 1), QTime(0, 0, 1, 199), Qt::UTC));
    // Handles of fired timers are still held here; only timers yet to fire count as pending.
    EXPECT_EQ(clock.pendingTimers(), 0);
    EXPECT_EQ(clock.nextDueIn(), std::nullopt);
}

TEST(ManualClock, ZeroDelayWaitsForTheNextTurnAndATimerMayDropItselfWhileFiring)
{
    ManualClock clock;
    int fired = 0;
    std::unique_ptr<Timer> self;
    self = clock.startTimer(0ms, [&] {
        // Destroys the timer whose callback is running. A capture is used after this, so the
        // callback itself has to stay alive until it returns.
        self.reset();
        ++fired;
    });
    // Firing inside startTimer would run the reset before the handle was assigned, leaving self
    // set afterwards.
    EXPECT_EQ(fired, 0);
    clock.runDue();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(self, nullptr);
}

QCoro::Task<int> sleepThenReturn(Clock &clock, Duration d, int value)
{
    // The coroutine runs up to this point when called, so the pause is already registered when a
    // test advances the clock.
    co_await clock.sleep(d);
    co_return value;
}

TEST(ManualClock, SleepCompletesOnlyWhenItsTimeComes)
{
    ManualClock clock;
    auto task = sleepThenReturn(clock, 5s, 7);
    clock.advance(4999ms);
    EXPECT_FALSE(task.isReady());
    clock.advance(1ms);
    ASSERT_TRUE(task.isReady());
    EXPECT_EQ(resultOf(task), 7);
}

// A pause whose clock goes first ends instead of staying suspended for good.
TEST(ManualClock, SleepOnAClockThatGoesIsAbandoned)
{
    auto clock = std::make_unique<ManualClock>();
    auto task = sleepThenReturn(*clock, 5s, 7);
    clock->advance(1s);
    // Ends the pause with an exception at its co_await, so the 7 is never returned and the dead
    // clock is not touched again.
    clock.reset();
    ASSERT_TRUE(task.isReady());
    EXPECT_THROW(resultOf(task), AbandonedFailure);
}

TEST(SystemClock, ZeroDelaySleepCompletesOnTheEventLoopAndCancelledTimersStayQuiet)
{
    SystemClock clock;
    bool cancelledFired = false;
    auto cancelled = clock.startTimer(0ms, [&] { cancelledFired = true; });
    cancelled.reset();
    EXPECT_EQ(QCoro::waitFor(sleepThenReturn(clock, 0ms, 3)), 3);
    EXPECT_FALSE(cancelledFired);

    std::unique_ptr<Timer> self;
    bool selfFired = false;
    self = clock.startTimer(0ms, [&] {
        self.reset();
        selfFired = true;
    });
    // This pause starts after the timer above, so that timer has had its turn by the time the
    // pause ends.
    QCoro::waitFor(clock.sleep(0ms));
    EXPECT_TRUE(selfFired);
    // The two readings are taken at slightly different moments, hence a tolerance instead of
    // equality.
    EXPECT_LE(qAbs(clock.now().msecsTo(QDateTime::currentDateTime())), 1000);
}

QCoro::Task<QString> awaitShot(const OneShot<QString> &shot)
{
    co_return co_await shot.wait();
}

TEST(OneShot, EarlyAndLateWaitersGetTheFirstValueOnly)
{
    OneShot<QString> shot;
    auto early = awaitShot(shot);
    EXPECT_FALSE(early.isReady());
    // Resumes the early waiter before returning, without an event loop. The result tells whether
    // this call settled the shot.
    EXPECT_TRUE(shot.set(QStringLiteral("first")));
    EXPECT_FALSE(shot.set(QStringLiteral("second")));
    EXPECT_FALSE(shot.fail(std::make_exception_ptr(std::runtime_error("late"))));
    ASSERT_TRUE(early.isReady());
    auto late = awaitShot(shot);
    ASSERT_TRUE(late.isReady());
    EXPECT_EQ(resultOf(early), QStringLiteral("first"));
    EXPECT_EQ(resultOf(late), QStringLiteral("first"));
}

QCoro::Task<void> awaitVoid(const OneShot<> &shot)
{
    co_await shot.wait();
}

TEST(OneShot, FailureReachesEveryWaiter)
{
    OneShot<> shot;
    auto a = awaitVoid(shot);
    auto b = awaitVoid(shot);
    shot.fail(std::make_exception_ptr(std::runtime_error("broken")));
    EXPECT_THROW(resultOf(a), std::runtime_error);
    EXPECT_THROW(resultOf(b), std::runtime_error);
    // The failure is kept, so a waiter that comes after it gets it too.
    EXPECT_THROW(resultOf(awaitVoid(shot)), std::runtime_error);
}

// A value that can no longer come leaves nobody suspended: the waiters end
// with AbandonedFailure, and so do the coroutines awaiting them.
TEST(OneShot, GoingUnsettledAbandonsItsWaiters)
{
    auto shot = std::make_unique<OneShot<QString>>();
    auto direct = awaitShot(*shot);
    // The lambda captures nothing, since its closure is gone before the coroutine resumes; the
    // inner task is a by-value parameter and lives in the coroutine's frame.
    auto outer = [](QCoro::Task<QString> inner) -> QCoro::Task<int> {
        try {
            co_await inner;
        } catch (const AbandonedFailure &) {
            co_return 1;
        }
        co_return 0;
    }(awaitShot(*shot));
    EXPECT_FALSE(direct.isReady());
    shot.reset();
    ASSERT_TRUE(direct.isReady());
    EXPECT_THROW(resultOf(direct), AbandonedFailure);
    ASSERT_TRUE(outer.isReady());
    EXPECT_EQ(resultOf(outer), 1);

    OneShot<> settled;
    settled.set();
    auto passed = awaitVoid(settled);
    EXPECT_NO_THROW(resultOf(passed));
}

TEST(OneShot, AWaiterMayDestroyTheShotWhenResumed)
{
    auto shot = std::make_unique<OneShot<int>>();
    bool resumed = false;
    auto waiter = [](std::unique_ptr<OneShot<int>> &owner, bool &done) -> QCoro::Task<void> {
        const int v = co_await owner->wait();
        // Runs while set() is still on the stack, so set() must not touch the shot after resuming
        // its last waiter. The value was copied out first.
        owner.reset();
        done = v == 5;
    }(shot, resumed);
    shot->set(5);
    EXPECT_TRUE(resumed);
    EXPECT_EQ(shot, nullptr);
}

QCoro::Task<int> valueAfter(Clock &clock, Duration d, int value)
{
    co_await clock.sleep(d);
    co_return value;
}

QCoro::Task<void> failAfter(Clock &clock, Duration d)
{
    co_await clock.sleep(d);
    throw std::runtime_error("operation failed");
}

TEST(WithTimeout, GivesTheOutcomeThatComesFirst)
{
    ManualClock clock;
    // The limit is 2 s. Results at 1 s, whether 42 or an error, pass through; those due at 3 s and
    // 5 s lose to TimeoutFailure.
    auto inTime = withTimeout(clock, 2s, valueAfter(clock, 1s, 42));
    auto tooLate = withTimeout(clock, 2s, valueAfter(clock, 3s, 43));
    auto failing = withTimeout(clock, 2s, failAfter(clock, 1s));
    auto voidLate = withTimeout(clock, 2s, failAfter(clock, 5s));
    clock.advance(1s);
    ASSERT_TRUE(inTime.isReady());
    EXPECT_EQ(resultOf(inTime), 42);
    ASSERT_TRUE(failing.isReady());
    EXPECT_THROW(resultOf(failing), std::runtime_error);
    EXPECT_FALSE(tooLate.isReady());
    clock.advance(1s);
    ASSERT_TRUE(tooLate.isReady());
    EXPECT_THROW(resultOf(tooLate), TimeoutFailure);
    EXPECT_THROW(resultOf(voidLate), TimeoutFailure);
    // The late outcomes are dropped without harm.
    clock.advance(10s);
    // Ten more seconds pass the 3 s and 5 s marks, and no timeout timer is left over from the
    // operations that finished early.
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(StreamSource, DeliversToCurrentListenersAndSurvivesCancellingFromAHandler)
{
    StreamSource<QString> source;
    QStringList seen;
    std::unique_ptr<Subscription> a;
    a = source.listen({.onData = [&](const QString &s) {
        seen << QStringLiteral("a:") + s;
        // Cancels its own subscription in mid-delivery; b must still get the same item, and a gets
        // no "2".
        a.reset();
    }});
    int ends = 0;
    std::exception_ptr error;
    auto b = source.listen({.onData = [&](const QString &s) { seen << QStringLiteral("b:") + s; },
        .onError = [&](std::exception_ptr e) { error = e; },
        .onDone = [&] { ++ends; }});
    source.add(QStringLiteral("1"));
    source.add(QStringLiteral("2"));
    EXPECT_EQ(seen, (QStringList {QStringLiteral("a:1"), QStringLiteral("b:1"), QStringLiteral("b:2")}));
    source.addError(std::make_exception_ptr(std::runtime_error("x")));
    EXPECT_TRUE(error);
    // Only b is left, and an error does not end its subscription.
    EXPECT_EQ(source.listenerCount(), 1);
    source.close();
    source.close();
    EXPECT_EQ(ends, 1);
    // Closing lets go of the listeners even though b's handle is still held, and later items go
    // nowhere.
    EXPECT_EQ(source.listenerCount(), 0);
    source.add(QStringLiteral("3"));
    EXPECT_EQ(seen.size(), 3);
}

} // namespace
} // namespace tl
