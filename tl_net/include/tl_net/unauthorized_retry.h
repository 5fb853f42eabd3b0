#pragma once

#include "tl_core/async/async.h"
#include "tl_core/time/clock.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <concepts>
#include <functional>
#include <optional>

namespace tl::net {

inline constexpr Duration kFreshTokenLimit = std::chrono::seconds(30);

template<typename R>
concept HasHttpStatus = requires(const R &r)
{
    {
        r.status
        } -> std::convertible_to<int>;
};

// Sends with the given token; on an answer 401 asks once for a forced fresh
// token (at most 30 s: a time-out fails the request with TimeoutFailure) and
// sends once more with it. No fresh token, an empty one or a failure to get
// one gives the first answer back; there is never a third attempt.
template<HasHttpStatus Response>
QCoro::Task<Response> sendRetryingOnUnauthorized(Clock &clock,
    std::function<QCoro::Task<std::optional<QString>>()> forceFreshToken,
    std::function<QCoro::Task<Response>(QString)> send, QString token)
{
    Response first = co_await send(token);
    if (first.status != 401)
        co_return first;
    std::optional<QString> fresh;
    try {
        fresh = co_await withTimeout(clock, kFreshTokenLimit, forceFreshToken());
    } catch (const TimeoutFailure &) {
        throw;
    } catch (...) {
        co_return first;
    }
    if (!fresh || fresh->isEmpty())
        co_return first;
    co_return co_await send(*fresh);
}

} // namespace tl::net
