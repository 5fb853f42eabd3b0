#include "standin_fixture.h"

#include "tl_core/time/utc_micros.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>

#include <list>

namespace tl::standin::test {
namespace {

// Builds one write for a commit's list. The 1970 serverTime is a placeholder that the REQUEST_TIME
// transform replaces, so a reader that still sees 1970 knows the transform did not run. Text in
// extra is pasted straight after the last field, so it must start with a comma.
QByteArray record(const QByteArray &id, int seq, const QByteArray &extra = {})
{
    return R"({"update":{"name":")" + QByteArray("projects/p1/databases/(default)/documents/sync_docs/")
        + kUid + "/records/" + id + R"(","fields":{"seq":{"integerValue":")" + QByteArray::number(seq)
        + R"("},"serverTime":{"timestampValue":"1970-01-01T00:00:00.000Z"})" + extra + "}},"
        + R"("updateTransforms":[{"fieldPath":"serverTime","setToServerValue":"REQUEST_TIME"}]})";
}

// Gives the last path segment of each document in reply order, so "…/records/r3" becomes "r3".
// Entries without a document, such as one that holds only a read time, are skipped.
QStringList namesOf(const QJsonArray &reply)
{
    QStringList names;
    for (const QJsonValue &e : reply) {
        const QString name = e.toObject()
                                 .value(QLatin1String("document"))
                                 .toObject()
                                 .value(QLatin1String("name"))
                                 .toString();
        if (!name.isEmpty())
            names.append(name.section(QLatin1Char('/'), -1));
    }
    return names;
}

using StandinStore = StandinTest;

// The failing write comes last, after two that are valid by themselves. A store that applied
// writes one by one would already have kept a and b by the time it met the missing document.
TEST_F(StandinStore, ACommitIsAllOrNoneAndAMissingDocumentFailsAnUpdateThatNeedsIt)
{
    const QByteArray missing = R"({"update":{"name":")" + name("sync_docs/" + kUid + "/meta/gone")
        + R"(","fields":{}},"updateMask":{"fieldPaths":["x"]},"currentDocument":{"exists":true}})";
    const RawReply refused = commit("[" + record("a", 1) + "," + record("b", 2) + "," + missing + "]");
    EXPECT_EQ(refused.status, 404);
    EXPECT_EQ(refused.errorStatus(), QStringLiteral("NOT_FOUND"));
    EXPECT_EQ(get("sync_docs/" + kUid + "/records/a").status, 404);
    EXPECT_EQ(get("sync_docs/" + kUid + "/records/b").status, 404);
    EXPECT_EQ(get("sync_docs/" + kUid + "/meta/gone").status, 404);

    // The same two writes without the third go through, which shows that the third alone caused
    // the refusal.
    const RawReply applied = commit("[" + record("a", 1) + "," + record("b", 2) + "]");
    ASSERT_EQ(applied.status, 200) << applied.body.toStdString();
    EXPECT_EQ(get("sync_docs/" + kUid + "/records/a").status, 200);
}

TEST_F(StandinStore, ServerTimesRiseStrictlyWithinACommitAndAcrossCommitsAndRestarts)
{
    // Picks the first transform result of each write, which is the serverTime that record() asks
    // for, in the order of the writes.
    auto timesOf = [](const RawReply &reply) {
        QStringList times;
        for (const QJsonValue &r : reply.object().value(QLatin1String("writeResults")).toArray())
            times.append(r.toObject()
                             .value(QLatin1String("transformResults"))
                             .toArray()
                             .at(0)
                             .toObject()
                             .value(QLatin1String("timestampValue"))
                             .toString());
        return times;
    };
    QStringList times
        = timesOf(commit("[" + record("a", 1) + "," + record("b", 2) + "," + record("c", 3) + "]"));
    times += timesOf(commit("[" + record("d", 4) + "]"));
    // The last time must exceed the one given before the restart, so the new instance may not hand
    // out a time at or below one that its predecessor used.
    restart();
    times += timesOf(commit("[" + record("e", 5) + "]"));
    // Three writes, then one, then one after the restart make five times. Fewer would let the loop
    // below pass with pairs left unchecked.
    ASSERT_EQ(times.size(), 5);
    for (qsizetype i = 1; i < times.size(); ++i)
        EXPECT_LT(parseUtcMicros(times[i - 1]).value(), parseUtcMicros(times[i]).value()) << i;
    // The transform's time is what the document holds.
    const QJsonObject stored = get("sync_docs/" + kUid + "/records/e").object();
    EXPECT_EQ(stored.value(QLatin1String("fields"))
                  .toObject()
                  .value(QLatin1String("serverTime"))
                  .toObject()
                  .value(QLatin1String("timestampValue"))
                  .toString(),
        times.back());
}

