#include "tl_cloud_rest/cloud_config.h"
#include "tl_cloud_rest/cloud_store_client.h"
#include "tl_cloud_rest/rest_ops.h"
#include "tl_cloud_standin/cloud_standin.h"
#include "tl_core/async/async.h"
#include "tl_core/io_failure.h"
#include "tl_core/message_ids.h"
#include "tl_testing/await.h"
#include "tl_testing/loopback_http.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tl::cloud {
namespace {

using test_support::await;
using Kind = CloudStoreFailureKind;

const QString kUid = QStringLiteral("0123456789abcdef0123456789abcdef");

// The two-argument form of arg fills both places in one pass, so a percent sign inside kUid or id
// is not taken for another placeholder.
QString recordPath(const QString &id)
{
    return QStringLiteral("sync_docs/%1/documents/d/records/%2").arg(kUid, id);
}

// A query reply read straight off its bytes: escapes resolved, a repeated
// member counted by its last occurrence, a value of two kinds by the codec's
// order, and elements that are not hits skipped; a fault anywhere in the
// body, even in a member the client does not use, refuses the whole reply.
TEST(QueryReplyDecoding, ReadsHitsStrictlyOffTheBytes)
{
    // The raw strings keep each backslash, so the decoder itself meets the escapes. Of the five
    // elements two are hits: the first has only a read time, n2 has no updateTime, and the n3
    // document is overridden by the later "document":5, which leaves n1 and n4.
    const QByteArray reply
        = R"([{"readTime":"x"},)"
          R"({"document":{"name":"n1","updateTime":"t","fields":{)"
          R"("caf\u00e9":{"stringValue":"a\nb\ud800"},)"
          R"("twice":{"integerValue":"1"},"twice":{"integerValue":"2"},)"
          R"("kinds":{"stringValue":"s","booleanValue":true},)"
          R"("nested":{"mapValue":{"fields":{"x":{"arrayValue":{"values":[{"integerValue":3}]}}}}}}},)"
          R"("readTime":"r"},)"
          R"({"document":{"name":"n2","fields":{}}},)"
          R"({"document":{"name":"n3","updateTime":"t"},"document":5},)"
          R"({"document":{"name":"n4","updateTime":"t"}}])";
    const auto hits = decodeQueryReply(reply);
    ASSERT_TRUE(hits) << hits.error().message.toStdString();
    ASSERT_EQ(hits->size(), 2);
    const QVariantMap &fields = hits->at(0).fields;
    EXPECT_EQ(hits->at(0).name, QStringLiteral("n1"));
    EXPECT_EQ(fields.value(QStringLiteral("caf\u00e9")), QVariant(QStringLiteral("a\nb\ufffd")));
    EXPECT_EQ(fields.value(QStringLiteral("twice")), QVariant(qint64(2)));
    // The member has both a stringValue and a booleanValue; the boolean wins although the string
    // is written first.
    EXPECT_EQ(fields.value(QStringLiteral("kinds")), QVariant(true));
    // The inner integer is a bare JSON number here, not the usual decimal text, and still decodes
    // to a qint64.
    EXPECT_EQ(fields.value(QStringLiteral("nested")).toMap().value(QStringLiteral("x")).toList(),
        QVariantList {qint64(3)});
    // n4 has no fields member at all, which makes it a hit with an empty map and not a skipped
    // element.
    EXPECT_EQ(hits->at(1).name, QStringLiteral("n4"));
    EXPECT_TRUE(hits->at(1).fields.isEmpty());

    // In order: an escape JSON does not have, a byte that is not UTF-8, a second value after the
    // array, a trailing comma, and arrays nested 200 deep. The brackets of the last one balance,
    // so it is the depth alone that gets it refused. The first two faults sit in readTime, which
    // the client does not use.
    const QByteArray refused[] = {
        R"([{"document":{"name":"n","updateTime":"t"},"readTime":"\x"}])",
        "[{\"readTime\":\"\xff\"}]",
        R"([{"readTime":"r"}] [])",
        R"([{"readTime":"r"},])",
        QByteArray(200, '[') + QByteArray(200, ']'),
    };
    for (const QByteArray &body : refused) {
        const auto result = decodeQueryReply(body);
        ASSERT_FALSE(result) << body.toStdString();
        EXPECT_TRUE(result.error().message.startsWith(QStringLiteral("unparseable reply: ")))
            << result.error().message.toStdString();
    }
}

class CloudStoreClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The project has to be the same p1 that makeClient puts into the client's address, since
        // it is part of each resource name.
        standin = std::make_unique<standin::CloudStandin>(
            standin::StandinOptions {.dataDir = dir.path(), .project = QStringLiteral("p1")});
        // A fatal failure here makes gtest skip the test body, so no test runs with a null client.
        ASSERT_TRUE(standin->start());
        token = standin->mintToken(kUid);
        client = makeClient(net::parseEndpoint(standin->origin()).value());
    }

    std::unique_ptr<CloudStoreRestClient> makeClient(net::Endpoint origin)
    {
        IdTokens tokens {.current = [this]() -> QCoro::Task<std::optional<QString>> {
                             ++tokenAsks;
                             // Suspends before the token is handed over, which leaves the client
                             // waiting on its own time limit.
                             if (hangToken)
                                 co_await hang();
                             co_return std::optional<QString>(token);
                         },
            .forceFresh = [this]() -> QCoro::Task<std::optional<QString>> {
                ++freshAsks;
                co_return std::optional<QString>(fresh);
            }};
        return std::make_unique<CloudStoreRestClient>(
            CloudStoreAddress {.origin = origin, .project = QStringLiteral("p1")}, std::move(tokens), nullptr,
            clock);
    }

    // Never finishes while the test runs.
    QCoro::Task<void> hang() { co_await never.wait(); }

    // Test bodies are plain functions and cannot co_await, so this waits for the task and returns
    // its result.
    template<class T> T run(QCoro::Task<T> task) { return await(std::move(task)); }

    // Builds count set-writes with consecutive numbers: records(10, 1) is the single record r0010
    // with seq 10. The serverTime value is only a placeholder; naming the field in the last list
    // asks the server to put its own time there.
    QList<CloudWrite> records(int from, int count)
    {
        QList<CloudWrite> writes;
        // Padding to four digits makes the order of the names agree with the order of seq, which
        // the paging test relies on.
        for (int i = from; i < from + count; ++i)
            writes.append(SetWrite {recordPath(QStringLiteral("r%1").arg(i, 4, 10, QLatin1Char('0'))),
                {{QStringLiteral("seq"), qint64(i)},
                    {QStringLiteral("serverTime"), QVariant::fromValue(CloudInstant {})}},
                {QStringLiteral("serverTime")}});
        return writes;
    }

    QTemporaryDir dir;
    ManualClock clock;
    std::unique_ptr<standin::CloudStandin> standin;
    // An empty optional means signed out.
    std::optional<QString> token;
    // What a forced refresh returns; it stays empty unless a test sets it.
    std::optional<QString> fresh;
    bool hangToken = false;
    int tokenAsks = 0;
    int freshAsks = 0;
    // No test fires this, so a coroutine waiting on it stays suspended.
    OneShot<void> never;
    std::unique_ptr<CloudStoreRestClient> client;
};

