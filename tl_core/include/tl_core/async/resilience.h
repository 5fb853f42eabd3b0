#pragma once

#include "tl_core/failure.h"
#include "tl_core/time/clock.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>

namespace tl {

// The message shown for a failure classified as `reason`: one of eight
// fixed sentences, anything unclassified taking the general one.
[[nodiscard]] Message classifiedMessage(FailureReason reason);

// A failure as it reached the user, thrown in place of the raw error: its
// reason is one of the eight classified ones or internal, and its sentence
// is the reason's. The raw error's text goes to the detail, for the logs.
class ClassifiedFailure : public Failure {
public:
    explicit ClassifiedFailure(FailureReason reason, const QString &detail = {});

    [[nodiscard]] bool isRetryable() const noexcept { return tl::isRetryable(reason()); }
};

struct ClassifyFaultOptions {
    // The HTTP status of the answer that failed, when there was one.
    std::optional<int> statusCode = std::nullopt;
};

// The classified failure for a caught error: a classified one stays as it is;
// then the status code decides; then the failure's own reason, when it is one
// of the classified ones (io_failure.h); anything else is internal.
[[nodiscard]] ClassifiedFailure classifyFault(
    const std::exception_ptr &error, const ClassifyFaultOptions &options = {});

// Back-off of repeated attempts. The default value is the standard policy of
// retry(): 4 attempts, 200 ms base, 30 s cap, half of each pause randomised.
struct RetryPolicy {
    int attemptLimit = 4; // the most calls made in all
    Duration baseDelay {200}; // the pause after the first failure, before randomising
    Duration delayCap {30'000}; // the longest pause, before randomising
    double jitter = 0.5; // the share of each pause that is randomised, 0 to 1

    friend bool operator==(const RetryPolicy &, const RetryPolicy &) = default;

    // The policy of the live sync trigger: 4 attempts, 5 s base, 300 s cap.
    [[nodiscard]] static RetryPolicy liveSync();

    // The pause after failed attempt number `attempt` (1 for the first):
    // base × 2^(attempt − 1), capped, then scaled by a random factor from
    // 1 − jitter to 1. Zero below attempt 1.
    [[nodiscard]] Duration delayFor(int attempt) const;
    // The same for a given draw in [0, 1] instead of a random one.
    [[nodiscard]] Duration delayFor(int attempt, double draw) const;
};

// Calls `operation` (returning a QCoro::Task) until it succeeds, its failure
// is not retryable, or the policy's attempt limit is reached, pausing on
// `clock` between calls. Fails with the last ClassifiedFailure, never with the
// raw error. The
// clock must outlive the retry.
template<typename Operation>
auto retry(Clock &clock, Operation operation, RetryPolicy policy = {})
    -> QCoro::Task<typename std::invoke_result_t<Operation &>::value_type>
{
    using T = typename std::invoke_result_t<Operation &>::value_type;
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr error;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await operation();
                co_return;
            } else {
                co_return co_await operation();
            }
        } catch (...) {
            error = std::current_exception();
        }
        const ClassifiedFailure failure = classifyFault(error);
        if (!failure.isRetryable() || attempt >= policy.attemptLimit)
            throw failure;
        co_await clock.sleep(policy.delayFor(attempt));
    }
}

} // namespace tl
