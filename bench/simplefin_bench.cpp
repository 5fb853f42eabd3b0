// A SimpleFIN sync of 5,000 lines into 3 matched accounts, through the
// state's feed (the real HTTP client, the answer's reader, the statement
// import), against one raw GET of the same answer plus runInfos of the same
// lines through the statement import, each round on fresh documents on tmpfs,
// alternated so both see the same machine.
//   build/bench/simplefin_bench [rounds]
#include "paired_rounds.h"
#include "tl_bankfeed_live/bank_feed_settings.h"
#include "tl_bankfeed_live/simplefin.h"
#include "tl_core/time/clock.h"
#include "tl_data_import/bank_feed_import_service.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_net/http_client.h"
#include "tl_secrets/credential_store.h"
#include "tl_state/areas/bankfeed/bank_feed_cells.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/database_thread.h"
#include "tl_testing/loopback_http.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdlib>

using namespace tl;
using namespace tl::bench;

namespace {

constexpr int kLines = 5'000;
const char *const kAccounts[] = {"CHK", "SAV", "CARD"};

// Builds the whole answer up front, so the same bytes serve the HTTP replies, the baseline's
// parsed lines and the size check on the raw GET.
QByteArray answerBody()
{
    QJsonArray accounts;
    for (int a = 0; a < 3; ++a) {
        QJsonArray lines;
        // Deals the line numbers out round robin: account 0 takes 0, 3, 6 and so on, account 1
        // takes 1, 4, 7. The three get 1,667, 1,667 and 1,666 lines, which add up to kLines, so
        // the totals checked in main depend on this step matching the number of accounts.
        for (int i = a; i < kLines; i += 3) {
            const int cents = 100 + (i * 7919) % 250'000;
            // The id comes from the global line number, so it is unique across accounts as well as
            // within one. Twenty successive numbers share a posting day, which spans 250 days in
            // all, and the payees repeat after 250 lines. The positive amounts all land in account
            // 0, because a multiple of 9 is also a multiple of 3.
            lines.append(QJsonObject {{QStringLiteral("id"), QStringLiteral("TX%1").arg(i)},
                {QStringLiteral("posted"), 1'700'049'600 + qint64(i / 20) * 86'400},
                {QStringLiteral("amount"),
                    QStringLiteral("%1%2.%3")
                        .arg(i % 9 == 0 ? "" : "-")
                        .arg(cents / 100)
                        .arg(cents % 100, 2, 10, QLatin1Char('0'))},
                {QStringLiteral("payee"), QStringLiteral("Payee %1").arg(i % 250)},
                {QStringLiteral("description"), QStringLiteral("CARD PURCHASE %1").arg(i % 250)}});
        }
        // The conn_id has to equal the one in the connections list below, which ties the account
        // to its bank.
        accounts.append(QJsonObject {{QStringLiteral("id"), QLatin1String(kAccounts[a])},
            {QStringLiteral("name"), QStringLiteral("Account %1").arg(a)},
            {QStringLiteral("conn_id"), QStringLiteral("C")}, {QStringLiteral("transactions"), lines}});
    }
    return QJsonDocument(
        QJsonObject {{QStringLiteral("connections"),
                         QJsonArray {QJsonObject {{QStringLiteral("conn_id"), QStringLiteral("C")},
                             {QStringLiteral("org_name"), QStringLiteral("Bench Bank")}}}},
            {QStringLiteral("accounts"), accounts}, {QStringLiteral("errlist"), QJsonArray {}}})
        .toJson(QJsonDocument::Compact);
}

// A fresh document with three accounts, matched to the feed's.
struct Document {
    Document(const QString &path, Clock &clock)
        : thread(db::AppDatabase::forFile(path, clock))
        , database(thread)
    {
        // Creates the accounts on the database's own thread and keeps their ids in kAccounts
        // order, which the baseline relies on when it indexes ids by account number.
        ids = awaited(database.run([](db::AppDatabase &d) {
            db::AccountStore store(d);
            QList<std::int64_t> made;
            QHash<QString, std::int64_t> map;
            for (const char *feedId : kAccounts) {
                made.push_back(store.addAccount(Decimal(), QLatin1String(feedId)));
                map.insert(QLatin1String(feedId), made.last());
            }
            // With this map stored, a fetch finds a local account for each feed account; main
            // aborts if any is left unmapped.
            saveBankFeedAccountMap(d, map);
            return made;
        }));
        // The uid is the key under which main stores the feed's access URL for this document.
        uid = awaited(database.run([](db::AppDatabase &d) { return d.documentUid(); })).value_or(QString());
    }
    // Declared before database, which is built on it, so it is constructed first and destroyed
    // last.
    db::DatabaseThread thread;
    ThreadDocumentDatabase database;
    QList<std::int64_t> ids;
    QString uid;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // An argument that is not a number reads as 0 and is raised to 3 rounds, like any smaller
    // count.
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 7;
    QTemporaryDir dir(QStringLiteral("/dev/shm/tl_simplefin_bench_XXXXXX"));
    SystemClock clock;
    const QByteArray body = answerBody();
    // The handler holds body by reference, so body must be declared before the server and outlive
    // it. Any request gets the same answer, whatever its path or query.
    test_support::LoopbackHttpServer bridge(
        [&body](const test_support::RecordedRequest &) { return test_support::CannedReply::json(body); });
    const QString accessUrl = QStringLiteral("http://user:pw@127.0.0.1:%1/simplefin").arg(bridge.port());
    net::QtHttpClient http;
    SimpleFinProvider provider(http, clock);
    // Parsed once outside the timing: the baseline imports ready-made lines, so the cost of
    // reading the JSON counts against the sync alone.
    const BankFeedFetchResult parsed = readAccountsAnswer(body);
    int made = 0;
    // The counter gives each document a new file, two per round, so no import meets lines left by
    // an earlier one.
    const auto fresh = [&] {
        return std::make_unique<Document>(dir.filePath(QStringLiteral("doc%1.tldb").arg(made++)), clock);
    };

