#include "manifest_fixture.h"
#include "tl_cloud_rest/cloud_value.h"
#include "tl_secrets/credential_store.h"
#include "tl_secrets/system_secure_key_value_store.h"
#include "tl_sync_engine/manifest_service.h"
#include "tl_sync_transport/registry_transport.h"
#include "transport_fixture.h"

#include <sodium.h>

#include <set>

namespace tl::sync {
namespace {

using cloud::DocumentManifest;
using cloud::ManifestEntry;

// The service under test runs as this device. Of the three device ids, only kTrusted is put in the
// trust table; kStranger signs with a real key that the table doesn't know.
const QString kMe = QStringLiteral("dev-me");
const QString kTrusted = QStringLiteral("dev-a");
const QString kStranger = QStringLiteral("dev-x");
const QString kDoc = QStringLiteral("doc1");

using test::anchorKey;
using test::FakeTrust;
using test::newSigningKey;
using test::SigningKey;

// The stand-in's registry, with the manifest versions read counted.
class CountingRegistry final : public DocumentRegistryTransport {
public:
    // Keeps a reference only, so the wrapped registry must outlive this one; the fixture declares
    // it first for that reason.
    explicit CountingRegistry(DocumentRegistryTransport &inner)
        : m_inner(inner)
    {
    }
    std::set<qint64> versionsRead;

    QCoro::Task<std::optional<DocumentRegistryCounter>> fetchDocumentCounter(QString u) override
    {
        co_return co_await m_inner.fetchDocumentCounter(u);
    }
    QCoro::Task<std::optional<QString>> fetchCreatorDeviceId(QString d, QString u) override
    {
        co_return co_await m_inner.fetchCreatorDeviceId(d, u);
    }
    QCoro::Task<void> enableDocumentSync(DocumentSyncEnabling e) override
    {
        co_await m_inner.enableDocumentSync(std::move(e));
    }
    QCoro::Task<std::optional<cloud::AnchorBeacon>> fetchBeacon(qint64 c, QString u) override
    {
        co_return co_await m_inner.fetchBeacon(c, u);
    }
    QCoro::Task<void> writeReAnchorRootBatch(cloud::AnchorBeacon b, DocumentManifest m, QString u) override
    {
        co_await m_inner.writeReAnchorRootBatch(std::move(b), std::move(m), u);
    }
    QCoro::Task<void> writeDeviceRemovalBatch(
        cloud::AnchorBeacon b, DocumentManifest m, QString d, QString u) override
    {
        co_await m_inner.writeDeviceRemovalBatch(std::move(b), std::move(m), d, u);
    }
    QCoro::Task<void> appendManifestVersion(cloud::AnchorBeacon b, DocumentManifest m, QString u) override
    {
        co_await m_inner.appendManifestVersion(std::move(b), std::move(m), u);
    }
    QCoro::Task<qint64> fetchHighestBeaconCounter(QString u) override
    {
        co_return co_await m_inner.fetchHighestBeaconCounter(u);
    }
    QCoro::Task<ManifestVersionRead> fetchManifestVersion(qint64 v, QString u) override
    {
        // Noted before the fetch, so a version that turns out to be missing counts as read.
        versionsRead.insert(v);
        co_return co_await m_inner.fetchManifestVersion(v, u);
    }
    QCoro::Task<std::optional<qint64>> fetchHighestManifestVersionNumber(QString u) override
    {
        co_return co_await m_inner.fetchHighestManifestVersionNumber(u);
    }

private:
    DocumentRegistryTransport &m_inner;
};

// The ways a stored manifest can be sound or broken. The first three carry a matching signature
// and differ in who signed; the last three each break one thing: the signature, the version
// inside, or the encoding.
enum class Stored { trusted, stranger, mine, badSignature, otherVersion, undecodable };

class ManifestServiceTest : public test::StandinTransportTest {
protected:
    void SetUp() override
    {
        ASSERT_GE(sodium_init(), 0);
        StandinTransportTest::SetUp();
        trust.keys.insert(kTrusted, trustedKey.publicKey);
        rest = std::make_unique<RestDocumentRegistryTransport>(*client);
        registry = std::make_unique<CountingRegistry>(*rest);
        // This device's own public key comes from the callback, not from the trust table, where it
        // has no entry.
        service = std::make_unique<DocumentManifestService>(kMe, *registry, trust, floors,
            [this](QString) -> QCoro::Task<std::optional<QByteArray>> { co_return myKey.publicKey; });
    }

