/*
 * Gives a test one user with two devices and lets it register document files step by step, then
 * look into both the files and the cloud. EnableWorld::SetUp builds the TwoDevices world and then
 * a DeviceSide on top of each device. A commit travels from the flow or service through that
 * side's RecordedRegistry, which logs it and fires one-shot hooks around it, to the REST transport
 * and the shared cloud. The enable method founds the ring with a first document, after which
 * registryOn and registerOn add more. The helpers run and on block until their work has ended, so
 * test bodies read as plain sequences.
 */
#pragma once

// Turning sync on over the in-process stand-in: two devices of one user
// (TwoDevices), each able to open document files on database threads of
// their own and to run the enable flow over them. The recovery-code step is
// a stand-in that counts its calls and hands back a fixed code.

#include "tl_cloud_standin/cloud_standin.h"
#include "tl_data_services/document_uid_key_store.h"
#include "tl_secrets/system_secure_key_value_store.h"
#include "tl_sql/statement.h"
#include "tl_store/app_database.h"
#include "tl_store/database_thread.h"
#include "tl_sync_engine/document_registry_service.h"
#include "tl_sync_engine/document_sync_enable_flow.h"
#include "tl_sync_ring/dek_provisioner.h"
#include "tl_sync_ring/device_enrollment_service.h"
#include "tl_sync_transport/registry_transport.h"
#include "tl_testing/await.h"
#include "tl_testing/two_devices.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tl::sync::enable_test {

using test_support::DeviceWorld;
using test_support::TwoDevices;

inline const QString kRecoveryCode = QStringLiteral("ABCDE-FGHIJ-KLMNO");

// Leads from coroutines to a plain test body: blocks until the task ends, with a limit of 60
// seconds, and hands back its value. An exception from the task comes out here too, which the
// EXPECT_THROW checks rely on.
template<class T> T run(QCoro::Task<T> task)
{
    return test_support::await(std::move(task), std::chrono::seconds(60));
}

// A QByteArray built from pointer and length copies the bytes, zero bytes included, so the result
// does not depend on how long the secret lives.
inline QByteArray bytesOf(const SecretBytes &secret)
{
    return QByteArray(reinterpret_cast<const char *>(secret.data()), qsizetype(secret.size()));
}

// The registry as the service sees it; `afterCommit` runs once after the
// next enabling commit landed, `beforeCommit` once before it is sent.
class RecordedRegistry final : public DocumentRegistryTransport {
public:
    explicit RecordedRegistry(DocumentRegistryTransport &inner)
        : m_inner(inner)
    {
    }
    // One entry per commit attempt, in order, holding the number of writes in it. Retries and
    // failed commits are included, so the size of the list counts attempts and not registrations.
    QList<int> enablingWriteCounts;
    std::function<QCoro::Task<void>()> beforeCommit;
    std::function<void()> afterCommit;

    // This and the other overrides apart from enableDocumentSync pass straight through to the
    // inner transport and record nothing.
    QCoro::Task<std::optional<DocumentRegistryCounter>> fetchDocumentCounter(QString userUid) override
    {
        co_return co_await m_inner.fetchDocumentCounter(std::move(userUid));
    }
    QCoro::Task<std::optional<QString>> fetchCreatorDeviceId(QString documentUid, QString userUid) override
    {
        co_return co_await m_inner.fetchCreatorDeviceId(std::move(documentUid), std::move(userUid));
    }
    QCoro::Task<void> enableDocumentSync(DocumentSyncEnabling enabling) override
    {
        // The writes have to be counted before the enabling is moved into the inner call below.
        enablingWriteCounts.append(int(RestDocumentRegistryTransport::enablingWrites(enabling).size()));
        // The exchange empties the member before the hook runs, so a retry does not fire it again.
        // It also keeps the function object in a local until the co_await is over; a lambda
        // coroutine reads its captures from that object, so it must not be destroyed earlier.
        if (auto hook = std::exchange(beforeCommit, {}))
            co_await hook();
        co_await m_inner.enableDocumentSync(std::move(enabling));
        // Reached just when the inner commit did not throw. After a failed commit the hook stays
        // set and waits for the next one that lands.
        if (auto hook = std::exchange(afterCommit, {}))
            hook();
    }
    QCoro::Task<DocumentRegistryEnablingRead> beginDocumentEnabling(QString userUid) override
    {
        co_return co_await m_inner.beginDocumentEnabling(std::move(userUid));
    }
    QCoro::Task<void> abandonDocumentEnabling(QString transaction) override
    {
        co_await m_inner.abandonDocumentEnabling(std::move(transaction));
    }
    QCoro::Task<std::optional<cloud::AnchorBeacon>> fetchBeacon(qint64 counter, QString userUid) override
    {
        co_return co_await m_inner.fetchBeacon(counter, std::move(userUid));
    }
    QCoro::Task<void> writeReAnchorRootBatch(
        cloud::AnchorBeacon beacon, cloud::DocumentManifest manifest, QString userUid) override
    {
        co_await m_inner.writeReAnchorRootBatch(std::move(beacon), std::move(manifest), std::move(userUid));
    }
    QCoro::Task<void> writeDeviceRemovalBatch(cloud::AnchorBeacon beacon, cloud::DocumentManifest manifest,
        QString removedDeviceId, QString userUid) override
    {
        co_await m_inner.writeDeviceRemovalBatch(
            std::move(beacon), std::move(manifest), std::move(removedDeviceId), std::move(userUid));
    }
    QCoro::Task<void> appendManifestVersion(
        cloud::AnchorBeacon beacon, cloud::DocumentManifest manifest, QString userUid) override
    {
        co_await m_inner.appendManifestVersion(std::move(beacon), std::move(manifest), std::move(userUid));
    }
    QCoro::Task<qint64> fetchHighestBeaconCounter(QString userUid) override
    {
        co_return co_await m_inner.fetchHighestBeaconCounter(std::move(userUid));
    }
    QCoro::Task<ManifestVersionRead> fetchManifestVersion(qint64 manifestVersion, QString userUid) override
    {
        co_return co_await m_inner.fetchManifestVersion(manifestVersion, std::move(userUid));
    }
    QCoro::Task<std::optional<qint64>> fetchHighestManifestVersionNumber(QString userUid) override
    {
        co_return co_await m_inner.fetchHighestManifestVersionNumber(std::move(userUid));
    }

private:
    // Not owned. The inner transport has to outlive this object.
    DocumentRegistryTransport &m_inner;
};

