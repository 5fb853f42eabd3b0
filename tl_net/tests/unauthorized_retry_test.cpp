/*
 * Drives sendRetryingOnUnauthorized with a scripted sender, a scripted token refresh and a
 * hand-moved clock, so a test decides each answer and the passing of time. The table test records
 * the tokens sent and the refreshes asked for, then compares both and the final status with the
 * row. The second test leaves the refresh unanswered and checks when the call gives up.
 */
#include "tl_net/unauthorized_retry.h"

#include "tl_core/async/async.h"
#include "tl_testing/task_result.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace tl::net {
namespace {

using test_support::resultOf;

struct Response {
    int status = 0;
    QString sentWith;
};

struct RetryCase {
    const char *name;
    int firstStatus;
    // Rows that must not resend after a 401 still set 200 here, so an unwanted second send would
    // show as status 200.
    int secondStatus;
    enum { token, empty, none, throws } fresh;
    int wantStatus;
    QStringList wantSends;
    int wantRefreshes;
};

TEST(SendRetryingOnUnauthorized, RetriesA401OnceWithAFreshToken)
{
    const RetryCase cases[] = {
        {"ok at once", 200, 0, RetryCase::token, 200, {u"old"_s}, 0},
        {"403 passes through", 403, 0, RetryCase::token, 403, {u"old"_s}, 0},
        {"401 then 200", 401, 200, RetryCase::token, 200, {u"old"_s, u"new"_s}, 1},
        {"401 twice", 401, 401, RetryCase::token, 401, {u"old"_s, u"new"_s}, 1},
        {"empty fresh token", 401, 200, RetryCase::empty, 401, {u"old"_s}, 1},
        {"signed out meanwhile", 401, 200, RetryCase::none, 401, {u"old"_s}, 1},
        {"refresh fails", 401, 200, RetryCase::throws, 401, {u"old"_s}, 1},
    };
    for (const RetryCase &c : cases) {
        ManualClock clock;
        QStringList sends;
        int refreshes = 0;
        auto send = [&](QString token) -> QCoro::Task<Response> {
            sends.append(token);
            // The token is already appended, so size() is 1 during the first send: the row "401
            // then 200" answers old with 401 and new with 200.
            co_return Response {sends.size() == 1 ? c.firstStatus : c.secondStatus, token};
        };
        auto fresh = [&]() -> QCoro::Task<std::optional<QString>> {
            ++refreshes;
            switch (c.fresh) {
            case RetryCase::token:
                co_return u"new"_s;
            case RetryCase::empty:
                co_return QString();
            case RetryCase::none:
                co_return std::nullopt;
            case RetryCase::throws:
                // Surfaces where the refresh is awaited; the row expects the first 401 back, not
                // this exception.
                throw std::runtime_error("token endpoint down");
            }
            co_return std::nullopt;
        };
        const Response r = resultOf(sendRetryingOnUnauthorized<Response>(clock, fresh, send, u"old"_s));
        EXPECT_EQ(r.status, c.wantStatus) << c.name;
        EXPECT_EQ(sends, c.wantSends) << c.name;
        EXPECT_EQ(refreshes, c.wantRefreshes) << c.name;
    }
}

TEST(SendRetryingOnUnauthorized, AHangingRefreshFailsWithATimeoutAfter30Seconds)
{
    ManualClock clock;
    OneShot<std::optional<QString>> never;
    auto send = [](QString) -> QCoro::Task<Response> { co_return Response {401, {}}; };
    auto fresh = [&]() -> QCoro::Task<std::optional<QString>> { co_return co_await never.wait(); };
    auto task = sendRetryingOnUnauthorized<Response>(clock, fresh, send, u"old"_s);
    // 29 seconds must leave the call pending and 29 + 1 = 30 must end it, which pins the limit
    // from both sides.
    clock.advance(std::chrono::seconds(29));
    EXPECT_FALSE(task.isReady());
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(task.isReady());
    EXPECT_THROW(resultOf(task), TimeoutFailure);
}

} // namespace
} // namespace tl::net
