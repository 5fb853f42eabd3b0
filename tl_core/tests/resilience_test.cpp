/*
 * Checks how faults are sorted into reasons with user sentences, and how retry() uses those
 * reasons to choose between another attempt and giving up. The classification tests feed exception
 * pointers and status codes to classifyFault and read the ClassifiedFailure that comes back. The
 * policy tests check the pause computed for an attempt number, and the retry tests run Flaky or
 * succeedAfter against a ManualClock. Time passes there when a test advances the clock, so the
 * pauses cost no real waiting.
 */
#include "tl_core/async/resilience.h"
#include "tl_core/message_ids.h"
#include "tl_l10n/app_localizations.h"
#include "tl_core/io_failure.h"
#include "tl_core/time/clock.h"

#include "tl_testing/task_result.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;

namespace tl {
namespace {

using test_support::resultOf;

// Wraps an error as an exception_ptr without a throw and catch. The stored type is the static type
// E, so pass the concrete failure: a derived object handed over through a base reference would be
// sliced and classified as the base.
template<typename E> std::exception_ptr thrown(E e)
{
    return std::make_exception_ptr(std::move(e));
}

TEST(FailureReason, RetryableFlagsAndClassifiedSentences)
{
    struct Row {
        FailureReason reason;
        bool retryable;
        const char16_t *sentence;
    };
    const Row rows[] = {
        {FailureReason::offline, true,
            u"You're offline. Your changes are saved here and will sync when you reconnect."},
        {FailureReason::timeout, true, u"That took too long. Check your connection and try again."},
        {FailureReason::server, true, u"The service had a problem. Please try again in a moment."},
        {FailureReason::rateLimited, true, u"You're going a bit fast \u2014 please wait a moment and retry."},
        {FailureReason::unauthorized, false, u"Your session has expired. Please sign in again."},
        {FailureReason::invalid, false, u"That didn't look right. Please check the details and try again."},
        {FailureReason::conflict, false, u"This was changed elsewhere. Review the latest version and retry."},
        {FailureReason::permissionDenied, false,
            u"The app couldn't access that location. Check permissions and try again."},
        {FailureReason::internal, false, u"Something went wrong. Please try again."},
    };
    for (const auto &row : rows) {
        // The detail has to come back unchanged while the rendered sentence depends on the reason
        // alone.
        const ClassifiedFailure failure(row.reason, QStringLiteral("raw text"));
        EXPECT_EQ(failure.reason(), row.reason) << toString(row.reason).toStdString();
        EXPECT_EQ(failure.isRetryable(), row.retryable) << toString(row.reason).toStdString();
        EXPECT_EQ(tl::AppLocalizationsEn().render(failure.message()), QString::fromUtf16(row.sentence));
        EXPECT_EQ(failure.detail(), QStringLiteral("raw text"));
    }
    // A reason that is not a classified one reads as the general failure.
    const ClassifiedFailure database(FailureReason::database);
    EXPECT_EQ(database.reason(), FailureReason::internal);
    EXPECT_EQ(database.message(), classifiedMessage(FailureReason::internal));
    EXPECT_EQ(toString(FailureReason::rateLimited), QStringLiteral("FailureReason.rateLimited"));
}

TEST(ClassifyFault, StatusCodesThenTypes)
{
    struct Row {
        std::exception_ptr error;
        std::optional<int> status;
        FailureReason expected;
    };
    // A plain runtime_error says nothing about the reason, so a specific result such as conflict
    // for 409 can come from the status alone.
    const auto plain
        = [](int status) { return thrown(std::runtime_error("HTTP " + std::to_string(status))); };
    // The rows with 42 and nullptr cover an error that is no std::exception and the absence of an
    // error. Both must end as internal.
    const Row rows[] = {
        {plain(404), 404, FailureReason::invalid},
        {plain(400), 400, FailureReason::invalid},
        {plain(401), 401, FailureReason::unauthorized},
        {plain(403), 403, FailureReason::unauthorized},
        {plain(409), 409, FailureReason::conflict},
        {plain(429), 429, FailureReason::rateLimited},
        {plain(503), 503, FailureReason::server},
        {plain(500), 500, FailureReason::server},
        {plain(100), 100, FailureReason::internal},
        {plain(302), 302, FailureReason::internal},
        // A success status falls through to the type rules.
        {thrown(TimeoutFailure()), 200, FailureReason::timeout},
        {thrown(TimeoutFailure()), std::nullopt, FailureReason::timeout},
        {thrown(OfflineFailure()), std::nullopt, FailureReason::offline},
        {thrown(TlsFailure()), std::nullopt, FailureReason::offline},
        {thrown(ConnectionFailure()), std::nullopt, FailureReason::offline},
        {thrown(ClientFailure()), std::nullopt, FailureReason::offline},
        {thrown(FilePermissionFailure()), std::nullopt, FailureReason::permissionDenied},
        {thrown(FormatFailure(msg::failureNotADecimal(), QStringLiteral("bad"))), std::nullopt, FailureReason::internal},
        {thrown(42), std::nullopt, FailureReason::internal},
        {nullptr, std::nullopt, FailureReason::internal},
        // The status outranks the type.
        {thrown(OfflineFailure()), 503, FailureReason::server},
    };
    for (const auto &row : rows) {
        const ClassifiedFailure failure = classifyFault(row.error, {.statusCode = row.status});
        // In the failure output -1 marks a row without a status.
        EXPECT_EQ(failure.reason(), row.expected) << "status " << row.status.value_or(-1);
        EXPECT_EQ(failure.message(), classifiedMessage(row.expected));
    }
}

TEST(ClassifyFault, AClassifiedFailureIsKeptAsItIs)
{
    // With a raw error, status 503 would give server. The error here already carries a reason, so
    // neither that reason nor its detail may be replaced.
    const ClassifiedFailure conflict(FailureReason::conflict, QStringLiteral("first"));
    const ClassifiedFailure again = classifyFault(thrown(conflict), {.statusCode = 503});
    EXPECT_EQ(again.reason(), FailureReason::conflict);
    EXPECT_EQ(again.detail(), QStringLiteral("first"));
}

TEST(ClassifyFault, TheRawErrorReachesTheDetailNeverTheSentence)
{
    const ClassifiedFailure failure
        = classifyFault(thrown(std::runtime_error("HTTP 503 from quotes")), {.statusCode = 503});
    EXPECT_EQ(failure.message(), classifiedMessage(FailureReason::server));
    EXPECT_TRUE(failure.detail().contains(QStringLiteral("HTTP 503 from quotes")));
    // what() carries the detail too, so a log that prints it shows the raw text, while message()
    // stays the general sentence for the reason.
    EXPECT_TRUE(QString::fromUtf8(failure.what()).contains(QStringLiteral("HTTP 503 from quotes")));
}

TEST(RetryPolicy, DelayRangesOfBothPolicies)
{
    struct Row {
        RetryPolicy policy;
        int attempt;
        Duration low;
        Duration high;
    };
    // The upper bound doubles with the attempt until it meets the cap, and the lower bound is half
    // of it. Standard attempt 8 gives 200ms * 2^7 = 25.6s; attempt 9 would give 51.2s and is cut
    // to 30s. Live attempt 6 gives 5s * 2^5 = 160s; attempt 7 would give 320s and is cut to 300s.
    // Attempts of zero or less give no pause, and a very large attempt number stays at the cap.
    const RetryPolicy standard;
    const RetryPolicy live = RetryPolicy::liveSync();
    const Row rows[] = {
        {standard, 0, 0ms, 0ms},
        {standard, -3, 0ms, 0ms},
        {standard, 1, 100ms, 200ms},
        {standard, 2, 200ms, 400ms},
        {standard, 3, 400ms, 800ms},
        {standard, 8, 12800ms, 25600ms},
        {standard, 9, 15s, 30s},
        {standard, 40, 15s, 30s},
        {standard, 1'000'000, 15s, 30s},
        {live, 1, 2500ms, 5s},
        {live, 3, 10s, 20s},
        {live, 6, 80s, 160s},
        {live, 7, 150s, 300s},
        {live, 100, 150s, 300s},
    };
    for (const auto &row : rows) {
        // The second argument replaces the random draw: 0.0 gives the shortest pause and 1.0 the
        // longest, which makes both bounds exact.
        EXPECT_EQ(row.policy.delayFor(row.attempt, 0.0), row.low) << row.attempt;
        EXPECT_EQ(row.policy.delayFor(row.attempt, 1.0), row.high) << row.attempt;
        for (int i = 0; i < 20; ++i) {
            // Without a draw the policy picks its own, so the result can be checked against the
            // range but not for an exact value.
            const auto d = row.policy.delayFor(row.attempt);
            EXPECT_GE(d, row.low);
            EXPECT_LE(d, row.high);
        }
    }
}

TEST(RetryPolicy, JitterRoundsHalfAwayFromZeroAndClampsTheDraw)
{
    // Half of the 3ms may be taken away by jitter, so a draw of 0 leaves 1.5ms, which becomes 2ms.
    // A draw of -5 counts as 0 and a draw of 7 as 1.
    const RetryPolicy p {.attemptLimit = 4, .baseDelay = 3ms, .delayCap = 1s, .jitter = 0.5};
    EXPECT_EQ(p.delayFor(1, 0.0), 2ms); // 1.5 rounds up
    EXPECT_EQ(p.delayFor(1, -5.0), 2ms);
    EXPECT_EQ(p.delayFor(1, 7.0), 3ms);
    // With no jitter the draw has no effect: attempt 2 is 250ms * 2 = 500ms, and attempt 3 is
    // 1000ms, which is exactly the cap.
    const RetryPolicy fixed {.attemptLimit = 4, .baseDelay = 250ms, .delayCap = 1s, .jitter = 0.0};
    EXPECT_EQ(fixed.delayFor(2, 0.3), 500ms);
    EXPECT_EQ(fixed.delayFor(3), 1s);
    // A base so large that doubling overflows still gives the cap.
    const RetryPolicy huge {
        .attemptLimit = 4, .baseDelay = Duration(INT64_MAX / 4), .delayCap = 9s, .jitter = 0};
    EXPECT_EQ(huge.delayFor(31), 9s);
    // Filling in the fields checks nothing, so a jitter above 1 is refused when a delay is asked
    // for.
    const RetryPolicy bad {.attemptLimit = 4, .baseDelay = 1ms, .delayCap = 1s, .jitter = 1.5};
    EXPECT_THROW((void)bad.delayFor(1), std::invalid_argument);
}

// An operation that fails with the given errors in turn, then gives 7.
struct Flaky {
    // Used by call number: entry 0 is thrown by the first call, entry 1 by the second.
    std::vector<std::exception_ptr> failures;
    int calls = 0;

