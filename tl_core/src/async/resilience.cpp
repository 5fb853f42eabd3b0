/*
 * Sorts thrown errors and HTTP statuses into a small set of failure reasons with matching
 * messages, and works out the wait between retries. classifyFault() weighs the status, the error's
 * own reason and its text to build a ClassifiedFailure. RetryPolicy works independently of it: its
 * delay doubles per attempt up to a cap, and jitter then shortens it at random.
 */
#include "tl_core/async/resilience.h"

#include "tl_core/message_ids.h"
#include "tl_core/swallowed.h"

#include <QLoggingCategory>

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace tl {

namespace {
Q_LOGGING_CATEGORY(lcResilience, "Resilience")
} // namespace

namespace {

// Absent means the status names no fault. Single codes are tested before the ranges, so 409 is a
// conflict while 404 falls through to invalid; anything below 200 is internal.
std::optional<FailureReason> reasonOfStatus(int status)
{
    if (status >= 200 && status <= 399)
        return std::nullopt;
    if (status == 401 || status == 403)
        return FailureReason::unauthorized;
    if (status == 409)
        return FailureReason::conflict;
    if (status == 429)
        return FailureReason::rateLimited;
    if (status >= 500)
        return FailureReason::server;
    if (status >= 400)
        return FailureReason::invalid;
    return FailureReason::internal;
}

// Compares positions in the enum, so moving a reason across permissionDenied changes whether it
// counts as classified.
bool isClassified(FailureReason reason)
{
    return static_cast<int>(reason) <= static_cast<int>(FailureReason::permissionDenied);
}

QString detailOf(const std::exception_ptr &error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("a thrown value that is not an exception");
    }
}

} // namespace

Message classifiedMessage(FailureReason reason)
{
    switch (reason) {
    case FailureReason::offline:
        return msg::failureReasonOffline();
    case FailureReason::timeout:
        return msg::failureReasonTimeout();
    case FailureReason::server:
        return msg::failureReasonServer();
    case FailureReason::rateLimited:
        return msg::failureReasonRateLimited();
    case FailureReason::unauthorized:
        return msg::failureReasonUnauthorized();
    case FailureReason::invalid:
        return msg::failureReasonInvalid();
    case FailureReason::conflict:
        return msg::failureReasonConflict();
    case FailureReason::permissionDenied:
        return msg::failureReasonPermissionDenied();
    default:
        return msg::failureReasonUnknown();
    }
}

ClassifiedFailure::ClassifiedFailure(FailureReason reason, const QString &detail)
    : Failure(isClassified(reason) ? reason : FailureReason::internal, classifiedMessage(reason), detail)
{
}

// An error already classified comes back unchanged, even when a status is given. Otherwise a
// failing status outranks the error's own reason; a status such as 200 decides nothing, and that
// reason, or else internal, is used.
ClassifiedFailure classifyFault(const std::exception_ptr &error, const ClassifyFaultOptions &options)
{
    std::optional<FailureReason> own;
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const ClassifiedFailure &classified) {
            return classified;
        } catch (const Failure &failure) {
            own = failure.reason();
        } catch (...) {
            logSwallowed(lcResilience(), "classifying an error that is no Failure");
        }
    }
    const QString detail = detailOf(error);
    if (options.statusCode) {
        if (const auto reason = reasonOfStatus(*options.statusCode))
            return ClassifiedFailure(
                *reason, QStringLiteral("HTTP %1: %2").arg(*options.statusCode).arg(detail));
    }
    if (own && isClassified(*own))
        return ClassifiedFailure(*own, detail);
    return ClassifiedFailure(FailureReason::internal, detail);
}

RetryPolicy RetryPolicy::liveSync()
{
    return {.attemptLimit = 4, .baseDelay = Duration(5'000), .delayCap = Duration(300'000), .jitter = 0.5};
}

Duration RetryPolicy::delayFor(int attempt) const
{
    return delayFor(attempt, QRandomGenerator::global()->generateDouble());
}

// With the liveSync() values, attempt 4 gives 5000 * 8 = 40000 ms, and a draw of 0.5 scales it by
// 0.75 to 30000 ms. Attempt 7 would give 320000 ms and is cut to 300000 before jitter.
Duration RetryPolicy::delayFor(int attempt, double draw) const
{
    // Written as a negation so that NaN is refused too.
    if (!(jitter >= 0.0 && jitter <= 1.0))
        throw std::invalid_argument("RetryPolicy.jitter must be between 0 and 1");
    if (attempt < 1)
        return Duration::zero();
    // The shift stops at 30, which keeps the factor within 64 bits for any attempt; an overflowing
    // or negative product becomes the cap.
    const std::int64_t factor = std::int64_t {1} << std::min(attempt - 1, 30);
    const std::int64_t cap = delayCap.count();
    std::int64_t pause = 0;
    if (__builtin_mul_overflow(baseDelay.count(), factor, &pause) || pause > cap || pause < 0)
        pause = cap;
    if (jitter > 0.0) {
        const double r = std::clamp(draw, 0.0, 1.0);
        pause = std::llround(static_cast<double>(pause) * ((1.0 - jitter) + jitter * r));
    }
    return Duration(pause);
}

} // namespace tl
