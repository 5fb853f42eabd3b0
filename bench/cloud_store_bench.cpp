// The cloud store client against the stand-in, in-process on loopback:
// a commit of 200 record-sized documents against the same rows inserted by
// a bare SQL transaction plus one raw POST of the same body; a query page of
// 500 after a cursor in a collection of 100,000 against the bare indexed
// SELECT of the same rows plus one round trip, at the start and at the end;
// and the decode of a 500-document reply against parsing its JSON alone.
//   build-rel/bench/cloud_store_bench [rounds]
#include "document_store.h"
#include "paired_rounds.h"
#include "tl_cloud_rest/cloud_store_client.h"
#include "tl_cloud_standin/cloud_standin.h"
#include "tl_core/time/clock.h"
#include "tl_net/http_client.h"
#include "tl_sql/connection.h"
#include "tl_testing/loopback_http.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cstdlib>

using namespace tl;
using namespace tl::bench;
using namespace tl::cloud;

namespace {

// The same id is put into every document path and into the token minted in main, so the client's
// requests and the seeded data belong to one user.
const QString kUid = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kParent = QStringLiteral("sync_docs/%1/documents/d").arg(kUid);
// Keep this a multiple of 1000, because seed writes whole batches: 100,500 would store 101,000
// records, and the page meant to be the last would no longer end the collection.
constexpr int kCollection = 100'000;
// The bare SELECT in barePage spells this number out as its LIMIT, so the two have to change
// together.
constexpr int kPage = 500;

// The path is relative: seed puts the store's resource prefix in front of it to form a full
// document name, while the query cursor takes it as it is.
QString recordPath(const QString &id)
{
    return kParent + QStringLiteral("/records/") + id;
}

// Zero-padding to six digits makes the text order of ids equal their numeric order, as in r000042
// before r000100. This holds up to 999,999.
QString idOf(int i)
{
    return QStringLiteral("r%1").arg(i, 6, 10, QLatin1Char('0'));
}

// The collection, written past the HTTP layer in batches.
void seed(const QString &dataDir)
{
    standin::DocumentStore store(QDir(dataDir).filePath(QStringLiteral("standin.db")),
        QStringLiteral("projects/bench/databases/(default)/documents"));
    const QString prefix = store.resourcePrefix() + QLatin1Char('/');
    // Built once and shared by all records: 256 bytes become 344 characters of base64.
    const QString payload = QString::fromLatin1(QByteArray(256, 'p').toBase64(QByteArray::Base64UrlEncoding));
    for (int start = 0; start < kCollection; start += 1000) {
        QJsonArray writes;
        // Each record's seq equals the number in its id, so seq values are unique and record i has
        // exactly i records before it. The cursors and expected page sizes in main rest on this.
        for (int i = start; i < start + 1000; ++i)
            writes.append(QJsonObject {{QStringLiteral("update"),
                QJsonObject {{QStringLiteral("name"), prefix + recordPath(idOf(i))},
                    {QStringLiteral("fields"),
                        QJsonObject {{QStringLiteral("seq"),
                                         QJsonObject {{QStringLiteral("integerValue"), QString::number(i)}}},
                            {QStringLiteral("ct"),
                                QJsonObject {{QStringLiteral("bytesValue"), payload}}}}}}}});
        if (std::holds_alternative<standin::StoreError>(store.commit(writes, {})))
            std::abort();
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The default is 11 rounds and the least is 3. Text that is not a number reads as 0 and so
    // also gives 3.
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 11;
    QTemporaryDir dir;
    seed(dir.path());
    standin::CloudStandin cloud({.dataDir = dir.path(), .project = QStringLiteral("bench")});
    if (!cloud.start())
        return 1;
    SystemClock clock;
    const QString token = cloud.mintToken(kUid);
    CloudStoreRestClient client({net::parseEndpoint(cloud.origin()).value(), QStringLiteral("bench")},
        {.current
            = [token]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(token); },
            .forceFresh = {}},
        nullptr, clock);
    // Answers each request with a fixed empty object, so a request to it costs the baselines a
    // round trip and no store work.
    test_support::LoopbackHttpServer noop(
        [](const test_support::RecordedRequest &) { return test_support::CannedReply::json("{}"); });
    net::QtHttpClient raw;
    const QUrl noopUrl(noop.address() + QStringLiteral("/noop"));

    // --- commit of 200 documents of 2 KiB bytes each ---------------------
    const QByteArray blob(2048, 'b');
    // The round number is part of the id, w0_0 to w0_199 and then w1_0 onwards, so each commit
    // creates new documents. The bare table needs this too: its path is the primary key, and a
    // repeated path would fail the plain INSERT.
    auto batch = [&](int round) {
        QList<CloudWrite> writes;
        for (int i = 0; i < 200; ++i)
            writes.append(SetWrite {
                QStringLiteral("sync_docs/%1/documents/c/records/w%2_%3").arg(kUid).arg(round).arg(i),
                {{QStringLiteral("ct"), blob},
                    {QStringLiteral("serverTime"), QVariant::fromValue(CloudInstant {})}},
                {QStringLiteral("serverTime")}});
        return writes;
    };
    db::Connection bare(QDir(dir.path()).filePath(QStringLiteral("bare.db")));
    bare.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
              "CREATE TABLE rows(path TEXT PRIMARY KEY, fields_json TEXT NOT NULL) WITHOUT ROWID");
    std::vector<double> commit, commitBare;
    for (int round = 0; round < rounds; ++round) {
        // The batch is built outside the timed call, so the commit figure leaves out the cost of
        // making the test data.
        const QList<CloudWrite> writes = batch(round);
        commit.push_back(millisOf([&] {
            if (!awaited(client.commit(writes)))
                std::abort();
        }));
        // The baseline's JSON is made before its clock starts, so the cost of encoding the writes
        // counts against the client alone.
        QJsonArray wire;
        for (const CloudWrite &w : writes)
            wire.append(writeWireForm(w, client.resourcePrefix()));
        const QByteArray body
            = QJsonDocument(QJsonObject {{QStringLiteral("writes"), wire}}).toJson(QJsonDocument::Compact);
        commitBare.push_back(millisOf([&] {
            bare.transaction([&] {
                for (const QJsonValue &w : wire) {
                    const QJsonObject update = w.toObject().value(QLatin1String("update")).toObject();
                    // Turning the fields back into text is inside the timing, since the row stores
                    // them as JSON text.
                    bare.prepare("INSERT INTO rows(path, fields_json) VALUES(?1, ?2)")
                        .bind(1, update.value(QLatin1String("name")).toString())
                        .bind(2,
                            QString::fromUtf8(QJsonDocument(update.value(QLatin1String("fields")).toObject())
                                                  .toJson(QJsonDocument::Compact)))
                        .execute();
                }
            });
            (void)awaited(raw.send({.url = noopUrl, .method = net::HttpMethod::post, .body = body}));
        }));
    }