TEST_F(StandinStore, AnUpdateMaskChangesOnlyTheNamedLeavesAndKeepsTheRest)
{
    const QByteArray doc = name("users/" + kUid + "/profile/main");
    // This write has no mask, so it sets up the whole document: keep, and a map m with a=1 and
    // b=2.
    ASSERT_EQ(
        commit(R"([{"update":{"name":")" + doc
            + R"(","fields":{"keep":{"stringValue":"k"},"m":{"mapValue":{"fields":{"a":{"integerValue":"1"},"b":{"integerValue":"2"}}}}}}}])")
            .status,
        200);
    // The mask names the leaf m.a, so a goes from 1 to 9 while its neighbour b stays 2, although
    // the sent map lacks b. The backticks quote a field name that contains a hyphen. The path
    // "gone" has no value in the write and no field in the document, and must not make the commit
    // fail or leave a field behind.
    ASSERT_EQ(
        commit(R"([{"update":{"name":")" + doc
            + R"(","fields":{"m":{"mapValue":{"fields":{"a":{"integerValue":"9"}}}},"my-field":{"booleanValue":true}}},)"
            + R"("updateMask":{"fieldPaths":["m.a","`my-field`","gone"]},"currentDocument":{"exists":true}}])")
            .status,
        200);
    const QJsonObject fields
        = get("users/" + kUid + "/profile/main").object().value(QLatin1String("fields")).toObject();
    // Comparing the whole compact text also catches fields that should not be there. QJsonObject
    // keeps its keys sorted, so the order is fixed as keep, m, my-field.
    EXPECT_EQ(QJsonDocument(fields).toJson(QJsonDocument::Compact),
        QByteArray(
            R"({"keep":{"stringValue":"k"},"m":{"mapValue":{"fields":{"a":{"integerValue":"9"},"b":{"integerValue":"2"}}}},"my-field":{"booleanValue":true}})"));
}

TEST_F(StandinStore, AQueryPagesAfterACursorThatTiesOnTheFirstOrderField)
{
    // Three records share seq 2; the cursor sits on the first of them.
    ASSERT_EQ(commit("[" + record("r1", 1) + "," + record("r2", 2) + "," + record("r3", 2) + ","
                  + record("r4", 2) + "," + record("r5", 3) + "]")
                  .status,
        200);
    const QByteArray parent = "/sync_docs/" + kUid;
    // With before set to false the page starts after the pair (2, r2). Comparing seq alone would
    // either repeat r2 or skip r3 and r4 along with it. The limit of 2 then leaves out r5.
    const QByteArray query
        = R"({"structuredQuery":{"from":[{"collectionId":"records","allDescendants":false}],)"
          R"("orderBy":[{"field":{"fieldPath":"seq"},"direction":"ASCENDING"},)"
          R"({"field":{"fieldPath":"__name__"},"direction":"ASCENDING"}],)"
          R"("startAt":{"values":[{"integerValue":"2"},{"referenceValue":")"
        + name("sync_docs/" + kUid + "/records/r2") + R"("}],"before":false},"limit":2}})";
    const RawReply page = post(parent + ":runQuery", query);
    ASSERT_EQ(page.status, 200) << page.body.toStdString();
    EXPECT_EQ(namesOf(page.array()), (QStringList {QStringLiteral("r3"), QStringLiteral("r4")}));

    // Descending, with a filter, and an empty answer that carries only a read time.
    const QByteArray filtered
        = R"({"structuredQuery":{"from":[{"collectionId":"records","allDescendants":false}],)"
          R"("where":{"fieldFilter":{"field":{"fieldPath":"seq"},"op":"GREATER_THAN_OR_EQUAL","value":{"integerValue":"2"}}},)"
          R"("orderBy":[{"field":{"fieldPath":"seq"},"direction":"DESCENDING"}]}})";
    // The filter drops r1, whose seq is 1. The query names no second order, yet the three ties
    // come back as r4, r3, r2, so the tie-break on the document name follows the descending
    // direction.
    EXPECT_EQ(namesOf(post(parent + ":runQuery", filtered).array()),
        (QStringList {
            QStringLiteral("r5"), QStringLiteral("r4"), QStringLiteral("r3"), QStringLiteral("r2")}));
    const QByteArray none
        = R"({"structuredQuery":{"from":[{"collectionId":"nothing","allDescendants":false}]}})";
    const QJsonArray empty = post(parent + ":runQuery", none).array();
    // An empty result is still an array of one entry, so a reader has to look for "document" and
    // not count entries.
    ASSERT_EQ(empty.size(), 1);
    EXPECT_FALSE(empty[0].toObject().contains(QLatin1String("document")));
}