TEST_F(CloudStoreClientTest, ReadsWritesAndQueriesThroughTheStandIn)
{
    // The outer value() shows that the call succeeded; the empty optional inside it says the
    // document does not exist.
    EXPECT_EQ(run(client->get(recordPath(QStringLiteral("none")))).value(), std::nullopt);
    const auto committed = run(client->commit(records(0, 5)));
    ASSERT_TRUE(committed) << committed.error().message.toStdString();
    const auto fields = run(client->get(recordPath(QStringLiteral("r0003")))).value();
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->value(QStringLiteral("seq")), QVariant(qint64(3)));
    // The server replaced the placeholder with its own time.
    EXPECT_GT(fields->value(QStringLiteral("serverTime")).value<CloudInstant>().microsSinceEpoch, 0);

    const QString parent = QStringLiteral("sync_docs/%1/documents/d").arg(kUid);
    // Ordering by __name__ after seq settles ties, so a cursor marks exactly one place even where
    // two records share a seq.
    const CloudQuery firstPage {
        .orderBy = {{QStringLiteral("seq")}, {QStringLiteral("__name__")}}, .limit = 2};
    const auto page = run(client->runQuery(QStringLiteral("records"), parent, firstPage)).value();
    ASSERT_EQ(page.size(), 2);
    // The cursor gives one value for each orderBy entry, in the same order: seq 1 and the
    // reference to r0001. That is the last hit of the first page, and since startAfter leaves the
    // cursor's own document out, the next page starts at r0002.
    const CloudQuery next {.orderBy = firstPage.orderBy,
        .startAfter = QVariantList {qint64(1),
            QVariant::fromValue(CloudDocumentRef {recordPath(QStringLiteral("r0001"))})},
        .limit = 10};
    QStringList names;
    const QList<CloudQueryDocument> after
        = run(client->runQuery(QStringLiteral("records"), parent, next)).value();
    // A hit's name is its full resource name, so only the last segment is compared.
    for (const CloudQueryDocument &hit : after)
        names.append(hit.name.section(QLatin1Char('/'), -1));
    EXPECT_EQ(
        names, (QStringList {QStringLiteral("r0002"), QStringLiteral("r0003"), QStringLiteral("r0004")}));
    EXPECT_TRUE(run(client->runQuery(QStringLiteral("empty"), parent)).value().isEmpty());

    RestOps ops(*client);
    const auto top = run(
        ops.highest(QStringLiteral("T.highest"), QStringLiteral("records"), parent, QStringLiteral("seq")));
    ASSERT_TRUE(top);
    EXPECT_TRUE(top->name.endsWith(QStringLiteral("/r0004")));
    // Unlike the relative paths passed in, the name that comes back carries the project and
    // database prefix.
    EXPECT_EQ(top->name,
        QStringLiteral("projects/p1/databases/(default)/documents/") + recordPath(QStringLiteral("r0004")));

    // An update that needs its document fails on a missing one; a delete removes.
    const auto missing = run(
        client->commit({UpdateWrite {recordPath(QStringLiteral("zz")), {{QStringLiteral("a"), 1}}, true}}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Kind::notFound);
    ASSERT_TRUE(run(client->commit({DeleteWrite {recordPath(QStringLiteral("r0000"))}})));
    EXPECT_EQ(run(client->get(recordPath(QStringLiteral("r0000")))).value(), std::nullopt);
}

