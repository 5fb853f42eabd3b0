// This device enrolling itself in the ring, renaming itself and listing the
// devices that wait, against the in-process stand-in.
#include "ring_cloud_fixture.h"
#include "ring_fixture.h"

#include "tl_cloud_rest/cloud_value.h"
#include "tl_cloud_rest/rest_ops.h"
#include "tl_sync_ring/device_enrollment_service.h"

#include <gtest/gtest.h>

using namespace tl;
using namespace tl::sync;
using namespace tl::sync::test;

namespace {

class SelfEnrolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(cloud.started);
        deviceId = await(keys.ensureDeviceId(kRingUid));
    }
    template<class T> T run(QCoro::Task<T> task) { return await(std::move(task)); }
    SelfEnrollResult enrol()
    {
        return run(
            service.selfEnroll(deviceId, QStringLiteral("ThinkPad X1"), QStringLiteral("linux"), kRingUid));
    }
    // Reads the document raw, past the transport, so a test can see whether a field is there at
    // all. A missing document yields an empty object, so two reads of a missing document also
    // compare equal.
    QJsonObject storedFields(const QString &id)
    {
        return cloud.standin->dump(ringDevicePath(kRingUid, id))
            .value_or(QJsonObject())
            .value("fields")
            .toObject();
    }
    // Writes past the service, so a test can plant a document in a state of its own choosing
    // before the service meets it.
    void putDevice(const QString &id, QVariantMap fields)
    {
        cloud.putRaw(ringDevicePath(kRingUid, id), cloud::encodeFields(fields));
    }
    // A document that matches this device's real keys but carries neither a name nor an app kind.
    // The ensure calls create the keys if need be, so a later enrolment finds the same ones in the
    // key store.
    QVariantMap ownFields(const QString &status)
    {
        const DeviceBoxKeyPair box = await(keys.ensureKeyPair(kRingUid));
        const DeviceSignKeyPair sign = await(keys.ensureSignKeyPair(kRingUid));
        return {{QStringLiteral("deviceId"), deviceId},
            {QStringLiteral("pubkey"), QString::fromLatin1(box.publicKey.toBase64())},
            {QStringLiteral("signPubkey"), QString::fromLatin1(sign.publicKey.toBase64())},
            {QStringLiteral("model"), QStringLiteral("m")}, {QStringLiteral("os"), QStringLiteral("linux")},
            {QStringLiteral("enrolledAt"), qint64(1)}, {QStringLiteral("status"), status}};
    }

    RingCloud cloud;
    std::unique_ptr<cloud::CloudStoreRestClient> client = cloud.client();
    RestEnrollmentRingTransport transport {*client};
    MemoryCredentialStore memory;
    Device device {memory};
    DeviceKeyStore keys {device.store};
    RestAccountEscrowTransport escrow {*client, cloud.clock};
    RestDocumentDekLaneTransport lanes {*client};
    DeviceEnrollmentService service {{transport, escrow, lanes, keys, device.store, cloud.clock}};
    QString deviceId;
};

TEST_F(SelfEnrolTest, AFirstEnrolmentWritesAPendingDeviceAndASecondFindsIt)
{
    EXPECT_EQ(enrol(), SelfEnrollResult::registered);
    const DeviceEnrollmentRecord record = *run(transport.fetchDevice(deviceId, kRingUid));
    EXPECT_EQ(record.status, ringStatusPending);
    // The published keys must be the ones the key store holds, not merely well-formed ones.
    EXPECT_EQ(record.pubkey, await(keys.read(kRingUid))->publicKey);
    EXPECT_EQ(record.signPubkey, await(keys.readSignKeyPair(kRingUid))->publicKey);
    // The exact comparison relies on the test clock standing still until a test advances it.
    EXPECT_EQ(record.enrolledAt, cloud.clock.now().toMSecsSinceEpoch());
    EXPECT_EQ(record.name, QStringLiteral("ThinkPad X1"));

    const QJsonObject before = storedFields(deviceId);
    // With the clock moved, a second enrolment that rewrote the document would give it another
    // enrolment time, and the comparison below would show it.
    cloud.clock.advance(std::chrono::minutes(1));
    EXPECT_EQ(enrol(), SelfEnrollResult::alreadyEnrolled);
    EXPECT_EQ(storedFields(deviceId), before);

    // What `ctl ring` prints for people.
    const QString table = cloud.standin->ringTable(kRingUid);
    EXPECT_TRUE(table.contains(deviceId + QStringLiteral("  ThinkPad X1")));
    EXPECT_TRUE(table.contains(QStringLiteral("pending   atelio-desktop")));
}

