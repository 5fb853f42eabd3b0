// The trust walk over fixture rings: device documents and account-key
// deliveries written into the stand-in beside a ring that device A founded.
#include "tl_cloud/key_delivery.h"
#include "tl_cloud_rest/cloud_value.h"
#include "tl_cloud_standin/cloud_standin.h"
#include "tl_sync_ring/device_enrollment_service.h"
#include "tl_sync_ring/trust_walk.h"
#include "tl_testing/await.h"
#include "tl_testing/two_devices.h"

#include <gtest/gtest.h>
#include <sodium.h>

using namespace tl;
using namespace tl::sync;
using tl::test_support::DeviceWorld;
using tl::test_support::TwoDevices;

namespace {

// Waits at most 30 seconds, so a walk that hangs fails the test instead of blocking the run.
template<class T> T run(QCoro::Task<T> task)
{
    return test_support::await(std::move(task), std::chrono::seconds(30));
}

QString base64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// A ring device that exists only as its documents.
struct FixtureDevice {
    QString id;
    // Just the public half exists. Nothing sealed to this device could be opened, and the walk
    // does not need that.
    QByteArray box;
    QByteArray signPublic;
    // Shared, so that copies of the struct, such as those in a list of devices, sign with the same
    // secret.
    std::shared_ptr<SecretBytes> signSecret;
};

// Builds rings out of documents and walks them. Device A founds the ring, device() adds members,
// deliver() links a member to its approver by a signed delivery, and walkAs() reads the result
// from a chosen point of view. The account public key read in SetUp goes into each signature and
// is handed to the walk as well; the two must agree for a delivery to verify.
class TrustWalkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Founding comes first: it creates the account key that the next line reads and
        // dereferences.
        two.foundRing(A);
        accountPublic = run(A.accountKeys().read(uid))->publicKey;
        signOfA = run(A.deviceKeys().ensureSignKeyPair(uid));
    }

    // Stores a device document and returns its keys. The number must be new within a test, since
    // the id and so the document's path come from it.
    FixtureDevice device(int n, const QString &status = ringStatusActive)
    {
        FixtureDevice d;
        // The number as 32 hexadecimal digits padded with zeros: 0x41 becomes thirty zeros
        // followed by "41".
        d.id = QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0'));
        d.box = QByteArray(32, char(n));
        // libsodium writes fixed lengths through bare pointers, so both buffers must have their
        // full size before the call.
        d.signPublic.resize(crypto_sign_PUBLICKEYBYTES);
        d.signSecret = std::make_shared<SecretBytes>(SecretBytes::zeroed(crypto_sign_SECRETKEYBYTES));
        crypto_sign_keypair(
            reinterpret_cast<unsigned char *>(d.signPublic.data()), d.signSecret->writableData());
        two.cloud().put(ringDevicePath(uid, d.id),
            cloud::encodeFields({{"deviceId", d.id}, {"pubkey", base64(d.box)},
                {"signPubkey", base64(d.signPublic)}, {"model", QStringLiteral("m")},
                {"os", QStringLiteral("linux")}, {"enrolledAt", qint64(1000 + n)}, {"status", status}}));
        return d;
    }

    // The recipient's account-key delivery of version 1, signed by the approver.
    void deliver(const FixtureDevice &to, const QString &approverId, const SecretBytes &approverSecret)
    {
        // Filler, not a real sealed key. The outcomes below rest on who signed, not on the content
        // being openable.
        const QByteArray sealed(80, 's');
        // The approver's id and the signing secret are separate arguments, so a test can name one
        // device and sign as another. The signature also covers the recipient's two public keys
        // and the account key.
        const QByteArray signature
            = cloud::signAccountPrivkeyProvenance({.accountUid = uid,
                                                      .accountKeyVersion = 1,
                                                      .recipientDeviceId = to.id,
                                                      .approverDeviceId = approverId,
                                                      .escrowPublicKey = accountPublic,
                                                      .recipientBoxPublicKey = to.box,
                                                      .recipientSigningPublicKey = to.signPublic,
                                                      .sealed = sealed},
                approverSecret);
        // Those keys are not repeated in the delivery itself. A reader has to take them from the
        // device's document and from the account key it holds, so a change in either would break
        // the signature.
        two.cloud().put(QStringLiteral("sync_docs/%1/wrapped_privkeys/%2/versions/1").arg(uid, to.id),
            cloud::encodeFields({{"deviceId", to.id}, {"accountKeyVersion", qint64(1)},
                {"sealed", base64(sealed)}, {"createdAt", qint64(1)}, {"approverDeviceId", approverId},
                {"provenanceSig", base64(signature)}}));
    }
    // The honest case, in which the device named as approver is also the one that signs.
    void deliver(const FixtureDevice &to, const FixtureDevice &from)
    {
        deliver(to, from.id, *from.signSecret);
    }

    // Walked as a device that trusts only itself (and the given devices).
    std::optional<DeviceTrustReport> walkAs(
        const QString &thisDeviceId, QMap<QString, QByteArray> trusted, qint64 version = 1)
    {
        // Reads through A's transports whatever id is passed. The point of view lies entirely in
        // the id and the trusted keys.
        DeviceTrustWalker walker(A.ring(), A.escrow());
        return run(walker.walk(accountPublic, version, std::move(trusted), thisDeviceId, uid));
    }
    // The pointer leads into the report and is valid as long as the report lives. Null means that
    // the device has no finding, as with a pending one.
    static const DeviceTrustFinding *findingOf(const DeviceTrustReport &report, const QString &id)
    {
        for (const DeviceTrustFinding &finding : report.findings) {
            if (finding.record.deviceId == id)
                return &finding;
        }
        return nullptr;
    }
    // A missing finding is recorded as a failure before the fallback is returned, so a test that
    // expects unexplained cannot pass because of a device the report left out.
    static DeviceTrustOutcome outcomeOf(const DeviceTrustReport &report, const QString &id)
    {
        const DeviceTrustFinding *finding = findingOf(report, id);
        EXPECT_TRUE(finding) << id.toStdString();
        return finding ? finding->outcome : DeviceTrustOutcome::unexplained;
    }

    TwoDevices two;
    // Refers into the member above, which therefore has to be declared first.
    DeviceWorld &A = two.a();
    const QString uid = two.uid();
    QByteArray accountPublic;
    DeviceSignKeyPair signOfA;
};