    // Signs for the uid that is current at the call, so a test that changes user must do so before
    // it signs.
    DocumentManifest signedBy(const SigningKey &key, const QString &signer, qint64 version, qint64 epoch = 0,
        qint64 dekVersion = 1, QList<cloud::RevokedDevice> revoked = {})
    {
        return cloud::signDocumentManifest(
            {{kDoc, dekVersion}}, version, epoch, revoked, signer, key.secret, uid);
    }

    // Writes straight to storage and leaves no beacon, which is enough for tests that stay within
    // one epoch or expect the new one to be refused.
    void store(qint64 at, Stored kind, qint64 epoch = 0)
    {
        DocumentManifest m;
        switch (kind) {
        case Stored::trusted:
        case Stored::undecodable:
            m = signedBy(trustedKey, kTrusted, at, epoch);
            break;
        case Stored::stranger:
            m = signedBy(strangerKey, kStranger, at, epoch);
            break;
        case Stored::mine:
            m = signedBy(myKey, kMe, at, epoch);
            break;
        case Stored::badSignature:
            // Names the trusted device but is signed with the stranger's key: the signer is known,
            // and the signature doesn't match its key.
            m = signedBy(strangerKey, kTrusted, at, epoch);
            break;
        case Stored::otherVersion:
            // Properly signed, but says one version less than its place: stored at 7, it says 6.
            m = signedBy(trustedKey, kTrusted, at - 1, epoch);
            break;
        }
        QVariantMap map = documentManifestToMap(m);
        // Taken out after signing, so what fails is the decoding of the map, before any signature
        // can be checked.
        if (kind == Stored::undecodable)
            map.remove(QStringLiteral("reAnchorEpoch"));
        // The place comes from the argument and not from the manifest, which is what lets the two
        // disagree.
        standin->put(userFolder(uid) + QStringLiteral("/manifest/%1").arg(at), cloud::encodeFields(map));
    }

    // A user of its own for each case of a table: the stand-in keeps its data.
    void freshUser(int i)
    {
        // The number as 32 hex digits padded with zeros: case 0 ends in 1, case 9 in a, and 40 in
        // 29.
        uid = QStringLiteral("%1").arg(i + 1, 32, 16, QLatin1Char('0'));
        // The token goes with the uid, so both change together.
        token = standin->mintToken(uid);
        // Otherwise the reads made for the previous user would still be in the set.
        registry->versionsRead.clear();
    }

