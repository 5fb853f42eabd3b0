// The re-anchor a recovered device needs before it may append a manifest:
// its preconditions, the revoked list the vouched beacon names, and the new
// root of a higher epoch that affirming writes.

#include "recovery_world.h"

#include "tl_sync_engine/account_reanchor_ceremony.h"
#include "tl_sync_engine/account_reanchored_provider.h"
#include "tl_sync_engine/manifest_service.h"
#include "tl_sync_ring/manifest_floor_store.h"

using namespace tl;
using namespace tl::sync;
using namespace tl::sync::recovery_test;

namespace {

// The ceremony asks nothing of the trusted signers.
class NoTrust final : public ManifestTrust {
public:
    // With no signing key on offer, no manifest's signature can be checked against a trusted
    // signer. That is why publishing on B in the approval test ends in notOnVerifiedHead even
    // though A's manifest is stored.
    QCoro::Task<QHash<QString, QByteArray>> signingKeys(QString) override { co_return {}; }
    QCoro::Task<QList<cloud::RevokedDevice>> tombstones(QString) override { co_return {}; }
    QCoro::Task<void> pruneRevoked(QString, QString, QList<cloud::RevokedDevice>) override { co_return; }
};

// One device's re-anchor ceremony wired to that Side's own stores, keys and registry, so it works
// on what the device really holds. The Side must outlive it.
struct Ceremony {
    Ceremony(Side &side)
        : floors(side.world.store())
        , manifests(side.world.deviceId(), side.registry, trust, floors)
        , ceremony({side.anchors, side.registry, side.world.ring(), side.world.enrollment().registry(),
              side.world.deviceKeys(), side.world.accountKeys(), side.world.enrollment().anchorKeys(), floors,
              manifests})
    {
    }
    // Declaration order is construction order: manifests is built from trust and floors, and
    // ceremony from floors and manifests. Reordering these members would pass on objects that are
    // not constructed yet.
    NoTrust trust;
    DocumentManifestFloorStore floors;
    DocumentManifestService manifests;
    AccountReAnchorCeremony ceremony;
};

class AccountReAnchorTest : public RecoveryWorld {
protected:
    // Builds a new Ceremony for each call, so nothing in memory passes from prepare to affirm.
    // What affirm knows comes from the prepared value, the device's stores and the cloud.
    AccountReAnchorPrepareResult prepareOn(Side &side)
    {
        Ceremony c(side);
        return await(c.ceremony.prepare(side.world.deviceId(), uid));
    }
    // Takes the prepared value by value because affirm consumes it; callers move it out of the
    // prepare result, which must not be used afterwards.
    AccountReAnchorAffirmResult affirmOn(Side &side, AccountReAnchorNeedsAffirmation prepared)
    {
        Ceremony c(side);
        return await(c.ceremony.affirm(std::move(prepared), side.world.deviceId(), uid));
    }
    // B as a recovered ring member that holds the anchor key, without the cloud's history.
    void recoveredB()
    {
        two->foundRing(two->b());
        // A failed ASSERT leaves only this helper, not the test, so the caller has to check
        // HasFatalFailure() before it goes on.
        ASSERT_TRUE(await(two->b().enrollment().anchorKeys().write(uid, anchorKey, 1)));
        // Without this mark prepare stops at its first precondition and never looks at a beacon.
        await(two->b().accountKeys().markObtainedViaRecovery(uid));
    }
    // Stores a beacon under its counter and points meta/recovery_anchor at it. The key decides
    // whether B can verify the MAC. The revoked list enters only as a digest, so a test can couple
    // a beacon to a manifest that carries another list, or to none at all.
    void putBeacon(qint64 counter, qint64 epoch, qint64 manifestVersion,
        const QList<cloud::RevokedDevice> &revoked, const SecretBytes &key)
    {
        const cloud::AnchorBeacon beacon = cloud::mintAnchorBeaconMac(counter, epoch,
            {manifestVersion, {{kDocument, 1}}}, key, 1, cloud::revokedDevicesDigest(revoked));
        two->cloud().put(path(QStringLiteral("recovery_anchor/%1").arg(counter)),
            cloud::encodeFields(anchorBeaconToMap(beacon)));
        two->cloud().put(path(QStringLiteral("meta/recovery_anchor")),
            cloud::encodeFields({{QStringLiteral("counter"), counter},
                {QStringLiteral("manifestVersion"), manifestVersion}}));
    }
    // Stores a manifest signed with B's own signing pair, which is made on first use. Its revoked
    // list is independent of any beacon; the two agree only if the caller passes the same list to
    // putBeacon.
    void putManifest(qint64 version, const QList<cloud::RevokedDevice> &revoked)
    {
        const DeviceSignKeyPair sign = await(two->b().deviceKeys().ensureSignKeyPair(uid));
        two->cloud().put(path(QStringLiteral("manifest/%1").arg(version)),
            cloud::encodeFields(documentManifestToMap(cloud::signDocumentManifest(
                {{kDocument, 1}}, version, 2, revoked, two->b().deviceId(), sign.secretKey, uid))));
    }
    cloud::RevokedDevice removed(const QString &deviceId)
    {
        // The key bytes are fixed, so the same device id gives an equal entry each time and the
        // tests can compare whole lists.
        const QByteArray key(32, 'k');
        return {deviceId, cloud::signKeyFingerprintHex(key), 1};
    }
};

bool eventually(const std::function<bool()> &condition)
{
    return test_support::spinUntil(condition, QDeadlineTimer(std::chrono::seconds(30)));
}

// Gives a placeholder when the result holds another alternative, so a comparison fails with
// readable text where std::get would throw. T needs a reason field.
template<class T> QString reasonOf(const AccountReAnchorPrepareResult &result)
{
    const auto *r = std::get_if<T>(&result);
    return r ? r->reason : QStringLiteral("<another result>");
}

TEST_F(AccountReAnchorTest, ARecoveredDeviceReAnchorsUnderAHigherEpoch)
{
    foundOnA();
    const QString code = enrolOnA();
    publishOnA();
    const AccountRecoveryFlowResult recovered
        = await(b->flow.run(two->b().deviceId(), code, QStringLiteral("New"), QStringLiteral("linux"), uid));
    ASSERT_TRUE(std::holds_alternative<AccountRecoveryFlowRecovered>(recovered));
    // Turning sync on asks this before it appends a manifest.
    EXPECT_TRUE(await(two->b().accountKeys().needsReAnchor(uid)));
    // A never went through a recovery, so it owes no re-anchor although it shares the account key.
    EXPECT_FALSE(await(two->a().accountKeys().needsReAnchor(uid)));
    // A device B removed before: the new root lists it.
    await(two->b().enrollment().registry().tombstone(uid, removed(two->a().deviceId())));

    AccountReAnchorPrepareResult prepared = prepareOn(*b);
    ASSERT_TRUE(std::holds_alternative<AccountReAnchorNeedsAffirmation>(prepared));
    const AccountReAnchorAffirmResult affirmed
        = affirmOn(*b, std::get<AccountReAnchorNeedsAffirmation>(std::move(prepared)));
    ASSERT_TRUE(std::holds_alternative<AccountReAnchorCompleted>(affirmed));

    EXPECT_FALSE(await(two->b().accountKeys().needsReAnchor(uid)));
    // A's publish left version 1, so the new root is version 2.
    EXPECT_EQ(await(b->registry.fetchHighestManifestVersionNumber(uid)), 2);
    const cloud::DocumentManifest manifest = await(b->registry.fetchManifestVersion(2, uid)).manifest.value();
    EXPECT_EQ(manifest.reAnchorEpoch, 1);
    EXPECT_EQ(manifest.signerDeviceId, two->b().deviceId());
    EXPECT_EQ(manifest.entries, (QList<cloud::ManifestEntry> {{kDocument, 1}}));
    EXPECT_EQ(manifest.revokedDevices, (QList<cloud::RevokedDevice> {removed(two->a().deviceId())}));
    const DeviceSignKeyPair sign = await(two->b().deviceKeys().ensureSignKeyPair(uid));
    EXPECT_TRUE(cloud::verifyDocumentManifest(manifest, sign.publicKey, uid));
    // Affirming also stores a beacon, here under counter 2, with the manifest's epoch and a MAC
    // under the recovered anchor key.
    const cloud::AnchorBeacon coupling = await(b->registry.fetchBeacon(2, uid)).value();
    EXPECT_EQ(coupling.epoch, 1);
    EXPECT_TRUE(cloud::verifyAnchorBeaconMac(coupling, anchorKey));
    // Read through a new store object: the Ceremony that affirmed is gone, so the floor must have
    // been persisted.
    const std::optional<ManifestFloor> floor = await(DocumentManifestFloorStore(two->b().store()).read(uid));
    ASSERT_TRUE(floor);
    EXPECT_EQ(floor->reAnchorEpoch, 1);
    EXPECT_EQ(floor->manifestVersion, 2);
}

// The preconditions are met one at a time, in the order prepare checks them: recovery mark, anchor
// key, active ring membership. Each call therefore names the first one still unmet.
TEST_F(AccountReAnchorTest, EachPreconditionIsNamed)
{
    foundOnA();
    EXPECT_EQ(reasonOf<AccountReAnchorPreconditionsNotMet>(prepareOn(*a)),
        QStringLiteral("this device did not obtain its account key via the recovery ceremony"))
        << "held K_anchor or not";

    await(two->b().accountKeys().markObtainedViaRecovery(uid));
    EXPECT_TRUE(reasonOf<AccountReAnchorPreconditionsNotMet>(prepareOn(*b))
                    .startsWith(QLatin1String("this device holds no K_anchor yet")));
    ASSERT_TRUE(await(two->b().enrollment().anchorKeys().write(uid, anchorKey, 1)));
    EXPECT_EQ(reasonOf<AccountReAnchorPreconditionsNotMet>(prepareOn(*b)),
        QStringLiteral("this device is not an active ring member"));
    // Enrolment alone leaves B pending, which gets the same answer as not being in the ring at
    // all.
    two->enrol(two->b());
    EXPECT_EQ(reasonOf<AccountReAnchorPreconditionsNotMet>(prepareOn(*b)),
        QStringLiteral("this device is not an active ring member"))
        << "pending";
}

TEST_F(AccountReAnchorTest, TheRevokedListMustBeTheOneTheVouchedBeaconNames)
{
    recoveredB();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(std::holds_alternative<AccountReAnchorNoValidBeacon>(prepareOn(*b)));
    // A beacon whose MAC doesn't verify under B's anchor key counts the same as no beacon.
    putBeacon(1, 2, 1, {}, randomKey());
    EXPECT_TRUE(std::holds_alternative<AccountReAnchorNoValidBeacon>(prepareOn(*b))) << "under another key";

    const QList<cloud::RevokedDevice> listed {removed(QStringLiteral("0000000000000000000000000000beef"))};
    struct Case {
        const char *name;
        qint64 manifestVersion;
        std::function<void()> stored;
        QString reason;
    };
    // Each case has its own manifest version, so a manifest stored for one case can't satisfy the
    // next.
    const Case cases[] = {
        {"missing", 10, [] {}, QStringLiteral("the manifest this beacon is coupled to no longer exists")},
        {"undecodable", 11,
            [&] {
                // With only the version field the document exists but can't be decoded, which must
                // be told apart from a missing one.
                two->cloud().put(path(QStringLiteral("manifest/11")),
                    cloud::encodeFields({{QStringLiteral("manifestVersion"), qint64(11)}}));
            },
            QStringLiteral("the manifest this beacon is coupled to exists but doesn't decode")},
        {"another list", 12, [&] { putManifest(12, {}); },
            QStringLiteral(
                "this beacon's revoked-devices digest does not match the manifest it is coupled to")},
    };
    // Counter 1 went to the beacon under a random key, so the cases use 2, 3 and 4 and each one's
    // beacon is the newest.
    qint64 counter = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.stored();
        putBeacon(++counter, 2, c.manifestVersion, listed, anchorKey);
        EXPECT_EQ(reasonOf<AccountReAnchorRevokedListUnverifiable>(prepareOn(*b)), c.reason);
    }