TEST_F(CloudStoreClientTest, ATransactionReadsInOrderAndLosesARace)
{
    ASSERT_TRUE(run(client->commit(records(0, 1))));
    const QString tx = run(client->beginTransaction()).value();
    // The missing document is asked for first to show that answers keep the order of the request
    // and that an absent one still takes its place, with its path and no document.
    const auto read = run(client->batchGetInTransaction(
                              tx, {recordPath(QStringLiteral("gone")), recordPath(QStringLiteral("r0000"))}))
                          .value();
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read[0].first, recordPath(QStringLiteral("gone")));
    EXPECT_FALSE(read[0].second);
    ASSERT_TRUE(read[1].second);
    EXPECT_EQ(read[1].second->fields.value(QStringLiteral("seq")), QVariant(qint64(0)));

    // This commit carries no transaction id, so it changes r0000 after the transaction has read
    // it.
    ASSERT_TRUE(run(client->commit(records(0, 1)))); // another writer
    // The transaction read r0000 before the other write, so its own commit is refused as aborted
    // and a caller would have to begin again and read anew.
    const auto lost = run(client->commit(records(0, 1), tx));
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().kind, Kind::aborted);

    const QString other = run(client->beginTransaction()).value();
    EXPECT_TRUE(run(client->rollback(other)));
}