TEST_F(StandinStore, ATransactionWhoseReadChangedIsAbortedAndWritesNothing)
{
    const QByteArray path = "sync_docs/" + kUid + "/meta/head";
    const QByteArray write
        = R"([{"update":{"name":")" + name(path) + R"(","fields":{"n":{"integerValue":"1"}}}}])";
    ASSERT_EQ(commit(write).status, 200);
    auto begin = [this] {
        return post(":beginTransaction", "{}")
            .object()
            .value(QLatin1String("transaction"))
            .toString()
            .toLatin1();
    };
    // The id is pasted into later requests as text. An empty one would make those requests test
    // something else, hence the hard stop.
    const QByteArray tx = begin();
    ASSERT_FALSE(tx.isEmpty());
    // Reading with the transaction's id is what ties the document to it: the commit below is
    // refused because this read is out of date. The answer has one entry for each requested name,
    // in request order, and an absent document is reported as missing instead of failing the call.
    const RawReply read = post(":batchGet",
        R"({"documents":[")" + name(path) + R"(",")" + name("sync_docs/" + kUid + "/meta/none")
            + R"("],"transaction":")" + tx + R"("})");
    ASSERT_EQ(read.status, 200);
    ASSERT_EQ(read.array().size(), 2);
    EXPECT_TRUE(read.array()[0].toObject().contains(QLatin1String("found")));
    EXPECT_TRUE(read.array()[1].toObject().contains(QLatin1String("missing")));

    // This commit carries no transaction and lands between the read and the transaction's own
    // commit, raising n from 1 to 2.
    ASSERT_EQ(
        commit(R"([{"update":{"name":")" + name(path) + R"(","fields":{"n":{"integerValue":"2"}}}}])").status,
        200);
    const QByteArray mine
        = R"([{"update":{"name":")" + name(path) + R"(","fields":{"n":{"integerValue":"3"}}}}])";
    const RawReply lost = post(":commit", R"({"writes":)" + mine + R"(,"transaction":")" + tx + R"("})");
    EXPECT_EQ(lost.status, 409);
    EXPECT_EQ(lost.errorStatus(), QStringLiteral("ABORTED"));
    // The value 2 shows that the outside commit survived; 3 would mean that the aborted
    // transaction had written after all.
    EXPECT_EQ(get(path)
                  .object()
                  .value(QLatin1String("fields"))
                  .toObject()
                  .value(QLatin1String("n"))
                  .toObject()
                  .value(QLatin1String("integerValue"))
                  .toString(),
        QStringLiteral("2"));

    // An unchanged read set commits; a rolled-back transaction is gone.
    const QByteArray again = begin();
    (void)post(":batchGet", R"({"documents":[")" + name(path) + R"("],"transaction":")" + again + R"("})");
    // The same write of 3 now succeeds, as nothing touched the document after this transaction
    // read it.
    EXPECT_EQ(post(":commit", R"({"writes":)" + mine + R"(,"transaction":")" + again + R"("})").status, 200);
    const QByteArray dropped = begin();
    EXPECT_EQ(post(":rollback", R"({"transaction":")" + dropped + R"("})").status, 200);
    // The list of writes is empty, so nothing in it can be at fault: the 400 comes from the id,
    // which the rollback ended.
    EXPECT_EQ(post(":commit", R"({"writes":[],"transaction":")" + dropped + R"("})").status, 400);
}