    QCoro::Task<int> operator()()
    {
        // Counted before the throw, so failed calls are included. The exception leaves a coroutine
        // body and is therefore stored in the Task, not thrown at the caller.
        const int call = calls++;
        if (call < static_cast<int>(failures.size()))
            std::rethrow_exception(failures[call]);
        co_return 7;
    }
};

TEST(Retry, PausesBetweenRetryableFailuresThenGivesTheValue)
{
    ManualClock clock;
    const auto unavailable
        = thrown(classifyFault(thrown(std::runtime_error("HTTP 503")), {.statusCode = 503}));
    Flaky flaky {{unavailable, unavailable, unavailable}};
    // The lambda refers to flaky, so the calls are counted in this object, which has to outlive
    // the task.
    auto task = retry(clock, [&flaky] { return flaky(); });
    const std::pair<Duration, Duration> pauses[] = {{100ms, 200ms}, {200ms, 400ms}, {400ms, 800ms}};
    for (int i = 0; i < 3; ++i) {
        // The first attempt has already run inside retry(), before the clock moved, hence i + 1.
        EXPECT_EQ(flaky.calls, i + 1);
        const auto due = clock.nextDueIn();
        ASSERT_TRUE(due);
        EXPECT_GE(*due, pauses[i].first);
        EXPECT_LE(*due, pauses[i].second);
        // One millisecond before the pause is due nothing may run; the last millisecond starts the
        // next attempt.
        clock.advance(*due - 1ms);
        EXPECT_EQ(flaky.calls, i + 1);
        clock.advance(1ms);
    }
    ASSERT_TRUE(task.isReady());
    EXPECT_EQ(flaky.calls, 4);
    EXPECT_EQ(resultOf(task), 7);
}

TEST(Retry, GivesUpWithTheLastFaultAfterTheAttemptLimit)
{
    ManualClock clock;
    // The fourth error differs from the others, which shows that the last fault is the one
    // reported. The fifth must stay unused: reaching it would give offline and a count of 5.
    Flaky flaky {{thrown(OfflineFailure()), thrown(OfflineFailure()), thrown(OfflineFailure()),
        thrown(TimeoutFailure()), thrown(OfflineFailure())}};
    auto task = retry(clock, [&flaky] { return flaky(); });
    // The three pauses add up to at most 200 + 400 + 800 = 1400ms, so a single step of 10s covers
    // them, including timers set during the step.
    clock.advance(10s);
    ASSERT_TRUE(task.isReady());
    EXPECT_EQ(flaky.calls, 4);
    try {
        resultOf(task);
        FAIL() << "no fault";
    } catch (const ClassifiedFailure &fault) {
        EXPECT_EQ(fault.reason(), FailureReason::timeout);
    }
}

TEST(Retry, AnUnretryableFaultFailsAtOnce)
{
    ManualClock clock;
    Flaky flaky {{thrown(classifyFault(nullptr, {.statusCode = 401}))}};
    auto task = retry(clock, [&flaky] { return flaky(); });
    ASSERT_TRUE(task.isReady());
    // No timer may have been started, as a pause before a hopeless attempt would only delay the
    // message.
    EXPECT_EQ(clock.pendingTimers(), 0);
    EXPECT_EQ(flaky.calls, 1);
    try {
        resultOf(task);
        FAIL() << "no fault";
    } catch (const ClassifiedFailure &fault) {
        EXPECT_EQ(fault.reason(), FailureReason::unauthorized);
    }
    // A raw error that classifies as unknown is not retried either, and never escapes raw.
    Flaky raw {{thrown(std::logic_error("bug"))}};
    auto rawTask = retry(clock, [&raw] { return raw(); });
    EXPECT_THROW(resultOf(rawTask), ClassifiedFailure);
}

// Fails on its first call with a retryable fault, then succeeds after a second of clock time. Both
// parameters are references kept across the suspension, so the clock and the counter must outlive
// the task.
QCoro::Task<void> succeedAfter(Clock &clock, int &calls)
{
    if (++calls == 1)
        throw ConnectionFailure();
    co_await clock.sleep(1s);
}

TEST(Retry, VoidOperationsAndACustomAttemptLimit)
{
    ManualClock clock;
    int calls = 0;
    auto task = retry(clock, [&] { return succeedAfter(clock, calls); });
    // A pause of at most 200ms and the 1s sleep of the second call fit within 2s.
    clock.advance(2s);
    ASSERT_TRUE(task.isReady());
    EXPECT_NO_THROW(resultOf(task));
    EXPECT_EQ(calls, 2);

    Flaky flaky {{thrown(OfflineFailure()), thrown(OfflineFailure())}};
    // A limit of 1 counts the first call, so even a retryable fault ends the task without a pause.
    auto once = retry(clock, [&flaky] { return flaky(); }, {.attemptLimit = 1});
    ASSERT_TRUE(once.isReady());
    EXPECT_EQ(flaky.calls, 1);
    EXPECT_THROW(resultOf(once), ClassifiedFailure);
}

} // namespace
} // namespace tl
