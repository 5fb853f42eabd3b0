// The record transport against the in-process stand-in: 100,000 records
// written in commits of 200 against the same commits POSTed as raw JSON of
// identical bytes; all of them fetched after cursor 0 in pages of 500
// against the same runQuery bodies POSTed raw, each page read first by one
// and then the other in turn; and an idle watch over ten
// minutes of a manual clock, counting its probes. The rows alternate commit
// by commit and page by page, in each round.
//   build-rel/bench/sync_transport_bench [rounds]
#include "paired_rounds.h"
#include "recording_http.h"
#include "tl_cloud_rest/cloud_store_client.h"
#include "tl_cloud_rest/cloud_value.h"
#include "tl_cloud_standin/cloud_standin.h"
#include "tl_net/http_client.h"
#include "tl_sync_transport/record_transport.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cstdlib>

using namespace tl;
using namespace tl::bench;
using namespace tl::cloud;
using namespace tl::sync;

namespace {

const QString kUid = QStringLiteral("0123456789abcdef0123456789abcdef");
constexpr int kRecords = 100'000;
constexpr int kCommit = 200;

// awaited() wants a value.
QCoro::Task<bool> finished(QCoro::Task<void> task)
{
    co_await task;
    co_return true;
}

SyncRecordContainer container(int i)
{
    SyncRecordContainer c;
    c.recordUid = QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'));
    c.keyVersion = 1;
    c.updatedAtMillis = 1'700'000'000'000 + i;
    c.bucketLen = 256;
    c.nonce = QByteArray(24, 'n');
    c.ct = QByteArray(272, 'c');
    return c;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    QTemporaryDir dir;
    standin::CloudStandin cloud({.dataDir = dir.path(), .project = QStringLiteral("bench")});
    if (!cloud.start())
        return 1;
    const QString token = cloud.mintToken(kUid);
    auto tokens = [&token]() -> IdTokens {
        return {.current
            = [&token]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(token); },
            .forceFresh = {}};
    };
    const net::Endpoint origin = net::parseEndpoint(cloud.origin()).value();
    auto recording = std::make_unique<RecordingHttp>();
    RecordingHttp &sent = *recording;
    CloudStoreRestClient client(
        {origin, QStringLiteral("bench")}, tokens(), std::move(recording), systemClock());
    ManualClock polls;
    // No writer device id: the head bump is a commit of its own, outside both rows.
    RestRecordTransport transport(
        client, {}, systemClock(), PollingPolicy {.period = std::chrono::seconds(60), .timers = &polls});
    net::QtHttpClient raw({.maxResponseBytes = kCloudStoreMaxResponseBytes});
    const QByteArray auth = "Bearer " + token.toUtf8();
    const QString base = cloud.origin() + QStringLiteral("/v1/projects/bench/databases/(default)/documents");
    auto post = [&](const QString &url, const QByteArray &body) {
        const net::HttpResponse r = awaited(raw.send({.url = QUrl(url),
            .headers = {{"Authorization", auth}, {"Content-Type", "application/json"}},
            .method = net::HttpMethod::post,
            .body = body}));
        if (r.status != 200)
            std::abort();
        return r.body.size();
    };