    // The newest beacon that verifies decides; one under another key above it is passed over.
    putManifest(13, listed);
    putBeacon(++counter, 2, 13, listed, anchorKey);
    // Counter 6 is the newest and the pointer names it, but B can't verify it, so counter 5
    // decides.
    putBeacon(++counter, 5, 13, {}, randomKey());
    AccountReAnchorPrepareResult prepared = prepareOn(*b);
    ASSERT_TRUE(std::holds_alternative<AccountReAnchorNeedsAffirmation>(prepared));
    const AccountReAnchorAffirmResult affirmed
        = affirmOn(*b, std::get<AccountReAnchorNeedsAffirmation>(std::move(prepared)));
    ASSERT_TRUE(std::holds_alternative<AccountReAnchorCompleted>(affirmed))
        << std::get<AccountReAnchorFailed>(affirmed).error.toStdString();
    // One above the highest stored (13) and the floor seed (13); the epoch one above the beacon's.
    const cloud::DocumentManifest manifest
        = await(b->registry.fetchManifestVersion(14, uid)).manifest.value();
    // Epoch 2 from counter 5 gives 3; had the beacon at counter 6 been believed, its epoch 5 would
    // have given 6.
    EXPECT_EQ(manifest.reAnchorEpoch, 3);
    EXPECT_EQ(manifest.revokedDevices, listed);
}