    QString uid = test::kUid;
    MemoryCredentialStore credentials;
    // Built over the credentials above, as the floor store is over this, so the three must keep
    // their order.
    SystemSecureKeyValueStore keyValues {{.store = credentials, .service = QStringLiteral("test")}};
    DocumentManifestFloorStore floors {keyValues};
    FakeTrust trust;
    SigningKey trustedKey = newSigningKey();
    SigningKey strangerKey = newSigningKey();
    SigningKey myKey = newSigningKey();
    // Transport, counter and service each refer to the one before, and are destroyed in the
    // reverse order.
    std::unique_ptr<RestDocumentRegistryTransport> rest;
    std::unique_ptr<CountingRegistry> registry;
    std::unique_ptr<DocumentManifestService> service;
};

TEST_F(ManifestServiceTest, TheWalkFindsTheNewestVerifiableAndNamesWhatItPassed)
{
    struct Case {
        const char *name;
        QList<std::pair<qint64, Stored>> stored;
        std::optional<qint64> verified;
        std::optional<qint64> firstUntrusted;
        bool forged;
        std::optional<QString> forgedSigner;
    };
    // The walk goes down from the highest version. In the row with 5, 7 and 8, version 8 is noted
    // as the first untrusted, 7 counts as forged because it says 6, the missing 6 is passed, and 5
    // verifies. With strangers at 2 and 3 it is 3 that gets named, the first one met. A forged
    // signer is reported only for a failed signature, since the other two kinds of forgery name
    // nobody. This device's own manifest verifies without an entry in the trust table.
    const QList<Case> cases {
        {"healthy head", {{1, Stored::trusted}, {2, Stored::trusted}}, 2, {}, false, {}},
        {"untrusted head", {{1, Stored::trusted}, {2, Stored::stranger}, {3, Stored::stranger}}, 1, 3, false,
            {}},
        {"own signature before its key is trusted", {{1, Stored::mine}}, 1, {}, false, {}},
        {"stored under 7, says 6", {{5, Stored::trusted}, {7, Stored::otherVersion}, {8, Stored::stranger}},
            5, 8, true, {}},
        {"does not decode", {{1, Stored::trusted}, {2, Stored::undecodable}}, 1, {}, true, {}},
        {"signature fails", {{1, Stored::trusted}, {2, Stored::badSignature}}, 1, {}, true, kTrusted},
        {"nothing verifies", {{1, Stored::stranger}}, {}, 1, false, {}},
    };
    for (int i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        freshUser(i);
        for (const auto &[at, kind] : c.stored)
            store(at, kind);
        const NewestVerifiableResult r = run(service->fetchNewestVerifiable(uid));
        // A missing manifest becomes an empty optional, so the row where nothing verifies compares
        // like the others.
        EXPECT_EQ(r.manifest ? std::optional(r.manifest->manifestVersion) : std::nullopt, c.verified)
            << c.name;
        EXPECT_EQ(r.firstUntrustedVersion, c.firstUntrusted) << c.name;
        EXPECT_EQ(r.forged, c.forged) << c.name;
        EXPECT_EQ(r.forgedSignerDeviceId, c.forgedSigner) << c.name;
    }
}

TEST_F(ManifestServiceTest, EightMissingVersionsEndTheWalk)
{
    store(2, Stored::trusted);
    // From 11 down, the versions 10 to 3 are eight missing in a row, so the walk gives up one step
    // before the good manifest at 2.
    store(11, Stored::stranger);
    const NewestVerifiableResult r = run(service->fetchNewestVerifiable(uid));
    // Nothing here has a bad signature; the long gap is itself reported as forged.
    EXPECT_TRUE(r.forged);
    EXPECT_FALSE(r.manifest);
    EXPECT_EQ(registry->versionsRead, (std::set<qint64> {3, 4, 5, 6, 7, 8, 9, 10, 11}))
        << "version 2 is never read";
}

TEST_F(ManifestServiceTest, TheAppendBasisFollowsTheHeadAndTheFloor)
{
    using Basis = std::size_t;
    // These are the positions of the alternatives in the basis variant, compared with index()
    // below, so they must follow any change in its order.
    constexpr Basis ok = 0, genesis = 1, forged = 2, unanchored = 3, reAnchor = 4, alarmed = 5;
    struct Case {
        const char *name;
        QList<std::pair<qint64, Stored>> stored;
        std::optional<ManifestFloor> floor;
        Basis basis;
        qint64 version; // of the basis, where it has one
    };
    // An untrusted head gives its own version, 2, and not that of the verified one beneath. A bad
    // signature gives "forged" when something verified lies below it, and an alarm when nothing
    // does. When the manifests served stop short of the floor, the alarm carries the floor's
    // version: 3 with only version 1 stored, and 1 with none stored.
    const QList<Case> cases {
        {"no manifest, no floor", {}, {}, genesis, 0},
        {"verified head", {{1, Stored::trusted}, {2, Stored::trusted}}, {}, ok, 2},
        {"untrusted head over a verified one", {{1, Stored::trusted}, {2, Stored::stranger}}, {}, unanchored,
            2},
        {"only untrusted", {{1, Stored::stranger}}, {}, unanchored, 1},
        {"forged head", {{1, Stored::trusted}, {2, Stored::badSignature}}, {}, forged, 2},
        {"only forged", {{1, Stored::badSignature}}, {}, alarmed, 1},
        {"served below the floor", {{1, Stored::trusted}}, ManifestFloor {3, {}, false, 0}, alarmed, 3},
        {"floor but no manifest", {}, ManifestFloor {1, {}, false, 0}, alarmed, 1},
        {"newer epoch than the floor", {{1, Stored::trusted}}, {}, reAnchor, 0},
    };
    for (int i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        freshUser(i);
        // The epoch is chosen by the start of the case's name, so renaming that row would store it
        // with epoch 0 and change its result.
        for (const auto &[at, kind] : c.stored)
            store(at, kind, QByteArray(c.name).startsWith("newer epoch") ? 1 : 0);
        // Without a floor in the row nothing is written, and the new uid has none from earlier
        // cases.
        if (c.floor)
            run(floors.restore(uid, *c.floor));
        const ManifestAppendBasis basis = run(service->fetchAppendBasis(uid));
        // Fatal, so a wrong alternative ends the table here. The versions below are compared for
        // ok, unanchored and alarmed; the other three are told by their index alone.
        ASSERT_EQ(basis.index(), c.basis) << c.name;
        if (const auto *a = std::get_if<ManifestAppendOk>(&basis)) {
            EXPECT_EQ(a->manifestVersion, c.version) << c.name;
        }
        if (const auto *a = std::get_if<ManifestAppendUnanchored>(&basis)) {
            EXPECT_EQ(a->manifestVersion, c.version) << c.name;
            EXPECT_EQ(a->signerDeviceId, std::optional(kStranger)) << c.name;
        }
        if (const auto *a = std::get_if<ManifestAppendAlarmed>(&basis)) {
            EXPECT_EQ(a->manifestVersion, c.version) << c.name;
        }
    }
}

TEST_F(ManifestServiceTest, AVerifiedManifestBelowAGapIsNotBuiltOn)
{
    // The highest version the index names has no document at its place, and
    // nothing forged or untrusted stands above the verified one.
    store(3, Stored::trusted);
    // The entry's name is not a number, but its field says 6, so the search for the highest
    // version finds 6 while nothing is stored at that place.
    standin->put(userFolder(uid) + QStringLiteral("/manifest/stray"),
        cloud::encodeFields({{QStringLiteral("manifestVersion"), qint64(6)}}));
    const ManifestAppendBasis basis = run(service->fetchAppendBasis(uid));
    ASSERT_TRUE(std::holds_alternative<ManifestAppendAlarmed>(basis));
    // Versions 6, 5 and 4 are missing, too few to end the walk, so 3 does verify. It is still no
    // basis, as it would mean building a second version 4 under a list that already reached 6; the
    // alarm names 6.
    EXPECT_EQ(std::get<ManifestAppendAlarmed>(basis).manifestVersion, 6);
    // The publishing path has to refuse for the same reason, and not sign on top of 3.
    EXPECT_EQ(run(service->publishApprovalManifest(anchorKey('k'), 1, myKey.secret, uid)),
        ApprovalManifestOutcome::notOnVerifiedHead);
}

TEST_F(ManifestServiceTest, ThePullFloorRisesAndIsNeverLowered)
{
    EXPECT_FALSE(std::get<PullFloorOk>(run(service->enforcePullFloor(uid, nullptr))).floor)
        << "no manifest and no floor";

    store(1, Stored::trusted);
    store(2, Stored::stranger);
    // The stranger's version 2 is passed over without an alarm, because no floor asks for it yet.
    auto result = run(service->enforcePullFloor(uid, nullptr));
    ASSERT_TRUE(std::holds_alternative<PullFloorOk>(result));
    EXPECT_EQ(std::get<PullFloorOk>(result).floor->manifestVersion, 1)
        << "raised to the older verified manifest";

    // Puts the floor above everything stored: the newest verified manifest is 1, so the list
    // appears to have gone back.
    run(floors.restore(uid, ManifestFloor {5, {}, false, 0}));
    result = run(service->enforcePullFloor(uid, nullptr));
    ASSERT_TRUE(std::holds_alternative<PullFloorAlarmed>(result));
    EXPECT_EQ(run(floors.read(uid))->manifestVersion, 5) << "an older manifest leaves the floor alone";

    // A seeded floor at or below an untrusted version asks for that device to be verified.
    run(floors.restore(uid, ManifestFloor {2, {}, true, 0}));
    // The verified version 1 is below this floor too, but the floor is seeded and an untrusted
    // manifest stands at 2. The answer therefore names the signer to verify and raises no alarm.
    const auto verify = run(service->enforcePullFloor(uid, nullptr));
    ASSERT_TRUE(std::holds_alternative<PullFloorNeedsVerification>(verify));
    EXPECT_EQ(std::get<PullFloorNeedsVerification>(verify).signerDeviceId, kStranger);
    EXPECT_EQ(std::get<PullFloorNeedsVerification>(verify).manifestVersion, 2);
}

TEST_F(ManifestServiceTest, ANewEpochNeedsACoveringBeacon)
{
    const SecretBytes kAnchor = anchorKey('k');
    run(floors.restore(uid, ManifestFloor {1, {{kDoc, 1}}, false, 1}));
    // Version 2, epoch 2 and key version 2, signed by the trusted device, so the signature can't
    // be the reason for a refusal.
    const DocumentManifest head = signedBy(trustedKey, kTrusted, 2, 2, 2);
    // Appended through the service and not with store(), because this also writes the beacon, made
    // with the anchor key, that the new epoch is checked against.
    run(service->appendManifestVersion(kAnchor, 1, head, uid));
    EXPECT_TRUE(std::holds_alternative<PullFloorAlarmed>(run(service->enforcePullFloor(uid, nullptr))))
        << "without the anchor key";
    // A key that doesn't fit the beacon must end the same way as no key at all.
    const SecretBytes wrong = anchorKey('w');
    EXPECT_TRUE(std::holds_alternative<PullFloorAlarmed>(run(service->enforcePullFloor(uid, &wrong))));
    // Comes last because it raises the floor to epoch 2; after that the epoch would no longer be
    // new and the refusals couldn't be tested.
    const auto result = run(service->enforcePullFloor(uid, &kAnchor));
    ASSERT_TRUE(std::holds_alternative<PullFloorOk>(result));
    EXPECT_EQ(std::get<PullFloorOk>(result).floor->reAnchorEpoch, 2);
}

TEST_F(ManifestServiceTest, AManifestThatRevokesThisDeviceStopsThePull)
{
    const QList<cloud::RevokedDevice> revoked {{kMe, QStringLiteral("ab"), 1}};
    const DocumentManifest m = signedBy(trustedKey, kTrusted, 1, 0, 1, revoked);
    // Written by hand because store() has no way to pass a list of revoked devices.
    standin->put(
        userFolder(uid) + QStringLiteral("/manifest/1"), cloud::encodeFields(documentManifestToMap(m)));
    EXPECT_TRUE(std::holds_alternative<PullFloorSelfRevoked>(run(service->enforcePullFloor(uid, nullptr))));
    // The revocations are handed on to the trust table even though the pull itself stops.
    EXPECT_EQ(trust.pruned, revoked);
    EXPECT_EQ(run(floors.read(uid))->manifestVersion, 1) << "the floor was raised first";
}

TEST_F(ManifestServiceTest, BuildsAppendsAndResolvesKeyVersions)
{
    const SecretBytes kAnchor = anchorKey('k');
    // With nothing stored there is no verified manifest to look in, which is a different answer
    // from a manifest that doesn't list the document.
    EXPECT_TRUE(
        std::holds_alternative<DekVersionManifestUnverifiable>(run(service->resolveDekVersion(kDoc, uid))));
    // Devices removed earlier must be carried into the manifest as revoked, so the table gets one
    // before the build.
    trust.removed = {{QStringLiteral("dev-old"), QStringLiteral("cd"), 1}};
    // The 5 passed here must not end up as the epoch, which is 0 on a genesis basis.
    const DocumentManifest first = run(service->buildNextManifest(
        ManifestAppendGenesis {}, 5, kTrusted, trustedKey.secret, uid, ManifestEntry {kDoc, 1}));
    EXPECT_EQ(first.manifestVersion, 1);
    EXPECT_EQ(first.reAnchorEpoch, 0) << "a genesis manifest starts the first epoch";
    EXPECT_EQ(first.revokedDevices, trust.removed);
    run(service->appendManifestVersion(kAnchor, 1, first, uid));

    // The manifest just appended is now the verified head, so the basis changes from genesis to
    // ok.
    const ManifestAppendBasis basis = run(service->fetchAppendBasis(uid));
    ASSERT_TRUE(std::holds_alternative<ManifestAppendOk>(basis));
    const DocumentManifest next = run(service->buildNextManifest(
        std::get<ManifestAppendOk>(basis), 0, kTrusted, trustedKey.secret, uid, ManifestEntry {kDoc, 2}));
    // One entry with key version 2, and not the old and the new side by side.
    EXPECT_EQ(next.entries, (QList<ManifestEntry> {{kDoc, 2}})) << "the listed document is replaced";
    run(service->appendManifestVersion(kAnchor, 1, next, uid));
    // Each append moved the beacon counter up by one, so two appends give 2.
    EXPECT_EQ(run(registry->fetchHighestBeaconCounter(uid)), 2);
    EXPECT_EQ(std::get<DekVersionResolved>(run(service->resolveDekVersion(kDoc, uid))).dekVersion, 2);
    EXPECT_TRUE(std::holds_alternative<DekVersionDocumentNotInManifest>(
        run(service->resolveDekVersion(QStringLiteral("x"), uid))));

    // Signs version 3 as this device, on top of the trusted device's version 2.
    EXPECT_EQ(run(service->publishApprovalManifest(kAnchor, 1, myKey.secret, uid)),
        ApprovalManifestOutcome::published);
    EXPECT_EQ(run(registry->fetchHighestManifestVersionNumber(uid)), std::optional<qint64>(3));
    // The head is now signed by this device, so the second call adds nothing. It recognises its
    // own manifest although the trust table has no key for it.
    EXPECT_EQ(run(service->publishApprovalManifest(kAnchor, 1, myKey.secret, uid)),
        ApprovalManifestOutcome::alreadySignedByThisDevice);
}

TEST_F(ManifestServiceTest, DiscoveryListsTheUnboundDocumentsOnlyWhileTheListKeepsItsFloor)
{
    const auto discover = [this](bool recovered, QSet<QString> bound = {}) {
        return run(service->discoverUnboundDocuments(recovered, std::move(bound), uid));
    };
    // A copy, so the table can be emptied and put back. With no trusted devices nothing can be
    // checked, and the recovered flag alone decides which of the two answers is given.
    const QHash<QString, QByteArray> devices = trust.keys;
    trust.keys.clear();
    EXPECT_TRUE(std::holds_alternative<DiscoveryNeedsAnchor>(discover(false)));
    EXPECT_TRUE(std::holds_alternative<DiscoveryNoSurvivingAnchor>(discover(true)));
    trust.keys = devices;

    EXPECT_TRUE(std::get<DiscoveryFound>(discover(false)).entries.isEmpty()) << "no list yet";
    store(1, Stored::trusted);
    EXPECT_EQ(std::get<DiscoveryFound>(discover(false)).entries, (QList<cloud::ManifestEntry> {{kDoc, 1}}));
    // The same list as the line above; passing the document as already bound is what empties the
    // result.
    EXPECT_TRUE(std::get<DiscoveryFound>(discover(false, {kDoc})).entries.isEmpty()) << "bound here";

    // Another user whose only list is signed by a device not verified here.
    freshUser(40);
    store(1, Stored::stranger);
    EXPECT_TRUE(std::holds_alternative<DiscoveryNoVerifiedVersion>(discover(false)));
    // A seeded floor at the stranger's version turns the plain refusal into a request to verify
    // that device.
    run(floors.restore(uid, ManifestFloor {1, {}, true, 0}));
    const DocumentDiscovery verify = discover(false);
    ASSERT_TRUE(std::holds_alternative<DiscoveryNeedsVerification>(verify));
    EXPECT_EQ(std::get<DiscoveryNeedsVerification>(verify).signerDeviceId, kStranger);
    // The floor is now above the only stored version, 1, so the list counts as gone back, and
    // verifying the signer is no longer offered.
    run(floors.restore(uid, ManifestFloor {5, {}, false, 0}));
    EXPECT_TRUE(std::holds_alternative<DiscoveryRegressed>(discover(false)));
}

} // namespace
} // namespace tl::sync
