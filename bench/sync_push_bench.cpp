// The first push of a 100,000-transaction document to the in-process
// stand-in, against its raw parts in the same run: the same payloads sealed
// in one go on this thread plus the push's own commit bodies POSTed raw.
// Beside it, the worst lateness of a 10 ms timer on this thread during the
// push (sealing is on a worker) and the peak resident set above the one
// just before the push, with the document open. Rounds alternate the push
// and its baseline.
//   build-rel/bench/sync_push_bench [rounds]
#include "tl_cloud/sync_record_codec.h"
#include "tl_cloud_rest/cloud_store_client.h"
#include "tl_data_services/document_uid_key_store.h"
#include "tl_net/http_client.h"
#include "tl_sql/statement.h"
#include "tl_store/app_database.h"
#include "tl_store/database_thread.h"
#include "tl_sync_engine/sync_service.h"
#include "tl_sync_engine/syncable_rows.h"

#include "bench_document.h"
#include "paired_rounds.h"
#include "recording_http.h"
#include "standin_thread.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <sodium.h>

#include <chrono>
#include <cstdlib>
#include <utility>
#include <vector>

using namespace tl;
using namespace tl::bench;
using namespace tl::cloud;
using namespace tl::sync;

namespace {

const QString kUid = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kDoc = QStringLiteral("d0c0000000000000000000000000000d");
constexpr int kTransactions = 100'000;

// Every queued change as the push would seal it, read once outside the rounds.
QList<SyncRecordInput> queuedInputs(db::AppDatabase &db)
{
    // Has to run after requeueAll() and before the next push, since it reads the queue as it
    // stands in pending_changes.
    SyncableRows rows(db);
    QList<SyncRecordInput> inputs;
    db::Statement select = db.connection().prepare(
        "SELECT record_uid, record_type, updated_at, deleted_at FROM pending_changes ORDER BY updated_at");
    while (select.step()) {
        const PendingChange change {
            select.columnText(0), select.columnText(1), select.columnInt64(2), select.columnInt64(3) != 0};
        QJsonObject row = rows.rowForPush(change);
        // Looked up before the row is moved into the list below; afterwards the object could no
        // longer be asked.
        const bool children = row.contains(QStringLiteral("$children"));
        // The queue counts in seconds and the record in milliseconds, so 1700000000 becomes
        // 1700000000000. A row with $children gets childrenBucketLen, any other gets 0.
        inputs.append({change.recordType, change.recordUid, std::move(row), 1, change.updatedAtSeconds * 1000,
            change.deleted, children ? childrenBucketLen : 0});
    }
    return inputs;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Text that is not a number reads as 0 and is raised to 1, so at least one round runs and the
    // medians have a sample.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // libsodium returns 1 when it was already set up, so a negative result alone counts as
    // failure.
    if (sodium_init() < 0)
        return 1;
    QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
            ? QStringLiteral("/dev/shm/tl-push-XXXXXX")
            : QDir::tempPath() + QStringLiteral("/tl-push-XXXXXX"));
    const QString file
        = seedDocument(QDir(dir.path()).filePath(QStringLiteral("doc.tldb")), kTransactions, 0);
    QDir().mkpath(QDir(dir.path()).filePath(QStringLiteral("cloud")));
    // Declared ahead of the clients and the transport, so it is destroyed after them. The origin
    // and token below are references obtained from it.
    const StandinThread cloud(
        QDir(dir.path()).filePath(QStringLiteral("cloud")), QStringLiteral("bench"), kUid);
    const QString &origin = cloud.origin();
    const QString &token = cloud.token();
    if (origin.isEmpty())
        return 1;
    auto recording = std::make_unique<RecordingHttp>();
    // Taken before the pointer is moved into the client. Moving a unique_ptr leaves the object
    // where it is, so this reference still reaches the recorder inside the client.
    RecordingHttp &sent = *recording;
    CloudStoreRestClient client({net::parseEndpoint(origin).value(), QStringLiteral("bench")},
        {.current
            = [&token]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(token); },
            .forceFresh = {}},
        std::move(recording), systemClock());
    RestRecordTransport transport(client, {}, systemClock());
    // A client of its own, so the baseline's POSTs do not pass through the recorder and do not add
    // to sent.bodies.
    net::QtHttpClient raw({.maxResponseBytes = kCloudStoreMaxResponseBytes});
    const QByteArray auth = "Bearer " + token.toUtf8();
    const QString commitUrl
        = origin + QStringLiteral("/v1/projects/bench/databases/(default)/documents:commit");

    db::DatabaseThread database(db::AppDatabase::forFile(file, benchClock()));
    // The document uid and its key are stored before the service is built on this database. The
    // lambda returns true because awaited() wants a value.
    awaited(database.run([](db::AppDatabase &db) {
        db.setSetting(QStringLiteral("sync.documentUid"), kDoc);
        db::DocumentUidKeyStore(db).save(true, kDoc, QByteArray(32, 'u'));
        return true;
    }));
    // The service and the raw seal share this one key, so both sides of the ratio encrypt under
    // the same conditions.
    const std::shared_ptr<const SecretBytes> dek = randomDocumentKey();
    SyncService service(database, {.dek = dek, .dekVersion = 1}, kDoc, transport, kUid);
    (void)awaited(service.tracker().requeueAll());
    // Read on the database's own thread, after the requeue above has filled the queue. The list
    // then serves all rounds, so reading rows is no part of the baseline.
    const QList<SyncRecordInput> inputs
        = awaited(database.run([](db::AppDatabase &db) { return queuedInputs(db); }));
    const SyncRecordScope scope {.userUid = kUid, .documentUid = kDoc};

    std::vector<double> pushing, baseline, rates;
    for (int round = 0; round < rounds; ++round) {
        (void)awaited(service.tracker().requeueAll());
        // Without this the baseline would also replay the commits of earlier rounds.
        sent.bodies.clear();
        int pushed = 0;
        pushing.push_back(millisOf([&] { pushed = awaited(service.push()); }));
        // A push that sent fewer or more records than the baseline seals would make the ratio
        // meaningless, so the run stops.
        if (pushed != int(inputs.size()))
            std::abort();
        // Milliseconds to seconds first: 100,000 records in 2,000 ms are 50,000 per second.
        rates.push_back(pushed / (pushing.back() / 1000.0));

        const QList<QByteArray> bodies = sent.bodies;
        // The sealed result is dropped, since the bodies posted below were already sealed by the
        // push. Just the time counts, and the time of the POSTs is added to it.
        double raws = millisOf([&] { (void)sealRecordsNow(inputs, *dek, scope); });
        raws += millisOf([&] {
            for (const QByteArray &body : bodies) {
                // One request at a time, each awaited before the next is sent.
                const net::HttpResponse r = awaited(raw.send({.url = QUrl(commitUrl),
                    .headers = {{"Authorization", auth}, {"Content-Type", "application/json"}},
                    .method = net::HttpMethod::post,
                    .body = body}));
                if (r.status != 200)
                    std::abort();
            }
        });
        baseline.push_back(raws);
        std::fprintf(stderr, "round %d: %d records in %d commits\n", round + 1, pushed, int(bodies.size()));
    }

    // One more push, keeping no bodies, for this thread's lateness and the memory.
    (void)awaited(service.tracker().requeueAll());
    // Kept bodies would stay in memory and be counted in the push's peak.
    sent.keep = false;
    sent.bodies.clear();
    // Measured after the requeue and after the old bodies are dropped, so neither falls within the
    // push's share.
    const long before = residentKiB();
    long peak = before;
    // The peak is the highest of the samples taken when the probe calls back; a rise and fall
    // between two samples does not show. It starts at the value before the push, so the difference
    // cannot be negative.
    LatenessProbe lateness([&] { peak = std::max(peak, residentKiB()); });
    lateness.start();
    (void)awaited(service.push());
    lateness.stop();
    // Both samples are in KiB: a rise of 32,768 KiB is printed as 32.0 MiB.
    const double peakAboveMiB = double(peak - before) / 1024.0;
    const double idleLateMs = lateness.idleWorstMs();
    const double worstLateMs = lateness.worstMs();

    printHeader();
    printRow("push 100,000 pending rows (push / raw seal + raw commits)", figuresOf(pushing),
        figuresOf(baseline), 1.5);
    std::printf("%-58s %16.0f /s\n", "push rate, rows per second (median)", figuresOf(rates).median);
    // The limit itself still counts as met. A missed limit shows in the text alone; the exit code
    // stays 0.
    std::printf("%-58s %16.1f ms  ≤ 50  %s\n", "UI thread, worst lateness of a 10 ms timer", worstLateMs,
        worstLateMs <= 50 ? "met" : "MISSED");
    std::printf("%-58s %16.1f ms\n", "the same timer, idle for 10 s (the machine's share)", idleLateMs);
    std::printf("%-58s %16.1f MiB ≤ 64  %s\n", "peak resident set above the open document's", peakAboveMiB,
        peakAboveMiB <= 64 ? "met" : "MISSED");
    return 0;
}
