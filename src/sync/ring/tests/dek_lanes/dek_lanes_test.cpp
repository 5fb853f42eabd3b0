// Document key lanes between two devices of the ring, and the fetch of a
// missing key version from a named approver, over one in-process stand-in.
#include "tl_cloud/wrapped_dek.h"
#include "tl_cloud_rest/cloud_value.h"
#include "tl_cloud_standin/cloud_standin.h"
#include "tl_secrets/credential_store.h"
#include "tl_secrets/system_secure_key_value_store.h"
#include "tl_sync_ring/dek_version_fetch.h"
#include "tl_sync_ring/device_enrollment_service.h"
#include "tl_testing/await.h"
#include "tl_testing/two_devices.h"

#include <gtest/gtest.h>

using namespace tl;
using namespace tl::sync;
using tl::test_support::DeviceWorld;
using tl::test_support::TwoDevices;

namespace {

// The stranger never enrols in the ring. One test uses it as a grant target with no record,
// another as an approver known only through B's registry.
const QString kDoc = QStringLiteral("d0c0000000000000000000000000000d");
const QString kStranger = QStringLiteral("cccccccccccccccccccccccccccccccc");

// The tests pass their coroutines through here one at a time, so a request count read before and
// after a call covers just that call.
template<class T> T run(QCoro::Task<T> task)
{
    return test_support::await(std::move(task), std::chrono::seconds(30));
}

// 32 equal bytes make a key that can be told by its fill: 'd' is version 1 on A, '3' is the
// version the stranger hands to B.
SecretBytes filled(char fill)
{
    const QByteArray bytes(32, fill);
    return SecretBytes(std::span(reinterpret_cast<const unsigned char *>(bytes.constData()), 32));
}

QByteArray bytesOf(const SecretBytes &secret)
{
    return QByteArray(reinterpret_cast<const char *>(secret.data()), qsizetype(secret.size()));
}

// Each test starts with A as founder holding key version 1, and B enrolled but holding no key.
// Neither registry trusts the other device yet, so a test that needs trust has to add it, and its
// absence is a case of its own.
class DekLanesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: A founds the ring before B enrols in it, and both records must be
        // there before each device reads the other's through its own ring client.
        two.foundRing(A);
        two.enrol(B);
        run(providerA.adoptDek(filled('d'), 1));
        recordB = *run(A.ring().fetchDevice(B.deviceId(), uid));
        recordA = *run(B.ring().fetchDevice(A.deviceId(), uid));
    }

    // The user checked B's words on A while B still waits for approval.
    void verifyBOnA()
    {
        // Both keys come from B's ring record. The box key has to be given too, because a grant is
        // refused for a target trusted without one.
        ASSERT_EQ(run(A.enrollment().registry().trust(
                      uid, B.deviceId(), recordB.signPubkey, TrustOrigin::peerVerified, recordB.pubkey)),
            TrustResult::trusted);
    }
    // A is the approver and its provider the source of the key, so a version that A has not
    // adopted cannot be granted.
    DekLaneGrantResult grantToB(qint64 version = 1)
    {
        return run(
            A.enrollment().grantDocumentDekLane(A.deviceId(), version, providerA, kDoc, B.deviceId(), uid));
    }
    // The caller supplies the signing key that the lane is checked under, so B can claim before
    // its registry trusts anyone. An empty result means the lane was refused and providerB was
    // left as it was.
    std::optional<SecretBytes> claimOnB(const QByteArray &approverKey, qint64 version = 1)
    {
        return run(B.enrollment().claimAndAdoptDek(
            A.deviceId(), version, B.deviceId(), providerB, kDoc, approverKey, uid));
    }
    QString lanePath(const QString &approver, qint64 version) const
    {
        return dekLanePath(uid, kDoc, B.deviceId(), version, approver);
    }

    // The members below take references and values from this one, so it must stay declared first:
    // it is then built before them and destroyed after them.
    TwoDevices two;
    DeviceWorld &A = two.a();
    DeviceWorld &B = two.b();
    const QString uid = two.uid();
    // Each provider works on its own device's keys and store. A key adopted on A therefore reaches
    // B only through a lane.
    SyncDekProvisioner providerA {uid, kDoc, A.deviceKeys(), A.store()};
    SyncDekProvisioner providerB {uid, kDoc, B.deviceKeys(), B.store()};
    DeviceEnrollmentRecord recordA;
    DeviceEnrollmentRecord recordB;
};