// One device's side: its registry transport and the document files it opens.
struct DeviceSide {
    // The recorder refers to the transport beside it, and flowOn hands out a pointer to the whole
    // struct, so a DeviceSide must stay at one address. EnableWorld holds it by unique_ptr for the
    // length of a test.
    explicit DeviceSide(DeviceWorld &world)
        : device(world)
        , rest(world.client())
        , registry(rest)
    {
    }
    DeviceWorld &device;
    // Declared before registry because members are built in this order and registry is given a
    // reference to rest; in reverse order it is destroyed after registry.
    RestDocumentRegistryTransport rest;
    RecordedRegistry registry;
    // Goes up by one whenever the flow asks for the recovery-code step.
    int escrowCalls = 0;
};

class EnableWorld : public ::testing::Test {
public:
    void SetUp() override
    {
        // Must come first, since the uid and both sides are taken from this object.
        two = std::make_unique<TwoDevices>();
        uid = two->uid();
        a = std::make_unique<DeviceSide>(two->a());
        b = std::make_unique<DeviceSide>(two->b());
    }

    // Opens a file in the fixture's directory on a thread of its own. The same name leads to the
    // same file, so a test that wants an empty document needs a new name.
    std::unique_ptr<db::DatabaseThread> document(const QString &name)
    {
        return std::make_unique<db::DatabaseThread>(db::AppDatabase::forFile(dir.filePath(name), stampClock));
    }

    // The flow keeps references to the side's parts and its callback keeps a pointer to the side,
    // so the side and the database must both outlive the returned flow.
    std::unique_ptr<DocumentSyncEnableFlow> flowOn(DeviceSide &side, db::DatabaseThread &database)
    {
        DeviceSide *counted = &side;
        return std::make_unique<DocumentSyncEnableFlow>(DocumentSyncEnableFlowParts {.database = database,
            .ring = side.device.ring(),
            .escrow = side.device.escrow(),
            .lanes = side.device.lanes(),
            .registry = side.registry,
            .store = side.device.store(),
            .deviceId = side.device.deviceId(),
            .escrowEnrolment
            = [counted](const EscrowEnrolmentRequest &) -> QCoro::Task<std::optional<SecretBytes>> {
                ++counted->escrowCalls;
                const QByteArray text = kRecoveryCode.toUtf8();
                co_return SecretBytes(std::span(
                    reinterpret_cast<const unsigned char *>(text.constData()), std::size_t(text.size())));
            },
            .clock = systemClock()});
    }

    // Runs the whole flow, recovery-code step included, which is how the first document founds the
    // ring. The flow stays in a local until run has returned.
    DocumentSyncEnableFlowResult enable(DeviceSide &side, db::DatabaseThread &database)
    {
        auto flow = flowOn(side, database);
        return run(flow->run(std::nullopt, side.device.deviceId(), QStringLiteral("Test Computer"),
            QStringLiteral("linux"), uid));
    }

