#include "record_decoding.h"
#include "tl_cloud_rest/cloud_value.h"
#include "tl_sync_transport/record_transport.h"
#include "transport_fixture.h"

#include <QJsonDocument>

namespace tl::sync {
namespace {

using namespace std::chrono_literals;
using cloud::CloudInstant;
using cloud::SyncRecordContainer;
using test::kDoc;
using test::kUid;

// The server time is left unset because the server assigns it. A test that compares a whole record
// read back has to fill in that time first, as the stored one differs on each run.
SyncRecordContainer container(const QString &uid, qint64 updatedAt = 1000)
{
    SyncRecordContainer c;
    c.recordUid = uid;
    c.keyVersion = 2;
    c.updatedAtMillis = updatedAt;
    c.bucketLen = 256;
    c.nonce = QByteArray(24, 'n');
    c.ct = QByteArray(272, 'c');
    return c;
}

// Taken from the transport's own path builder, so raw puts and dumps meet the same documents that
// the transport writes and reads.
QString folder()
{
    return RestRecordTransport::documentPath(kUid, kDoc);
}

QString recordPath(const QString &uid)
{
    return folder() + QStringLiteral("/records/") + uid;
}

// Keeps the order of the page, so comparing the result with a list checks the order as well as the
// members. Quarantined uids are not part of it.
QStringList uidsOf(const RecordPage &page)
{
    QStringList uids;
    for (const SyncRecordContainer &record : page.records)
        uids.append(record.recordUid);
    return uids;
}

class RecordTransportTest : public test::StandinTransportTest {
protected:
    void SetUp() override
    {
        StandinTransportTest::SetUp();
        // The device id getter captures the fixture and reads its members at each call, so a test
        // can change the device id, or make the getter fail, between two writes on the same
        // transport.
        transport = std::make_unique<RestRecordTransport>(
            *client,
            [this](QString) -> QCoro::Task<std::optional<QString>> {
                // The lambda is a coroutine, so this exception is kept in the task and comes out
                // where the task is awaited, not at the call.
                if (deviceIdFails)
                    throw std::runtime_error("no device id");
                co_return deviceId;
            },
            systemClock(), PollingPolicy {.period = 60s, .timers = &clock});
    }

    // A record stored as it is, at a server time the test picks.
    void putRecord(const QString &uid, qint64 serverMicros, QVariantMap changes = {})
    {
        // The defaults make a record that reads, so whatever a test passes in changes is the one
        // reason for it to fail.
        QVariantMap fields {{QStringLiteral("recordUid"), uid}, {QStringLiteral("v"), qint64(3)},
            {QStringLiteral("keyVersion"), qint64(2)}, {QStringLiteral("updatedAt"), qint64(1000)},
            {QStringLiteral("serverUpdatedAt"), QVariant::fromValue(CloudInstant {serverMicros})},
            {QStringLiteral("deletedAt"), false}, {QStringLiteral("bucketLen"), qint64(256)},
            {QStringLiteral("nonce"), QByteArray(24, 'n')}, {QStringLiteral("ct"), QByteArray(272, 'c')}};
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            // An invalid QVariant stands for removal: {"ct", QVariant()} takes ct away, while a
            // valid value replaces the default or adds a field.
            if (it.value().isValid())
                fields.insert(it.key(), it.value());
            else
                fields.remove(it.key());
        }
        standin->put(recordPath(uid), cloud::encodeFields(fields));
    }