TEST_F(DekLanesTest, APendingDeviceVerifiedByItsWordsGetsALaneAndAdoptsTheKey)
{
    verifyBOnA();
    EXPECT_EQ(grantToB(), DekLaneGrantResult::success);
    // Read after the grant, so that the grant's own requests are not counted against the check
    // below.
    const int requests = two.cloud().requestCount();
    EXPECT_FALSE(run(B.enrollment().targetHoldsKnownLane(1, kDoc, B.deviceId(), uid)))
        << "B trusts nobody yet, so no lane is known";
    EXPECT_EQ(two.cloud().requestCount(), requests) << "and nothing is asked";

    const std::optional<SecretBytes> dek = claimOnB(recordA.signPubkey);
    ASSERT_TRUE(dek);
    EXPECT_EQ(bytesOf(*dek), QByteArray(32, 'd'));
    EXPECT_EQ(run(providerB.heldDekVersions()), QList<qint64> {1});
    EXPECT_EQ(bytesOf(*run(providerB.dekForVersion(1))), QByteArray(32, 'd'));

    // With A's signing key trusted, the lane already written becomes a known one. Version 2 has no
    // lane and stays unknown, so trust alone is not enough.
    ASSERT_EQ(run(B.enrollment().registry().trust(
                  uid, A.deviceId(), recordA.signPubkey, TrustOrigin::peerVerified, recordA.pubkey)),
        TrustResult::trusted);
    EXPECT_TRUE(run(B.enrollment().targetHoldsKnownLane(1, kDoc, B.deviceId(), uid)));
    EXPECT_FALSE(run(B.enrollment().targetHoldsKnownLane(2, kDoc, B.deviceId(), uid)));
}

TEST_F(DekLanesTest, AGrantGoesOnlyToAVerifiedEligibleTargetWithItsRecordedBoxKey)
{
    EXPECT_EQ(grantToB(), DekLaneGrantResult::targetNotOobVerified) << "not trusted at all";
    ASSERT_EQ(run(A.enrollment().registry().trust(uid, B.deviceId(), recordB.signPubkey, TrustOrigin::self)),
        TrustResult::trusted);
    EXPECT_EQ(grantToB(), DekLaneGrantResult::targetNotOobVerified) << "trusted without a box key";
    verifyBOnA();
    // B passes the checks on trust from here on, so the refusal can only come from A holding
    // version 1 and not 2.
    EXPECT_EQ(grantToB(2), DekLaneGrantResult::notHolder);
    // The stranger is neither enrolled nor trusted, and the missing ring record is what gets
    // reported.
    EXPECT_EQ(run(A.enrollment().grantDocumentDekLane(A.deviceId(), 1, providerA, kDoc, kStranger, uid)),
        DekLaneGrantResult::targetNotFound);

    // B enrolled again with a new box key under the same signing key.
    const QString devicePath = ringDevicePath(uid, B.deviceId());
    const QVariantMap fields = cloud::decodeFields(two.cloud().dump(devicePath)->value("fields").toObject());
    QVariantMap rekeyed = fields;
    // The new key has the proper 32 bytes and the signing key is unchanged, so what remains to
    // refuse is the difference from the box key A recorded.
    rekeyed.insert(QStringLiteral("pubkey"), QString::fromLatin1(QByteArray(32, 'k').toBase64()));
    two.cloud().put(devicePath, cloud::encodeFields(rekeyed));
    EXPECT_EQ(grantToB(), DekLaneGrantResult::targetKeyChanged);

    // The old record goes back first. With the changed box key still there, the next refusal would
    // not show that revocation was the cause.
    two.cloud().put(devicePath, cloud::encodeFields(fields));
    run(A.ring().revokeDevice(B.deviceId(), uid));
    EXPECT_EQ(grantToB(), DekLaneGrantResult::targetNotEligible) << "revoked, though trusted here";
    // None of the refused grants above left a lane behind.
    EXPECT_FALSE(two.cloud().dump(lanePath(A.deviceId(), 1)));
}

