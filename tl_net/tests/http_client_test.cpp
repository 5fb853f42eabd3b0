/*
 * Runs QtHttpClient against real sockets on the loopback address, so each test goes through the
 * network module as well. The server's handler picks a canned reply from the recorded request, and
 * await() brings the task's result or exception back to the test. Together the tests fix which
 * outcomes are answers and which failure type each other outcome throws.
 */
#include "tl_net/http_client.h"

#include "tl_testing/await.h"
#include "tl_testing/loopback_http.h"

#include "tl_core/io_failure.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace tl::net {
namespace {

using test_support::await;
using test_support::CannedReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

QUrl at(const LoopbackHttpServer &server, const QString &path)
{
    return QUrl(server.address() + path);
}

TEST(QtHttpClient, EachVerbSendsItsMethodAndBody)
{
    struct Case {
        HttpMethod method;
        QByteArray verb;
        QByteArray body;
    };
    const Case cases[] = {
        {HttpMethod::get, "GET", {}},
        {HttpMethod::post, "POST", R"({"name":"a"})"},
        {HttpMethod::put, "PUT", R"({"name":"b"})"},
        {HttpMethod::patch, "PATCH", R"({"name":"c"})"},
        {HttpMethod::remove, "DELETE", {}},
    };
    // Echoes the body under an unusual success status, so one exchange shows both directions and
    // that the status is passed on unchanged.
    LoopbackHttpServer server(
        [](const RecordedRequest &r) { return CannedReply::json("echo:" + r.body, 201); });
    QtHttpClient http;
    for (const Case &c : cases) {
        // Cleared for each case, so the count below proves one request per call.
        server.clearRequests();
        const HttpResponse response = await(http.send({.url = at(server, u"/docs/1"_s),
            .headers = {{"Content-Type", "application/json"}, {"X-Probe", c.verb}},
            .method = c.method,
            .body = c.body}));
        ASSERT_EQ(server.requests().size(), 1) << c.verb.constData();
        const RecordedRequest &seen = server.requests().first();
        EXPECT_EQ(seen.method, c.verb);
        EXPECT_EQ(seen.path, u"/docs/1"_s) << c.verb.constData();
        EXPECT_EQ(seen.body, c.body) << c.verb.constData();
        EXPECT_EQ(seen.headers.value("x-probe"), c.verb);
        EXPECT_EQ(response.status, 201) << c.verb.constData();
        EXPECT_EQ(response.body, "echo:" + c.body) << c.verb.constData();
    }
}

TEST(QtHttpClient, AnyStatusIsAnAnswerWithItsHeaders)
{
    LoopbackHttpServer server(
        [](const RecordedRequest &) { return CannedReply::json(R"({"error":"gone"})", 404); });
    QtHttpClient http;
    const HttpResponse response = await(http.send({.url = at(server, u"/x"_s)}));
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, R"({"error":"gone"})");
    // Names are matched in lower case whatever case the server sent.
    EXPECT_EQ(response.header("content-type"), QByteArray("application/json"));
    // An absent header gives none, not an empty value.
    EXPECT_EQ(response.header("etag"), std::nullopt);
}

TEST(QtHttpClient, AnAnswerLongerThanTheCapFails)
{
    LoopbackHttpServer server(
        [](const RecordedRequest &r) { return CannedReply::json(QByteArray(r.path.size() - 1, 'x')); });
    // The small cap makes the edge easy to hit: 16 bytes pass, 17 are one too many, and 5000 are
    // far beyond.
    QtHttpClient http({.maxResponseBytes = 16});
    // The path's length less its slash is the body's.
    EXPECT_EQ(await(http.send({.url = at(server, u"/"_s + QString(16, u'a'))})).body.size(), 16);
    EXPECT_THROW(await(http.send({.url = at(server, u"/"_s + QString(17, u'a'))})), ClientFailure);
    EXPECT_THROW(await(http.send({.url = at(server, u"/"_s + QString(5000, u'a'))})), ClientFailure);
}

// Collects a streamed answer, or throws at the first chunk when told to.
struct CollectingSink final : HttpBodySink {
    void begin(const HttpResponse &head) override { status = head.status; }
    void write(const QByteArray &chunk) override
    {
        // Not one of the project's failure types, so a test can see that the sink's own exception
        // comes through unchanged.
        if (refuse)
            throw std::runtime_error("refused");
        body += chunk;
    }
    int status = 0;
    QByteArray body;
    bool refuse = false;
};