TEST_F(StandinStore, DocumentsAndTokensOutliveARestartAndTheConfigNamesTheStore)
{
    ASSERT_EQ(commit("[" + record("kept", 7) + "]").status, 200);
    standin->writeCloudConfig();
    restart();
    // restart() keeps the folder but builds a new server, so the record can only have come from
    // disk.
    EXPECT_EQ(get("sync_docs/" + kUid + "/records/kept").status, 200);
    const QSettings ini(QDir(dir.path()).filePath(QStringLiteral("cloud.ini")), QSettings::IniFormat);
    EXPECT_EQ(ini.value(QStringLiteral("cloud/project")).toString(), QStringLiteral("p1"));
    // Only the address up to the colon is compared; the port is left open.
    EXPECT_TRUE(ini.value(QStringLiteral("cloud/documents"))
                    .toString()
                    .startsWith(QStringLiteral("http://127.0.0.1:")));
}

struct RuleCase {
    const char *label;
    QByteArray method;
    // An empty path makes the loop send a request for project p2 instead.
    QByteArray path; // under the documents root, with its verb
    QByteArray body;
    int token; // 0: own, 1: none, 2: expired, 3: forged, 4: other uid
    int status;
};

TEST_F(StandinTest, TheRulesHoldForEveryRoute)
{
    const QByteArray own = "sync_docs/" + kUid;
    // These seeds give the refusals something to act on. A create-only document can only be
    // replaced if it exists, and the other user's head exists so that the expected 403 cannot be
    // mistaken for a missing document.
    standin->setFlag(QStringLiteral("atelio_sync_enabled"), true);
    standin->put(QString::fromLatin1(own + "/escrowPublicKey/1"), {});
    standin->put(QString::fromLatin1(own + "/devices/d1"), {});
    standin->put(QString::fromLatin1("sync_docs/" + kOtherUid + "/meta/head"), {});
    standin->put(
        QString::fromLatin1(own + "/meta/documents"), {{"count", QJsonObject {{"integerValue", "1"}}}});
    standin->put(QString::fromLatin1(own + "/recovery_wrapped_anchor/1"),
        {{"used", QJsonObject {{"booleanValue", false}}}});
    // With no mask and no precondition this replaces the whole document, or creates it when
    // absent. The same helper therefore serves both the "replaced" and the "created" rows.
    auto set = [](const QByteArray &path) {
        return R"({"writes":[{"update":{"name":")" + name(path) + R"(","fields":{}}}]})";
    };
    // An update by mask of one field, optionally requiring the document.
    auto update = [](const QByteArray &path, const QByteArray &field, const QByteArray &value, bool exists) {
        return R"({"writes":[{"update":{"name":")" + name(path) + R"(","fields":{")" + field + R"(":)" + value
            + R"(}},"updateMask":{"fieldPaths":[")" + field + R"("]})"
            + (exists ? R"(,"currentDocument":{"exists":true})" : "") + "}]}";
    };
    const QByteArray escrow = own + "/recovery_wrapped_anchor/1";
    QByteArray forged = token;
    // Swaps one character for A, or for B if it was A already, so the copy differs from the real
    // token whatever stood there.
    forged[forged.size() - 2] = forged[forged.size() - 2] == 'A' ? 'B' : 'A';
    // A 401 means the token was not accepted, and a 403 that it was but a rule refused the
    // request. The 404 for "own document" therefore counts as allowed: the read passed the rules
    // and found nothing. The "marked used" rows need their order, since the first turns used from
    // false to true and the second must then be refused. The counter likewise accepts only the
    // update that also requires the document to exist.
    const std::list<RuleCase> cases {
        {"own document", "GET", "/" + own + "/meta/head", {}, 0, 404},
        {"flag read", "GET", "/feature_flags/atelio_sync_enabled", {}, 0, 200},
        {"no token", "GET", "/feature_flags/atelio_sync_enabled", {}, 1, 401},
        {"expired token", "GET", "/feature_flags/atelio_sync_enabled", {}, 2, 401},
        {"forged token", "GET", "/feature_flags/atelio_sync_enabled", {}, 3, 401},
        {"other uid read", "GET", "/sync_docs/" + kOtherUid + "/meta/head", {}, 0, 403},
        {"other uid query", "POST", "/sync_docs/" + kOtherUid + ":runQuery",
            R"({"structuredQuery":{"from":[{"collectionId":"records","allDescendants":false}]}})", 0, 403},
        {"other uid write", "POST", ":commit", set("sync_docs/" + kOtherUid + "/meta/head"), 0, 403},
        {"other uid's token on mine", "GET", "/" + own + "/meta/head", {}, 4, 403},
        {"unknown folder", "GET", "/elsewhere/x", {}, 0, 403},
        {"flag write", "POST", ":commit", set("feature_flags/atelio_sync_enabled"), 0, 403},
        {"create-only replaced", "POST", ":commit", set(own + "/escrowPublicKey/1"), 0, 403},
        {"create-only created", "POST", ":commit", set(own + "/escrowPublicKey/2"), 0, 200},
        {"counter replaced", "POST", ":commit", set(own + "/meta/documents"), 0, 403},
        {"counter updated without exists", "POST", ":commit",
            update(own + "/meta/documents", "count", R"({"integerValue":"2"})", false), 0, 403},
        {"counter updated", "POST", ":commit",
            update(own + "/meta/documents", "count", R"({"integerValue":"2"})", true), 0, 200},
        {"recovery escrow replaced", "POST", ":commit", set(escrow), 0, 403},
        {"recovery escrow other field", "POST", ":commit",
            update(escrow, "v", R"({"integerValue":"2"})", false), 0, 403},
        {"recovery escrow marked used", "POST", ":commit",
            update(escrow, "used", R"({"booleanValue":true})", false), 0, 200},
        {"recovery escrow marked used again", "POST", ":commit",
            update(escrow, "used", R"({"booleanValue":true})", false), 0, 403},
        {"recovery escrow created", "POST", ":commit", set(own + "/recovery_wrapped_anchor/2"), 0, 200},
        {"device deleted", "POST", ":commit",
            R"({"writes":[{"delete":")" + name(own + "/devices/d1") + R"("}]})", 0, 403},
        {"another project", "GET", {}, {}, 0, 404},
    };
    // A lifetime of minus five seconds gives a token that has already run out when it is minted,
    // so the test need not wait.
    const QByteArray expired
        = standin->mintToken(QString::fromLatin1(kUid), std::chrono::seconds(-5)).toLatin1();
    const QByteArray other = standin->mintToken(QString::fromLatin1(kOtherUid)).toLatin1();
    for (const RuleCase &c : cases) {
        // The order has to match the numbers in RuleCase::token. Entry 1 is empty, which makes
        // send() leave out the Authorization header.
        const QByteArray tokens[] = {token, QByteArray(), expired, forged, other};
        const QByteArray path = c.path.isEmpty()
            ? QByteArray("/v1/projects/p2/databases/(default)/documents/feature_flags/x")
            : base(c.path);
        const RawReply reply = send(c.method, path, c.body, tokens[c.token]);
        EXPECT_EQ(reply.status, c.status) << c.label << ": " << reply.body.toStdString();
    }
}