    // The registry service of a device over a file, with the device's keys,
    // for registering more documents once the ring is founded.
    std::unique_ptr<DocumentRegistryService> registryOn(DeviceSide &side, db::DatabaseThread &database)
    {
        return std::make_unique<DocumentRegistryService>(DocumentRegistryParts {.database = database,
            .ring = side.device.ring(),
            .registry = side.registry,
            .store = side.device.store(),
            .deviceKeys = side.device.deviceKeys(),
            .deviceId = side.device.deviceId(),
            .clock = systemClock()});
    }
    // The account key record must already be on the device: founding puts it there for A, and a
    // test that registers from B writes it after the claim. The service and the side are held by
    // reference across suspensions, so both must outlive the task.
    QCoro::Task<DocumentSyncEnableResult> registerOn(
        DocumentRegistryService &service, DeviceSide &side, std::optional<qint64> consented = std::nullopt)
    {
        const DeviceSignKeyPair signing = co_await side.device.deviceKeys().ensureSignKeyPair(uid);
        const std::optional<AccountKeyRecord> account = co_await side.device.accountKeys().read(uid);
        co_return co_await service.enableSync(
            consented, account->publicKey, side.device.deviceId(), signing.secretKey, uid);
    }

    // Runs fn on the database's own thread and waits for its result. Since the caller is blocked
    // meanwhile, fn may capture the caller's locals by reference.
    template<class F>
    auto on(db::DatabaseThread &database, F fn) -> std::invoke_result_t<F &, db::AppDatabase &>
    {
        return test_support::await(database.run(std::move(fn)));
    }
    std::optional<QString> setting(db::DatabaseThread &database, const QString &key)
    {
        return on(database, [key](db::AppDatabase &db) { return db.getSetting(key); });
    }
    std::optional<QString> localUid(db::DatabaseThread &database)
    {
        return on(database, [](db::AppDatabase &db) { return readLocalDocumentUid(db); });
    }
    // Returns the first column of the first row, or -1 when there is no row or the value is null.
    // A count of 0 can thus be told from a query that gave nothing.
    qint64 number(db::DatabaseThread &database, const QString &query)
    {
        return on(database, [query](db::AppDatabase &db) -> qint64 {
            db::Statement st = db.connection().prepare(query.toStdString());
            return st.step() && !st.isNull(0) ? st.columnInt64(0) : -1;
        });
    }
    void sql(db::DatabaseThread &database, const QString &statement)
    {
        on(database, [statement](db::AppDatabase &db) { db.connection().exec(statement.toStdString()); });
    }

    // Turns "manifest/2" into "sync_docs/<uid>/manifest/2". Both values go into one arg call, so a
    // percent sign inside either of them is not taken for a placeholder.
    QString under(const QString &relative) const
    {
        return QStringLiteral("sync_docs/%1/%2").arg(uid, relative);
    }
    std::optional<QJsonObject> stored(const QString &relative) { return two->cloud().dump(under(relative)); }
    // Reads the stored counter document directly: 0 means there is none yet, -1 that it has no
    // integer count. Integers are stored as text in this encoding, such as "3", hence the step
    // through toString before the conversion.
    qint64 cloudCount()
    {
        const std::optional<QJsonObject> counter = stored(QStringLiteral("meta/documents"));
        if (!counter)
            return 0;
        const QJsonValue count
            = counter->value(QStringLiteral("fields")).toObject().value(QStringLiteral("count"));
        return count.toObject()
            .value(QStringLiteral("integerValue"))
            .toString(QStringLiteral("-1"))
            .toLongLong();
    }
    // Asked through A's transport and so gives what a device would read, whereas cloudCount looks
    // into the storage itself.
    std::optional<qint64> highestManifest() { return run(a->rest.fetchHighestManifestVersionNumber(uid)); }
    std::optional<cloud::DocumentManifest> manifestAt(qint64 version)
    {
        return run(a->rest.fetchManifestVersion(version, uid)).manifest;
    }

    // Declared first and so destroyed last. The members of a derived fixture go even earlier,
    // which closes their database files before the directory is removed.
    QTemporaryDir dir;
    // Stands still unless a test moves it and is handed to the databases alone; the flow and the
    // services run on the system clock.
    ManualClock stampClock {QDateTime(QDate(2026, 12, 15), QTime(12, 0), Qt::UTC)};
    // Declared before both sides, which refer to its devices, so that it is destroyed after them.
    std::unique_ptr<TwoDevices> two;
    QString uid;
    std::unique_ptr<DeviceSide> a;
    std::unique_ptr<DeviceSide> b;
};

} // namespace tl::sync::enable_test