// The cap belongs to send() alone: 5000 bytes pass a client limited to 16.
TEST(QtHttpClient, AStreamedAnswerReachesTheSinkPastTheCap)
{
    LoopbackHttpServer server(
        [](const RecordedRequest &r) { return CannedReply::json(QByteArray(r.path.size() - 1, 'x'), 203); });
    QtHttpClient http({.maxResponseBytes = 16});
    CollectingSink sink;
    EXPECT_EQ(await(http.stream({.url = at(server, u"/"_s + QString(5000, u'a'))}, sink)), 203);
    EXPECT_EQ(sink.status, 203);
    EXPECT_EQ(sink.body, QByteArray(5000, 'x'));

    CollectingSink refusing;
    refusing.refuse = true;
    // The sink throws on its first chunk; the caller must get that exception and not the time-out
    // that an aborted reply would otherwise give.
    EXPECT_THROW(await(http.stream({.url = at(server, u"/abc"_s)}, refusing)), std::runtime_error);
    // The address rule holds for stream() too, and fails before the sink is called.
    EXPECT_THROW(await(http.stream({.url = QUrl(u"http://192.0.2.1/x"_s)}, sink)), ClientFailure);
}

TEST(QtHttpClient, AStalledAnswerTimesOutAtTheRequestsOrTheClientsLimit)
{
    // The server accepts the request and never answers, so only a time-out can end the call.
    LoopbackHttpServer server([](const RecordedRequest &) { return CannedReply::stall(); });
    QtHttpClient quick({.timeout = std::chrono::milliseconds(150)});
    EXPECT_THROW(await(quick.send({.url = at(server, u"/slow"_s)})), TimeoutFailure);
    // The client would wait a minute; the request's own 150 ms has to win.
    QtHttpClient patient({.timeout = std::chrono::seconds(60)});
    EXPECT_THROW(
        await(patient.send({.url = at(server, u"/slow"_s), .timeout = std::chrono::milliseconds(150)})),
        TimeoutFailure);
}

// Shows that connectTimeout works apart from the transfer time-out, by connecting to a port where
// no connection gets through.
TEST(QtHttpClient, AConnectionThatIsNeverTakenEndsAtTheConnectTimeOut)
{
    // A listener whose queue is full: the kernel takes no further connection.
    QTcpServer full;
    full.setListenBacklogSize(0);
    ASSERT_TRUE(full.listen(QHostAddress::LocalHost));
    // Keeps Qt from taking connections out of the kernel's queue, which would make room again.
    full.pauseAccepting();
    std::vector<std::unique_ptr<QTcpSocket>> queued;
    // More sockets than the smallest queue holds. They are kept alive in the vector so that their
    // places stay taken.
    for (int i = 0; i < 4; ++i) {
        queued.push_back(std::make_unique<QTcpSocket>());
        queued.back()->connectToHost(QHostAddress::LocalHost, full.serverPort());
    }
    (void)test_support::spinUntil([] { return false; }, QDeadlineTimer(200)); // the queue fills
    // Far longer than the connect limit, so a quick failure can only come from the 300 ms timer.
    QtHttpClient http({.timeout = std::chrono::seconds(60)});
    QElapsedTimer timer;
    timer.start();
    EXPECT_THROW(await(http.send({.url = QUrl(u"http://127.0.0.1:%1/x"_s.arg(full.serverPort())),
                     .connectTimeout = std::chrono::milliseconds(300)})),
        TimeoutFailure);
    // A loose bound for slow machines that is still well below the client's 60 seconds.
    EXPECT_LT(timer.elapsed(), 10'000);
}

// The server hangs up without a status, so the call has to throw rather than return an empty
// answer.
TEST(QtHttpClient, ADroppedConnectionIsAConnectionFailure)
{
    LoopbackHttpServer server([](const RecordedRequest &) { return CannedReply::drop(); });
    QtHttpClient http;
    EXPECT_THROW(await(http.send({.url = at(server, u"/x"_s), .method = HttpMethod::post, .body = "{}"})),
        ConnectionFailure);
}

TEST(QtHttpClient, RefusesPlainHttpOffTheLoopbackAddressBeforeSending)
{
    QtHttpClient http;
    // Two hosts off loopback, a scheme that is refused even on loopback, and text that yields no
    // host at all.
    for (const char *address :
        {"http://192.0.2.1/x", "http://example.com/x", "ftp://127.0.0.1/x", "not an address"})
        EXPECT_THROW(await(http.send({.url = QUrl(QString::fromLatin1(address))})), ClientFailure) << address;
}

TEST(QtHttpClient, FollowsARedirectOnlyToAnAllowedAddress)
{
    LoopbackHttpServer server([](const RecordedRequest &r) {
        // A relative target, resolved against the server's own loopback address and therefore
        // allowed.
        if (r.path == u"/moved"_s)
            return CannedReply::redirect("/here");
        if (r.path == u"/away"_s)
            return CannedReply::redirect("http://192.0.2.1/x");
        return CannedReply::json("arrived");
    });
    QtHttpClient http;
    const HttpResponse followed = await(http.send({.url = at(server, u"/moved"_s)}));
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, "arrived");
    EXPECT_THROW(await(http.send({.url = at(server, u"/away"_s)})), ClientFailure);
    // The three are /moved, /here and /away.
    EXPECT_EQ(server.requests().size(), 3); // nothing went past the refused one
}

} // namespace
} // namespace tl::net