    // --- a page of 500 after a cursor ------------------------------------
    auto page = [&](int after) {
        // The cursor has one value per sort key, in the same order: the seq, then the document's
        // own reference for `__name__`. The start is exclusive, so page(0) returns records 1 to
        // 500.
        CloudQuery query {.orderBy = {{QStringLiteral("seq")}, {QStringLiteral("__name__")}},
            .startAfter
            = QVariantList {qint64(after), QVariant::fromValue(CloudDocumentRef {recordPath(idOf(after))})},
            .limit = kPage};
        const auto hits = awaited(client.runQuery(QStringLiteral("records"), kParent, query));
        if (!hits || hits.value().size() != std::min(kPage, kCollection - after - 1))
            std::abort();
    };
    db::Connection reader(QDir(dir.path()).filePath(QStringLiteral("standin.db")));
    auto barePage = [&](int after) {
        // The integer has to be encoded as the stored sort keys are, because the SELECT compares
        // encoded keys and not numbers.
        const QByteArray key = standin::sortKey(
            QJsonObject {{QStringLiteral("integerValue"), QString::number(after)}}, client.resourcePrefix())
                                   .value();
        // Comparing the seq key alone is enough to resume after the cursor, since no two records
        // share a seq.
        db::Statement s = reader.prepare(
            "SELECT d.path, d.fields_json FROM doc_fields o0 JOIN documents d ON d.path = o0.path "
            "WHERE o0.parent = ?1 AND o0.collection = 'records' AND o0.field = 'seq' AND o0.sort_key > ?2 "
            "ORDER BY o0.sort_key, d.path LIMIT 500");
        s.bind(1, kParent).bind(2, key);
        int n = 0;
        // Reading the text column makes each row's fields really be fetched, and a row with empty
        // fields would fail the count below.
        while (s.step())
            n += int(s.columnText(1).size() > 0);
        (void)awaited(raw.send({.url = noopUrl}));
        if (n != std::min(kPage, kCollection - after - 1))
            std::abort();
    };
    // With 100,000 records this is 99,499, the last cursor with a full page after it: records
    // 99,500 to 99,999.
    const int last = kCollection - kPage - 1;
    std::vector<double> first, end, firstBare;
    // The three kinds of page take turns within a round, so a slow spell of the machine falls on
    // all of them and not on one side of a ratio.
    for (int round = 0; round < rounds; ++round) {
        first.push_back(millisOf([&] { page(0); }));
        end.push_back(millisOf([&] { page(last); }));
        firstBare.push_back(millisOf([&] { barePage(0); }));
    }

