/*
 * Drives the provider against a scripted HTTP client that records what is sent and plays back
 * queued answers. The claim tests check the request, the trimmed access URL and, for a range of
 * failures, that exactly one request went out. The fetch test checks the opposite rule, that a
 * server fault is tried again while a refusal or a malformed answer is not. Failures are compared
 * by message and reason through outcomeOf, which runs a task to its end.
 */
#include "tl_bankfeed_live/simplefin.h"

#include "tl_core/async/resilience.h"
#include "tl_core/io_failure.h"
#include "tl_core/message_ids.h"
#include "tl_core/time/clock.h"
#include "tl_net/http_client.h"
#include "tl_testing/await.h"

#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <deque>
#include <functional>

using namespace Qt::StringLiterals;

namespace tl {
namespace {

using test_support::await;

// Answers from a queue, in order; an empty answer function throws as a dead network would.
class ScriptedHttp final : public net::HttpClient {
public:
    using Answer = std::function<net::HttpResponse()>;
    std::deque<Answer> answers;
    QList<net::HttpRequest> sent;

    QCoro::Task<net::HttpResponse> send(net::HttpRequest request) override
    {
        // Recorded before anything can throw, so sends that fail are counted too; the tests for a
        // single claim rely on this.
        sent.push_back(request);
        if (answers.empty())
            throw ConnectionFailure(u"no answer scripted"_s);
        const Answer answer = answers.front();
        // Removed before it is called, so an answer that throws is used up like any other and the
        // next send gets the next one.
        answers.pop_front();
        co_return answer();
    }
    void answer(int status, QByteArray body = {})
    {
        answers.push_back([status, body] { return net::HttpResponse {status, body}; });
    }
    void timeOut()
    {
        answers.push_back([]() -> net::HttpResponse { throw TimeoutFailure(u"slow"_s); });
    }
};

SecretBytes accessSecret(const QByteArray &text)
{
    return SecretBytes({reinterpret_cast<const unsigned char *>(text.constData()), std::size_t(text.size())});
}

QString tokenFor(const QByteArray &claimUrl)
{
    return QString::fromLatin1(claimUrl.toBase64());
}

// Both members stay empty when the task succeeds, so a success cannot be mistaken for an expected
// failure.
struct Outcome {
    std::optional<Message> message;
    std::optional<FailureReason> reason;
};

template<class T> Outcome outcomeOf(QCoro::Task<T> task)
{
    try {
        (void)await(std::move(task));
    } catch (const Failure &failure) {
        return {failure.message(), failure.reason()};
    }
    return {};
}

class SimpleFinProviderTest : public ::testing::Test {
protected:
    ScriptedHttp http;
    // Declared after the client because members are built in order and the provider is handed that
    // client.
    SimpleFinProvider provider {http, systemClock()};
    const QString token = tokenFor("https://bridge.example/simplefin/claim/one-time");
};

TEST_F(SimpleFinProviderTest, ClaimPostsOnceWithAnEmptyBodyAndHandsBackTheTrimmedAccessUrl)
{
    http.answer(200, "\n https://u:p@bridge.example/simplefin \n");
    const SecretBytes accessUrl = await(provider.claim(token));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(accessUrl.data()), qsizetype(accessUrl.size())),
        "https://u:p@bridge.example/simplefin");
    ASSERT_EQ(http.sent.size(), 1);
    EXPECT_EQ(http.sent[0].method, net::HttpMethod::post);
    EXPECT_EQ(http.sent[0].url, QUrl(u"https://bridge.example/simplefin/claim/one-time"_s));
    EXPECT_TRUE(http.sent[0].body.isEmpty());
}