// The request log the two-device script measures idle cost with: one line a
// request, refused ones too, and never a query's key.
TEST_F(StandinTest, TheRequestLogHasALineForEachRequestWithoutItsQuery)
{
    const QString log = dir.filePath(QStringLiteral("requests.log"));
    // Built by hand because restart() sets no request log. The token still comes from the instance
    // made in SetUp, and the 404 below, where a 401 might be expected, shows that the new instance
    // on the same folder accepts it.
    standin.reset();
    standin = std::make_unique<CloudStandin>(
        StandinOptions {.dataDir = dir.path(), .project = QStringLiteral("p1"), .requestLog = log});
    ASSERT_TRUE(standin->start());
    EXPECT_EQ(get("sync_docs/" + kUid + "/records/a").status, 404);
    // Sent without base(), as this route lies outside the documents root. The key in the query is
    // the text that must not turn up in the log.
    EXPECT_EQ(send("POST", "/v1/accounts:lookup?key=not-for-the-log", "{}").status, 400);
    EXPECT_EQ(post(":runQuery", "{}", QByteArray("forged")).status, 401);
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // Trimming removes the final newline, which would otherwise count as a fourth, empty line.
    const QList<QByteArray> lines = text.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 3) << text.toStdString();
    EXPECT_TRUE(lines[0].endsWith(" GET " + base("/sync_docs/" + kUid + "/records/a")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" POST /v1/accounts:lookup")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(":runQuery")) << lines[2].toStdString();
    // The first field of a line is its time. A value in seconds would be about a thousand times
    // too small to pass.
    EXPECT_GT(lines[0].split(' ').value(0).toLongLong(), 1'700'000'000'000) << "milliseconds since the epoch";
    EXPECT_FALSE(text.contains("not-for-the-log"));
}

