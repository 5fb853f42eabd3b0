/*
 * Drives a LiveSyncTrigger on a manual clock, so waits of minutes pass at once and the times of
 * its runs can be compared to the millisecond. Texts put into a stream reach the trigger through
 * the openSignals callback; after a quiet wait it calls runSync, and a successful run opens the
 * stream again. The fixture's callbacks record each opening, run start and failure, and read its
 * flags when called, so a test can change the outcome between two steps. The tests cover waiting,
 * spacing, back-off, halting and stopping.
 */
#include "tl_core/async/async.h"
#include "tl_core/async/live_sync_trigger.h"
#include "tl_core/async/stream.h"
#include "tl_core/time/clock.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace std::chrono_literals;

namespace tl {
namespace {

// A failure after which the owner wants the trigger to halt.
struct Revoked : std::runtime_error {
    Revoked()
        : std::runtime_error("revoked")
    {
    }
};

// A trigger on fake time, fed by a stream the test controls, whose runs
// succeed, fail or wait as the test says.
class TriggerTest : public ::testing::Test {
protected:
    // hold keeps a run suspended until the test completes its shot, which lets a test act while a
    // run is in progress.
    enum class RunEnd { succeed, fail, failUnretryable, hold };

    ManualClock clock;
    // The one source serves every subscription; a text added while none is open is not seen by the
    // trigger.
    StreamSource<QString> changes;
    int opens = 0;
    bool openThrows = false;
    bool predicateThrows = false;
    bool hookThrows = false;
    RunEnd runEnd = RunEnd::succeed;
    std::vector<qint64> runStarts; // elapsed milliseconds
    std::vector<std::shared_ptr<OneShot<>>> heldRuns;
    std::vector<LiveSyncFailure> failures;
    // Declared last so that it is built after the clock, the stream and the flags its callbacks
    // use, and destroyed before them.
    std::unique_ptr<LiveSyncTrigger> trigger = makeTrigger();

    std::unique_ptr<LiveSyncTrigger> makeTrigger()
    {
        return std::make_unique<LiveSyncTrigger>(clock,
            LiveSyncCallbacks {
                .openSignals =
                    [this](StreamHandlers<QString> handlers) {
                        // Counted before the throw, so an attempt that cannot open the stream is
                        // included in opens.
                        ++opens;
                        if (openThrows)
                            throw std::runtime_error("cannot listen");
                        return changes.listen(std::move(handlers));
                    },
                .runSync = [this] { return run(); },
                .isUnretryable =
                    [this](const std::exception_ptr &e) {
                        if (predicateThrows)
                            throw std::runtime_error("cannot tell");
                        // The type of a stored exception can be told only by throwing it again, so
                        // Revoked is recognised by the handler that catches it.
                        try {
                            std::rethrow_exception(e);
                        } catch (const Revoked &) {
                            return true;
                        } catch (...) {
                            return false;
                        }
                    },
                .onFailure =
                    [this](const std::exception_ptr &, const LiveSyncFailure &failure) {
                        // Recorded first, so a report is still seen by the test when the hook goes
                        // on to throw.
                        failures.push_back(failure);
                        if (hookThrows)
                            throw std::runtime_error("hook broke");
                    },
            });
    }

    // The outcome is taken from runEnd as the run starts; changing the flag later affects the next
    // run, not a held one.
    QCoro::Task<void> run()
    {
        runStarts.push_back(clock.elapsed().count());
        switch (runEnd) {
        case RunEnd::succeed:
            co_return;
        case RunEnd::fail:
            throw std::runtime_error("sync failed");
        case RunEnd::failUnretryable:
            throw Revoked();
        case RunEnd::hold: {
            // The fixture alone owns the shot: a run still held when the
            // test ends is abandoned with it, not left suspended.
            heldRuns.push_back(std::make_shared<OneShot<>>());
            co_await heldRuns.back()->wait();
        }
        }
    }

