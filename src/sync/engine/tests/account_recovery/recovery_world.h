/*
 * Builds a new cloud and two devices for each test, then offers steps a test puts together: found
 * the ring on A, enrol a code or publish a document, and read back what the cloud and the devices
 * hold. Each Side joins one device's world with the services that work on it, and both sides count
 * their derivations in one shared counter. Call foundOnA first: enrolOnA and publishOnA read an
 * account key that has to be stored by then. The three keys live in the fixture, so a test can
 * compare what was restored with what was handed out.
 */
#pragma once

// Two devices of one user over the in-process stand-in, as a recovery finds
// them: A founded the ring, holds the anchor and cabinet keys and published
// one document (its key escrowed to the account and vouched for by a
// beacon, one record pushed); B is a fresh computer with an empty copy of
// the document. Key derivations are the cheap stand-in, counted.

#include "cloud_fuzz_checks.h"
#include "tl_cloud/account_escrow.h"
#include "tl_cloud/document_manifest.h"
#include "tl_cloud/recovery_code_codec.h"
#include "tl_cloud/sync_record_codec.h"
#include "tl_cloud_rest/cloud_value.h"
#include "tl_cloud_standin/cloud_standin.h"
#include "tl_data_services/document_uid_key_store.h"
#include "tl_secrets/credential_store.h"
#include "tl_sql/statement.h"
#include "tl_store/app_database.h"
#include "tl_store/database_thread.h"
#include "tl_sync_engine/account_escrow_service.h"
#include "tl_sync_engine/account_recovery_flow.h"
#include "tl_sync_ring/dek_provisioner.h"
#include "tl_sync_ring/device_enrollment_service.h"
#include "tl_sync_ring/key_stores.h"
#include "tl_sync_transport/record_transport.h"
#include "tl_sync_transport/registry_transport.h"
#include "tl_testing/await.h"
#include "tl_testing/two_devices.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sodium.h>

#include <atomic>
#include <memory>

namespace tl::sync::recovery_test {

using test_support::DeviceWorld;

// Fixed, so that the document B is bound to and the one A publishes are the same.
inline const QString kDocument = QStringLiteral("d0c0000000000000000000000000000d");
inline const QString kPayee = QStringLiteral("000000000000000000000000000000a1");

inline SecretBytes randomKey()
{
    // The buffer is made at full size first, so the random bytes are written straight into it and
    // pass through no ordinary buffer.
    SecretBytes key = SecretBytes::zeroed(32);
    randombytes_buf(key.writableData(), key.size());
    return key;
}
inline SecretBytes copyOf(const SecretBytes &key)
{
    // Takes the bytes and not the object, so the caller keeps its own key and can give this one
    // away.
    return SecretBytes(key.bytes());
}
inline QByteArray plain(const SecretBytes &key)
{
    // Leaves an ordinary copy of the secret, which the checks can compare and print.
    return cloud::toByteArray(key.bytes());
}
inline QString textOf(const SecretBytes &utf8)
{
    return QString::fromUtf8(plain(utf8));
}

// What one device uses beyond its TwoDevices world.
struct Side {
    Side(DeviceWorld &world, Clock &clock, const cloud::EscrowKdf &kdf, db::DatabaseThread *document)
        : world(world)
        , escrow(world.escrow(), clock, kdf)
        , anchors(world.client())
        , registry(world.client())
        , records(world.client(), WriterDeviceIdGetter {}, clock)
        , flow({escrow, world.enrollment(), anchors, world.accountKeys(), world.store(), clock, document})
    {
    }
    DeviceWorld &world;
    AccountEscrowService escrow;
    RestRecoveryAnchorTransport anchors;
    RestDocumentRegistryTransport registry;
    RestRecordTransport records;
    // Declared last because members are built in the order of declaration and this one is given
    // escrow and anchors.
    AccountRecoveryFlow flow;
};

class RecoveryWorld : public ::testing::Test {
protected:
    void SetUp() override
    {
        // sodium_init gives 0 the first time, 1 when it ran before in this process and -1 on
        // failure, so later tests pass as well.
        ASSERT_GE(sodium_init(), 0);
        build();
    }
    // A new cloud and two new devices; what the last ones made goes first.
    void build()
    {
        // The sides refer to the devices and to B's database, and the database was given the clock
        // of two, so each goes before what it uses.
        b.reset();
        a.reset();
        bDocument.reset();
        two.reset();
        two = std::make_unique<test_support::TwoDevices>();
        uid = two->uid();
        // The number grows with each build, so a second world opens b2.tldb and not the file the
        // first one filled.
        bDocument = std::make_unique<db::DatabaseThread>(
            db::AppDatabase::forFile(dir.filePath(QStringLiteral("b%1.tldb").arg(++worlds)), two->clock()));
        // The uid is copied into the task, which runs on the database's own thread. Waiting here
        // means B is bound to the document before its Side exists.
        await(bDocument->run([uid = uid](db::AppDatabase &db) {
            db.setSetting(QStringLiteral("sync.documentUid"), kDocument);
            db.setSetting(QStringLiteral("sync.accountUid.") + kDocument, uid);
            db.setSetting(QStringLiteral("sync.bindingNonce.") + kDocument, QStringLiteral("n0"));
            db::DocumentUidKeyStore(db).save(true, kDocument, QByteArray(32, 'u'));
        }));
        a = std::make_unique<Side>(two->a(), two->clock(), kdf(), nullptr);
        b = std::make_unique<Side>(two->b(), two->clock(), kdf(), bDocument.get());
    }

