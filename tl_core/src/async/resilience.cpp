#include "tl_core/async/resilience.h"

#include "tl_core/io_failure.h"

#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace tl {

namespace {

struct KindInfo {
    const char16_t *name;
    bool retryable;
    const char16_t *message;
    FailureReason reason;
};

const KindInfo &info(FaultKind kind)
{
    static const std::array<KindInfo, 9> table {{
        {u"offline", true, u"You're offline. Your changes are saved here and will sync when you reconnect.",
            FailureReason::network},
        {u"timeout", true, u"That took too long. Check your connection and try again.",
            FailureReason::timeout},
        {u"server", true, u"The service had a problem. Please try again in a moment.",
            FailureReason::network},
        {u"rateLimited", true, u"You're going a bit fast \u2014 please wait a moment and retry.",
            FailureReason::network},
        {u"unauthorized", false, u"Your session has expired. Please sign in again.", FailureReason::network},
        {u"invalid", false, u"That didn't look right. Please check the details and try again.",
            FailureReason::network},
        {u"conflict", false, u"This was changed elsewhere. Review the latest version and retry.",
            FailureReason::network},
        {u"permissionDenied", false,
            u"The app couldn't access that location. Check permissions and try again.", FailureReason::io},
        {u"unknown", false, u"Something went wrong. Please try again.", FailureReason::internal},
    }};
    return table.at(static_cast<std::size_t>(kind));
}

std::optional<FaultKind> kindOfStatus(int status)
{
    if (status >= 200 && status <= 399)
        return std::nullopt;
    if (status == 401 || status == 403)
        return FaultKind::unauthorized;
    if (status == 409)
        return FaultKind::conflict;
    if (status == 429)
        return FaultKind::rateLimited;
    if (status >= 500)
        return FaultKind::server;
    if (status >= 400)
        return FaultKind::invalid;
    return FaultKind::unknown;
}

FaultKind kindOfType(const std::exception_ptr &error)
{
    if (!error)
        return FaultKind::unknown;
    try {
        std::rethrow_exception(error);
    } catch (const TimeoutFailure &) {
        return FaultKind::timeout;
    } catch (const OfflineFailure &) {
        return FaultKind::offline;
    } catch (const TlsFailure &) {
        return FaultKind::offline;
    } catch (const ConnectionFailure &) {
        return FaultKind::offline;
    } catch (const ClientFailure &) {
        return FaultKind::offline;
    } catch (const FilePermissionFailure &) {
        return FaultKind::permissionDenied;
    } catch (...) {
        return FaultKind::unknown;
    }
}

} // namespace

bool isRetryable(FaultKind kind)
{
    return info(kind).retryable;
}

QString faultMessage(FaultKind kind)
{
    return QString::fromUtf16(info(kind).message);
}

QString faultKindName(FaultKind kind)
{
    return QString::fromUtf16(info(kind).name);
}

QString toString(FaultKind kind)
{
    return QStringLiteral("FaultKind.") + faultKindName(kind);
}

Fault::Fault(FaultKind kind)
    : Failure(info(kind).reason, faultMessage(kind))
    , m_kind(kind)
{
}

QString Fault::toString() const
{
    return QStringLiteral("Fault(%1): %2").arg(faultKindName(m_kind), message());
}

Fault classifyFault(const std::exception_ptr &error, const ClassifyFaultOptions &options)
{
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const Fault &fault) {
            return fault;
        } catch (...) {
        }
    }
    if (options.statusCode) {
        if (const auto kind = kindOfStatus(*options.statusCode))
            return Fault(*kind);
    }
    return Fault(kindOfType(error));
}

RetryPolicy RetryPolicy::liveSync()
{
    return {.attemptLimit = 4, .baseDelay = Duration(5'000), .delayCap = Duration(300'000), .jitter = 0.5};
}

Duration RetryPolicy::delayFor(int attempt) const
{
    return delayFor(attempt, QRandomGenerator::global()->generateDouble());
}

Duration RetryPolicy::delayFor(int attempt, double draw) const
{
    if (!(jitter >= 0.0 && jitter <= 1.0))
        throw std::invalid_argument("RetryPolicy.jitter must be between 0 and 1");
    if (attempt < 1)
        return Duration::zero();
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