TEST_F(CloudStoreClientTest, PathSegmentsAreEncodedAndBadOnesAreNeverSent)
{
    const QString odd = QStringLiteral("sync_docs/%1/records/a b%+c").arg(kUid);
    ASSERT_TRUE(run(client->commit({SetWrite {odd, {{QStringLiteral("n"), 1}}}})));
    EXPECT_TRUE(standin->dump(odd).has_value());
    const auto back = run(client->getDocument(odd)).value();
    ASSERT_TRUE(back);
    // The value was written as an int; integers come back as qint64 whatever width they had.
    EXPECT_EQ(back->fields.value(QStringLiteral("n")), QVariant(qint64(1)));

    // Taken before the bad paths, so the equal count at the end proves that each refusal was made
    // in the client.
    const int before = standin->requestCount();
    for (const QString &bad :
        {QStringLiteral("sync_docs/x/../y"), QStringLiteral("sync_docs//y"), QString()}) {
        const auto refused = run(client->get(bad));
        ASSERT_FALSE(refused);
        // A path refused locally is reported as serverError even though no server was asked.
        EXPECT_EQ(refused.error().kind, Kind::serverError);
        EXPECT_FALSE(run(client->commit({DeleteWrite {bad}})));
    }
    // A collection id is a single segment, so a slash in it is refused as well.
    EXPECT_FALSE(run(client->runQuery(QStringLiteral("a/b"), QString())));
    EXPECT_EQ(standin->requestCount(), before);
}

TEST_F(CloudStoreClientTest, TheSessionDecidesWhetherAnythingIsSent)
{
    // Signed out: nothing sent.
    token.reset();
    const auto signedOut = run(client->get(QStringLiteral("feature_flags/f")));
    EXPECT_EQ(signedOut.error(),
        (CloudStoreFailure {
            Kind::unauthenticated, QStringLiteral("no signed-in session to attach an ID token from")}));
    EXPECT_EQ(standin->requestCount(), 0);

    // A 401 is sent once more with a forced fresh token, and only once.
    token = standin->mintToken(kUid, std::chrono::seconds(-10));
    fresh = standin->mintToken(kUid);
    EXPECT_TRUE(run(client->get(QStringLiteral("feature_flags/f"))));
    // One request with the expired token and one with the fresh token make two.
    EXPECT_EQ(standin->requestCount(), 2);
    EXPECT_EQ(freshAsks, 1);
    // Now the forced token is expired too. The get sends two more requests, for four in all, and
    // then reports the 401 without a third try.
    fresh = token;
    const auto stillRefused = run(client->get(QStringLiteral("feature_flags/f")));
    EXPECT_EQ(stillRefused.error().kind, Kind::unauthenticated);
    EXPECT_EQ(standin->requestCount(), 4);

    // A token getter that hangs is given up on after 15 s.
    token = standin->mintToken(kUid);
    hangToken = true;
    // A QCoro task starts running when it is called, so it is already waiting for the token when
    // the clock moves.
    auto hanging = client->get(QStringLiteral("feature_flags/f"));
    // One second short of the limit the task must still be pending; the next second makes 15 and
    // ends it. The clock is manual, so no real time is spent waiting.
    clock.advance(std::chrono::seconds(14));
    EXPECT_FALSE(hanging.isReady());
    clock.advance(std::chrono::seconds(1));
    const auto gaveUp = await(std::move(hanging));
    EXPECT_EQ(gaveUp.error(),
        (CloudStoreFailure {
            Kind::network, QStringLiteral("no reply refreshing the sign-in session within 15s")}));
    // Still four: the limit ran out before there was a token, so no request was made.
    EXPECT_EQ(standin->requestCount(), 4);
}

TEST_F(CloudStoreClientTest, TokenGetterFailuresAreKindsNotThrows)
{
    // The co_return after the rethrow is never reached, but it makes the lambda a coroutine. The
    // exception is therefore stored in the task and appears when the client awaits it; without it
    // the exception would leave the call itself.
    auto failing = [](std::exception_ptr error) {
        return IdTokens {.current = [error]() -> QCoro::Task<std::optional<QString>> {
                             std::rethrow_exception(error);
                             co_return std::nullopt;
                         },
            .forceFresh = {}};
    };
    const net::Endpoint origin = net::parseEndpoint(standin->origin()).value();
    // A getter that fails for want of a network gives the kind network, with the getter's own text
    // kept after the prefix.
    CloudStoreRestClient offline({origin, QStringLiteral("p1")},
        failing(std::make_exception_ptr(OfflineFailure(QStringLiteral("no route")))), nullptr, clock);
    EXPECT_EQ(run(offline.get(QStringLiteral("feature_flags/f"))).error(),
        (CloudStoreFailure {
            Kind::network, QStringLiteral("could not refresh the sign-in session: no route")}));
    // The same route with an unauthorized failure gives unauthenticated, so the reason of the
    // thrown failure decides the kind.
    CloudStoreRestClient refused({origin, QStringLiteral("p1")},
        failing(
            std::make_exception_ptr(Failure(FailureReason::unauthorized, msg::failureReasonUnauthorized()))),
        nullptr, clock);
    EXPECT_EQ(run(refused.get(QStringLiteral("feature_flags/f"))).error().kind, Kind::unauthenticated);
}