    void signal(const char *text) { changes.add(QString::fromLatin1(text)); }
    // Tests give times since the clock began, while the clock moves by an amount, so the
    // difference is taken here. The time must not lie before the current one.
    void at(qint64 ms) { clock.advance(Duration(ms) - clock.elapsed()); }
};

TEST_F(TriggerTest, RepeatedEqualSignalsRunOnceAfterTheFirst)
{
    trigger->start();
    signal("A");
    at(1000);
    signal("A");
    at(2000);
    signal("A");
    // The wait counts from the first A at 0. Had the equal texts restarted it, the run would come
    // at 5000 and not at 3000.
    at(2999);
    EXPECT_TRUE(runStarts.empty());
    at(60'000);
    EXPECT_EQ(runStarts, std::vector<qint64> {3000});
}

TEST_F(TriggerTest, QuietWaitRestartsOnEachChangeUpToTheLongestWait)
{
    trigger->start();
    signal("A");
    at(2000);
    // B comes 2 s into the first wait and restarts it, which moves the run from 3000 to 5000.
    signal("B");
    at(4999);
    EXPECT_TRUE(runStarts.empty());
    at(5000);
    EXPECT_EQ(runStarts, std::vector<qint64> {5000});

    // A new change every 2 s never leaves 3 s of quiet: the run comes 30 s after the first.
    runStarts.clear();
    const qint64 first = 100'000;
    // The fifteen texts arrive from 100,000 to 128,000. The last quiet wait would end at 131,000,
    // so a run at 130,000 can come only from the limit on the whole wait.
    for (int i = 0; i < 15; ++i) {
        at(first + i * 2000);
        signal(QByteArray::number(i).constData());
    }
    at(first + 29'999);
    EXPECT_TRUE(runStarts.empty());
    at(first + 30'000);
    EXPECT_EQ(runStarts, std::vector<qint64> {first + 30'000});
    // The quiet wait that was still open must not add a second run for the same changes.
    at(first + 100'000);
    EXPECT_EQ(runStarts.size(), 1u);
}

TEST_F(TriggerTest, NoSignalIsTakenDuringARunAndOnlyANewChangeRunsAgain)
{
    runEnd = RunEnd::hold;
    trigger->start();
    signal("A");
    at(3000);
    ASSERT_EQ(runStarts.size(), 1u);
    EXPECT_TRUE(trigger->isRunning());
    EXPECT_EQ(changes.listenerCount(), 0);
    signal("B"); // nobody listens
    at(20'000);
    // Completing the shot resumes the run at once, within this call, so the new subscription can
    // be checked without moving the clock.
    heldRuns.back()->set();
    EXPECT_FALSE(trigger->isRunning());
    EXPECT_EQ(opens, 2);
    EXPECT_EQ(changes.listenerCount(), 1);

    signal("A"); // the new subscription's first text, as last seen before the run
    at(60'000);
    EXPECT_EQ(runStarts.size(), 1u);
    signal("C");
    at(63'000);
    EXPECT_EQ(runStarts, (std::vector<qint64> {3000, 63'000}));
}

TEST_F(TriggerTest, RunStartsStayTenSecondsApartAndDeferredFiresRunOnce)
{
    trigger->start();
    signal("A");
    at(3000); // first run, done at once
    ASSERT_EQ(runStarts.size(), 1u);
    at(4000);
    signal("B"); // fires at 7 s, within the gap
    at(8000);
    signal("C"); // fires again at 11 s, still within it
    // Both quiet waits, ending at 7000 and 11,000, fall within ten seconds of the start at 3000.
    // They are merged into one run at 13,000.
    at(12'999);
    EXPECT_EQ(runStarts.size(), 1u);
    at(13'000);
    EXPECT_EQ(runStarts, (std::vector<qint64> {3000, 13'000}));
    at(100'000);
    EXPECT_EQ(runStarts.size(), 2u);
}

TEST_F(TriggerTest, FailedRunsBackOffWithinTheirRangesWithoutEnd)
{
    // The pauses vary within a range, so several rounds are tried. The clock runs on between them,
    // and therefore only gaps between starts are compared.
    for (int round = 0; round < 5; ++round) {
        runStarts.clear();
        failures.clear();
        trigger = makeTrigger();
        opens = 0;
        runEnd = RunEnd::fail;
        trigger->start();
        signal(QByteArray::number(round).constData());
        // The longest pause is 300 s, so this span leaves room for well over the few runs needed
        // to reach that level.
        clock.advance(3000s);
        ASSERT_GE(runStarts.size(), 10u);
        // Failure n is followed by a pause of delayFor(n), but never a start within 10 s.
        const auto gap = [&](std::size_t n) { return runStarts[n] - runStarts[n - 1]; };
        EXPECT_GE(gap(3), 10'000);
        EXPECT_LE(gap(3), 20'000);
        for (std::size_t n = 7; n < runStarts.size(); ++n) {
            EXPECT_GE(gap(n), 150'000) << n;
            EXPECT_LE(gap(n), 300'000) << n;
        }
        for (std::size_t n = 1; n < runStarts.size(); ++n)
            EXPECT_GE(gap(n), 10'000);
        ASSERT_EQ(failures.size(), runStarts.size());
        for (std::size_t i = 0; i < failures.size(); ++i)
            EXPECT_EQ(failures[i], (LiveSyncFailure {LiveSyncPhase::run, static_cast<int>(i) + 1, true}));
        // The listener waits for the next successful run.
        EXPECT_EQ(opens, 1);
        EXPECT_EQ(changes.listenerCount(), 0);

        runEnd = RunEnd::succeed;
        // As no pause is longer than 300 s, the next retry falls within this step, succeeds and
        // opens the stream again.
        clock.advance(300s);
        EXPECT_EQ(opens, 2);
        EXPECT_EQ(changes.listenerCount(), 1);
        runEnd = RunEnd::fail;
        // Moves past the ten-second gap after the last run, so that the next one comes right after
        // its quiet wait of 3 s.
        clock.advance(20s);
        signal("after");
        clock.advance(3s);
        EXPECT_EQ(failures.back().attempt, 1); // a success resets the count
    }
}

TEST_F(TriggerTest, AnUnretryableFailureHaltsUntilStopAndStart)
{
    runEnd = RunEnd::failUnretryable;
    trigger->start();
    signal("A");
    at(3000);
    EXPECT_EQ(failures, (std::vector<LiveSyncFailure> {{LiveSyncPhase::run, 1, false}}));
    EXPECT_TRUE(trigger->isHalted());
    clock.advance(1000s);
    EXPECT_EQ(runStarts.size(), 1u);
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(changes.listenerCount(), 0);
    // Halting leaves no timer behind, so time alone can never start another run.
    EXPECT_EQ(clock.pendingTimers(), 0);

    trigger->start(); // still started: nothing changes
    EXPECT_TRUE(trigger->isHalted());
    trigger->stop();
    trigger->start();
    EXPECT_FALSE(trigger->isHalted());
    EXPECT_EQ(opens, 2);
    runEnd = RunEnd::fail;
    // A was the last text before the halt. It would count as unchanged if start kept that memory,
    // and no run would follow.
    signal("A"); // the last signal was forgotten by start
    clock.advance(3s);
    EXPECT_EQ(runStarts.size(), 2u);
    EXPECT_EQ(failures.back(), (LiveSyncFailure {LiveSyncPhase::run, 1, true}));
}

TEST_F(TriggerTest, StartingTwiceArmsOnce)
{
    trigger->start();
    trigger->start();
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(changes.listenerCount(), 1);
    trigger->stop();
    EXPECT_EQ(changes.listenerCount(), 0);
}

TEST_F(TriggerTest, StopDuringARunLetsItEndUnobserved)
{
    runEnd = RunEnd::hold;
    trigger->start();
    signal("A");
    at(3000);
    ASSERT_EQ(heldRuns.size(), 1u);
    // stop cannot take back a run in progress; it drops the trigger's interest in how that run
    // ends.
    trigger->stop();
    EXPECT_EQ(clock.pendingTimers(), 0);
    heldRuns[0]->fail(std::make_exception_ptr(std::runtime_error("late failure")));
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(clock.pendingTimers(), 0);
    EXPECT_FALSE(trigger->isRunning());

    // A success after stop does not re-arm either.
    trigger->start();
    signal("B");
    // The first run started at 3000, yet the second has begun by 10,000. The ten-second gap is not
    // carried over a stop and start.
    at(10'000);
    ASSERT_EQ(heldRuns.size(), 2u);
    trigger->stop();
    heldRuns[1]->set();
    // One opening for each start, and none from the run that succeeded after stop.
    EXPECT_EQ(opens, 2);
    EXPECT_EQ(changes.listenerCount(), 0);
}

TEST_F(TriggerTest, DestroyingTheTriggerDuringARunIsSafe)
{
    runEnd = RunEnd::hold;
    trigger->start();
    signal("A");
    at(3000);
    ASSERT_EQ(heldRuns.size(), 1u);
    // The run is still suspended here and goes on after its trigger is gone. Its end must reach
    // neither the destroyed object nor the clock.
    trigger.reset();
    heldRuns[0]->set();
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(TriggerTest, AnEndedStreamIsReopenedAfterABackOffWithoutAReport)
{
    trigger->start();
    changes.close();
    EXPECT_TRUE(failures.empty());
    // An ended stream brings the first back-off step, between 2.5 and 5 s. The test steps by
    // exactly the time that is due, since the value within the range is not fixed.
    const auto due = clock.nextDueIn();
    ASSERT_TRUE(due);
    EXPECT_GE(*due, 2500ms);
    EXPECT_LE(*due, 5s);
    clock.advance(*due);
    EXPECT_EQ(opens, 2);
    EXPECT_EQ(changes.listenerCount(), 1);
    changes.close(); // second consecutive end: a longer pause
    EXPECT_GE(*clock.nextDueIn(), 5s);
    EXPECT_LE(*clock.nextDueIn(), 10s);
    // Covers the longest second pause, so the stream is open again before the next text is added.
    clock.advance(10s);
    signal("A");
    at(clock.elapsed().count() + 3000);
    EXPECT_EQ(runStarts.size(), 1u);
    EXPECT_TRUE(failures.empty());
}

TEST_F(TriggerTest, ListenerErrorsAreReportedAndCountedUntilASignal)
{
    trigger->start();
    signal("A");
    clock.advance(3s);
    ASSERT_EQ(runStarts.size(), 1u);
    changes.addError(std::make_exception_ptr(std::runtime_error("stream broke")));
    EXPECT_EQ(failures, (std::vector<LiveSyncFailure> {{LiveSyncPhase::listen, 1, true}}));
    EXPECT_EQ(changes.listenerCount(), 0);
    // This is the upper end of the first pause. The openings so far are the one from start, the
    // one after the run and this retry.
    clock.advance(5s);
    EXPECT_EQ(opens, 3);
    changes.addError(std::make_exception_ptr(std::runtime_error("again")));
    EXPECT_EQ(failures.back(), (LiveSyncFailure {LiveSyncPhase::listen, 2, true}));
    EXPECT_GE(*clock.nextDueIn(), 5s);
    clock.advance(10s);
    // Any text proves that the listener works, so the next error counts as the first again, though
    // an equal text does not lead to a run.
    signal("A"); // unchanged, yet it resets the count
    changes.addError(std::make_exception_ptr(std::runtime_error("third")));
    EXPECT_EQ(failures.back(), (LiveSyncFailure {LiveSyncPhase::listen, 1, true}));

    // A stream that cannot be opened is a listener failure too.
    openThrows = true;
    // The retry due within this step calls openSignals, which throws, and the failure counts on
    // from the error before it.
    clock.advance(5s);
    EXPECT_EQ(failures.back(), (LiveSyncFailure {LiveSyncPhase::listen, 2, true}));
    openThrows = false;
    clock.advance(10s);
    EXPECT_EQ(changes.listenerCount(), 1);
    EXPECT_EQ(runStarts.size(), 1u);
    EXPECT_EQ(toString(LiveSyncPhase::listen), QStringLiteral("LiveSyncPhase.listen"));
    EXPECT_EQ(toString(LiveSyncPhase::run), QStringLiteral("LiveSyncPhase.run"));
}

} // namespace
} // namespace tl

namespace tl {
namespace {

// Whatever the owner's callbacks throw, the trigger keeps retrying, listening
// and reporting.
TEST_F(TriggerTest, ThrowingOwnerCallbacksLeaveTheTriggerAlive)
{
    hookThrows = true;
    predicateThrows = true;
    runEnd = RunEnd::failUnretryable; // the test that would halt cannot tell
    trigger->start();
    signal("A");
    at(3000);
    ASSERT_EQ(runStarts.size(), 1u);
    // A predicate that throws is taken as saying the failure can be retried. The report therefore
    // says true although the run ended with Revoked.
    EXPECT_EQ(failures, (std::vector<LiveSyncFailure> {{LiveSyncPhase::run, 1, true}}));
    EXPECT_FALSE(trigger->isRunning());
    EXPECT_FALSE(trigger->isHalted());
    ASSERT_TRUE(clock.nextDueIn());

    predicateThrows = false;
    runEnd = RunEnd::fail;
    at(13000); // the first back-off, held to ten seconds after the first start
    ASSERT_EQ(runStarts.size(), 2u);
    EXPECT_EQ(failures.back(), (LiveSyncFailure {LiveSyncPhase::run, 2, true}));

    runEnd = RunEnd::succeed;
    // The second pause is at most 10 s, so the gap between starts decides here too: 13,000 +
    // 10,000.
    at(23000);
    ASSERT_EQ(runStarts.size(), 3u);
    EXPECT_EQ(changes.listenerCount(), 1);

    // Listener failures whose report throws are re-armed all the same.
    const int opened = opens;
    changes.addError(std::make_exception_ptr(std::runtime_error("stream broke")));
    EXPECT_EQ(failures.back(), (LiveSyncFailure {LiveSyncPhase::listen, 1, true}));
    clock.advance(10s);
    EXPECT_EQ(opens, opened + 1);
    EXPECT_EQ(changes.listenerCount(), 1);

    openThrows = true; // the re-arming after the next run cannot listen
    signal("B");
    // The quiet wait ends and the run succeeds, but opening the stream after it throws. The
    // attempt is 1 because B had reset the listener's count.
    clock.advance(3s);
    ASSERT_EQ(runStarts.size(), 4u);
    EXPECT_EQ(failures.back(), (LiveSyncFailure {LiveSyncPhase::listen, 1, true}));
    openThrows = false;
    clock.advance(10s);
    EXPECT_EQ(changes.listenerCount(), 1);
}

} // namespace
} // namespace tl