    std::vector<double> sync, baseline;
    for (int round = 0; round < rounds; ++round) {
        {
            auto document = fresh();
            MemoryCredentialStore store;
            (void)awaited([&]() -> QCoro::Task<bool> {
                // The URL is written before the feed is built, so the feed can find it under this
                // document's uid.
                co_await store.write(bankFeedCredentialService(), document->uid, accessUrl);
                co_return true;
            }());
            SettableCell<DocumentDatabase *> cell(&document->database);
            BankFeedCells feed({.database = cell, .credentials = store, .provider = provider});
            // The link comes up through the event loop, so events are pumped here, outside the
            // timed part, and the measurement starts with a connected feed.
            while (feed.link().value() != BankFeedLink::connected)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            sync.push_back(millisOf([&] {
                const FeedFetch fetch = awaited(feed.fetch());
                const FeedImportTotals totals = awaited(feed.importFetched({}));
                // Stops the run if any line was dropped or left unmapped, since a time for less
                // work would make the ratio meaningless.
                if (!fetch.unmapped.isEmpty() || totals.added != kLines)
                    std::abort();
            }));
        }
        {
            auto document = fresh();
            baseline.push_back(millisOf([&] {
                const net::HttpResponse raw = awaited(
                    http.send({.url = QUrl(QStringLiteral("http://127.0.0.1:%1/simplefin/accounts?version=2")
                                               .arg(bridge.port()))}));
                if (raw.body.size() != body.size())
                    std::abort();
                int added = 0;
                for (int a = 0; a < 3; ++a) {
                    // Pairs the document's accounts with the parsed ones by position, both
                    // following kAccounts.
                    const std::int64_t id = document->ids[a];
                    const QList<TransactionInfo> lines = parsed.accounts[a].transactions;
                    // The id and lines are captured by value, so the job owns what it works on
                    // when the database runs it.
                    added += awaited(document->database.run([id, lines](db::AppDatabase &d) {
                        return BankFeedImportService(d).runInfos(id, lines);
                    })).added;
                }
                if (added != kLines)
                    std::abort();
            }));
        }
    }
    printHeader();
    printRow(
        "sync of 5,000 lines into 3 accounts vs GET + runInfos", figuresOf(sync), figuresOf(baseline), 1.3);
    return 0;
}
