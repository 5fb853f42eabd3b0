#pragma once

// One device's world over the in-process stand-in: a document on its own
// database thread, seeded the way turning sync on leaves it (the document
// uid, the binding, a confirmed natural-key uid key), a shared document key,
// the REST record transport signed in as the user behind a recorder of its
// writes, and a sync service over them.

#include "tl_cloud/sync_record_codec.h"
#include "tl_cloud_rest/cloud_store_client.h"
#include "tl_cloud_standin/cloud_standin.h"
#include "tl_core/async/async.h"
#include "tl_core/time/clock.h"
#include "tl_data_services/document_uid_key_store.h"
#include "tl_net/endpoint.h"
#include "tl_sql/statement.h"
#include "tl_store/app_database.h"
#include "tl_store/database_thread.h"
#include "tl_sync_engine/sync_service.h"
#include "tl_sync_transport/record_transport.h"
#include "tl_testing/await.h"
#include "tl_testing/spin_until.h"

#include <QDir>
#include <QHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sodium.h>

#include <functional>
#include <limits>
#include <memory>

namespace tl::sync::push_test {

inline const QString kUser = QStringLiteral("0123456789abcdef0123456789abcdef");
inline const QString kDocument = QStringLiteral("d0c0000000000000000000000000000d");

// A uid of 32 hex digits made from a number, so that tests name rows.
inline QString uidOf(int n)
{
    return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0'));
}

inline std::shared_ptr<const SecretBytes> randomKey()
{
    SecretBytes key = SecretBytes::zeroed(32);
    randombytes_buf(key.writableData(), key.size());
    return std::make_shared<const SecretBytes>(std::move(key));
}

// The record transport as the push sees it, with every write's size
// recorded. A write that holds a refused uid is refused as the server's rules
// refuse one (nothing written); `duringWrite` runs once inside the next write,
// before it reaches the cloud.
class RecordedTransport final : public RecordChangeWatcher {
public:
    explicit RecordedTransport(RecordChangeWatcher &inner)
        : m_inner(inner)
    {
    }

    // A record of a refused uid whose stamp is at or below the given one is
    // refused, as the rules refuse a stale overwrite; kAlways refuses any.
    static constexpr qint64 kAlways = std::numeric_limits<qint64>::max();
    QList<int> writeSizes;
    QHash<QString, qint64> refused;
    std::function<QCoro::Task<void>()> duringWrite;
    // Before each page fetch, with the number of pages fetched so far.
    std::function<void(int pagesBefore)> beforePage;
    int pagesFetched = 0;
    // The uids asked for by uid, in order.
    QStringList uidsFetched;

