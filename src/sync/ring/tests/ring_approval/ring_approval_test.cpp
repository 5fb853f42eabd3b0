// Device A, already in the ring, approves device B and delivers its keys;
// B claims them. Two device worlds over one in-process stand-in.
#include "tl_cloud/account_escrow.h"
#include "tl_cloud/document_manifest.h"
#include "tl_cloud/word_codes.h"
#include "tl_cloud_rest/cloud_value.h"
#include "tl_cloud_standin/cloud_standin.h"
#include "tl_secrets/system_secure_key_value_store.h"
#include "tl_sync_ring/device_enrollment_service.h"
#include "tl_testing/await.h"
#include "tl_testing/two_devices.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tl;
using namespace tl::sync;
using tl::test_support::DeviceWorld;
using tl::test_support::TwoDevices;

namespace {

// Names a device that is not in the ring; some tests write a document under this id or use it as
// the approver of a delivery.
const QString kStranger = QStringLiteral("cccccccccccccccccccccccccccccccc");

// Passes a limit of thirty seconds to the wait, so a flow that never finishes fails the test
// instead of hanging it.
template<class T> T run(QCoro::Task<T> task)
{
    return test_support::await(std::move(task), std::chrono::seconds(30));
}

// An empty buffer is refused explicitly, because std::all_of is true for an empty range and a key
// that was merely released would otherwise pass as wiped.
bool allZero(const SecretBytes &bytes)
{
    const auto span = bytes.bytes();
    return !span.empty() && std::all_of(span.begin(), span.end(), [](unsigned char b) { return b == 0; });
}

QByteArray bytesOf(const SecretBytes &secret)
{
    return QByteArray(reinterpret_cast<const char *>(secret.data()), qsizetype(secret.size()));
}

SecretBytes secretOf(const QByteArray &bytes)
{
    return SecretBytes(
        std::span(reinterpret_cast<const unsigned char *>(bytes.constData()), std::size_t(bytes.size())));
}

// Every test starts with A as founder of the ring and B enrolled but still pending. B gets its
// keys only through an approval by A and its own claim afterwards.
class RingApprovalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        two.foundRing(A);
        two.enrol(B);
    }

    // A copy of A's account private key, as the Approvals tab hands it over.
    SecretBytes heldKey()
    {
        const std::optional<AccountKeyRecord> held = run(A.accountKeys().read(uid));
        return SecretBytes(held->secretKey.bytes());
    }
    QByteArray accountPublic() { return run(A.accountKeys().read(uid))->publicKey; }

    // Runs the approval with a newly read key, since the call wipes the one it is given. The wipe
    // is checked here for each result, so refusals are held to it as well as successes.
    DeviceApprovalResult approve(const QString &target, const QString &words, SecretBytes *keyOut = nullptr)
    {
        SecretBytes key = heldKey();
        const DeviceApprovalResult result
            = run(A.enrollment().approve(1, key, A.deviceId(), target, words, uid));
        EXPECT_TRUE(allZero(key)) << "the caller's key bytes are wiped";
        if (keyOut)
            *keyOut = std::move(key);
        return result;
    }

    QString under(const QString &relative) const
    {
        return QStringLiteral("sync_docs/%1/%2").arg(uid, relative);
    }
    std::optional<QJsonObject> stored(const QString &relative) { return two.cloud().dump(under(relative)); }
    QString accountDeliveryOfB() const
    {
        return QStringLiteral("wrapped_privkeys/%1/versions/1").arg(B.deviceId());
    }

    // Writes the document from the given fields alone. Tests that want to alter one field
    // therefore read the document with fieldsAt, change the map and write all of it back.
    void putFields(const QString &relative, const QVariantMap &fields)
    {
        two.cloud().put(under(relative), cloud::encodeFields(fields));
    }
    // A missing document gives an empty map, so a comparison on one of its fields fails as an
    // ordinary expectation.
    QVariantMap fieldsAt(const QString &relative)
    {
        return cloud::decodeFields(stored(relative).value_or(QJsonObject()).value("fields").toObject());
    }

    // Must run before the approval that is to deliver these keys. The fills 'n' and 'c' tell the
    // anchor key from the cabinet key, and only the anchor version is chosen by the test.
    void giveAKeys(qint64 anchorVersion)
    {
        ASSERT_TRUE(
            run(A.enrollment().anchorKeys().write(uid, secretOf(QByteArray(32, 'n')), anchorVersion)));
        ASSERT_TRUE(run(A.enrollment().cabinetKeys().write(uid, secretOf(QByteArray(32, 'c')), 1)));
    }

    // B's side in the order the claim section runs it.
    std::optional<CandidateClaimResult> claimOnB()
    {
        const std::optional<ApproverCandidate> candidate
            = run(B.enrollment().holdApproverCandidate(A.deviceId(), two.wordsOf(A), uid));
        EXPECT_TRUE(candidate);
        const std::optional<AccountEscrowPublicKeyWire> escrow
            = run(B.enrollment().adoptEscrowPublicKeyIfCodeMatches(
                DeviceEnrollmentService::accountEscrowFingerprint(accountPublic(), 1), uid));
        EXPECT_TRUE(escrow);
        // EXPECT_TRUE lets the function go on after a failure, so this guard keeps the empty
        // optionals from being dereferenced below.
        if (!candidate || !escrow)
            return std::nullopt;
        return run(B.enrollment().claimFromCandidate(*escrow, *candidate));
    }

    // Must be declared first: the references to A and B and the copied uid below are taken from it
    // during construction.
    TwoDevices two;
    DeviceWorld &A = two.a();
    DeviceWorld &B = two.b();
    const QString uid = two.uid();
};