TEST_F(TrustWalkTest, OnlyKeyVersionOneIsWalkedAndWithoutARead)
{
    const int requests = two.cloud().requestCount();
    // Version 2 yields no report, and the unchanged request count shows that the version is
    // checked before anything is fetched.
    EXPECT_FALSE(walkAs(A.deviceId(), {{A.deviceId(), signOfA.publicKey}}, 2));
    EXPECT_EQ(two.cloud().requestCount(), requests);
}

TEST_F(TrustWalkTest, DevicesThisDeviceApprovedAreCheckedHereWithoutNotices)
{
    const FixtureDevice first = device(1);
    const FixtureDevice second = device(2);
    const FixtureDevice pending = device(3, ringStatusPending);
    deliver(first, A.deviceId(), signOfA.secretKey);
    deliver(second, A.deviceId(), signOfA.secretKey);
    const std::optional<DeviceTrustReport> report = walkAs(A.deviceId(), {{A.deviceId(), signOfA.publicKey}});
    ASSERT_TRUE(report);
    // A and the two approved devices make three. The pending one is neither counted nor listed.
    EXPECT_EQ(report->activeCount, 3);
    ASSERT_EQ(report->findings.size(), 3);
    for (const DeviceTrustFinding &finding : report->findings)
        EXPECT_EQ(finding.outcome, DeviceTrustOutcome::checkedHere) << finding.record.deviceId.toStdString();
    EXPECT_TRUE(report->notices().isEmpty());
    EXPECT_FALSE(findingOf(*report, pending.id)) << "only active devices";
}

