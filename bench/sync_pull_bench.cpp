// The first pull of a 100,000-record document into an empty one from the
// in-process stand-in, against its raw parts in the same run: the pull's own
// query bodies POSTed raw, the same containers opened in one go on this
// thread, and one bare transaction inserting the rows the pull wrote with
// prepared statements. Beside it, the peak resident set above the one just
// before the pull, and how long a user's edit waits on the document's
// thread while the pull runs (an edit every 20 ms). Rounds alternate the
// pull and its baseline, each round into a fresh empty document.
//   build/bench/sync_pull_bench [rounds [transactions]]
#include "tl_cloud/sync_record_codec.h"
#include "tl_cloud_rest/cloud_store_client.h"
#include "tl_data_services/document_uid_key_store.h"
#include "tl_net/http_client.h"
#include "tl_schema/syncable_tables.h"
#include "tl_sql/statement.h"
#include "tl_store/app_database.h"
#include "tl_store/database_thread.h"
#include "tl_sync_engine/pull.h"
#include "tl_sync_engine/sync_service.h"

#include "bench_document.h"
#include "paired_rounds.h"
#include "recording_http.h"
#include "standin_thread.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <malloc.h>
#include <sodium.h>

#include <chrono>
#include <cstdlib>
#include <utility>

using namespace tl;
using namespace tl::bench;
using namespace tl::cloud;
using namespace tl::sync;

namespace {

const QString kUid = QStringLiteral("0123456789abcdef0123456789abcdef");
// The source document, the empty ones and the raw query URL all use this uid. With a different one
// on either side, the pull would look under another path and find nothing.
const QString kDoc = QStringLiteral("d0c0000000000000000000000000000d");

// A document as turning sync on leaves it, with nothing in it yet.
std::unique_ptr<db::DatabaseThread> emptySyncedDocument(const QString &file)
{
    // The settings are written on the document's own thread and awaited, so they are in place
    // before the caller gets the thread. The document uid key is the same 32 bytes that main gives
    // the source document. The caller owns the thread, and with it the open database.
    auto thread = std::make_unique<db::DatabaseThread>(db::AppDatabase::forFile(file, benchClock()));
    awaited(thread->run([](db::AppDatabase &db) {
        db.setSetting(QStringLiteral("sync.documentUid"), kDoc);
        db.setSetting(QStringLiteral("sync.accountUid.") + kDoc, kUid);
        db::DocumentUidKeyStore(db).save(true, kDoc, QByteArray(32, 'u'));
        return true;
    }));
    return thread;
}

// The rows of every synced table, with their columns, as the pull left them.
struct TableRows {
    // The column order of this statement is the value order of each row below, so a row can be
    // bound as it stands.
    QString insert;
    QList<QList<db::Value>> rows;
};

QList<TableRows> syncedRows(db::AppDatabase &db)
{
    QList<TableRows> all;
    for (const QString &table : db::syncableTableNames()) {
        // A table name can't be bound as a parameter, so it goes into the SQL text; the names come
        // from the schema's own list.
        db::Statement select
            = db.connection().prepare(QStringLiteral("SELECT * FROM %1").arg(table).toStdString());
        TableRows rows;
        QStringList names, marks;
        while (select.step()) {
            QList<db::Value> row;
            for (int c = 0; c < select.columnCount(); ++c)
                row.append(select.columnValue(c));
            rows.rows.append(std::move(row));
        }
        // Column names belong to the prepared statement, not to a row, so they can still be read
        // after the last step. A table t with columns a and b yields INSERT OR REPLACE INTO t
        // (a,b) VALUES (?,?).
        for (int c = 0; c < select.columnCount(); ++c) {
            names.append(select.columnName(c));
            marks.append(QStringLiteral("?"));
        }
        rows.insert = QStringLiteral("INSERT OR REPLACE INTO %1 (%2) VALUES (%3)")
                          .arg(table, names.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
        // Tables without rows are left out, so the timed insert prepares no statement it wouldn't
        // run.
        if (!rows.rows.isEmpty())
            all.append(std::move(rows));
    }
    return all;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int transactions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100'000;
    if (sodium_init() < 0)
        return 1;
    QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
            ? QStringLiteral("/dev/shm/tl-pull-XXXXXX")
            : QDir::tempPath() + QStringLiteral("/tl-pull-XXXXXX"));
    const auto path = [&dir](const QString &name) { return QDir(dir.path()).filePath(name); };
    const QString source = seedDocument(path(QStringLiteral("a.tldb")), transactions, 0);
    QDir().mkpath(path(QStringLiteral("cloud")));
    const StandinThread cloud(path(QStringLiteral("cloud")), QStringLiteral("bench"), kUid);
    const QString &origin = cloud.origin();
    const QString &token = cloud.token();
    if (origin.isEmpty())
        return 1;
    auto recording = std::make_unique<RecordingHttp>();
    // The pointer is moved into the client below, and this reference is how main goes on switching
    // the recording and reading the bodies. Recording starts off, so the large push isn't held in
    // memory.
    RecordingHttp &sent = *recording;
    sent.keep = false;
    CloudStoreRestClient client({net::parseEndpoint(origin).value(), QStringLiteral("bench")},
        {.current
            = [&token]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(token); },
            .forceFresh = {}},
        std::move(recording), systemClock());
    RestRecordTransport transport(client, {}, systemClock());
    // The replay goes through this client and not the recording one, so it doesn't add to the
    // recorded bodies. It accepts responses as large as the store client's limit, since it fetches
    // the same pages.
    net::QtHttpClient raw({.maxResponseBytes = kCloudStoreMaxResponseBytes});
    const QByteArray auth = "Bearer " + token.toUtf8();
    // The arg call applies to the second literal only, so a percent sign in the origin would be
    // left alone.
    const QString queryUrl = origin
        + QStringLiteral("/v1/projects/bench/databases/(default)/documents/%1:runQuery")
              .arg(RestRecordTransport::documentPath(kUid, kDoc));