TEST_F(RingApprovalTest, AApprovesBAndBClaimsTheAccountKeyAndTheNewestAnchorKey)
{
    // Version 2 makes the anchor key's number differ from the account key's 1, so a mix-up of the
    // two shows in the paths and claims below.
    giveAKeys(2);
    // Spacing, case and completed prefixes do not matter.
    QString typed = two.wordsOf(B).toUpper();
    typed.replace(QLatin1Char(' '), QStringLiteral("   "));
    EXPECT_EQ(approve(B.deviceId(), QStringLiteral("  ") + typed + QStringLiteral("\n")),
        DeviceApprovalResult::success);

    const DeviceEnrollmentRecord onRing = *run(A.ring().fetchDevice(B.deviceId(), uid));
    EXPECT_EQ(onRing.status, ringStatusActive);
    EXPECT_EQ(fieldsAt(QStringLiteral("devices/") + B.deviceId()).value("accountKeyVersion"), qint64(1));
    // A records locally that it approved B, apart from the active status that the ring's document
    // carries.
    EXPECT_EQ(run(A.enrollment().registry().originOf(uid, B.deviceId())), TrustOrigin::approvedByMe);
    EXPECT_EQ(fieldsAt(accountDeliveryOfB()).value("approverDeviceId"), A.deviceId());
    EXPECT_EQ(
        fieldsAt(QStringLiteral("wrapped_anchor_keys/%1/versions/2").arg(B.deviceId())).value("keyVersion"),
        qint64(2));
    EXPECT_TRUE(stored(QStringLiteral("wrapped_cabinet_keys/%1/versions/1").arg(B.deviceId())));
    EXPECT_EQ(run(A.store().read(QStringLiteral("tl_pairing.chosen_documents.%1.%2").arg(uid, B.deviceId()))),
        std::nullopt)
        << "the pairing record is cleared";

    // Before B knows its approver, the anchor key is not taken from anyone.
    EXPECT_FALSE(run(B.enrollment().claimAnchorKey(B.deviceId(), uid)));

    std::optional<CandidateClaimResult> claimed = claimOnB();
    ASSERT_TRUE(claimed);
    // Points into the optional above, which has to stay alive and unchanged while the result is
    // examined.
    auto *promoted = std::get_if<CandidatePromoted>(&*claimed);
    ASSERT_TRUE(promoted);
    EXPECT_EQ(promoted->accountKeyVersion, 1);
    EXPECT_EQ(bytesOf(promoted->accountPrivateKey), bytesOf(heldKey()));
    // The successful claim is what records A as B's approver, and that record lets the anchor
    // claim below succeed where the same call found nothing before.
    EXPECT_EQ(run(B.enrollment().registry().originOf(uid, A.deviceId())), TrustOrigin::approverOfMe);

    std::optional<AnchorKeyClaimResult> anchor = run(B.enrollment().claimAnchorKey(B.deviceId(), uid));
    ASSERT_TRUE(anchor);
    auto *anchorKey = std::get_if<AnchorKeyClaimed>(&*anchor);
    ASSERT_TRUE(anchorKey);
    EXPECT_EQ(anchorKey->version, 2) << "the newest version delivered";
    EXPECT_EQ(bytesOf(anchorKey->key), QByteArray(32, 'n'));
}