    QCoro::Task<void> writeRecords(
        QString userUid, QString documentUid, QList<RecordToWrite> records) override
    {
        writeSizes.append(int(records.size()));
        if (auto hook = std::exchange(duringWrite, {}))
            co_await hook();
        for (const RecordToWrite &record : records)
            if (record.container.updatedAtMillis <= refused.value(record.container.recordUid, -1))
                throw SyncWriteRefused(int(records.size()));
        co_await m_inner.writeRecords(std::move(userUid), std::move(documentUid), std::move(records));
    }
    QCoro::Task<RecordPage> fetchRecordsUpdatedAfter(
        QString userUid, QString documentUid, RecordPosition after, int pageSize) override
    {
        if (beforePage)
            beforePage(pagesFetched);
        ++pagesFetched;
        co_return co_await m_inner.fetchRecordsUpdatedAfter(
            std::move(userUid), std::move(documentUid), std::move(after), pageSize);
    }
    QCoro::Task<RecordPage> fetchRecordsInOverlapWindow(QString userUid, QString documentUid,
        std::optional<RecordPosition> after, qint64 upperMicros, qint64 lowerMicros, int pageSize) override
    {
        if (beforePage)
            beforePage(pagesFetched);
        ++pagesFetched;
        co_return co_await m_inner.fetchRecordsInOverlapWindow(
            std::move(userUid), std::move(documentUid), std::move(after), upperMicros, lowerMicros, pageSize);
    }
    QCoro::Task<std::optional<qint64>> fetchHighestServerMicros(QString userUid, QString documentUid) override
    {
        co_return co_await m_inner.fetchHighestServerMicros(std::move(userUid), std::move(documentUid));
    }
    QCoro::Task<RecordPage> fetchRecordsByUid(
        QString userUid, QString documentUid, QStringList recordUids) override
    {
        uidsFetched.append(recordUids);
        co_return co_await m_inner.fetchRecordsByUid(
            std::move(userUid), std::move(documentUid), std::move(recordUids));
    }
    std::unique_ptr<RecordSignalStream> watchRecordsAfter(
        QString userUid, QString documentUid, RecordPosition after) override
    {
        return m_inner.watchRecordsAfter(std::move(userUid), std::move(documentUid), std::move(after));
    }

private:
    RecordChangeWatcher &m_inner;
};

class PushWorld : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("cloud"))));
        standin = std::make_unique<standin::CloudStandin>(standin::StandinOptions {
            .dataDir = dir.filePath(QStringLiteral("cloud")), .project = QStringLiteral("p1")});
        ASSERT_TRUE(standin->start());
        token = standin->mintToken(kUser);
        cloud::IdTokens tokens {.current
            = [this]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(token); },
            .forceFresh = {}};
        client = std::make_unique<cloud::CloudStoreRestClient>(
            cloud::CloudStoreAddress {
                .origin = net::parseEndpoint(standin->origin()).value(), .project = QStringLiteral("p1")},
            std::move(tokens), nullptr, clientClock);
        rest = std::make_unique<RestRecordTransport>(*client, WriterDeviceIdGetter {}, clientClock);
        transport = std::make_unique<RecordedTransport>(*rest);
        database = syncedDocument(QStringLiteral("doc.tldb"));
        dek = randomKey();
        service = makeService();
        account = uidOf(0xacc);
        accountId
            = insert(QStringLiteral("INSERT INTO accounts (name, uid, updated_at) VALUES ('A', '%1', 100)")
                         .arg(account));
        // What a new document holds is not what the tests send.
        (void)test_support::await(service->tracker().scanNow());
        sql(QStringLiteral("DELETE FROM pending_changes"));
    }

    // A document file of this world seeded the way turning sync on leaves it.
    std::unique_ptr<db::DatabaseThread> syncedDocument(const QString &file)
    {
        auto thread
            = std::make_unique<db::DatabaseThread>(db::AppDatabase::forFile(dir.filePath(file), stampClock));
        test_support::await(thread->run([](db::AppDatabase &db) {
            db.setSetting(QStringLiteral("sync.documentUid"), kDocument);
            db.setSetting(QStringLiteral("sync.accountUid.") + kDocument, kUser);
            db.setSetting(QStringLiteral("sync.bindingNonce.") + kDocument, QStringLiteral("n0"));
            db::DocumentUidKeyStore(db).save(true, kDocument, QByteArray(32, 'u'));
        }));
        return thread;
    }

    std::unique_ptr<SyncService> makeService(cloud::HeldSyncKeys held = {})
    {
        return makeServiceOn(*database, std::move(held));
    }
    std::unique_ptr<SyncService> makeServiceOn(db::DatabaseThread &thread, cloud::HeldSyncKeys held = {})
    {
        return std::make_unique<SyncService>(thread,
            SyncService::Keys {.dek = dek, .dekVersion = 1, .heldDeks = std::move(held)}, kDocument,
            *transport, kUser);
    }

    template<class F> auto run(F fn) -> std::invoke_result_t<F &, db::AppDatabase &>
    {
        return runOn(*database, std::move(fn));
    }
    template<class F>
    auto runOn(db::DatabaseThread &thread, F fn) -> std::invoke_result_t<F &, db::AppDatabase &>
    {
        return test_support::await(thread.run(std::move(fn)));
    }
    template<class T> T await(QCoro::Task<T> task) { return test_support::await(std::move(task)); }

    void sql(const QString &statement)
    {
        run([statement](db::AppDatabase &db) { db.connection().exec(statement.toStdString()); });
    }
    qint64 insert(const QString &statement)
    {
        return run([statement](db::AppDatabase &db) {
            db.connection().exec(statement.toStdString());
            return qint64(db.connection().lastInsertRowId());
        });
    }
    std::optional<qint64> number(const QString &query) { return numberOn(*database, query); }
    std::optional<qint64> numberOn(db::DatabaseThread &thread, const QString &query)
    {
        return runOn(thread, [query](db::AppDatabase &db) -> std::optional<qint64> {
            db::Statement st = db.connection().prepare(query.toStdString());
            if (!st.step() || st.isNull(0))
                return std::nullopt;
            return st.columnInt64(0);
        });
    }
    qint64 pendingCount()
    {
        return number(QStringLiteral("SELECT count(*) FROM pending_changes")).value_or(0);
    }
    std::optional<qint64> pendingStamp(const QString &uid)
    {
        return number(
            QStringLiteral("SELECT updated_at FROM pending_changes WHERE record_uid = '%1'").arg(uid));
    }

    // Payees n .. n + count - 1, stamped from `stamp` on, one second apart.
    void payees(int first, int count, qint64 stamp = 1'900'000'000)
    {
        run([first, count, stamp](db::AppDatabase &db) {
            db.transaction([&] {
                db::Statement add = db.connection().prepare(
                    "INSERT INTO payees (name, uid, updated_at) VALUES (?1, ?2, ?3)");
                for (int i = 0; i < count; ++i) {
                    add.bindText(1, QStringLiteral("Payee %1").arg(first + i))
                        .bindText(2, uidOf(first + i))
                        .bindInt64(3, stamp + i);
                    add.execute();
                }
            });
        });
    }

    // Every record of the document in the cloud, in server order.
    QList<cloud::SyncRecordContainer> cloudRecords()
    {
        QList<cloud::SyncRecordContainer> all;
        RecordPosition after;
        for (;;) {
            const RecordPage page = await(rest->fetchRecordsUpdatedAfter(kUser, kDocument, after, 500));
            all.append(page.records);
            if (page.hits < 500 || !page.last)
                return all;
            after = *page.last;
        }
    }
    std::optional<cloud::SyncRecordContainer> cloudRecord(const QString &uid)
    {
        for (const cloud::SyncRecordContainer &c : cloudRecords())
            if (c.recordUid == uid)
                return c;
        return std::nullopt;
    }
    QJsonObject rowOf(const cloud::SyncRecordContainer &container)
    {
        const cloud::SyncRecordDecodeResult opened
            = cloud::decodeSyncRecord(container, {.userUid = kUser, .documentUid = kDocument}, *dek);
        if (const auto *decoded = std::get_if<cloud::SyncRecordDecoded>(&opened))
            return decoded->row.toQt();
        ADD_FAILURE() << "a record in the cloud does not open: " << container.recordUid.toStdString();
        return {};
    }

    QTemporaryDir dir;
    ManualClock clientClock;
    ManualClock stampClock {QDateTime(QDate(2026, 12, 15), QTime(12, 0), Qt::UTC)};
    std::unique_ptr<standin::CloudStandin> standin;
    QString token;
    std::unique_ptr<cloud::CloudStoreRestClient> client;
    std::unique_ptr<RestRecordTransport> rest;
    std::unique_ptr<RecordedTransport> transport;
    std::unique_ptr<db::DatabaseThread> database;
    std::shared_ptr<const SecretBytes> dek;
    std::unique_ptr<SyncService> service;
    QString account;
    qint64 accountId = 0;
};

} // namespace tl::sync::push_test