TEST_F(TrustWalkTest, EachDeviceIsExplainedByItsChainFromAnotherDevicesView)
{
    // Pending, so the observer gets no finding of its own and does not disturb the counts below.
    const FixtureDevice observer = device(0x40, ringStatusPending);
    const FixtureDevice trusted = device(0x41);
    const FixtureDevice viaTrusted = device(0x42);
    const FixtureDevice viaGenesis = device(0x43);
    const FixtureDevice selfSet = device(0x44);
    const FixtureDevice viaSelfSet = device(0x45);
    const FixtureDevice cycleP = device(0x46);
    const FixtureDevice cycleQ = device(0x47);
    const FixtureDevice forged = device(0x48);
    const FixtureDevice orphan = device(0x49);
    deliver(trusted, A.deviceId(), signOfA.secretKey);
    deliver(viaTrusted, trusted);
    deliver(viaGenesis, A.deviceId(), signOfA.secretKey);
    // Names itself as approver and signs with its own key. The signature verifies but leads to no
    // other device.
    deliver(selfSet, selfSet);
    // A valid signature by a device that vouched for itself explains nothing further.
    deliver(viaSelfSet, selfSet);
    // Two devices that approve each other. Each signature is good, but the climb comes back to
    // where it began, so the walk has to notice that and stop.
    deliver(cycleP, cycleQ);
    deliver(cycleQ, cycleP);
    // Names the trusted device as approver but is signed with another member's secret, so it fails
    // under the key of the device it names.
    deliver(forged, trusted.id, *viaTrusted.signSecret);
    // The approver it names has no document in the ring, so there is no key to check the signature
    // with.
    deliver(orphan, QStringLiteral("ffffffffffffffffffffffffffffffff"), *trusted.signSecret);

    // The observer trusts itself and device 0x41, not the founder. That is why A shows up as the
    // genesis signer here and what A approved is explained through it.
    const std::optional<DeviceTrustReport> report
        = walkAs(observer.id, {{observer.id, observer.signPublic}, {trusted.id, trusted.signPublic}});
    ASSERT_TRUE(report);
    EXPECT_EQ(outcomeOf(*report, trusted.id), DeviceTrustOutcome::checkedHere);
    EXPECT_EQ(outcomeOf(*report, viaTrusted.id), DeviceTrustOutcome::checkedHere);
    EXPECT_EQ(outcomeOf(*report, A.deviceId()), DeviceTrustOutcome::genesisSigner);
    EXPECT_EQ(findingOf(*report, A.deviceId())->checkTargetId, A.deviceId());
    EXPECT_EQ(outcomeOf(*report, viaGenesis.id), DeviceTrustOutcome::checkedViaGenesisSigner);
    EXPECT_EQ(findingOf(*report, viaGenesis.id)->approver->deviceId, A.deviceId());
    // The device to check is A, not the one the finding is about: checking the signer settles what
    // it signed.
    EXPECT_EQ(findingOf(*report, viaGenesis.id)->checkTargetId, A.deviceId());
    EXPECT_EQ(outcomeOf(*report, selfSet.id), DeviceTrustOutcome::selfSetUp);
    for (const FixtureDevice *d : {&viaSelfSet, &cycleP, &cycleQ, &forged, &orphan})
        EXPECT_EQ(outcomeOf(*report, d->id), DeviceTrustOutcome::unexplained) << d->id.toStdString();
    // A and the nine devices 0x41 to 0x49 give ten findings. The trusted device and the one it
    // approved are checked here and need no notice, which leaves eight.
    EXPECT_EQ(report->notices().size(), report->findings.size() - 2);

    // From the founder's own view its deliveries are its own.
    const std::optional<DeviceTrustReport> founder
        = walkAs(A.deviceId(), {{A.deviceId(), signOfA.publicKey}});
    ASSERT_TRUE(founder);
    // The documents are the same as before. With A's key among the trusted ones, A and its
    // approvals turn from genesis signer outcomes into checkedHere.
    EXPECT_EQ(outcomeOf(*founder, A.deviceId()), DeviceTrustOutcome::checkedHere);
    EXPECT_EQ(outcomeOf(*founder, viaGenesis.id), DeviceTrustOutcome::checkedHere);
}

TEST_F(TrustWalkTest, AChainOfNineFromTheGenesisSignerLeavesTheDeepestUnexplained)
{
    // Walked from the top down the chain is resolved link by link; from the
    // bottom up the deepest device's climb is the long one.
    for (const bool deepestFirst : {false, true}) {
        QList<FixtureDevice> chain;
        for (int n = 1; n <= 9; ++n) {
            // The first round uses 0x91 to 0x99, so the deepest device has the highest id. The
            // second uses 0x7f down to 0x77, so it has the lowest. The ranges do not overlap, so
            // the first chain stays in the ring unchanged.
            chain.append(device(deepestFirst ? 0x80 - n : 0x90 + n));
            // The first device is approved by A and each later one by the device before it: for n
            // = 2 that is chain[0].
            if (n == 1)
                deliver(chain.last(), A.deviceId(), signOfA.secretKey);
            else
                deliver(chain.last(), chain[n - 2]);
        }
        // An id outside the ring and no trusted keys, so the one possible anchor is the genesis
        // signer.
        const std::optional<DeviceTrustReport> report = walkAs(QStringLiteral("e").repeated(32), {});
        ASSERT_TRUE(report);
        // Up to eight links from A a device is still explained, in either order of walking.
        for (int n = 1; n <= 8; ++n)
            EXPECT_EQ(outcomeOf(*report, chain[n - 1].id), DeviceTrustOutcome::checkedViaGenesisSigner)
                << n << deepestFirst;
        // The ninth link is past the limit. A result already found for the eighth must not help it
        // across, or the outcome would depend on the order in which devices are visited.
        EXPECT_EQ(outcomeOf(*report, chain[8].id), DeviceTrustOutcome::unexplained) << deepestFirst;
    }
}