    // Waits for the default time; a test of slow work calls test_support::await itself with a
    // longer one.
    template<class T> T await(QCoro::Task<T> task) { return test_support::await(std::move(task)); }

    // The cheap derivation, counted.
    cloud::EscrowKdf kdf()
    {
        // The counter is shared by pointer and atomic, so workers may add to it. A new build does
        // not set it back: a test that builds twice has to compare differences.
        return [calls = derivations, inner = fuzz::cheapKdf()](std::span<const unsigned char> code,
                   std::span<const unsigned char> salt, cloud::Argon2idParams params) {
            ++*calls;
            return inner(code, salt, params);
        };
    }

    // A founds the ring and holds the anchor and cabinet keys at version 1.
    void foundOnA()
    {
        two->foundRing(two->a());
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(await(two->a().enrollment().anchorKeys().write(uid, anchorKey, 1)));
        ASSERT_TRUE(await(two->a().enrollment().cabinetKeys().write(uid, cabinetKey, 1)));
    }
    // The request refers to the keys; the account key read last stays here.
    EscrowEnrolmentRequest requestOf(DeviceWorld &device)
    {
        // value() throws when the device holds no account key yet.
        AccountKeyRecord account = await(device.accountKeys().read(uid)).value();
        // A second call replaces this secret, so a request made earlier then refers to the new
        // bytes.
        accountSecret = std::move(account.secretKey);
        return {.userUid = uid,
            .accountKeyVersion = account.version,
            .accountSecret = accountSecret,
            .cabinetKey = cabinetKey,
            .cabinetVersion = 1,
            .anchorKey = anchorKey,
            .anchorVersion = 1};
    }
    SecretBytes accountSecret;
    // The code A shows, enrolled through the step turning sync on takes.
    QString enrolOnA()
    {
        const EscrowEnrolmentRequest request = requestOf(two->a());
        const std::optional<SecretBytes> code = await(escrowEnrolmentStepFor(a->escrow)(request));
        // ASSERT_TRUE cannot stand in a function that returns a value, so a missing code is
        // recorded here and comes back as an empty text.
        EXPECT_TRUE(code);
        return code ? textOf(*code) : QString();
    }
    // A's document in the cloud: its key escrowed to the account under the
    // anchor key's MAC, manifest 1 and beacon 1 listing it, one payee.
    void publishOnA()
    {
        const AccountKeyRecord account = await(two->a().accountKeys().read(uid)).value();
        // Sealing needs only the account's public key; opening it again is what takes the
        // recovered secret.
        const cloud::AccountDekEscrow escrow
            = cloud::wrapDekToAccount(dek, 1, kDocument, account.publicKey, uid);
        // The MAC is made over the same sealed bytes that are stored, so both have to come from
        // one wrap.
        putDekEscrow(
            escrow.sealed, cloud::mintDekEscrowAnchorMac(1, 1, kDocument, anchorKey, escrow.sealed, uid), 1);
        const DeviceSignKeyPair sign = await(two->a().deviceKeys().ensureSignKeyPair(uid));
        // One list feeds the manifest, signed with A's device key, and the beacon, made with the
        // anchor key, so the two agree.
        const QList<cloud::ManifestEntry> entries {{kDocument, 1}};
        cloud::DocumentManifest manifest
            = cloud::signDocumentManifest(entries, 1, 0, {}, two->a().deviceId(), sign.secretKey, uid);
        cloud::AnchorBeacon beacon
            = cloud::mintAnchorBeaconMac(1, 0, {1, entries}, anchorKey, 1, cloud::revokedDevicesDigest({}));
        await(a->registry.appendManifestVersion(beacon, manifest, uid));
        // The row's updated_at counts seconds and updatedAtMillis milliseconds: 1'950'000'000
        // times 1000 is the same moment.
        const cloud::SyncRecordContainer record = cloud::encodeSyncRecord(
            {.recordType = QStringLiteral("Payee"),
                .recordUid = kPayee,
                .row = QJsonObject {{QStringLiteral("uid"), kPayee},
                    {QStringLiteral("name"), QStringLiteral("Grocer")}, {QStringLiteral("$w"), 2},
                    {QStringLiteral("updated_at"), 1'950'000'000}},
                .keyVersion = 1,
                .updatedAtMillis = 1'950'000'000'000},
            {.userUid = uid, .documentUid = kDocument}, dek);
        await(a->records.writeRecords(uid, kDocument, {RecordToWrite {record}}));
    }
    // The path is fixed to version 1, so a test can call this again to put other sealed bytes,
    // another MAC or another anchor version in the same place.
    void putDekEscrow(const QByteArray &sealed, const QByteArray &mac, qint64 anchorKeyVersion)
    {
        QVariantMap fields {{QStringLiteral("dekVersion"), qint64(1)},
            {QStringLiteral("documentUid"), kDocument},
            {QStringLiteral("sealed"), QString::fromLatin1(sealed.toBase64())},
            {QStringLiteral("createdAt"), qint64(1000)}};
        // An empty MAC leaves the field out altogether, while the anchor version is written either
        // way.
        if (!mac.isEmpty())
            fields.insert(QStringLiteral("anchorMac"), QString::fromLatin1(mac.toBase64()));
        fields.insert(QStringLiteral("anchorKeyVersion"), anchorKeyVersion);
        two->cloud().put(
            path(QStringLiteral("documents/%1/dek_escrow/1").arg(kDocument)), cloud::encodeFields(fields));
    }

    QString path(const QString &relative) const { return userFolder(uid) + QLatin1Char('/') + relative; }
    std::optional<QVariantMap> stored(const QString &relative)
    {
        // No document at the path gives nullopt, which a test can tell from a document without
        // fields.
        const std::optional<QJsonObject> dumped = two->cloud().dump(path(relative));
        if (!dumped)
            return std::nullopt;
        return cloud::decodeFields(dumped->value(QLatin1String("fields")).toObject());
    }
    // The device's document key of version 1, as its provisioner holds it.
    std::optional<QByteArray> heldDek(DeviceWorld &device)
    {
        // A new provisioner for each call, so the answer comes from the device's stores and not
        // from what an earlier one may remember.
        SyncDekProvisioner provisioner(uid, kDocument, device.deviceKeys(), device.store());
        const std::optional<SecretBytes> key = await(provisioner.dekForVersion(1));
        return key ? std::optional<QByteArray>(plain(*key)) : std::nullopt;
    }
    QString ringStatus(DeviceWorld &device)
    {
        const std::optional<DeviceEnrollmentRecord> record
            = await(device.ring().fetchDevice(device.deviceId(), uid));
        // Empty when the ring has no entry for the device.
        return record ? record->status : QString();
    }

    // Members go in reverse order, so both sides and B's database are gone before the folder
    // holding its file is removed.
    QTemporaryDir dir;
    int worlds = 0;
    std::unique_ptr<test_support::TwoDevices> two;
    QString uid;
    std::shared_ptr<std::atomic<int>> derivations = std::make_shared<std::atomic<int>>(0);
    // Made once for each test and kept through build(); new devices hold them only after foundOnA
    // has written them.
    SecretBytes anchorKey = randomKey();
    SecretBytes cabinetKey = randomKey();
    SecretBytes dek = randomKey();
    std::unique_ptr<db::DatabaseThread> bDocument;
    std::unique_ptr<Side> a;
    std::unique_ptr<Side> b;
};

} // namespace tl::sync::recovery_test