    // An empty value means that the device has no id. That is a different case from a getter that
    // throws, which deviceIdFails turns on.
    std::optional<QString> deviceId = QStringLiteral("device-a");
    bool deviceIdFails = false;
    std::unique_ptr<RestRecordTransport> transport;
};

TEST_F(RecordTransportTest, WritesOneCommitWithServerTimesAndBumpsTheHead)
{
    const int before = standin->requestCount();
    run(transport->writeRecords(kUid, kDoc, {}));
    EXPECT_EQ(standin->requestCount(), before) << "an empty write sends nothing";

    run(transport->writeRecords(kUid, kDoc,
        {{container(QStringLiteral("r1"))},
            {container(QStringLiteral("r2")), {.date = 20'000, .accountId = QStringLiteral("acct")}}}));
    EXPECT_EQ(standin->requestCount(), before + 2) << "one commit of the records, one of the head";

    const QJsonObject r1 = standin->dump(recordPath(QStringLiteral("r1"))).value();
    const QJsonObject r2 = standin->dump(recordPath(QStringLiteral("r2"))).value();
    const QVariantMap f1 = cloud::decodeFields(r1.value(QLatin1String("fields")).toObject());
    const QVariantMap f2 = cloud::decodeFields(r2.value(QLatin1String("fields")).toObject());
    // QVariantMap returns its keys sorted, so this pins the exact set of stored fields: an extra
    // one fails the check just as a missing one does.
    EXPECT_EQ(f1.keys(),
        (QStringList {"bucketLen", "ct", "deletedAt", "keyVersion", "nonce", "recordUid", "serverUpdatedAt",
            "updatedAt", "v"}))
        << "no scope fields without a scope";
    EXPECT_EQ(f2.value(QStringLiteral("date")), QVariant(qint64(20'000)));
    EXPECT_EQ(f2.value(QStringLiteral("accountId")), QVariant(QStringLiteral("acct")));
    const qint64 t1 = f1.value(QStringLiteral("serverUpdatedAt")).value<CloudInstant>().microsSinceEpoch;
    const qint64 t2 = f2.value(QStringLiteral("serverUpdatedAt")).value<CloudInstant>().microsSinceEpoch;
    EXPECT_GT(t1, 0) << "the server stamps the time, not the client";
    EXPECT_GT(t2, t1) << "two records of one commit have their own times";

    const QVariantMap head = cloud::decodeFields(standin->dump(folder() + QStringLiteral("/meta/head"))
                                                     .value()
                                                     .value(QLatin1String("fields"))
                                                     .toObject());
    EXPECT_EQ(head.value(QStringLiteral("writerDeviceId")), QVariant(QStringLiteral("device-a")));
    // The head is committed after the records, so its time cannot come before that of the second
    // record.
    EXPECT_GE(head.value(QStringLiteral("atMillis")).value<CloudInstant>().microsSinceEpoch, t2);

    const RecordPage page = run(transport->fetchRecordsUpdatedAfter(kUid, kDoc, {}));
    ASSERT_EQ(page.records.size(), 2);
    // The container was sent without a server time, so the stored one is added before the whole
    // record is compared.
    SyncRecordContainer expected = container(QStringLiteral("r1"));
    expected.serverUpdatedAtMicros = t1;
    EXPECT_EQ(page.records[0], expected) << "a record reads back as it was written";
}

// The head is a side step of a write: when it cannot be bumped, the write still succeeds. A
// refused user or a failed commit of the records themselves does throw.
TEST_F(RecordTransportTest, WriteFailuresAndAFailedHeadBump)
{
    // Without a device id, or with a getter that fails, the records still land.
    deviceId.reset();
    run(transport->writeRecords(kUid, kDoc, {{container(QStringLiteral("r1"))}}));
    deviceIdFails = true;
    run(transport->writeRecords(kUid, kDoc, {{container(QStringLiteral("r2"))}}));
    EXPECT_TRUE(standin->dump(recordPath(QStringLiteral("r2"))));
    // Checked after both writes, so neither the empty id nor the failing getter led to a head
    // document.
    EXPECT_FALSE(standin->dump(folder() + QStringLiteral("/meta/head")));

    EXPECT_THROW(run(transport->writeRecords(test::kOtherUid, kDoc, {{container(QStringLiteral("r3"))}})),
        SyncWriteRefused);

    // The fault names no path, so the next POST takes it, which is the commit of r4.
    standin->addFault({.method = QStringLiteral("POST"), .status = 500});
    try {
        run(transport->writeRecords(kUid, kDoc, {{container(QStringLiteral("r4"))}}));
        ADD_FAILURE() << "a failed commit throws";
    } catch (const RecordTransportFailure &failure) {
        EXPECT_EQ(failure.kind(), cloud::CloudStoreFailureKind::serverError);
        // Just the start is compared: the method and the failure kind are fixed, while the text
        // after the colon is left open.
        EXPECT_TRUE(failure.detail().startsWith(
            QStringLiteral("RestRecordTransport.writeRecords failed (CloudStoreFailureKind.serverError): ")));
    }
    EXPECT_FALSE(standin->dump(recordPath(QStringLiteral("r4"))));
}

TEST_F(RecordTransportTest, FetchesInRecordOrderAndSkipsRecordsThatDoNotRead)
{
    // c is stored before b with the same server time, so the expected order b, c has to come from
    // comparing uids and not from the order of insertion.
    putRecord(QStringLiteral("a"), 100);
    putRecord(QStringLiteral("c"), 200);
    putRecord(QStringLiteral("b"), 200);
    putRecord(QStringLiteral("bad1"), 250, {{QStringLiteral("ct"), QVariant()}});
    putRecord(QStringLiteral("bad2"), 260, {{QStringLiteral("keyVersion"), QStringLiteral("2")}});
    putRecord(QStringLiteral("d"), 300);

    // A tie on the server time is broken by the uid.
    RecordPage page = run(transport->fetchRecordsUpdatedAfter(kUid, kDoc, {QStringLiteral("b"), 200}));
    // The start position is excluded: after b at 200 come c at 200, bad1 at 250, bad2 at 260 and d
    // at 300. That makes four hits, two of them readable and two quarantined.
    EXPECT_EQ(uidsOf(page), (QStringList {"c", "d"}));
    EXPECT_EQ(page.quarantinedUids, (QStringList {"bad1", "bad2"}));
    EXPECT_EQ(page.hits, 4);
    EXPECT_EQ(page.last, (RecordPosition {QStringLiteral("d"), 300}));
    // An empty uid sorts before b and c, so a position of {} at 200 takes in both records of that
    // time and leaves out a at 100.
    EXPECT_EQ(uidsOf(run(transport->fetchRecordsUpdatedAfter(kUid, kDoc, {{}, 200}))),
        (QStringList {"b", "c", "d"}));

    // A page that holds only a bad record still moves past it.
    page = run(transport->fetchRecordsUpdatedAfter(kUid, kDoc, {QStringLiteral("c"), 200}, 1));
    EXPECT_TRUE(page.records.isEmpty());
    // The position is taken from the hit and not from the readable records. Without it, a caller
    // that continues from last would have nowhere to go on from and could not get past bad1.
    EXPECT_EQ(page.last, (RecordPosition {QStringLiteral("bad1"), 250}));

    // The position after is excluded, while upper and lower are both included; an empty after
    // starts the window at lower.
    struct Window {
        std::optional<RecordPosition> after;
        qint64 upper;
        qint64 lower;
        QStringList uids;
    };
    // The first window, 200 to 250, also covers bad1 at 250, which does not read and so is not
    // listed. The third ends at 99, just before a at 100. The last begins exactly at d's time,
    // 300.
    const QList<Window> windows {
        {std::nullopt, 250, 200, {"b", "c"}}, // both bounds included
        {RecordPosition {QStringLiteral("b"), 200}, 300, 200, {"c", "d"}},
        {std::nullopt, 99, 0, {}},
        {std::nullopt, 30'000'300, 300, {"d"}},
    };
    for (const Window &w : windows)
        EXPECT_EQ(uidsOf(run(transport->fetchRecordsInOverlapWindow(kUid, kDoc, w.after, w.upper, w.lower))),
            w.uids)
            << w.lower << ".." << w.upper;

    EXPECT_EQ(run(transport->fetchHighestServerMicros(kUid, kDoc)), std::optional<qint64>(300));
    // A document without records has no highest time, which is kept apart from a time of zero.
    EXPECT_EQ(run(transport->fetchHighestServerMicros(kUid, QStringLiteral("empty"))), std::nullopt);

    // Queries go out as POST too, so this fault hits the fetch. The failure must come out as an
    // exception, as an empty page would look like the end of the records.
    standin->addFault({.method = QStringLiteral("POST"), .status = 500});
    EXPECT_THROW(run(transport->fetchRecordsUpdatedAfter(kUid, kDoc, {})), RecordTransportFailure);
}

TEST_F(RecordTransportTest, PagesHoldAtMost500)
{
    QList<RecordToWrite> records;
    // One record more than a page holds. The numbers are padded to three digits so that text order
    // equals number order, r009 before r010, whether time or uid decides.
    for (int i = 0; i < 501; ++i)
        records.append({container(QStringLiteral("r%1").arg(i, 3, 10, QLatin1Char('0')))});
    run(transport->writeRecords(kUid, kDoc, records));
    // A limit of 1000 is cut down to the page size, so r000 to r499 fill this page and r500 is
    // left for the next.
    const RecordPage first = run(transport->fetchRecordsUpdatedAfter(kUid, kDoc, {}, 1000));
    ASSERT_EQ(first.records.size(), kRecordPageSize);
    // value() throws if the first page gave no position, so a missing one fails here and does not
    // restart the read from the beginning.
    const RecordPage rest = run(transport->fetchRecordsUpdatedAfter(kUid, kDoc, first.last.value()));
    EXPECT_EQ(uidsOf(rest), (QStringList {"r500"}));
}

// Adds a listener that records what the watch reports. The callbacks write into this fixture, so a
// test looks at the members after waiting for the poll or the close that fills them.
class RecordWatchTest : public RecordTransportTest {
protected:
    // The caller has to hold the returned subscription, because destroying it cancels the watch.
    // Each call makes a new stream, since a stream takes one listener.
    std::unique_ptr<Subscription> watch(RecordPosition after = {})
    {
        stream = transport->watchRecordsAfter(kUid, kDoc, std::move(after));
        return stream->listen({.onData = [this](const QString &s) { signals_.append(s); },
            .onError = [this](std::exception_ptr e) { error = e; },
            .onDone = [this] { ++done; }});
    }
    // One poll period on, with its probe answered.
    void nextPoll()
    {
        const int before = standin->requestCount();
        clock.advance(60s);
        // A request alone is not enough: the next timer must be set as well, or a following
        // advance would find nothing to fire. The done count ends the wait when the stream closes,
        // as then no timer comes. ASSERT_TRUE leaves just this helper, and the test goes on.
        ASSERT_TRUE(test_support::spinUntil(
            [&] { return (standin->requestCount() > before && clock.pendingTimers() > 0) || done > 0; }));
    }
    // Waits for the first probe, which needs no advance of the clock. A pending timer shows that
    // it was handled and that the next poll is set.
    void settle()
    {
        ASSERT_TRUE(test_support::spinUntil([&] { return clock.pendingTimers() > 0 || done; }));
    }
    // Builds the expected signal from the time now stored, because the server picks that time. It
    // must be called after the write in question: a rewrite of the same uid changes the result.
    QString signalOf(const QString &uid)
    {
        const QVariantMap fields = cloud::decodeFields(
            standin->dump(recordPath(uid)).value().value(QLatin1String("fields")).toObject());
        return recordSignal(
            uid, fields.value(QStringLiteral("serverUpdatedAt")).value<CloudInstant>().microsSinceEpoch);
    }

    std::unique_ptr<RecordSignalStream> stream;
    QStringList signals_;
    std::exception_ptr error;
    int done = 0;
};

TEST_F(RecordWatchTest, SignalsOncePerChangeAndClosesWhenTheCloudIsDown)
{
    deviceId.reset(); // no head writes among the counted requests
    const int before = standin->requestCount();
    // Making the stream sends nothing; listening to it does. This stream is then replaced by the
    // one that watch() creates.
    stream = transport->watchRecordsAfter(kUid, kDoc, {});
    EXPECT_EQ(standin->requestCount(), before) << "nothing runs before a listener comes";
    auto hold = watch();
    settle();
    EXPECT_TRUE(signals_.isEmpty());

    run(transport->writeRecords(kUid, kDoc, {{container(QStringLiteral("r1"))}}));
    nextPoll();
    EXPECT_EQ(signals_, QStringList {signalOf(QStringLiteral("r1"))});
    nextPoll();
    EXPECT_EQ(signals_.size(), 1) << "an unchanged probe signals nothing";

    // The same uid is written again. The new server time makes it a new signal, so the list holds
    // r1 twice, each with its own time.
    run(transport->writeRecords(kUid, kDoc, {{container(QStringLiteral("r1"), 2000)}}));
    nextPoll();
    EXPECT_EQ(signals_, (QStringList {signals_.value(0), signalOf(QStringLiteral("r1"))}));

    standin->down(10min);
    clock.advance(60s);
    // The error must already be there when the done count rises, since it is checked right after
    // this wait.
    ASSERT_TRUE(test_support::spinUntil([&] { return done > 0; }));
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), CloudUnreachable);
    EXPECT_EQ(clock.pendingTimers(), 0) << "no poll after the stream closed";
}

// Dropping the subscription stops the timer at once, and a failed probe closes the stream with an
// error that carries the kind but not the server's own text.
TEST_F(RecordWatchTest, ErrorsNameOnlyTheKindAndCancelStopsTheTimer)
{
    auto hold = watch();
    settle();
    EXPECT_EQ(clock.pendingTimers(), 1);
    hold.reset();
    EXPECT_EQ(clock.pendingTimers(), 0);
    const int before = standin->requestCount();
    // Ten poll periods go by at once; a timer still running would send a request here.
    clock.advance(10min);
    EXPECT_EQ(standin->requestCount(), before);
    // Cancelling does not free the stream for a second listener, which is why the next step calls
    // watch() again.
    EXPECT_THROW((void)stream->listen({}), std::logic_error) << "one listener per watch";

    // The message is given so that it can be missed: the detail below is compared whole, so any
    // trace of the server's text would fail it. The error of a write, by contrast, goes on after a
    // colon.
    standin->addFault({.method = QStringLiteral("POST"), .status = 500, .message = QStringLiteral("secret")});
    hold = watch();
    ASSERT_TRUE(test_support::spinUntil([&] { return done > 0; }));
    try {
        std::rethrow_exception(error);
    } catch (const RecordTransportFailure &failure) {
        EXPECT_EQ(failure.detail(),
            QStringLiteral("RecordTransport.watchRecordsAfter failed (CloudStoreFailureKind.serverError)"));
    }
    EXPECT_EQ(clock.pendingTimers(), 0);
}

// No setting gives 60 seconds. A setting is taken as seconds but raised to at least 5: 20 stays
// 20, while 1 and -3 both become 5.
TEST(PollPeriod, FollowsTheSettingWithAFloor)
{
    EXPECT_EQ(pollPeriodFor(std::nullopt), 60s);
    EXPECT_EQ(pollPeriodFor(20), 20s);
    EXPECT_EQ(pollPeriodFor(1), 5s);
    EXPECT_EQ(pollPeriodFor(-3), 5s);
}

} // namespace
} // namespace tl::sync

namespace tl::sync {
namespace {

// A record document of a runQuery reply, its name given as JSON text.
QByteArray replyElement(const char *nameJson, const char *uidJson)
{
    return QByteArray(R"({"document":{"name":)") + nameJson
        + R"(,"updateTime":"2024-01-02T03:04:05.000Z","fields":{"recordUid":{"stringValue":)" + uidJson
        + R"(},"v":{"integerValue":"3"},"keyVersion":{"integerValue":"1"},"bucketLen":{"integerValue":"0"},)"
          R"("updatedAt":{"integerValue":"5"},"deletedAt":{"booleanValue":false},"nonce":{"bytesValue":"bg=="},)"
          R"("ct":{"bytesValue":"Yw=="}}},"readTime":"2024-01-02T03:04:05.000Z"})";
}

TEST(RecordReplyDecoding, TakesEachIdFromItsOwnName)
{
    // An escaped name, a raw UTF-8 one whose bytes read as Latin-1 are its
    // recordUid, and the usual id equal to the recordUid.
    const QByteArray body = "[" + replyElement(R"("p/records/r\u00e9x")", R"("other")") + ","
        + replyElement("\"p/records/\xc3\xa9\"", "\"\xc3\x83\xc2\xa9\"") + ","
        + replyElement(R"("p/records/abc")", R"("abc")") + "]";
    const auto hits = decodeRecordReply(body);
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits.value().size(), 3);
    // The second name ends in the bytes c3 a9, which are one character in UTF-8 but two in
    // Latin-1, and those two are the text of its recordUid. A reader that matched the bytes as
    // Latin-1 would take id and uid for equal and return the wrong id.
    const QString ids[] = {QStringLiteral("r\u00e9x"), QStringLiteral("\u00e9"), QStringLiteral("abc")};
    const QString uids[] = {QStringLiteral("other"), QStringLiteral("\u00c3\u00a9"), QStringLiteral("abc")};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(hits.value()[i].id, ids[i]) << i;
        ASSERT_TRUE(hits.value()[i].record) << i;
        EXPECT_EQ(hits.value()[i].record->recordUid, uids[i]) << i;
        EXPECT_EQ(hits.value()[i].record->ct, QByteArray("c")) << i;
    }
}

// A page's reader takes each record as the reader of a map of values would,
// for the odd wire forms a value may come in: several kinds in one value,
// the other forms of a kind, a repeated or escaped field name.
TEST(RecordReplyDecoding, TakesTheRecordTheMapReaderTakes)
{
    // The fields are appended after the usual set, so a name given again here stands twice in the
    // object and the later one has to win.
    struct Case {
        const char *fields; // replacing or following the usual ones
        bool readable;
    };
    const Case cases[] = {
        {"", true},
        {R"("v":{"integerValue":"x","stringValue":"a"})", false},
        {R"("v":{"stringValue":"a","integerValue":"4"})", true},
        {R"("v":{"integerValue":"3","nullValue":null})", false},
        {R"("v":{"arrayValue":{},"integerValue":"3"})", true},
        {R"("v":{"mapValue":{"fields":{}}})", false},
        {R"("v":{"integerValue":4})", true},
        {R"("v":{"integerValue":"+4"})", true},
        {R"("v":{"integerValue":9000000000000000001})", false},
        {R"("updatedAt":{"doubleValue":5.0})", true},
        {R"("updatedAt":{"doubleValue":1e300})", false},
        {R"("keyVersion":{"integerValue":"-1"})", false},
        {R"("bucketLen":{"integerValue":"2147483648"})", false},
        {R"("deletedAt":{"booleanValue":"true"})", false},
        {R"("ct":{"bytesValue":"-_8"})", true},
        {R"("ct":{"bytesValue":"Y@=="})", false},
        {R"("ct":{"stringValue":"Yw=="})", false},
        {R"("ct":{"bytesValue":"bad!","bytesValue":"Yw=="})", true},
        {R"("c\u0074":{"bytesValue":"YWJj"})", true},
        {R"("recordUid":{"stringValue":"\u00e9\ud800"})", true},
        {R"("serverUpdatedAt":{"timestampValue":"2024-01-02T03:04:05.000006Z"})", true},
        {R"("serverUpdatedAt":{"timestampValue":"2024-13-02T03:04:05Z"})", true},
    };
    for (const Case &c : cases) {
        QByteArray fields = R"("recordUid":{"stringValue":"abc"},"v":{"integerValue":"3"},)"
                            R"("keyVersion":{"integerValue":"1"},"bucketLen":{"integerValue":"0"},)"
                            R"("updatedAt":{"integerValue":"5"},"deletedAt":{"booleanValue":false},)"
                            R"("nonce":{"bytesValue":"bg=="},"ct":{"bytesValue":"Yw=="})";
        if (*c.fields)
            fields += QByteArray(",") + c.fields;
        const QByteArray body = R"([{"document":{"name":"p/records/abc","updateTime":"2024-01-02T03:04:05Z",)"
                                R"("fields":{)"
            + fields + "}}}]";
        const auto pages = decodeRecordReply(body);
        const auto maps = cloud::decodeQueryReply(body);
        // Both readers must accept the reply as a whole even when its record does not read; such a
        // record becomes an empty entry and not a failed page.
        ASSERT_TRUE(pages && maps) << c.fields;
        ASSERT_EQ(pages.value().size(), 1) << c.fields;
        const std::optional<SyncRecordContainer> &read = pages.value()[0].record;
        EXPECT_EQ(read.has_value(), c.readable) << c.fields;
        // Both sides must be empty, or hold equal records. This also checks which value was taken
        // where a field or a kind stands twice, which has_value() alone would not show.
        EXPECT_EQ(read, recordFromFields(maps.value()[0].fields)) << c.fields;
    }
}

} // namespace
} // namespace tl::sync