    std::vector<double> write, writeRaw, fetch, fetchRaw;
    for (int round = 0; round < rounds; ++round) {
        const QString doc = QStringLiteral("t%1").arg(round);
        const QString rawDoc = QStringLiteral("r%1").arg(round);
        const QString rawFolder = RestRecordTransport::documentPath(kUid, rawDoc);
        double writing = 0, writingRaw = 0;
        for (int start = 0; start < kRecords; start += kCommit) {
            QList<RecordToWrite> records;
            for (int i = start; i < start + kCommit; ++i)
                records.append({container(i)});
            // The baseline's bytes are the transport's own, encoded before its clock starts.
            QJsonArray wire;
            for (const RecordToWrite &r : records)
                wire.append(
                    writeWireForm(RestRecordTransport::recordWrite(rawFolder, r), client.resourcePrefix()));
            const QByteArray body = QJsonDocument(
                QJsonObject {{QStringLiteral("writes"),
                    wire}}).toJson(QJsonDocument::Compact);
            writing += millisOf([&] { awaited(finished(transport.writeRecords(kUid, doc, records))); });
            writingRaw += millisOf([&] { post(base + QStringLiteral(":commit"), body); });
        }
        std::fprintf(stderr, "round %d: written\n", round + 1);
        write.push_back(writing);
        writeRaw.push_back(writingRaw);

        // The raw pages are the transport's own requests, checked byte for
        // byte. The two read the same rows, so the first to read a page finds
        // it cold and the second warm: which goes first alternates.
        double fetching = 0, fetchingRaw = 0;
        RecordPosition after;
        int fetched = 0;
        const QString queryUrl = base + QLatin1Char('/') + RestRecordTransport::documentPath(kUid, doc)
            + QStringLiteral(":runQuery");
        for (int pageIndex = 0;; ++pageIndex) {
            const CloudQuery query {
                .orderBy = {{QStringLiteral("serverUpdatedAt")}, {QStringLiteral("recordUid")}},
                .startAfter
                = QVariantList {QVariant::fromValue(CloudInstant {after.serverMicros}), after.recordUid},
                .limit = kRecordPageSize};
            const QByteArray body = QJsonDocument(
                QJsonObject {{QStringLiteral("structuredQuery"),
                    structuredQuery(QStringLiteral("records"), query, client.resourcePrefix())}})
                                        .toJson(QJsonDocument::Compact);
            const bool rawFirst = pageIndex % 2 == 1;
            if (rawFirst)
                fetchingRaw += millisOf([&] { post(queryUrl, body); });
            sent.bodies.clear();
            RecordPage page;
            fetching
                += millisOf([&] { page = awaited(transport.fetchRecordsUpdatedAfter(kUid, doc, after)); });
            if (sent.bodies.value(0) != body)
                std::abort();
            if (!rawFirst)
                fetchingRaw += millisOf([&] { post(queryUrl, body); });
            fetched += int(page.records.size());
            if (page.hits < kRecordPageSize || !page.last)
                break;
            after = *page.last;
        }
        if (fetched != kRecords)
            std::abort();
        fetch.push_back(fetching);
        fetchRaw.push_back(fetchingRaw);
    }

    // An idle watch: one probe on listening, one per minute after.
    sent.bodies.clear();
    const int before = cloud.requestCount();
    auto stream = transport.watchRecordsAfter(kUid, QStringLiteral("idle"), {});
    auto hold = stream->listen({});
    auto settle = [&] {
        while (polls.pendingTimers() == 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    };
    settle();
    for (int minute = 1; minute < 10; ++minute) {
        polls.advance(std::chrono::seconds(60));
        settle();
    }
    polls.advance(std::chrono::seconds(59));
    const int probes = cloud.requestCount() - before;
    const bool allLimitOne = std::all_of(sent.bodies.begin(), sent.bodies.end(), [](const QByteArray &b) {
        return QJsonDocument::fromJson(b)
                   .object()
                   .value(QLatin1String("structuredQuery"))
                   .toObject()
                   .value(QLatin1String("limit"))
                   .toInt()
            == 1;
    });

    printHeader();
    printRow("write 100,000 in commits of 200 (transport / raw POSTs)", figuresOf(write), figuresOf(writeRaw),
        1.3);
    printRow("fetch 100,000 in pages of 500 (transport / raw runQuery)", figuresOf(fetch),
        figuresOf(fetchRaw), 1.3);
    std::printf("%-58s %19d %19d %6s  = 10, limit 1  %s\n", "idle watch, 10 min of a manual clock: probes",
        probes, int(sent.bodies.size()), allLimitOne ? "lim 1" : "lim ?",
        probes == 10 && sent.bodies.size() == 10 && allLimitOne ? "met" : "MISSED");
    return 0;
}