TEST_F(DekLanesTest, ALaneUnderAnotherSignerOrVersionIsNoLaneAndNothingIsAdopted)
{
    verifyBOnA();
    ASSERT_EQ(grantToB(), DekLaneGrantResult::success);
    EXPECT_FALSE(claimOnB(recordB.signPubkey)) << "checked under a key that did not sign it";

    // The same lane copied under version 2's path.
    two.cloud().put(
        lanePath(A.deviceId(), 2), two.cloud().dump(lanePath(A.deviceId(), 1))->value("fields").toObject());
    // The path now says version 2 while the signature was made for version 1, so B must not adopt
    // the key as version 2.
    EXPECT_FALSE(claimOnB(recordA.signPubkey, 2));

    // A lane at A's path that says another device approved it.
    QVariantMap fields
        = cloud::decodeFields(two.cloud().dump(lanePath(A.deviceId(), 1))->value("fields").toObject());
    // The sealed key and the signature stay as A wrote them. Only the named approver differs from
    // the one in the path, and that is enough for a refusal.
    fields.insert(QStringLiteral("approverDeviceId"), kStranger);
    two.cloud().put(lanePath(A.deviceId(), 1), cloud::encodeFields(fields));
    EXPECT_FALSE(claimOnB(recordA.signPubkey));
    EXPECT_TRUE(run(providerB.heldDekVersions()).isEmpty());
}

TEST_F(DekLanesTest, AVersionFetchNeedsAVerifiedApproverAndItsLane)
{
    // The stranger has a credential store of its own, apart from both devices, and takes part only
    // through the signing pair made here.
    MemoryCredentialStore strangerCredentials;
    SystemSecureKeyValueStore strangerStore(
        {.store = strangerCredentials, .service = QStringLiteral("stranger")});
    DeviceKeyStore strangerKeys(strangerStore);
    const DeviceSignKeyPair stranger = run(strangerKeys.ensureSignKeyPair(uid));
    DekVersionFetchService fetch(B.enrollment(), providerB);

    const int requests = two.cloud().requestCount();
    const DekVersionFetchResult unverified = run(fetch.fetchVersion(kStranger, 3, kDoc, B.deviceId(), uid));
    ASSERT_TRUE(std::holds_alternative<DekVersionFetchApproverNotVerified>(unverified));
    EXPECT_EQ(std::get<DekVersionFetchApproverNotVerified>(unverified).approverDeviceId, kStranger);
    EXPECT_EQ(two.cloud().requestCount(), requests) << "nothing fetched";

    // The box key is mere filler of the right length. The lane is sealed to B's box key and signed
    // with the stranger's signing key, so the stranger's box key plays no part.
    ASSERT_EQ(run(B.enrollment().registry().trust(
                  uid, kStranger, stranger.publicKey, TrustOrigin::peerVerified, QByteArray(32, 'b'))),
        TrustResult::trusted);
    // The approver now passes, so the answer changes from not verified to no lane yet. A caller
    // can tell a missing trust from a lane that may still come.
    const DekVersionFetchResult none = run(fetch.fetchVersion(kStranger, 3, kDoc, B.deviceId(), uid));
    ASSERT_TRUE(std::holds_alternative<DekVersionFetchNoLaneYet>(none));

    // A lane another device wrote by hand, for version 3.
    const QByteArray boxOfB = run(B.deviceKeys().ensureKeyPair(uid)).publicKey;
    // The key is sealed to B's public box key first, because the signature below covers the
    // finished lane. The version, document, target and user must be the same in sealing, signing
    // and writing.
    const cloud::WrappedDek lane
        = cloud::wrapDekForEnrollment(filled('3'), 3, B.deviceId(), boxOfB, kDoc, uid);
    const cloud::DekProvenanceAttestation signature
        = cloud::signDekProvenance(kStranger, stranger.secretKey, 3, kDoc, B.deviceId(), uid, lane);
    run(B.lanes().writeDekLane(
        kStranger, 1, 3, kDoc, signature.signature, lane.sealed, B.deviceId(), uid, lane.v));
    EXPECT_TRUE(std::holds_alternative<DekVersionFetchNoLaneYet>(
        run(fetch.fetchVersion(kStranger, 2, kDoc, B.deviceId(), uid))))
        << "another version than the one written";
    EXPECT_TRUE(run(providerB.heldDekVersions()).isEmpty());

    EXPECT_TRUE(std::holds_alternative<DekVersionFetchSucceeded>(
        run(fetch.fetchVersion(kStranger, 3, kDoc, B.deviceId(), uid))));
    // B gets version 3 without ever having held 1 or 2, so versions need not arrive in order or
    // without gaps.
    EXPECT_EQ(run(providerB.heldDekVersions()), QList<qint64> {3});
    EXPECT_EQ(bytesOf(*run(providerB.dekForVersion(3))), QByteArray(32, '3'));
}

} // namespace