TEST_F(CloudStoreClientTest, EveryAnswerBecomesAKindAndAMessage)
{
    test_support::LoopbackHttpServer canned;
    auto viaCanned = makeClient(net::parseEndpoint(canned.address()).value());
    // The code 0 and status X inside the body match no row below, so the kinds expected there can
    // come only from the HTTP status.
    const QByteArray errorBody = R"({"error":{"code":0,"message":"said the server","status":"X"}})";
    // The 401 to 409 rows pass on the server's message bare, while 5xx rows put the status in
    // front. A body without an error object is quoted as text, trimmed at the ends. A 204 is a
    // failure too, and a 200 still fails when its body is not JSON or not the array that runQuery
    // needs.
    const struct {
        int status;
        QByteArray body;
        Kind kind;
        const char *message;
    } cases[] = {
        {401, errorBody, Kind::unauthenticated, "said the server"},
        {403, errorBody, Kind::permissionDenied, "said the server"},
        {404, errorBody, Kind::notFound, "said the server"},
        {409, errorBody, Kind::aborted, "said the server"},
        {500, errorBody, Kind::serverError, "The cloud store replied 500: said the server"},
        {503, "  down for upkeep\n", Kind::serverError, "The cloud store replied 503: down for upkeep"},
        {500, R"({"error":"flat"})", Kind::serverError, R"(The cloud store replied 500: {"error":"flat"})"},
        {204, {}, Kind::serverError, "The cloud store replied 204: "},
        {200, "not json", Kind::serverError, "unparseable reply: "},
        {200, "{}", Kind::serverError, "expected a JSON array reply from runQuery"},
    };
    for (const auto &c : cases) {
        // The handler holds c by reference and so is good for this round only; the sections after
        // the loop install their own before sending anything.
        canned.setHandler([&](const test_support::RecordedRequest &) {
            return test_support::CannedReply::json(c.body, c.status);
        });
        const auto result = run(viaCanned->runQuery(QStringLiteral("c"), QString()));
        ASSERT_FALSE(result) << c.status;
        EXPECT_EQ(result.error().kind, c.kind) << c.status << " " << c.body.toStdString();
        // Only the start is compared, because the parser adds its own detail after "unparseable
        // reply: ".
        EXPECT_TRUE(result.error().message.startsWith(QString::fromUtf8(c.message)))
            << result.error().message.toStdString();
        // Failure messages may end up in logs or on screen, so the token must not appear in them.
        EXPECT_FALSE(result.error().message.contains(token.value()));
    }
    // The request carries the token in its header only, and the query as the client builds it.
    const test_support::RecordedRequest &sent = canned.requests().back();
    EXPECT_EQ(sent.headers.value("authorization"), "Bearer " + token->toUtf8());
    EXPECT_EQ(sent.headers.value("content-type"), "application/json");
    EXPECT_EQ(sent.rawPath, "/v1/projects/p1/databases/(default)/documents:runQuery");
    EXPECT_FALSE(sent.rawQuery.contains(token->toUtf8()));

    // Reply shapes each operation needs.
    auto replyWith = [&canned](QByteArray body) {
        canned.setHandler(
            [body](const test_support::RecordedRequest &) { return test_support::CannedReply::json(body); });
    };
    replyWith("[]");
    EXPECT_EQ(run(viaCanned->get(QStringLiteral("a/b"))).error().message,
        QStringLiteral("expected a JSON document object"));
    // The same reply fails getDocument, which needs an updateTime, but is accepted by get further
    // down.
    replyWith(R"({"name":"x"})");
    EXPECT_EQ(run(viaCanned->getDocument(QStringLiteral("a/b"))).error().message,
        QStringLiteral("a document reply with no updateTime"));
    replyWith("{}");
    EXPECT_EQ(run(viaCanned->beginTransaction()).error().message,
        QStringLiteral("beginTransaction replied with no transaction id"));
    // The handler still answers {} from the step above, an object where batchGet needs an array.
    EXPECT_EQ(
        run(viaCanned->batchGetInTransaction(QStringLiteral("t"), {QStringLiteral("a/b")})).error().message,
        QStringLiteral("expected a JSON array reply from batchGet"));
    // get of a reply without an update time or fields is an empty document.
    canned.setHandler([](const test_support::RecordedRequest &) {
        return test_support::CannedReply::json(R"({"name":"x"})");
    });
    EXPECT_EQ(run(viaCanned->get(QStringLiteral("a/b"))).value(), QVariantMap());
    // Skipped query elements: a read time only, a document without an update time.
    canned.setHandler([](const test_support::RecordedRequest &) {
        return test_support::CannedReply::json(
            R"([{"readTime":"2024-01-01T00:00:00Z"},{"document":{"name":"n"}},{"document":{"name":"m","updateTime":"2024-01-01T00:00:00Z"}}])");
    });
    const auto hits = run(viaCanned->runQuery(QStringLiteral("c"), QString())).value();
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits[0].name, QStringLiteral("m"));
}