TEST_F(StandinTest, MalformedOrOversizedRequestsAreRefusedWithoutHarm)
{
    // Nests arrays 65 levels deep, to be refused with a plain 400 like the other bad bodies.
    const QByteArray deep = QByteArray(65, '[') + QByteArray(65, ']');
    // Well-formed JSON with an object at the top, but the only entry in writes is another array
    // where a write object belongs.
    const QByteArray shallow = "{\"writes\":" + QByteArray(30, '[') + QByteArray(30, ']') + "}";
    for (const QByteArray &body : {QByteArray("{not json"), deep, QByteArray("[]"), shallow,
             QByteArray(
                 R"({"writes":[{"update":{"name":"projects/p1/databases/(default)/documents/../x"}}]})")}) {
        const RawReply reply = post(":commit", body);
        EXPECT_EQ(reply.status, 400) << body.left(40).toStdString();
    }
    // The padding alone is as long as the limit, so the JSON around it takes the body over. The
    // sender must still receive a 400; a connection cut without an answer would show as status 0.
    const RawReply big
        = post(":commit", "{\"writes\":[],\"pad\":\"" + QByteArray(kMaxRequestBytes, 'x') + "\"}");
    EXPECT_EQ(big.status, 400);
    // The dotted path must be refused as it stands, not resolved to /feature_flags/y and looked
    // up.
    EXPECT_EQ(send("GET", base("/feature_flags/x/../y")).status, 400);
    EXPECT_EQ(get("sync_docs/" + kUid + "/meta").status, 400); // a collection, not a document
}

using StandinFaults = StandinTest;

TEST_F(StandinFaults, DelayedAnswersDoNotHoldBackAQuickOne)
{
    // The count equals the number of slow requests, so each of the 40 is delayed and none of the
    // fault is left over.
    standin->addFault({.method = QStringLiteral("GET"),
        .pathGlob = QStringLiteral("*/slow/*"),
        .delayMs = 2000,
        .count = 40});
    // A list builds each exchange in place and never moves it. That is required here, because the
    // socket cannot be moved and its handlers hold the exchange's address.
    std::list<RawExchange> slow;
    for (int i = 0; i < 40; ++i)
        slow.emplace_back(standin->port(), "GET",
            base("/sync_docs/" + kUid + "/slow/" + QByteArray::number(i)), QByteArray(), token);
    // Waits until the server has taken in all 40, so that they are truly pending when the quick
    // request is sent.
    ASSERT_TRUE(test_support::spinUntil([&] { return standin->requestCount() == 40; }));
    QElapsedTimer quick;
    quick.start();
    EXPECT_EQ(get("feature_flags/none").status, 404);
    // The bound is half the delay: a server that worked through the held answers first would need
    // at least 2000 ms.
    EXPECT_LT(quick.elapsed(), 1000);
    // Without this check the test could pass although the slow answers had already come back.
    EXPECT_TRUE(std::none_of(slow.begin(), slow.end(), [](const RawExchange &e) { return e.done(); }));
    EXPECT_TRUE(test_support::spinUntil([&] {
        return std::all_of(slow.begin(), slow.end(), [](const RawExchange &e) { return e.done(); });
    }));
    // The delay changes only when the answer comes, not what it says.
    EXPECT_TRUE(
        std::all_of(slow.begin(), slow.end(), [](const RawExchange &e) { return e.reply().status == 404; }));
}