    // --- decode of a 500-document reply ----------------------------------
    const QByteArray body = QJsonDocument(
        QJsonObject {{QStringLiteral("structuredQuery"),
            structuredQuery(QStringLiteral("records"), {.orderBy = {{QStringLiteral("seq")}}, .limit = kPage},
                client.resourcePrefix())}})
                                .toJson(QJsonDocument::Compact);
    // Fetched once and untimed, so the decoder and the plain parser work on identical bytes. The
    // request bypasses the client and therefore has to carry the token itself.
    const QByteArray reply = awaited(
        raw.send({.url
            = QUrl(cloud.origin() + QStringLiteral("/v1/projects/bench/databases/(default)/documents/")
                + kParent + QStringLiteral(":runQuery")),
            .headers = {{"Authorization", "Bearer " + token.toUtf8()}, {"Content-Type", "application/json"}},
            .method = net::HttpMethod::post,
            .body = body}))
                                 .body;
    std::vector<double> decode, parse;
    for (int round = 0; round < rounds; ++round) {
        decode.push_back(millisOf([&] {
            const auto hits = decodeQueryReply(reply);
            if (!hits || hits.value().size() != kPage)
                std::abort();
        }));
        // The reply is a top-level array with one element per document. An error object would
        // count as an empty array and end the run here.
        parse.push_back(millisOf([&] {
            if (QJsonDocument::fromJson(reply).array().size() != kPage)
                std::abort();
        }));
    }

    printHeader();
    printRow(
        "commit 200 x 2 KiB (client+stand-in / SQL+raw POST)", figuresOf(commit), figuresOf(commitBare), 4.0);
    printRow("page of 500 at 0 of 100,000 (query / SELECT+round trip)", figuresOf(first),
        figuresOf(firstBare), 3.0);
    // Both sides are client queries, so a ratio near 1 means that a page costs the same however
    // deep its cursor lies.
    printRow("page of 500 at 99,500 / the page at 0", figuresOf(end), figuresOf(first), 1.5);
    printRow(
        "decode a 500-document reply / QJsonDocument::fromJson", figuresOf(decode), figuresOf(parse), 2.0);
    std::printf("reply of 500 documents: %lld bytes\n", qint64(reply.size()));
    return 0;
}