TEST_F(CloudStoreClientTest, FaultsOfTheServerAndTheNetwork)
{
    // Three 500s, then the same commit goes through once.
    standin->addFault({.method = QStringLiteral("POST"),
        .pathGlob = QStringLiteral("*:commit"),
        .status = 500,
        .count = 3});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(run(client->commit(records(0, 2))).error().kind, Kind::serverError);
    // The failed commits left nothing behind in the store.
    EXPECT_EQ(run(client->get(recordPath(QStringLiteral("r0000")))).value(), std::nullopt);
    EXPECT_TRUE(run(client->commit(records(0, 2))));

    // An answer 20 s late: the client gives up at 15 s, the server applied it.
    standin->addFault(
        {.method = QStringLiteral("POST"), .pathGlob = QStringLiteral("*:commit"), .delayMs = 20'000});
    auto late = client->commit(records(10, 1));
    ASSERT_TRUE(test_support::spinUntil(
        [&] { return standin->dump(recordPath(QStringLiteral("r0010"))).has_value(); }));
    clock.advance(std::chrono::seconds(15));
    EXPECT_EQ(await(std::move(late)).error(),
        (CloudStoreFailure {Kind::network, QStringLiteral("no reply from the cloud store within 15s")}));
    // The commit was reported as a network failure and yet took effect, so a caller must treat
    // that kind as an unknown outcome and not as proof that nothing was written.
    const auto seen = run(client->get(recordPath(QStringLiteral("r0010"))));
    ASSERT_TRUE(seen) << seen.error().message.toStdString();
    EXPECT_TRUE(seen.value().has_value());

    // A dropped connection (Qt sends a GET once more on a fresh connection
    // when a reused one closes), then a server that is down, then back.
    standin->addFault({.method = QStringLiteral("GET"),
        .pathGlob = QStringLiteral("*/feature_flags/*"),
        .drop = true,
        .count = 2});
    EXPECT_EQ(run(client->get(QStringLiteral("feature_flags/f"))).error().kind, Kind::network);
    // Removes whatever is left of the two drops, so the next failure can come only from the server
    // being down.
    standin->clearFaults();
    standin->down(std::chrono::milliseconds(400));
    const auto refused = run(client->get(QStringLiteral("feature_flags/f")));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::network);
    EXPECT_TRUE(refused.error().message.startsWith(QStringLiteral("could not reach the cloud store: ")));
    // Asks again until the 400 ms have passed and a get succeeds, using the same client
    // throughout.
    EXPECT_TRUE(
        test_support::spinUntil([&] { return bool(run(client->get(QStringLiteral("feature_flags/f")))); }));
}

TEST_F(CloudStoreClientTest, RestOpsNameTheOperationThatFailed)
{
    RestOps ops(*client);
    // A 409 becomes the kind aborted, which failureReasonOf turns into the reason conflict checked
    // below.
    standin->addFault(
        {.method = QStringLiteral("POST"), .pathGlob = QStringLiteral("*:commit"), .status = 409});
    const auto failure = run(ops.tryCommit(QStringLiteral("Transport.push"), records(0, 1)));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->text(),
        QStringLiteral(
            "RestTransportFailure(Transport.push, CloudStoreFailureKind.aborted): an injected fault"));
    EXPECT_EQ(failure->reason(), FailureReason::conflict);
    // With no path pattern this matches the next GET, and with no count it applies once.
    standin->addFault({.method = QStringLiteral("GET"), .status = 403});
    try {
        (void)run(ops.get(QStringLiteral("Transport.read"), recordPath(QStringLiteral("x"))));
        // Reached only if get returned normally, which without this line would pass unnoticed.
        ADD_FAILURE() << "no throw";
    } catch (const RestTransportFailure &thrown) {
        EXPECT_EQ(thrown.kind(), Kind::permissionDenied);
        EXPECT_EQ(thrown.label(), QStringLiteral("Transport.read"));
    }
    // The fault is spent, so the same call now reaches the store and reports the missing document
    // as an empty optional, without a throw.
    EXPECT_EQ(run(ops.get(QStringLiteral("Transport.read"), recordPath(QStringLiteral("x")))), std::nullopt);
}