TEST_F(StandinFaults, StatusDropCountAndDownAreHonoured)
{
    // Covers the next two commits only, so the third one below reaches the store and succeeds.
    standin->addFault({.method = QStringLiteral("POST"),
        .pathGlob = QStringLiteral("*:commit"),
        .status = 500,
        .count = 2});
    // No count is given, and the fault then lasts for one request: the first read of the flag
    // closes unanswered and the second gets its normal 404.
    standin->addFault(
        {.method = QStringLiteral("GET"), .pathGlob = QStringLiteral("*/feature_flags/*"), .drop = true});
    EXPECT_EQ(commit("[" + record("f", 1) + "]").status, 500);
    EXPECT_EQ(commit("[" + record("f", 1) + "]").status, 500);
    EXPECT_EQ(get("sync_docs/" + kUid + "/records/f").status, 404); // a refused commit wrote nothing
    EXPECT_EQ(commit("[" + record("f", 1) + "]").status, 200);
    EXPECT_EQ(get("feature_flags/x").status, 0);
    EXPECT_EQ(get("feature_flags/x").status, 404);

    standin->down(std::chrono::milliseconds(300));
    EXPECT_EQ(get("feature_flags/x").status, 0);
    // Each poll opens a new connection, since one that was refused while the server was down never
    // recovers. The server has to come back by itself after the 300 ms.
    EXPECT_TRUE(test_support::spinUntil([&] { return get("feature_flags/x").status == 404; }));
}

TEST_F(StandinFaults, TheControlPortNeedsItsTokenAndMintsWorkingTokens)
{
    ASSERT_TRUE(standin->startControl());
    QFile file(QDir(dir.path()).filePath(QStringLiteral("control.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file holds the control token, so neither the group nor others may read it.
    EXPECT_EQ(
        file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    const QJsonObject control = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(control.value(QLatin1String("port")).toInt(), standin->controlPort());
    // Writes its own request because the control port takes its token in X-Standin-Token, which
    // RawExchange does not send. It waits for an opening brace after the head and then for a
    // closing one at the end, so it suits only routes that answer with a JSON object.
    auto call = [&](const QByteArray &secret, const QByteArray &route, const QByteArray &body) {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), standin->controlPort());
        socket.write("POST /__standin/" + route + " HTTP/1.1\r\nHost: x\r\nX-Standin-Token: " + secret
            + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        QByteArray got;
        QObject::connect(&socket, &QTcpSocket::readyRead, [&] { got += socket.readAll(); });
        EXPECT_TRUE(test_support::spinUntil([&] { return got.contains("\r\n\r\n{"); }));
        EXPECT_TRUE(test_support::spinUntil([&] { return got.endsWith('}'); }));
        return RawReply {got.mid(9, 3).toInt(), got.mid(got.indexOf("\r\n\r\n") + 4)};
    };
    EXPECT_EQ(call("wrong", "token", R"({"uid":"u"})").status, 401);
    const QByteArray secret = control.value(QLatin1String("token")).toString().toLatin1();
    const RawReply minted = call(secret, "token", R"({"uid":")" + kOtherUid + R"("})");
    ASSERT_EQ(minted.status, 200);
    EXPECT_EQ(call(secret, "flag", R"({"name":"atelio_sync_enabled","on":true})").status, 200);
    // Uses the token minted through the control port on the ordinary port, which shows that the
    // two share tokens as well as the flag switched on just before.
    const RawReply flag = send("GET", base("/feature_flags/atelio_sync_enabled"), {},
        minted.object().value(QLatin1String("token")).toString().toLatin1());
    EXPECT_EQ(flag.status, 200);
    EXPECT_TRUE(flag.object()
                    .value(QLatin1String("fields"))
                    .toObject()
                    .value(QLatin1String("enabled"))
                    .toObject()
                    .value(QLatin1String("booleanValue"))
                    .toBool());
    EXPECT_EQ(call(secret, "fault", R"({"method":"GET","path":"*","status":503})").status, 200);
    // The same kind of read returned 200 a moment ago, so the 503 can only come from the fault.
    EXPECT_EQ(get("feature_flags/atelio_sync_enabled").status, 503);
}

} // namespace
} // namespace tl::standin::test
