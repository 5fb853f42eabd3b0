#pragma once

#include "tl_net/http_client.h"

#include "tl_testing/task_result.h"

#include "tl_core/io_failure.h"
#include "tl_core/time/clock.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QUrlQuery>

#include <functional>

namespace tl::market::testing {

// An in-process client that answers at once, for the tests of timing on a
// manual clock; every request is recorded with the clock's elapsed time.
class FakeHttp final : public net::HttpClient {
public:
    struct Seen {
        QString path;
        QUrlQuery query;
        std::chrono::milliseconds at;
    };
    struct Answer {
        int status = 200;
        QByteArray body;
        bool fail = false; // a dropped connection
    };
    using Handler = std::function<Answer(const QString &path, const QUrlQuery &query)>;

    FakeHttp(const ManualClock &clock, Handler handler)
        : m_clock(clock)
        , m_handler(std::move(handler))
    {
    }

    QCoro::Task<net::HttpResponse> send(net::HttpRequest request) override
    {
        const QUrlQuery query(request.url);
        seen.append({request.url.path(), query, m_clock.elapsed()});
        const Answer answer = m_handler(request.url.path(), query);
        if (answer.fail)
            throw ConnectionFailure(QStringLiteral("dropped"));
        co_return net::HttpResponse {answer.status, answer.body};
    }

    QList<Seen> seen;

private:
    const ManualClock &m_clock;
    Handler m_handler;
};

// Moves the manual clock from timer to timer until the task is done.
template<class T> T drive(ManualClock &clock, QCoro::Task<T> &task, int limit = 10'000)
{
    for (int i = 0; i < limit && !task.isReady(); ++i) {
        const auto next = clock.nextDueIn();
        if (!next)
            break;
        clock.advance(*next);
    }
    if (!task.isReady())
        throw std::logic_error("the task did not finish on the manual clock");
    return test_support::resultOf(task);
}

} // namespace tl::market::testing