TEST(CloudConfig, TheClientExistsOnlyForAConfiguredStoreAtAnAllowedAddress)
{
    QTemporaryDir dir;
    // Rewrites the same cloud.ini each time. Truncate drops the longer text of an earlier call,
    // and the file is closed on return, so the reader sees all of the new text.
    auto write = [&](const QByteArray &text) {
        const QString path = QDir(dir.path()).filePath(QStringLiteral("cloud.ini"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        return path;
    };
    ManualClock clock;
    const QString none = QDir(dir.path()).filePath(QStringLiteral("absent.ini"));
    EXPECT_EQ(readCloudConfig(none), std::nullopt);
    // An absent file gives no configuration, hence no access and a null client; each step takes
    // the empty result of the one before.
    EXPECT_EQ(cloudStoreRestClientFor(cloudStoreAccessFor(readCloudConfig(none)), {}, clock), nullptr);
    // A file that exists but has no cloud section counts as not configured.
    EXPECT_EQ(readCloudConfig(write("[feeds]\nbreach=https://b.example\n")), std::nullopt);

    const auto plain = readCloudConfig(
        write("[cloud]\nproject=p\ndocuments=http://store.example\nidentity=http://127.0.0.1:9\n"));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->documents); // plain http off the loopback address is refused
    // The refused documents address does not spoil the rest: plain http is accepted for identity
    // because its host is the loopback address.
    EXPECT_EQ(plain->identity,
        (net::Endpoint {.scheme = QStringLiteral("http"), .host = QStringLiteral("127.0.0.1"), .port = 9}));
    // Without a usable documents address there is no access, even though the project is set.
    EXPECT_EQ(cloudStoreAccessFor(plain), std::nullopt);

    const auto good = readCloudConfig(write("[cloud]\nproject=p\ndocuments=https://store.example\n"));
    const auto client = cloudStoreRestClientFor(cloudStoreAccessFor(good), {}, clock);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->resourcePrefix(), QStringLiteral("projects/p/databases/(default)/documents"));

    // The environment variable takes precedence over the directory passed in. It belongs to the
    // whole process, so it is unset again for the fallback check and for later tests.
    qputenv("TL_CLOUD_CONFIG", "/elsewhere/cloud.ini");
    EXPECT_EQ(cloudConfigPath(dir.path()), QStringLiteral("/elsewhere/cloud.ini"));
    qunsetenv("TL_CLOUD_CONFIG");
    EXPECT_EQ(cloudConfigPath(dir.path()), QDir(dir.path()).filePath(QStringLiteral("cloud.ini")));
}

} // namespace
} // namespace tl::cloud