TEST_F(AccountReAnchorTest, AnApprovalManifestNeedsTheAnchorKeyAndASigningPairHeldHere)
{
    foundOnA();
    publishOnA();
    // Kept for the whole test, since the lambda below hands out a reference to its manifest
    // service.
    Ceremony onB(*b);
    const auto publish = [&] {
        return await(publishManifestAfterApproval(
            two->b().enrollment().anchorKeys(), two->b().deviceKeys(),
            [&]() -> DocumentManifestService & { return onB.manifests; }, uid));
    };
    EXPECT_EQ(publish(), std::nullopt) << "no anchor key";
    ASSERT_TRUE(await(two->b().enrollment().anchorKeys().write(uid, anchorKey, 1)));
    EXPECT_EQ(publish(), std::nullopt) << "no signing pair";
    // The refused publish only looked for a signing pair; it must not create one as a side effect.
    EXPECT_FALSE(await(two->b().deviceKeys().readSignKeyPair(uid))) << "none made";
    EXPECT_EQ(await(b->registry.fetchHighestManifestVersionNumber(uid)), 1);
    (void)await(two->b().deviceKeys().ensureSignKeyPair(uid));
    // The service answers: this device trusts nobody, so A's head is no basis.
    EXPECT_EQ(publish(), ApprovalManifestOutcome::notOnVerifiedHead);
}