TEST_F(RingApprovalTest, RefusalsAreResultsAndDeliverNothing)
{
    const QString wordsOfB = two.wordsOf(B);
    // Read after B's words were worked out, so whatever that takes is not counted against the
    // approval.
    const int requestsBefore = two.cloud().requestCount();
    EXPECT_EQ(approve(A.deviceId(), wordsOfB), DeviceApprovalResult::cannotApproveSelf);
    EXPECT_EQ(two.cloud().requestCount(), requestsBefore) << "before any fetch";
    EXPECT_EQ(approve(kStranger, wordsOfB), DeviceApprovalResult::deviceNotFound);
    // A's words are well formed but belong to other keys than those in B's document.
    EXPECT_EQ(approve(B.deviceId(), two.wordsOf(A)), DeviceApprovalResult::codeMismatch);

    // A key this device holds that the cloud does not serve.
    {
        // The private key of an unrelated pair, offered as version 1. The helper always passes A's
        // real key, so the approval is called directly and the wipe is checked by hand.
        SecretBytes other(cloud::generateAccountKeyPair().privateKey.bytes());
        EXPECT_EQ(run(A.enrollment().approve(1, other, A.deviceId(), B.deviceId(), wordsOfB, uid)),
            DeviceApprovalResult::heldKeyNotServed);
        EXPECT_TRUE(allZero(other));
        EXPECT_EQ(
            run(A.store().read(QStringLiteral("tl_pairing.chosen_documents.%1.%2").arg(uid, B.deviceId()))),
            std::nullopt)
            << "no pairing record";
    }

    // B's document replaced by one with another signing key after its words were checked.
    {
        const DeviceEnrollmentRecord pinned = *run(A.ring().fetchDevice(B.deviceId(), uid));
        SecretBytes key = heldKey();
        // The encryption key is the one B's document really has, and only the signing key differs,
        // so the comparison must cover both. The locked step is called directly because the words
        // were already checked when it runs.
        ApprovalTarget target {pinned.pubkey, B.deviceId(), QByteArray(32, 's')};
        EXPECT_EQ(run(A.enrollment().approveLocked(1, key, A.deviceId(), target, uid)),
            DeviceApprovalResult::keysChanged);
        EXPECT_TRUE(allZero(key));
    }

    // A tombstoned signing key: refused before any key is written.
    {
        // Comes last, because a tombstone for B would also get in the way of the refusals tested
        // above.
        const QByteArray signOfB = run(A.ring().fetchDevice(B.deviceId(), uid))->signPubkey;
        run(A.enrollment().registry().tombstone(
            uid, cloud::RevokedDevice {B.deviceId(), cloud::signKeyFingerprintHex(signOfB), 1}));
        EXPECT_EQ(approve(B.deviceId(), wordsOfB), DeviceApprovalResult::refusedTombstoned);
    }
    // Looks once after all the refusals: none of them wrote an account key for B or made it
    // active.
    EXPECT_FALSE(stored(accountDeliveryOfB()));
    EXPECT_EQ(run(A.ring().fetchDevice(B.deviceId(), uid))->status, ringStatusPending);
}