TEST_F(SelfEnrolTest, ADocumentWithOtherKeysIsAMismatchAndIsLeftAlone)
{
    // One key is swapped per round while the other still matches, so a comparison of just one of
    // the two would fail one of the rounds.
    for (const char *field : {"pubkey", "signPubkey"}) {
        QVariantMap fields = ownFields(ringStatusPending);
        // The replacement is valid base64 of 32 bytes, the length of a real public key, so the
        // mismatch comes from the value and not from a decoding error.
        fields.insert(QString::fromLatin1(field), QString::fromLatin1(QByteArray(32, 'z').toBase64()));
        putDevice(deviceId, fields);
        const QJsonObject before = storedFields(deviceId);
        EXPECT_EQ(enrol(), SelfEnrollResult::identityMismatch) << field;
        EXPECT_EQ(storedFields(deviceId), before) << field;
    }
}

TEST_F(SelfEnrolTest, AMissingAppKindIsWrittenBackUnlessRevokedAndItsFailureIsOnlyLogged)
{
    // The planted document has no app kind. For a revoked device the result is still
    // alreadyEnrolled, but nothing is written back.
    putDevice(deviceId, ownFields(ringStatusRevoked));
    EXPECT_EQ(enrol(), SelfEnrollResult::alreadyEnrolled);
    EXPECT_FALSE(storedFields(deviceId).contains("appKind"));

    putDevice(deviceId, ownFields(ringStatusActive));
    // Makes the commit that would write the app kind fail with 503. The enrolment must still
    // report alreadyEnrolled. Nothing takes the fault away later, yet the third enrolment's write
    // lands, so the fault is spent by then.
    cloud.standin->addFault(
        {.method = QStringLiteral("POST"), .pathGlob = QStringLiteral("*:commit"), .status = 503});
    EXPECT_EQ(enrol(), SelfEnrollResult::alreadyEnrolled);
    EXPECT_FALSE(storedFields(deviceId).contains("appKind"));

    EXPECT_EQ(enrol(), SelfEnrollResult::alreadyEnrolled);
    EXPECT_EQ(run(transport.fetchDevice(deviceId, kRingUid))->appKind, RingAppKind::atelioDesktop);
    // Writing the app kind back must not reset an active device to pending.
    EXPECT_EQ(run(transport.fetchDevice(deviceId, kRingUid))->status, ringStatusActive);
}

TEST_F(SelfEnrolTest, PendingDevicesLeaveOutThisDeviceAndTheApproved)
{
    EXPECT_EQ(enrol(), SelfEnrollResult::registered);
    const QString waiting = QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
    const QString approved = QStringLiteral("cccccccccccccccccccccccccccccccc");
    // The copies keep this device's own public keys under another id, so a device has to be told
    // apart by its id and status, not by its keys.
    QVariantMap other = ownFields(ringStatusPending);
    other.insert(QStringLiteral("deviceId"), waiting);
    putDevice(waiting, other);
    // Insert replaces the value under an existing key, so the same map serves for the second
    // device once its id and status are changed.
    other.insert(QStringLiteral("deviceId"), approved);
    other.insert(QStringLiteral("status"), ringStatusActive);
    putDevice(approved, other);
    const QList<DeviceEnrollmentRecord> pending = run(service.pendingDevices(deviceId, kRingUid));
    // Three documents are stored: this device and one other are pending, and the third is active.
    // Only the other pending one may be returned.
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending.first().deviceId, waiting);
}

TEST_F(SelfEnrolTest, ARenameIsCleanedAndOneWithNothingLeftIsRefused)
{
    EXPECT_EQ(enrol(), SelfEnrollResult::registered);
    // The direction override U+202E goes, the outer blanks and the tab are trimmed, and the two
    // spaces left in the middle become one, which gives "Study desk".
    run(service.renameDevice(deviceId, QStringLiteral("  Study\u202e  desk\t"), kRingUid));
    EXPECT_EQ(run(transport.fetchDevice(deviceId, kRingUid))->name, QStringLiteral("Study desk"));
    try {
        // Blanks and direction marks are all this name has, so cleaning leaves nothing and the
        // call must throw instead of saving an empty name.
        run(service.renameDevice(deviceId, QStringLiteral(" \u200f\u202e "), kRingUid));
        ADD_FAILURE() << "an empty name was sent";
    } catch (const Failure &failure) {
        EXPECT_EQ(failure.detail(), QStringLiteral("name: nothing left to save"));
    }
    // The refused rename must leave the earlier name in place.
    EXPECT_EQ(run(transport.fetchDevice(deviceId, kRingUid))->name, QStringLiteral("Study desk"));
}