TEST_F(SimpleFinProviderTest, AClaimIsNeverSentTwiceWhateverBecameOfTheFirst)
{
    // Each script queues at most one answer. The refused connection queues none, so send() throws
    // ConnectionFailure and the claim ends as offline. The blank 200 trims to an empty body
    // without an '@' and ends as a used token.
    struct Case {
        const char *what;
        std::function<void(ScriptedHttp &)> script;
        Outcome expected;
    };
    const Case cases[] = {
        {"a time-out may have used the token", [](ScriptedHttp &h) { h.timeOut(); },
            {msg::bankfeedClaimUncertain(), FailureReason::timeout}},
        {"a spent token is refused", [](ScriptedHttp &h) { h.answer(403, "Forbidden"); },
            {msg::bankfeedTokenUsed(), FailureReason::format}},
        {"an answer that is no access URL", [](ScriptedHttp &h) { h.answer(200, "  "); },
            {msg::bankfeedTokenUsed(), FailureReason::format}},
        {"a server fault is not retried", [](ScriptedHttp &h) { h.answer(503); },
            {classifiedMessage(FailureReason::server), FailureReason::server}},
        {"a refused connection", [](ScriptedHttp &) {},
            {classifiedMessage(FailureReason::offline), FailureReason::offline}},
        {"an access URL off the loopback without https",
            [](ScriptedHttp &h) { h.answer(200, "http://u:p@bridge.example/simplefin"); },
            {msg::bankfeedInsecureAddress(), FailureReason::format}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        http.sent.clear();
        http.answers.clear();
        c.script(http);
        const Outcome outcome = outcomeOf(provider.claim(token));
        EXPECT_EQ(outcome.message, c.expected.message);
        EXPECT_EQ(outcome.reason, c.expected.reason);
        // The point of the test: a second request would find the queue empty, but would still be
        // counted here.
        EXPECT_EQ(http.sent.size(), 1);
    }
    http.sent.clear();
    // These letters all belong to the base64 alphabet, but the first two, g and a, give the byte
    // 0x81, which cannot open a UTF-8 text.
    EXPECT_EQ(outcomeOf(provider.claim(u"garbage"_s)).message, msg::bankfeedNotSetupToken());
    EXPECT_TRUE(http.sent.isEmpty()) << "a token that does not decode sends nothing";
}

TEST_F(SimpleFinProviderTest, FetchSendsBasicAuthorisationAndRetriesOnlyWhatMayPass)
{
    // The 503 is consumed by the first attempt and the 200 by the second, hence two requests
    // below.
    http.answer(503);
    http.answer(200, R"({"accounts": [{"id": "A", "name": "Checking", "transactions": []}]})");
    // The password holds a colon and the URL an old query: the colon must survive into the encoded
    // credentials, and the query must give way to version=2.
    const BankFeedFetchResult result
        = await(provider.fetchTransactions(accessSecret("https://user:pa:ss@bridge.example/sf?old=1")));
    ASSERT_EQ(result.accounts.size(), 1);
    ASSERT_EQ(http.sent.size(), 2);
    // The second request, sent after the 503; checking this one shows that a retry carries the
    // full address and header again.
    const net::HttpRequest &request = http.sent[1];
    EXPECT_EQ(request.method, net::HttpMethod::get);
    EXPECT_EQ(request.url, QUrl(u"https://bridge.example/sf/accounts?version=2"_s));
    EXPECT_TRUE(request.headers.contains(
        std::pair {QByteArrayLiteral("Authorization"), "Basic " + QByteArray("user:pa:ss").toBase64()}));

    http.sent.clear();
    http.answer(401);
    EXPECT_EQ(outcomeOf(provider.fetchTransactions(accessSecret("https://u:p@bridge.example/sf"))).reason,
        FailureReason::unauthorized);
    EXPECT_EQ(http.sent.size(), 1);

    http.sent.clear();
    // Status 200 ends the retry as a success, and the body fails afterwards in the reader, so one
    // request is expected.
    http.answer(200, "<html>");
    EXPECT_EQ(outcomeOf(provider.fetchTransactions(accessSecret("https://u:p@bridge.example/sf"))).message,
        msg::bankfeedAnswerUnreadable())
        << "a malformed answer keeps its own sentence and is not asked for again";
    EXPECT_EQ(http.sent.size(), 1);
}

} // namespace
} // namespace tl