// A tombstone that lands while the approval runs (another flow revoking the
// device): whether it comes before the trust or after it, no key is written.
TEST(RingApprovalRace, ATombstoneThatLandsMidwayStopsTheDeliveries)
{
    // Each trigger is the beginning of a store key, and the tombstone lands at the first access to
    // a key that starts with it. That places it at two different points of the same approval.
    for (const char *trigger : {"tl_pairing.", "tl_sync.trusted_devices.origins"}) {
        TwoDevices two;
        DeviceWorld &A = two.a();
        DeviceWorld &B = two.b();
        const QString uid = two.uid();
        two.foundRing(A);
        two.enrol(B);
        // Fetched before the hook is set, so the hook has the fingerprint ready and need not go to
        // the ring in the middle of the approval.
        const QByteArray signOfB = run(A.ring().fetchDevice(B.deviceId(), uid))->signPubkey;
        bool fired = false;
        A.store().setAccessHook(QString(), [&](QString key) -> QCoro::Task<void> {
            if (fired || !key.startsWith(QLatin1String(trigger)))
                co_return;
            // Set before the tombstone is written, so that a store access made by that write
            // passes through the hook at once instead of starting a second tombstone.
            fired = true;
            auto revoking = A.enrollment().registry().tombstone(
                uid, cloud::RevokedDevice {B.deviceId(), cloud::signKeyFingerprintHex(signOfB), 1});
            co_await std::move(revoking);
        });
        SecretBytes key(run(A.accountKeys().read(uid))->secretKey.bytes());
        EXPECT_EQ(run(A.enrollment().approve(1, key, A.deviceId(), B.deviceId(), two.wordsOf(B), uid)),
            DeviceApprovalResult::refusedTombstoned)
            << trigger;
        // The hook refers to variables of this loop pass, so it is taken off before the checks
        // that follow.
        A.store().setAccessHook(QString(), {});
        // Shows that the approval really touched a key with this beginning; if the key were
        // renamed, the race would no longer take place.
        EXPECT_TRUE(fired) << trigger;
        EXPECT_FALSE(two.cloud().dump(
            QStringLiteral("sync_docs/%1/wrapped_privkeys/%2/versions/1").arg(uid, B.deviceId())))
            << trigger;
        EXPECT_EQ(run(A.ring().fetchDevice(B.deviceId(), uid))->status, ringStatusPending) << trigger;
    }
}

TEST_F(RingApprovalTest, ADeliveryAnotherApproverWroteIsKeysChanged)
{
    // Occupies the place of B's account key delivery before A gets to it, with another device
    // named as approver.
    putFields(accountDeliveryOfB(),
        {{"deviceId", B.deviceId()}, {"accountKeyVersion", qint64(1)},
            {"sealed", QString::fromLatin1(QByteArray(80, 'x').toBase64())}, {"createdAt", qint64(1)},
            {"approverDeviceId", kStranger},
            {"provenanceSig", QString::fromLatin1(QByteArray(64, 'y').toBase64())}});
    // A neither overwrites the foreign delivery nor counts it as its own, and the approval stops
    // before B is activated or trusted.
    EXPECT_EQ(approve(B.deviceId(), two.wordsOf(B)), DeviceApprovalResult::keysChanged);
    EXPECT_EQ(run(A.ring().fetchDevice(B.deviceId(), uid))->status, ringStatusPending);
    EXPECT_FALSE(run(A.enrollment().registry().originOf(uid, B.deviceId())));
}

