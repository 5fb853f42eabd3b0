// Two devices of one user syncing by themselves over the in-process
// stand-in: each with its own document, record transport and live sync
// controller on a manual clock. The round of a person's day (an edit seen
// on the other device, offline edits on both, a delete), then the faults
// the stand-in can inject, records altered on the server, and the cost of an
// idle document.

#include "tl_auth/rest_auth_service.h"
#include "tl_cloud/sync_record_codec.h"
#include "tl_cloud_rest/cloud_store_client.h"
#include "tl_cloud_standin/cloud_standin.h"
#include "tl_core/time/clock.h"
#include "tl_data_services/document_uid_key_store.h"
#include "tl_l10n/app_localizations.h"
#include "tl_net/endpoint.h"
#include "tl_net/http_client.h"
#include "tl_sql/statement.h"
#include "tl_store/app_database.h"
#include "tl_store/database_thread.h"
#include "tl_sync_engine/live_sync_controller.h"
#include "tl_sync_engine/push_triage.h"
#include "tl_sync_engine/sync_service.h"
#include "tl_sync_transport/record_transport.h"
#include "tl_testing/await.h"
#include "tl_testing/spin_until.h"
#include "tl_testing/two_devices.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <variant>

using namespace tl;
using namespace tl::sync;

namespace {

const QString kDocument = QStringLiteral("d0c0000000000000000000000000000d");
const QString kAccount = QStringLiteral("acc00000000000000000000000000acc");
const QString kTxn = QStringLiteral("7a000000000000000000000000000001");
constexpr qint64 kStamp = 1'900'000'000;

// The application's HTTP client, counting the requests it has not answered,
// so that the test moves fake time only while nothing is on the wire.
class CountingHttp final : public net::HttpClient {
public:
    QCoro::Task<net::HttpResponse> send(net::HttpRequest request) override
    {
        const int id = ++m_next;
        if (request.url.path().endsWith(QLatin1String(":runQuery")))
            ++m_queries;
        m_live.emplace(id, request.url.path());
        struct Done {
            CountingHttp *self;
            int id;
            ~Done()
            {
                self->m_live.erase(id);
                self->m_ignored.erase(id);
            }
        } done {this, id};
        co_return co_await m_inner.send(std::move(request));
    }
    [[nodiscard]] bool quiet() const { return m_live.size() == m_ignored.size(); }
    // Requests sent so far, and the queries among them.
    [[nodiscard]] int sent() const { return m_next; }
    [[nodiscard]] int queries() const { return m_queries; }
    [[nodiscard]] bool sending(const QString &pathEnd) const
    {
        return std::ranges::any_of(m_live, [&](const auto &live) { return live.second.endsWith(pathEnd); });
    }
    // What is on the wire now was given up by its caller; its late answer is
    // not waited for.
    void forgetInFlight()
    {
        for (const auto &[id, path] : m_live)
            m_ignored.insert(id);
    }

private:
    net::QtHttpClient m_inner;
    std::map<int, QString> m_live;
    std::set<int> m_ignored;
    int m_next = 0;
    int m_queries = 0;
};

class Device {
public:
    Device(test_support::TwoDevices &devices, test_support::DeviceWorld &world, const QString &file,
        ManualClock &fake, std::shared_ptr<const SecretBytes> dek)
    {
        auto counting = std::make_unique<CountingHttp>();
        http = counting.get();
        auth::RestAuthService &auth = world.auth();
        client = std::make_unique<cloud::CloudStoreRestClient>(
            cloud::CloudStoreAddress {.origin = net::parseEndpoint(devices.cloud().origin()).value(),
                .project = devices.cloud().project()},
            cloud::IdTokens {.current = [&auth] { return auth.freshIdToken(); },
                .forceFresh = [&auth] { return auth.forceFreshIdToken(); }},
            std::move(counting), devices.clock());
        records = std::make_unique<RestRecordTransport>(*client, WriterDeviceIdGetter {}, devices.clock(),
            PollingPolicy {.period = std::chrono::seconds(60), .timers = &fake});
        database = std::make_unique<db::DatabaseThread>(db::AppDatabase::forFile(file, fake));
        run([uid = devices.uid()](db::AppDatabase &db) {
            db.setSetting(QStringLiteral("sync.documentUid"), kDocument);
            db.setSetting(QStringLiteral("sync.accountUid.") + kDocument, uid);
            db::DocumentUidKeyStore(db).save(true, kDocument, QByteArray(32, 'u'));
            // The account came with the document when sync was turned on.
            db.connection().exec(
                QStringLiteral("INSERT INTO accounts (name, uid, updated_at) VALUES ('Checking', "
                               "'%1', 100)")
                    .arg(kAccount)
                    .toStdString());
        });
        service = std::make_shared<SyncService>(*database,
            SyncService::Keys {.dek = std::move(dek), .dekVersion = 1}, kDocument, *records, devices.uid());
        (void)test_support::await(service->tracker().scanNow());
        run([](db::AppDatabase &db) { db.connection().exec("DELETE FROM pending_changes"); });
        service->start();
        queue = std::shared_ptr<PendingQueue>(pendingQueueOf(*database));
        controller = std::make_unique<LiveSyncController>(LiveSyncEnvironment {
            .clock = fake,
            .status = status,
            .steps = {.push =
                          [](SyncService &s, QString) {
                              return pushWithTriage(s, [&s]() -> QCoro::Task<QSet<QString>> {
                                  co_return (co_await s.pull()).junkRecordUids;
                              });
                          },
                .pull = [](SyncService &s, QString) { return s.pull(); },
                .afterPull = [this](const PullCounts &counts) { pulls.append(counts); }},
            .nextPushDelay = [] { return Duration(3'000); },
            .reportFailure = [this](const LiveSyncFailureReport &report,
                                 const std::exception_ptr &) { reports.append(report.toString()); },
        });
        inputs = {.gateOpen = true,
            .userUid = devices.uid(),
            .foreground = true,
            .documentUid = kDocument,
            .keysHeld = true,
            .service = service,
            .queue = queue};
        controller->setInputs(inputs);
    }
    ~Device()
    {
        controller.reset();
        service->stop();
    }

    template<class F> auto run(F fn) -> std::invoke_result_t<F &, db::AppDatabase &>
    {
        return test_support::await(database->run(std::move(fn)));
    }
    void sql(const QString &statement)
    {
        run([statement](db::AppDatabase &db) { db.connection().exec(statement.toStdString()); });
    }
    qint64 number(const QString &query)
    {
        return run([query](db::AppDatabase &db) {
            db::Statement st = db.connection().prepare(query.toStdString());
            return st.step() && !st.isNull(0) ? st.columnInt64(0) : qint64(-1);
        });
    }
    // The amount of the test's transaction, "gone" once deleted, "" before it came.
    QString amount()
    {
        return run([](db::AppDatabase &db) {
            db::Statement st
                = db.connection().prepare("SELECT amount, deleted_at FROM transactions WHERE uid = ?1");
            st.bindText(1, kTxn);
            if (!st.step())
                return QString();
            return st.isNull(1) ? st.columnText(0) : QStringLiteral("gone");
        });
    }
    qint64 pending() { return number(QStringLiteral("SELECT count(*) FROM pending_changes")); }
    // Every transaction row as it stands, deleted ones too.
    QStringList transactions()
    {
        return run([](db::AppDatabase &db) {
            db::Statement st = db.connection().prepare(
                "SELECT uid, amount, updated_at, deleted_at FROM transactions ORDER BY uid");
            QStringList rows;
            while (st.step())
                rows.append(QStringList {st.columnText(0), st.columnText(1), st.columnText(2),
                    st.isNull(3) ? QString() : st.columnText(3)}
                                .join(QLatin1Char('|')));
            return rows;
        });
    }
    // What the pulls since the given one met, added up.
    [[nodiscard]] PullCounts pulledSince(qsizetype from) const
    {
        PullCounts sum;
        for (qsizetype i = from; i < pulls.size(); ++i) {
            sum.fetched += pulls[i].fetched;
            sum.applied += pulls[i].applied;
            sum.quarantined += pulls[i].quarantined;
            sum.junkRecordUids.unite(pulls[i].junkRecordUids);
        }
        return sum;
    }
    // A cycle that is not waiting on the test's clock.
    [[nodiscard]] bool busy() const { return controller->isRunning() && !controller->isWaitingBeforePush(); }
    QStringList lines()
    {
        const AppLocalizationsEn en;
        QStringList texts;
        for (const Message &m : autoSyncStatusLines(status.value(), QLocale(QLocale::English)))
            texts.append(en.render(m));
        return texts;
    }

    CountingHttp *http = nullptr;
    std::unique_ptr<cloud::CloudStoreRestClient> client;
    std::unique_ptr<RestRecordTransport> records;
    std::unique_ptr<db::DatabaseThread> database;
    std::shared_ptr<SyncService> service;
    std::shared_ptr<PendingQueue> queue;
    AutoSyncStatusNotifier status;
    std::unique_ptr<LiveSyncController> controller;
    LiveSyncInputs inputs;
    QStringList reports;
    QList<PullCounts> pulls; // every pull the controller ran, in order
};

class TwoDevicesSync : public ::testing::Test {
protected:
    void SetUp() override
    {
        devices = std::make_unique<test_support::TwoDevices>();
        SecretBytes key = SecretBytes::zeroed(32);
        randombytes_buf(key.writableData(), key.size());
        dek = std::make_shared<const SecretBytes>(std::move(key));
        a = std::make_unique<Device>(*devices, devices->a(), dir.filePath("a.tldb"), fake, dek);
        b = std::make_unique<Device>(*devices, devices->b(), dir.filePath("b.tldb"), fake, dek);
    }
    void TearDown() override
    {
        a.reset();
        b.reset();
    }

    [[nodiscard]] bool quiet() const
    {
        return a->http->quiet() && b->http->quiet() && !a->busy() && !b->busy();
    }
    // Moves the devices' clock a second at a time, each step only once
    // nothing is on the wire or under way, until the condition holds.
    bool driveUntil(const std::function<bool()> &condition, int maxSeconds = 900)
    {
        for (int s = 0; s <= maxSeconds; ++s) {
            if (!test_support::spinUntil([&] { return quiet(); }, QDeadlineTimer(std::chrono::seconds(90))))
                return false;
            if (condition())
                return true;
            fake.advance(Duration(1'000));
        }
        return false;
    }
    void addTransaction(Device &d, qint64 stamp)
    {
        d.sql(QStringLiteral(
            "INSERT INTO transactions (account_id, date, type, amount, uid, updated_at) VALUES "
            "((SELECT id FROM accounts WHERE uid = '%1'), 1700042400, 2, '-30', '%2', %3)")
                  .arg(kAccount, kTxn)
                  .arg(stamp));
    }
    void editAmount(Device &d, const QString &amount, qint64 stamp)
    {
        d.sql(QStringLiteral("UPDATE transactions SET amount = '%1', updated_at = %2 WHERE uid = '%3'")
                  .arg(amount)
                  .arg(stamp)
                  .arg(kTxn));
    }
    // An edit the live controller has seen: its queue watch answers on the
    // database thread, and until it has, moving the clock moves no trigger.
    [[nodiscard]] bool editNoticed(Device &d, const QString &amount, qint64 stamp)
    {
        const QDeadlineTimer deadline(std::chrono::seconds(60));
        if (!test_support::spinUntil([&] { return d.status.value().waiting == 0; }, deadline))
            return false;
        editAmount(d, amount, stamp);
        return test_support::spinUntil([&] { return d.status.value().waiting > 0; }, deadline);
    }
    // Added on A and seen on B.
    void shared()
    {
        addTransaction(*a, kStamp);
        ASSERT_TRUE(driveUntil([&] { return b->amount() == QStringLiteral("-30"); }));
        ASSERT_TRUE(driveUntil([&] { return a->pending() == 0 && b->pending() == 0; }));
    }
    qint64 cloudRecordCount()
    {
        const RecordPage page = test_support::await(a->records->fetchRecordsUpdatedAfter(
            devices->uid(), kDocument, RecordPosition {}, kRecordPageSize));
        return page.hits;
    }

    // The transaction's record in a document's folder on the server.
    [[nodiscard]] QString recordPath(const QString &documentUid = kDocument) const
    {
        return RestRecordTransport::documentPath(devices->uid(), documentUid) + QStringLiteral("/records/")
            + kTxn;
    }
    // Whether the cloud's copy of the transaction carries the stamp.
    bool cloudHolds(qint64 stamp)
    {
        const std::optional<QJsonObject> stored = devices->cloud().dump(recordPath());
        return stored && QJsonDocument(*stored).toJson().contains(QByteArray::number(stamp));
    }

    QTemporaryDir dir;
    std::shared_ptr<const SecretBytes> dek;
    ManualClock fake {QDateTime(QDate(2026, 12, 15), QTime(12, 0), Qt::UTC)};
    std::unique_ptr<test_support::TwoDevices> devices;
    std::unique_ptr<Device> a;
    std::unique_ptr<Device> b;
};

TEST_F(TwoDevicesSync, AnEditArrivesOfflineEditsConvergeOnTheLaterSecondAndADeleteReachesTheOther)
{
    ASSERT_EQ(a->controller->value(), LiveSyncStatus::listening);
    ASSERT_EQ(b->controller->value(), LiveSyncStatus::listening);
    shared();
    EXPECT_TRUE(a->status.value().lastSyncedAt);
    EXPECT_TRUE(b->status.value().lastSyncedAt);
    EXPECT_EQ(cloudRecordCount(), 1)
        << "the account came with the document; the transaction is the one record";

    // Offline on both: each keeps its edit queued and waits for a connection.
    // The edits are seen before the cloud goes: a watch that fails while
    // offline would stop listening to the queue until its back-off ends.
    editAmount(*a, QStringLiteral("-41"), kStamp + 10);
    editAmount(*b, QStringLiteral("-42"), kStamp + 11);
    ASSERT_TRUE(test_support::spinUntil(
        [&] { return a->status.value().waiting == 1 && b->status.value().waiting == 1; },
        QDeadlineTimer(std::chrono::seconds(60))));
    devices->cloud().down(std::chrono::hours(1));
    ASSERT_TRUE(driveUntil(
        [&] { return a->status.value().waitingForConnection && b->status.value().waitingForConnection; }));
    ASSERT_TRUE(driveUntil([] { return false; }, 120) == false); // retries keep failing
    for (Device *d : {a.get(), b.get()}) {
        EXPECT_EQ(d->pending(), 1) << "nothing is lost while offline";
        EXPECT_FALSE(d->status.value().needsAttention);
        EXPECT_EQ(d->lines().last(), QStringLiteral("Waiting for a connection."));
        EXPECT_TRUE(d->reports.isEmpty()) << "offline failures are not reported";
    }
    EXPECT_EQ(a->amount(), QStringLiteral("-41"));

    // Back online: both end on the later whole second.
    devices->cloud().down(std::chrono::milliseconds(0));
    ASSERT_TRUE(driveUntil([&] {
        return a->amount() == QStringLiteral("-42") && b->amount() == QStringLiteral("-42")
            && a->pending() == 0 && b->pending() == 0;
    })) << a->amount().toStdString()
        << " / " << b->amount().toStdString();
    EXPECT_FALSE(a->status.value().waitingForConnection);

    // Deleted on B, gone on A.
    b->sql(QStringLiteral("UPDATE transactions SET deleted_at = %1 WHERE uid = '%2'")
               .arg(kStamp + 20)
               .arg(kTxn));
    ASSERT_TRUE(driveUntil([&] { return a->amount() == QStringLiteral("gone"); }));
    EXPECT_EQ(cloudRecordCount(), 1);
}

TEST_F(TwoDevicesSync, CommitsRefusedThreeTimesAreRetriedWithTheSameRecordsAndArriveOnce)
{
    shared();
    devices->cloud().addFault({.method = QStringLiteral("POST"),
        .pathGlob = QStringLiteral("*:commit"),
        .status = 500,
        .count = 3});
    ASSERT_TRUE(editNoticed(*a, QStringLiteral("-50"), kStamp + 30));
    ASSERT_TRUE(driveUntil([&] { return !a->reports.isEmpty(); }));
    EXPECT_EQ(a->pending(), 1) << "a refused batch stays queued whole";
    EXPECT_EQ(b->amount(), QStringLiteral("-30"));
    ASSERT_TRUE(driveUntil([&] { return b->amount() == QStringLiteral("-50") && a->pending() == 0; }));
    EXPECT_EQ(a->reports.size(), 1) << "only the first attempt is reported";
    EXPECT_FALSE(a->status.value().needsAttention);
    EXPECT_EQ(cloudRecordCount(), 1);
}

TEST_F(TwoDevicesSync, ACommitAnsweredTooLateIsSentAgainWithoutADuplicate)
{
    shared();
    devices->cloud().addFault({.method = QStringLiteral("POST"),
        .pathGlob = QStringLiteral("*:commit"),
        .delayMs = 20'000,
        .count = 1});
    ASSERT_TRUE(editNoticed(*a, QStringLiteral("-60"), kStamp + 40));
    // The commit is applied on the server but its answer is late.
    // A transient failure before it may leave the watch in its back-off, so
    // the commit can take a few fake minutes to go out.
    const auto committing = [&] { return a->http->sending(QStringLiteral(":commit")); };
    for (int s = 0; s < 900 && !committing(); ++s) {
        ASSERT_TRUE(test_support::spinUntil(
            [&] { return quiet() || committing(); }, QDeadlineTimer(std::chrono::seconds(90))));
        if (!committing())
            fake.advance(Duration(1'000));
    }
    ASSERT_TRUE(committing()) << "pending " << a->pending();
    ASSERT_TRUE(test_support::spinUntil(
        [&] { return cloudHolds(kStamp + 40); }, QDeadlineTimer(std::chrono::seconds(30))));
    // The client gives up after its 15 s; the late answer is not waited for.
    devices->clock().advance(Duration(16'000));
    a->http->forgetInFlight();
    ASSERT_TRUE(driveUntil([&] { return a->pending() == 0 && b->amount() == QStringLiteral("-60"); }));
    EXPECT_EQ(cloudRecordCount(), 1);
    EXPECT_EQ(b->pending(), 0);
}

TEST_F(TwoDevicesSync, AConnectionDroppedWhileReadingAppliesNothingAndTheNextReadCatchesUp)
{
    shared();
    ASSERT_TRUE(editNoticed(*a, QStringLiteral("-70"), kStamp + 50));
    ASSERT_TRUE(driveUntil([&] { return a->pending() == 0; }));
    devices->cloud().addFault({.method = QStringLiteral("POST"),
        .pathGlob = QStringLiteral("*:runQuery"),
        .drop = true,
        .count = 2});
    ASSERT_TRUE(driveUntil([&] { return b->amount() == QStringLiteral("-70"); }));
    EXPECT_EQ(b->pending(), 0) << "nothing pulled is sent back";
    EXPECT_EQ(b->number(QStringLiteral("SELECT count(*) FROM transactions")), 1);
}

TEST_F(TwoDevicesSync, AClosedGateStopsTheControllerAndKeepsTheEditsLocal)
{
    shared();
    LiveSyncInputs closed = a->inputs;
    closed.gateOpen = false;
    a->controller->setInputs(closed);
    EXPECT_EQ(a->controller->value(), LiveSyncStatus::off);
    editAmount(*a, QStringLiteral("-80"), kStamp + 60);
    ASSERT_TRUE(driveUntil([] { return false; }, 200) == false);
    EXPECT_EQ(b->amount(), QStringLiteral("-30"));
    EXPECT_EQ(a->pending(), 1);

    a->controller->setInputs(a->inputs);
    ASSERT_TRUE(driveUntil([&] { return b->amount() == QStringLiteral("-80"); }));
}

TEST_F(TwoDevicesSync, AnOlderVersionReplayedOnTheServerChangesNoRowAndTheNewerOneIsSentAgain)
{
    shared();
    editAmount(*a, QStringLiteral("-91"), kStamp + 70);
    ASSERT_TRUE(driveUntil(
        [&] { return b->amount() == QStringLiteral("-91") && a->pending() == 0 && b->pending() == 0; }));
    const QStringList rowsA = a->transactions();
    const QStringList rowsB = b->transactions();
    const qsizetype fromA = a->pulls.size();
    const qsizetype fromB = b->pulls.size();

    ASSERT_TRUE(devices->cloud().replay(recordPath()));
    ASSERT_FALSE(cloudHolds(kStamp + 70));
    ASSERT_TRUE(driveUntil([&] {
        return a->pulledSince(fromA).fetched > 0 && b->pulledSince(fromB).fetched > 0 && a->pending() == 0
            && b->pending() == 0 && cloudHolds(kStamp + 70);
    })) << "the older copy is read, loses to the row here, and the row goes back up";
    EXPECT_EQ(a->transactions(), rowsA);
    EXPECT_EQ(b->transactions(), rowsB);
    EXPECT_EQ(a->pulledSince(fromA).applied, 0);
    EXPECT_EQ(b->pulledSince(fromB).applied, 0);
    for (Device *d : {a.get(), b.get()}) {
        EXPECT_EQ(d->controller->value(), LiveSyncStatus::listening);
        EXPECT_FALSE(d->status.value().needsAttention);
        EXPECT_TRUE(d->reports.isEmpty());
    }
    EXPECT_EQ(cloudRecordCount(), 1);
}

// What someone with access to the server leaves in place of the
// transaction's record: a copy newer than B's that does not open as this
// document's, either its ciphertext altered or sealed for another document.
enum class Alteration { tampered, moved };

class AlteredRecord : public TwoDevicesSync, public ::testing::WithParamInterface<Alteration> {
protected:
    // False when the copy could not be made.
    bool alter()
    {
        if (GetParam() == Alteration::tampered) {
            editAmount(*a, QStringLiteral("-90"), kStamp + 90);
            return driveUntil([&] { return a->pending() == 0 && cloudHolds(kStamp + 90); })
                && devices->cloud().tamper(recordPath());
        }
        // The user's other document, its record under the same uid.
        const QString other = QStringLiteral("d0c0000000000000000000000000000e");
        const RecordPage page
            = test_support::await(a->records->fetchRecordsByUid(devices->uid(), kDocument, {kTxn}));
        if (page.records.size() != 1)
            return false;
        const cloud::SyncRecordDecodeResult opened
            = cloud::decodeSyncRecord(page.records[0], {devices->uid(), kDocument}, *dek);
        const auto *genuine = std::get_if<cloud::SyncRecordDecoded>(&opened);
        if (!genuine)
            return false;
        QJsonObject row = genuine->row.toQt();
        if (!row.contains(QLatin1String("amount")))
            return false;
        row.insert(QStringLiteral("amount"), QStringLiteral("-90"));
        row.insert(QStringLiteral("updated_at"), kStamp + 90);
        const cloud::SyncRecordContainer sealed
            = cloud::encodeSyncRecord({.recordType = genuine->recordType,
                                          .recordUid = kTxn,
                                          .row = json::Object(row),
                                          .keyVersion = page.records[0].keyVersion,
                                          .updatedAtMillis = (kStamp + 90) * 1000},
                {devices->uid(), other}, *dek);
        test_support::await(a->records->writeRecords(devices->uid(), other, {RecordToWrite {sealed}}));
        return devices->cloud().move(
                   recordPath(other), RestRecordTransport::documentPath(devices->uid(), kDocument))
            == recordPath();
    }
};

TEST_P(AlteredRecord, IsQuarantinedCountedAndNeverApplied)
{
    shared();
    // B is not listening while the copy is made, so it first meets the altered one.
    LiveSyncInputs closed = b->inputs;
    closed.gateOpen = false;
    b->controller->setInputs(closed);
    const QStringList before = b->transactions();
    ASSERT_TRUE(alter());

    const qsizetype from = b->pulls.size();
    const QDateTime reopened = fake.now();
    b->controller->setInputs(b->inputs);
    ASSERT_TRUE(driveUntil([&] {
        const PullCounts counts = b->pulledSince(from);
        return counts.quarantined > 0 || counts.applied > 0;
    }));
    // Later pulls and their rescans of the overlap window do not take it either.
    ASSERT_TRUE(driveUntil([] { return false; }, 120) == false);
    EXPECT_EQ(b->transactions(), before);
    const PullCounts counts = b->pulledSince(from);
    EXPECT_GE(counts.quarantined, 1);
    EXPECT_EQ(counts.applied, 0);
    EXPECT_TRUE(counts.junkRecordUids.contains(kTxn)) << "failed authentication, for the push's repair";
    EXPECT_EQ(b->pending(), 0) << "nothing is sent back for a record that did not open";
    EXPECT_EQ(b->controller->value(), LiveSyncStatus::listening);
    EXPECT_FALSE(b->status.value().needsAttention);
    ASSERT_TRUE(b->status.value().lastSyncedAt);
    EXPECT_GE(*b->status.value().lastSyncedAt, reopened) << "the cycle that met it completed";
    EXPECT_TRUE(b->reports.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(TwoDevicesSync, AlteredRecord,
    ::testing::Values(Alteration::tampered, Alteration::moved),
    [](const ::testing::TestParamInfo<Alteration> &info) {
        return info.param == Alteration::tampered ? std::string("Tampered") : std::string("Moved");
    });

// The wake-ups of an idle document come from the devices' one fake clock,
// so jumping from one due timer to the next counts every one of them.
TEST_F(TwoDevicesSync, AnIdleDocumentCostsOneProbePerPollPeriodAndNoWakeUpsBetween)
{
    shared();
    ASSERT_TRUE(driveUntil([] { return false; }, 120) == false); // whatever the round left settles
    const int requestsBefore = devices->cloud().requestCount();
    const int sentA = a->http->sent();
    const int sentB = b->http->sent();
    const int queriesA = a->http->queries();
    const int queriesB = b->http->queries();
    const qsizetype pullsA = a->pulls.size();
    const qsizetype pullsB = b->pulls.size();

    constexpr Duration kPeriod = std::chrono::seconds(60);
    constexpr int kPeriods = 10;
    const Duration idle = kPeriod * kPeriods;
    Duration spent {0};
    int wakeUps = 0;
    for (;;) {
        ASSERT_TRUE(
            test_support::spinUntil([&] { return quiet(); }, QDeadlineTimer(std::chrono::seconds(90))));
        const std::optional<Duration> next = fake.nextDueIn();
        if (!next || spent + *next > idle)
            break;
        fake.advance(*next);
        spent += *next;
        ASSERT_LE(++wakeUps, 10 * kPeriods) << "timers that come due again at once";
    }
    fake.advance(idle - spent);
    ASSERT_TRUE(test_support::spinUntil([&] { return quiet(); }, QDeadlineTimer(std::chrono::seconds(90))));

    const int probesA = a->http->queries() - queriesA;
    const int probesB = b->http->queries() - queriesB;
    EXPECT_EQ(a->http->sent() - sentA, probesA) << "nothing but the probe is sent";
    EXPECT_EQ(b->http->sent() - sentB, probesB);
    EXPECT_EQ(devices->cloud().requestCount() - requestsBefore, probesA + probesB);
    for (const int probes : {probesA, probesB}) {
        EXPECT_LE(probes, kPeriods);
        EXPECT_GE(probes, kPeriods - 1) << "the watch still polls";
    }
    EXPECT_LE(wakeUps, probesA + probesB) << "every wake-up is a probe";
    EXPECT_EQ(a->pulls.size(), pullsA) << "an unchanged cloud starts no cycle";
    EXPECT_EQ(b->pulls.size(), pullsB);
}

} // namespace