TEST_F(TrustWalkTest, FortyActiveDevicesGiveThirtyTwoFindingsAndAnUndecodableOneIsAFinding)
{
    // Adds 39 devices, which with the founder makes 40 active ones.
    for (int n = 1; n < 40; ++n)
        device(n);
    const std::optional<DeviceTrustReport> many = walkAs(A.deviceId(), {{A.deviceId(), signOfA.publicKey}});
    ASSERT_TRUE(many);
    // The findings stop at the limit while the active count still gives the full number, so a
    // caller can tell that some were left out.
    EXPECT_EQ(many->findings.size(), kTrustWalkMaxDevices);
    EXPECT_EQ(many->activeCount, 40);
}

TEST_F(TrustWalkTest, AnUndecodableActiveDocumentIsAnUnexplainedFinding)
{
    const QString broken = QStringLiteral("b").repeated(32);
    // The public key is not valid base64 and the signing key is missing, so no full record can be
    // made of it, but the id, status and name can still be read.
    two.cloud().put(ringDevicePath(uid, broken),
        cloud::encodeFields({{"deviceId", broken}, {"pubkey", QStringLiteral("%%")},
            {"status", ringStatusActive}, {"name", QStringLiteral("Old laptop")}}));
    const std::optional<DeviceTrustReport> report = walkAs(A.deviceId(), {{A.deviceId(), signOfA.publicKey}});
    ASSERT_TRUE(report);
    // The founder and the broken document: failing to decode does not take a device out of the
    // count.
    EXPECT_EQ(report->activeCount, 2);
    const DeviceTrustFinding *finding = findingOf(*report, broken);
    ASSERT_TRUE(finding);
    EXPECT_EQ(finding->outcome, DeviceTrustOutcome::unexplained);
    EXPECT_EQ(finding->record.status, ringStatusActive);
    // What could be read is kept, so the finding can still name the device.
    EXPECT_EQ(finding->record.name, QStringLiteral("Old laptop"));
    EXPECT_TRUE(finding->record.signPubkey.isEmpty());
    // The finding must pass on what the ring itself says about revoking this document, so it is
    // compared with a direct fetch and not with a fixed value.
    const RingDeviceFetch fetched = run(A.ring().fetchDeviceReporting(broken, uid));
    EXPECT_EQ(finding->acceptsRevoke, fetched.undecodable->acceptsRevoke);
}

// The report of a device that joined through an approval, read as the
// notices read it.
TEST_F(TrustWalkTest, TheJoinedDevicesReportChecksItsApproverAndItself)
{
    DeviceWorld &B = two.b();
    two.enrol(B);
    // Without an account key there is nothing to check deliveries against, so no report comes
    // back, although B is already enrolled.
    EXPECT_FALSE(run(deviceTrustReportFor(B.enrollment(), B.accountKeys(), B.deviceId(), uid)))
        << "no account key held yet";

    SecretBytes key(run(A.accountKeys().read(uid))->secretKey.bytes());
    // A approves B by B's words, and below B accepts A by A's words. Both comparisons have to
    // succeed before B may claim the key.
    ASSERT_EQ(run(A.enrollment().approve(1, key, A.deviceId(), B.deviceId(), two.wordsOf(B), uid)),
        DeviceApprovalResult::success);
    const ApproverCandidate candidate
        = *run(B.enrollment().holdApproverCandidate(A.deviceId(), two.wordsOf(A), uid));
    // B takes the account's public key over only if the fingerprint of the key and its version
    // matches the one given here.
    const AccountEscrowPublicKeyWire escrow = *run(B.enrollment().adoptEscrowPublicKeyIfCodeMatches(
        DeviceEnrollmentService::accountEscrowFingerprint(accountPublic, 1), uid));
    std::optional<CandidateClaimResult> claimed = run(B.enrollment().claimFromCandidate(escrow, candidate));
    // Checks the alternative before std::get, which would throw on any other result.
    ASSERT_TRUE(claimed && std::holds_alternative<CandidatePromoted>(*claimed));
    const CandidatePromoted &promoted = std::get<CandidatePromoted>(*claimed);
    // Until this write B holds no account key. From here on the same report call that gave nothing
    // above has one to work with.
    ASSERT_TRUE(run(
        B.accountKeys().write(promoted.accountKeyVersion, uid, accountPublic, promoted.accountPrivateKey)));

    const std::optional<DeviceTrustReport> report
        = run(deviceTrustReportFor(B.enrollment(), B.accountKeys(), B.deviceId(), uid));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->activeCount, 2);
    // B has compared A's words, so A is checked here and not merely a genesis signer, as it was
    // for the observer that had not.
    EXPECT_EQ(outcomeOf(*report, A.deviceId()), DeviceTrustOutcome::checkedHere);
    EXPECT_EQ(outcomeOf(*report, B.deviceId()), DeviceTrustOutcome::checkedHere);
    EXPECT_TRUE(report->notices().isEmpty());
}

} // namespace