TEST_F(RingApprovalTest, AnApproverWithoutAnchorOrCabinetKeyDeliversTheAccountKeyAloneAndARepeatReusesIt)
{
    // A was given no anchor or cabinet key here. Their absence does not stop the approval; they
    // are simply not delivered.
    EXPECT_EQ(approve(B.deviceId(), two.wordsOf(B)), DeviceApprovalResult::success);
    EXPECT_TRUE(stored(accountDeliveryOfB()));
    EXPECT_FALSE(stored(QStringLiteral("wrapped_anchor_keys/%1/versions/1").arg(B.deviceId())));
    EXPECT_EQ(approve(B.deviceId(), two.wordsOf(B)), DeviceApprovalResult::notPending);

    // Interrupted after the delivery: B is pending again and its delivery is A's own.
    giveAKeys(1);
    // A now holds more keys, but B is active, so the approval ends before it would deliver them.
    EXPECT_EQ(approve(B.deviceId(), two.wordsOf(B)), DeviceApprovalResult::notPending);
    // Keeps B's document as it is and sets only the status back, which imitates an approval that
    // stopped between delivery and activation. The account key delivery from the first approval
    // remains.
    QVariantMap device = fieldsAt(QStringLiteral("devices/") + B.deviceId());
    device.insert(QStringLiteral("status"), ringStatusPending);
    putFields(QStringLiteral("devices/") + B.deviceId(), device);
    const QJsonObject before = *stored(accountDeliveryOfB());
    EXPECT_EQ(approve(B.deviceId(), two.wordsOf(B)), DeviceApprovalResult::success);
    // The existing delivery is recognised as A's own and left as it was, while the anchor key that
    // was missing is added beside it.
    EXPECT_EQ(*stored(accountDeliveryOfB()), before) << "not written again";
    EXPECT_TRUE(stored(QStringLiteral("wrapped_anchor_keys/%1/versions/1").arg(B.deviceId())));
    EXPECT_EQ(run(A.ring().fetchDevice(B.deviceId(), uid))->status, ringStatusActive);

    // Everything already there: nothing is committed but the activation.
    putFields(QStringLiteral("devices/") + B.deviceId(), device);
    const QJsonObject anchorBefore
        = *stored(QStringLiteral("wrapped_anchor_keys/%1/versions/1").arg(B.deviceId()));
    EXPECT_EQ(approve(B.deviceId(), two.wordsOf(B)), DeviceApprovalResult::success);
    EXPECT_EQ(*stored(QStringLiteral("wrapped_anchor_keys/%1/versions/1").arg(B.deviceId())), anchorBefore);
}

TEST_F(RingApprovalTest, ClaimsTakeKeysOnlyFromTheIdentifiedApprover)
{
    // Wrong words, a pending device, or a device carrying B's own key: no candidate.
    EXPECT_FALSE(run(B.enrollment().holdApproverCandidate(A.deviceId(), two.wordsOf(B), uid)));
    // A copy of A's document under another id. The words are made from the two public keys alone,
    // so A's words still fit it and only the pending status can be the reason for the refusal.
    QVariantMap pendingCopy = fieldsAt(QStringLiteral("devices/") + A.deviceId());
    pendingCopy.insert(QStringLiteral("deviceId"), kStranger);
    pendingCopy.insert(QStringLiteral("status"), ringStatusPending);
    putFields(QStringLiteral("devices/") + kStranger, pendingCopy);
    EXPECT_FALSE(run(B.enrollment().holdApproverCandidate(kStranger, two.wordsOf(A), uid)));
    const DeviceEnrollmentRecord ownRecord = *run(B.ring().fetchDevice(B.deviceId(), uid));
    // This copy keeps A's active status but carries B's own signing key, so accepting it would
    // make B take its own signature for that of an approver.
    QVariantMap impostor = fieldsAt(QStringLiteral("devices/") + A.deviceId());
    impostor.insert(QStringLiteral("deviceId"), kStranger);
    impostor.insert(QStringLiteral("signPubkey"), QString::fromLatin1(ownRecord.signPubkey.toBase64()));
    putFields(QStringLiteral("devices/") + kStranger, impostor);
    const DeviceEnrollmentRecord impostorRecord = *run(B.ring().fetchDevice(kStranger, uid));
    const QString impostorWords = cloud::enrollmentKeysFingerprint(
        {reinterpret_cast<const unsigned char *>(impostorRecord.pubkey.constData()), 32},
        {reinterpret_cast<const unsigned char *>(impostorRecord.signPubkey.constData()), 32});
    // Confirms that these words do match the document, so the refusal that follows cannot be put
    // down to wrong words.
    ASSERT_TRUE(fingerprintMatches(impostorRecord, impostorWords));
    EXPECT_FALSE(run(B.enrollment().holdApproverCandidate(kStranger, impostorWords, uid)));

    // An escrow key document that says it is version 2.
    QVariantMap root = fieldsAt(QStringLiteral("escrowPublicKey/1"));
    const QString escrowWords = DeviceEnrollmentService::accountEscrowFingerprint(accountPublic(), 1);
    // Changes only the stated version; the key is still the one the code was made from. The true
    // document is put back afterwards, because the claims below need it.
    QVariantMap lying = root;
    lying.insert(QStringLiteral("accountKeyVersion"), qint64(2));
    putFields(QStringLiteral("escrowPublicKey/1"), lying);
    EXPECT_FALSE(run(B.enrollment().adoptEscrowPublicKeyIfCodeMatches(escrowWords, uid)));
    putFields(QStringLiteral("escrowPublicKey/1"), root);

    EXPECT_FALSE(claimOnB()) << "nothing delivered yet";

    // A delivery that names another approver.
    putFields(accountDeliveryOfB(),
        {{"deviceId", B.deviceId()}, {"accountKeyVersion", qint64(1)},
            {"sealed", QString::fromLatin1(QByteArray(80, 'x').toBase64())}, {"createdAt", qint64(1)},
            {"approverDeviceId", kStranger},
            {"provenanceSig", QString::fromLatin1(QByteArray(64, 'y').toBase64())}});
    std::optional<CandidateClaimResult> mismatch = claimOnB();
    ASSERT_TRUE(mismatch);
    ASSERT_TRUE(std::holds_alternative<CandidateApproverMismatch>(*mismatch));
    // The result names the device that the delivery claims as its approver, here the stranger,
    // while B had identified A.
    EXPECT_EQ(std::get<CandidateApproverMismatch>(*mismatch).approverDeviceId, kStranger);

    // A malformed document where the delivery goes.
    two.cloud().put(under(accountDeliveryOfB()), QJsonObject());
    EXPECT_EQ(approve(B.deviceId(), two.wordsOf(B)), DeviceApprovalResult::keysChanged)
        << "an empty document is no delivery of A's";
}