TEST_F(AccountReAnchorTest, TheReAnchoredCellFollowsTheSignedInUser)
{
    SettableCell<std::optional<QString>> signedIn;
    const std::unique_ptr<AccountReAnchoredCell> cell
        = accountWasReAnchoredProvider([&] { return signedIn.value(); }, two->b().accountKeys());
    // Polls because the cell computes its value asynchronously; hasData() is checked first so that
    // an absent value is never dereferenced.
    const auto reads = [&](bool expected) {
        return eventually([&] {
            const AsyncValue<bool> v = cell->value();
            return v.hasData() && *v.dataOrNull() == expected;
        });
    };
    // Marked before anyone signs in, so the false that follows comes from the missing user and not
    // from a missing mark.
    await(two->b().accountKeys().markReAnchored(uid));
    EXPECT_TRUE(reads(false)) << "nobody signed in";
    signedIn.set(uid);
    EXPECT_TRUE(reads(true));
    signedIn.set(std::nullopt);
    EXPECT_TRUE(reads(false));

    // Computed once per user: a completed re-anchor shows after invalidate().
    SettableCell<std::optional<QString>> onA {uid};
    const std::unique_ptr<AccountReAnchoredCell> aCell
        = accountWasReAnchoredProvider([&] { return onA.value(); }, two->a().accountKeys());
    // The first value must have been computed before the mark is written; otherwise the cell might
    // read true at once and invalidate() would prove nothing.
    ASSERT_TRUE(eventually([&] { return aCell->value().hasData(); }));
    EXPECT_FALSE(*aCell->value().dataOrNull());
    await(two->a().accountKeys().markReAnchored(uid));
    aCell->invalidate();
    EXPECT_TRUE(eventually([&] {
        const AsyncValue<bool> v = aCell->value();
        return v.hasData() && *v.dataOrNull();
    }));
}

} // namespace