TEST_F(SelfEnrolTest, TheWordsFollowThisDevicesKeys)
{
    const QString words = run(service.myFingerprint(kRingUid));
    EXPECT_EQ(words.split(QLatin1Char(' ')).size(), 12);
    EXPECT_EQ(run(service.myFingerprint(kRingUid)), words);
    // Taking away just the public signing key is enough to change the words, so they depend on
    // that key and are worked out anew from the store on the next call.
    await(device.store.remove(QStringLiteral("tl_sync.device_sign_public_key.") + kRingUid));
    EXPECT_NE(run(service.myFingerprint(kRingUid)), words);
}

TEST_F(SelfEnrolTest, ADeliverySignedAsThisDeviceVerifiesUnderItsSigningKeyOnly)
{
    // The three keys and the sealed bytes are filled with different letters, so mixing up two of
    // them would change what is signed.
    const cloud::AccountPrivkeyProvenance provenance {.accountUid = kRingUid,
        .accountKeyVersion = 2,
        .recipientDeviceId = QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"),
        .approverDeviceId = deviceId,
        .escrowPublicKey = QByteArray(32, 'e'),
        .recipientBoxPublicKey = QByteArray(32, 'b'),
        .recipientSigningPublicKey = QByteArray(32, 's'),
        .sealed = QByteArray(80, 'k')};
    const QByteArray signature = run(signAccountPrivkeyWrapAsThisDevice(keys, provenance, kRingUid));
    const QByteArray signer = await(keys.readSignKeyPair(kRingUid))->publicKey;
    const QString text = QString::fromLatin1(signature.toBase64());
    EXPECT_TRUE(cloud::verifyAccountPrivkeyProvenance(provenance, text, signer));
    cloud::AccountPrivkeyProvenance other = provenance;
    // Raising the version from 2 to 3 and leaving the signature as it was must break verification,
    // which shows that the version is part of the signed content.
    other.accountKeyVersion = 3;
    EXPECT_FALSE(cloud::verifyAccountPrivkeyProvenance(other, text, signer));
}

TEST(SelfEnrolModelName, PlaceholdersGiveWayToTheOsName)
{
    // An empty usable value means that the raw name is to be thrown away.
    struct Case {
        std::optional<QString> raw;
        std::optional<QString> usable;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {QStringLiteral("   "), std::nullopt},
        {QStringLiteral("  UNKNOWN Model "), std::nullopt},
        {QStringLiteral("unknown device"), std::nullopt},
        {QStringLiteral("  ThinkPad X1 Carbon "), QStringLiteral("ThinkPad X1 Carbon")},
    };
    // Names are trimmed and compared without regard to case: "  UNKNOWN Model " counts as a
    // placeholder, while "  ThinkPad X1 Carbon " just loses its outer blanks.
    for (const Case &c : cases)
        EXPECT_EQ(usableDeviceModelName(c.raw), c.usable)
            << c.raw.value_or(QStringLiteral("(none)")).toStdString();
    EXPECT_EQ(deviceModelName([] { return std::optional<QString>(); }), thisDeviceOsName());
    // A reader that throws is treated like one that finds nothing. The lambda needs its written
    // return type, since its body has no return statement to deduce one from.
    EXPECT_EQ(deviceModelName([]() -> std::optional<QString> { throw std::runtime_error("no firmware"); }),
        thisDeviceOsName());
    // The line break at the end of what the reader returns must not reach the name.
    EXPECT_EQ(deviceModelName([] { return std::optional<QString>(QStringLiteral("Latitude 7440\n")); }),
        QStringLiteral("Latitude 7440"));
#ifdef Q_OS_LINUX
    EXPECT_EQ(thisDeviceOsName(), QStringLiteral("linux"));
#endif
}

} // namespace