TEST_F(RingApprovalTest, ATamperedOrTombstonedDeliveryIsQuarantinedAndNeverAdopted)
{
    giveAKeys(1);
    ASSERT_EQ(approve(B.deviceId(), two.wordsOf(B)), DeviceApprovalResult::success);
    // Held before the tombstone is written, so the claim below must look at the tombstones again
    // and not rely on the earlier check.
    const std::optional<ApproverCandidate> candidate
        = run(B.enrollment().holdApproverCandidate(A.deviceId(), two.wordsOf(A), uid));
    ASSERT_TRUE(candidate);
    const AccountEscrowPublicKeyWire escrow = *run(B.enrollment().adoptEscrowPublicKeyIfCodeMatches(
        DeviceEnrollmentService::accountEscrowFingerprint(accountPublic(), 1), uid));

    // Another escrow key than the one sealed.
    AccountEscrowPublicKeyWire otherKey = escrow;
    // Everything but the public key stays as delivered, so the key that comes out cannot belong to
    // this one.
    otherKey.escrowPublicKey = cloud::generateAccountKeyPair().publicKey;
    std::optional<CandidateClaimResult> other = run(B.enrollment().claimFromCandidate(otherKey, *candidate));
    ASSERT_TRUE(other);
    EXPECT_TRUE(std::holds_alternative<CandidateClaimQuarantined>(*other));

    // The candidate tombstoned after it was held.
    run(B.enrollment().registry().tombstone(
        uid, cloud::RevokedDevice {A.deviceId(), cloud::signKeyFingerprintHex(candidate->signPublicKey), 1}));
    // Uses the correct escrow key this time, which leaves the tombstone as the only reason for
    // quarantine.
    std::optional<CandidateClaimResult> refused = run(B.enrollment().claimFromCandidate(escrow, *candidate));
    ASSERT_TRUE(refused);
    EXPECT_TRUE(std::holds_alternative<CandidateClaimQuarantined>(*refused));
    // Neither claim may leave a trace: A is still not recorded as an approver of B.
    EXPECT_FALSE(run(B.enrollment().registry().originOf(uid, A.deviceId())));
}