    // The pusher, the pullers and the baseline's opening share this one key as version 1. With
    // another key on the reading side, the records couldn't be opened.
    const std::shared_ptr<const SecretBytes> dek = randomDocumentKey();
    {
        // The block closes the source document and ends its pusher before memory is measured, so
        // neither counts towards the pull.
        db::DatabaseThread a(db::AppDatabase::forFile(source, benchClock()));
        awaited(a.run([](db::AppDatabase &db) {
            db.setSetting(QStringLiteral("sync.documentUid"), kDoc);
            db::DocumentUidKeyStore(db).save(true, kDoc, QByteArray(32, 'u'));
            return true;
        }));
        // The push sends what the tracker has queued, so requeueAll has to come first to put the
        // seeded rows there.
        SyncService pusher(a, {.dek = dek, .dekVersion = 1}, kDoc, transport, kUid);
        (void)awaited(pusher.tracker().requeueAll());
        const int pushed = awaited(pusher.push());
        std::fprintf(stderr, "pushed %d records\n", pushed);
    }
    // A first pull for the memory and the edits that wait on it, before
    // anything else is held here; what is free goes back to the system
    // first, so the pull's own pages count.
    auto first = emptySyncedDocument(path(QStringLiteral("first.tldb")));
    SyncService firstPuller(*first, {.dek = dek, .dekVersion = 1}, kDoc, transport, kUid);
    malloc_trim(0);
    // Read after the empty document is open and the heap is trimmed, so neither counts as the
    // pull's. The peak starts from the same value, which keeps the difference from going below
    // zero.
    const long before = residentKiB();
    long peak = before;
    std::vector<double> edits;
    // Allows one edit in flight at a time. If an edit posted at 0 ms takes 90 ms, the ticks at 20,
    // 40, 60 and 80 only sample memory and the one at 100 posts the next. The samples are
    // therefore waits of single edits, not of a growing queue.
    bool editing = false;
    int edit = 0;
    QTimer tick;
    tick.setInterval(20);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // Sampled before the check below, so memory is still watched while an edit is waiting. A
        // peak that comes and goes between two ticks isn't seen.
        peak = std::max(peak, residentKiB());
        if (editing)
            return;
        editing = true;
        const auto started = std::chrono::steady_clock::now();
        // Started here and left running: it records its own wait.
        [](db::DatabaseThread &database, int n, std::chrono::steady_clock::time_point at,
            std::vector<double> &out, bool &busy) -> QCoro::Task<void> {
            // What the coroutine needs comes in as parameters, which live in its frame. Captures
            // would live in the lambda object, a temporary that is gone by the time the edit
            // finishes and the coroutine resumes. The referenced variables belong to main and
            // outlast it.
            co_await database.run([n](db::AppDatabase &db) {
                db.setSetting(QStringLiteral("bench.edit"), QString::number(n));
                return true;
            });
            out.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - at).count());
            // Cleared only after the wait is recorded, so whoever sees the flag down finds the
            // sample in the list.
            busy = false;
        }(*first, ++edit, started, edits, editing);
    });
    tick.start();
    (void)awaited(firstPuller.pull());
    tick.stop();
    // An edit may still be on its way when the pull ends, and it writes to edits and editing on
    // return. With the timer stopped no new one starts, so the list is final after this.
    spinUntil([&] { return !editing; });
    const double peakAboveMiB = double(peak - before) / 1024.0;

    // The containers as the cloud holds them, fetched once outside the rounds.
    QList<SyncRecordContainer> containers;
    // Each page starts after the last position of the one before. A page with fewer hits than
    // asked for is the end; if the total is an exact multiple of the page size, one more fetch
    // comes back short and ends the loop. The test of page.last also guards the dereference below.
    for (RecordPosition after;;) {
        const RecordPage page
            = awaited(transport.fetchRecordsUpdatedAfter(kUid, kDoc, after, kRecordPageSize));
        containers.append(page.records);
        if (page.hits < kRecordPageSize || !page.last)
            break;
        after = *page.last;
    }
    const HeldSyncKeys held {{1, dek}};
    const SyncRecordScope scope {.userUid = kUid, .documentUid = kDoc};

    std::vector<double> pulling, baseline, rates;
    QList<TableRows> pulledRows;
    for (int round = 0; round < rounds; ++round) {
        auto b = emptySyncedDocument(path(QStringLiteral("b%1.tldb").arg(round)));
        SyncService puller(*b, {.dek = dek, .dekVersion = 1}, kDoc, transport, kUid);
        // Cleared and switched on for the pull alone, so the bodies are exactly this round's
        // requests and the replay below sends no others.
        sent.bodies.clear();
        sent.keep = true;
        PullCounts counts;
        pulling.push_back(millisOf([&] { counts = awaited(puller.pull()); }));
        sent.keep = false;
        // The baseline opens these containers, so a pull that applied a different number would be
        // compared with other work.
        if (counts.applied != containers.size())
            std::abort();
        // Milliseconds are turned into seconds first: 100,000 records in 4,000 ms give 25,000 per
        // second.
        rates.push_back(double(counts.applied) / (pulling.back() / 1000.0));
        // Read back once, outside the timing. Later rounds pull the same records into a document
        // just as empty, so the first round's rows serve them too.
        if (pulledRows.isEmpty())
            pulledRows = awaited(b->run([](db::AppDatabase &db) { return syncedRows(db); }));

        const QList<QByteArray> bodies = sent.bodies;
        // The baseline is the sum of three timings taken one after another: the queries, the
        // opening and the inserts. The queries are also sent singly, each awaited before the next.
        double raws = millisOf([&] {
            for (const QByteArray &body : bodies) {
                const net::HttpResponse r = awaited(raw.send({.url = QUrl(queryUrl),
                    .headers = {{"Authorization", auth}, {"Content-Type", "application/json"}},
                    .method = net::HttpMethod::post,
                    .body = body}));
                // An error reply could come back faster than a real page and make the baseline
                // look too quick, so it ends the run.
                if (r.status != 200)
                    std::abort();
            }
        });
        raws += millisOf([&] { (void)openRecordsNow(containers, held, scope); });
        // Created outside the clock, so opening the file and writing its settings don't count as
        // insert time.
        auto bare = emptySyncedDocument(path(QStringLiteral("c%1.tldb").arg(round)));
        raws += millisOf([&] {
            awaited(bare->run([&pulledRows](db::AppDatabase &db) {
                db.transaction([&] {
                    db.connection().exec("PRAGMA defer_foreign_keys = ON");
                    for (const TableRows &table : pulledRows) {
                        db::Statement insert = db.connection().prepare(table.insert.toStdString());
                        for (const QList<db::Value> &row : table.rows) {
                            // SQLite refuses to bind to a statement that has been stepped and not
                            // reset. On a fresh statement the reset does nothing.
                            insert.reset();
                            insert.bindAll(row);
                            insert.execute();
                        }
                    }
                });
                return true;
            }));
        });
        baseline.push_back(raws);
        std::fprintf(stderr, "round %d: %lld records in %d queries\n", round + 1,
            static_cast<long long>(counts.applied), int(bodies.size()));
    }

    printHeader();
    printRow("first pull of 100,000 records (pull / raw queries + open + insert)", figuresOf(pulling),
        figuresOf(baseline), 1.5);
    std::printf("%-58s %16.0f /s\n", "pull rate, records per second (median)", figuresOf(rates).median);
    std::printf("%-58s %16.1f MiB ≤ 96  %s\n", "peak resident set above the empty document's", peakAboveMiB,
        peakAboveMiB <= 96 ? "met" : "MISSED");
    const Figures waits = figuresOf(edits);
    // Puts the longest wait at the end, where the last row reads it with back().
    std::sort(edits.begin(), edits.end());
    std::printf("%-58s %16.1f ms ≤ 100  %s\n", "a user's edit during the pull, median wait", waits.median,
        waits.median <= 100 ? "met" : "MISSED");
    std::printf("%-58s %16.1f ms ≤ 2000  %s\n", "the longest wait (an apply round's length)", edits.back(),
        edits.back() <= 2000 ? "met" : "MISSED");
    return 0;
}