TEST_F(RingApprovalTest, AnAnchorKeyIsTakenOnlyFromAnApproverAndOnlyWhenItsSignatureHolds)
{
    giveAKeys(1);
    ASSERT_EQ(approve(B.deviceId(), two.wordsOf(B)), DeviceApprovalResult::success);

    // Trusted only as a peer: not an approver of B.
    ASSERT_TRUE(run(B.enrollment().adoptApproverSignKeyIfCodeMatches(A.deviceId(), two.wordsOf(A), uid)));
    EXPECT_EQ(run(B.enrollment().registry().originOf(uid, A.deviceId())), TrustOrigin::peerVerified);
    // The anchor key was delivered by the approval above, so the empty answer comes from A's
    // standing as a mere peer and not from a missing document.
    EXPECT_FALSE(run(B.enrollment().claimAnchorKey(B.deviceId(), uid)));

    // The claim lifts A from verified peer to approver, so an earlier peer check does not get in
    // its way.
    std::optional<CandidateClaimResult> claimed = claimOnB();
    ASSERT_TRUE(claimed && std::holds_alternative<CandidatePromoted>(*claimed));
    ASSERT_TRUE(run(B.enrollment().adoptApproverSignKeyIfCodeMatches(A.deviceId(), two.wordsOf(A), uid)));
    EXPECT_EQ(run(B.enrollment().registry().originOf(uid, A.deviceId())), TrustOrigin::approverOfMe)
        << "a peer check does not weaken the origin";

    const QString anchorPath = QStringLiteral("wrapped_anchor_keys/%1/versions/1").arg(B.deviceId());
    QVariantMap delivery = fieldsAt(anchorPath);
    // Only the signature is changed; the sealed key and the approver's name stay true. The
    // untouched map is kept so that it can be written back.
    QVariantMap forged = delivery;
    forged.insert(QStringLiteral("provenanceSig"), QString::fromLatin1(QByteArray(64, 'f').toBase64()));
    putFields(anchorPath, forged);
    std::optional<AnchorKeyClaimResult> quarantined = run(B.enrollment().claimAnchorKey(B.deviceId(), uid));
    ASSERT_TRUE(quarantined);
    // Quarantine is a result of its own, distinct from the empty answer given when there is no
    // approver to take a key from.
    EXPECT_TRUE(std::holds_alternative<AnchorKeyClaimQuarantined>(*quarantined));

    // With the true document back the same call succeeds, so a quarantined attempt does not block
    // a later one.
    putFields(anchorPath, delivery);
    std::optional<AnchorKeyClaimResult> anchor = run(B.enrollment().claimAnchorKey(B.deviceId(), uid));
    ASSERT_TRUE(anchor && std::holds_alternative<AnchorKeyClaimed>(*anchor));
    EXPECT_EQ(std::get<AnchorKeyClaimed>(*anchor).version, 1);
}

TEST_F(RingApprovalTest, TheFounderReclaimsItsOwnDelivery)
{
    const AccountEscrowPublicKeyWire escrow = *run(A.escrow().fetchEscrowPublicKeyAtVersion(uid, 1));
    // Founding the ring left A a delivery addressed to itself, and from it A can get back the
    // account's private key, the same one its key store holds.
    std::optional<cloud::AccountPrivkeyDeliveryResult> reclaimed
        = run(A.enrollment().reclaimMintedAccountPrivkey(A.deviceId(), escrow, uid));
    ASSERT_TRUE(reclaimed);
    auto *delivered = std::get_if<cloud::AccountPrivkeyDelivered>(&*reclaimed);
    ASSERT_TRUE(delivered);
    EXPECT_EQ(bytesOf(delivered->accountPrivkey), bytesOf(heldKey()));
    // The same escrow key does not help B: it is still pending and nothing has been delivered to
    // it, so the answer is empty and not an error.
    EXPECT_FALSE(run(B.enrollment().reclaimMintedAccountPrivkey(B.deviceId(), escrow, uid)));
}

} // namespace
