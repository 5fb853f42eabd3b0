// The pull behind the account's signed manifest: the floor's refusals stop
// it before anything is read, the held anchor key is read for it and the
// first pull is marked, and a refused push's repair pulls for real.

#include "manifest_fixture.h"
#include "pull_world.h"

#include "tl_cloud_rest/cloud_value.h"
#include "tl_secrets/credential_store.h"
#include "tl_secrets/system_secure_key_value_store.h"
#include "tl_sync_engine/manifest_service.h"
#include "tl_sync_engine/push_triage.h"
#include "tl_sync_ring/key_stores.h"
#include "tl_sync_transport/registry_transport.h"

using namespace tl;
using namespace tl::sync;
using namespace tl::sync::push_test;

namespace {

const QString kMe = QStringLiteral("dev-b");
const QString kTrusted = QStringLiteral("dev-a");
const QString kStranger = QStringLiteral("dev-x");

using test::FakeTrust;
using test::newSigningKey;
using test::SigningKey;

// Public: the floor cases arrange it from outside.
class ManifestPullTest : public PullTest {
public:
    void SetUp() override
    {
        PullTest::SetUp();
        // A fatal failure in the base set-up returns only from that function, so without this
        // check the next lines would run on a half-built fixture and dereference a client that may
        // not exist.
        if (HasFatalFailure())
            return;
        // Only this signer's public key is put in the trust. The stranger's key pair is just as
        // real, but a manifest it signs comes from a device this one has no key for.
        trust.keys.insert(kTrusted, trusted.publicKey);
        registry = std::make_unique<RestDocumentRegistryTransport>(*client);
        manifests = std::make_unique<DocumentManifestService>(kMe, *registry, trust, floors);
    }

    void store(const SigningKey &key, const QString &signer, qint64 version,
        QList<cloud::RevokedDevice> revoked = {})
    {
        const cloud::DocumentManifest m
            = cloud::signDocumentManifest({{kDocument, 1}}, version, 0, revoked, signer, key.secret, kUser);
        standin->put(userFolder(kUser) + QStringLiteral("/manifest/%1").arg(version),
            cloud::encodeFields(documentManifestToMap(m)));
    }
    QCoro::Task<PullCounts> pullWithAnchor()
    {
        // The callback counts how often the pull reports the document as pulled, so a test can
        // tell a pull that ran from one that also marked.
        return pullWithHeldAnchor(*manifests, *puller, kUser, anchors, [this] { ++marked; });
    }

    // The order of these members matters. Initialisers run from top to bottom, and the key-value
    // store is built from the credentials, then the floor and anchor stores from it. The manifest
    // service comes after what it is given, so it is destroyed first.
    MemoryCredentialStore credentials;
    SystemSecureKeyValueStore keyValues {{.store = credentials, .service = QStringLiteral("test")}};
    DocumentManifestFloorStore floors {keyValues};
    AnchorKeyStore anchors {keyValues};
    FakeTrust trust;
    SigningKey trusted = newSigningKey();
    SigningKey stranger = newSigningKey();
    std::unique_ptr<RestDocumentRegistryTransport> registry;
    std::unique_ptr<DocumentManifestService> manifests;
    int marked = 0;
};

struct FloorCase {
    const char *name;
    // Runs after a record has been pushed and before the pull, so it only has to set up the
    // manifests and the floor.
    std::function<void(ManifestPullTest &)> arrange;
    const char *text; // what the exception says
};

class FloorRefusalTest : public ManifestPullTest, public ::testing::WithParamInterface<FloorCase> { };

TEST_P(FloorRefusalTest, StopsThePullBeforeAnythingIsRead)
{
    payees(1, 1);
    push();
    GetParam().arrange(*this);
    // Counting starts from zero here, so the check for no pages below covers the refused pull
    // alone. A record is waiting in the cloud, so a pull that did run would have something to
    // fetch and apply.
    transport->pagesFetched = 0;
    try {
        (void)await(pullEnforcingManifestFloor(*manifests, *puller, kUser, nullptr));
        ADD_FAILURE() << "the pull ran";
    } catch (const std::runtime_error &refused) {
        // The exact text tells the three refusals apart, since they are all caught here as the
        // same base type.
        EXPECT_STREQ(refused.what(), GetParam().text);
    }
    EXPECT_EQ(transport->pagesFetched, 0);
    EXPECT_EQ(payeeName(uidOf(1)), QString());
    EXPECT_EQ(otherSetting(kLastSyncedAtPrefix), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Floors, FloorRefusalTest,
    ::testing::Values(
        FloorCase {"selfRevoked",
            [](ManifestPullTest &t) {
                t.store(t.trusted, kTrusted, 1, {{kMe, QStringLiteral("ab"), 1}});
            },
            "ManifestFloorSelfRevokedException: this device was revoked from this account — stop syncing"},
        FloorCase {"needsVerification",
            [](ManifestPullTest &t) {
                t.store(t.trusted, kTrusted, 1);
                // The trusted version 1 is followed by a version 2 from a signer without a trusted
                // key, and the floor restored below already stands at 2. The refusal names that
                // signer and that version.
                t.store(t.stranger, kStranger, 2);
                test_support::await(t.floors.restore(kUser, ManifestFloor {2, {}, true, 0}));
            },
            "ManifestFloorNeedsVerificationException: verify device dev-x (manifest version 2) before "
            "retrying"},
        FloorCase {"alarmed",
            [](ManifestPullTest &t) {
                // No manifest is stored in this case, so a floor at version 5 meets an empty
                // cloud, which the message reports as a null candidate.
                test_support::await(t.floors.restore(kUser, ManifestFloor {5, {}, false, 0}));
            },
            "ManifestFloorAlarmedException: prior manifestVersion 5, candidate null"}),
    [](const ::testing::TestParamInfo<FloorCase> &info) { return std::string(info.param.name); });

TEST_F(ManifestPullTest, TheHeldAnchorKeyIsReadForThePullAndACleanPullMarksTheDocumentPulled)
{
    payees(1, 1);
    push();
    // A manifest of a new epoch is taken only with a beacon MAC'd by the anchor key.
    const SecretBytes anchor = test::anchorKey('k');
    // The floor starts at version 1 and the head signed below is version 2, so the version itself
    // moves forward and only the missing anchor key can stop the first pull.
    test_support::await(floors.restore(kUser, ManifestFloor {1, {{kDocument, 1}}, false, 1}));
    const cloud::DocumentManifest head
        = cloud::signDocumentManifest({{kDocument, 1}}, 2, 2, {}, kTrusted, trusted.secret, kUser);
    // Goes through the service with the anchor key, unlike store(), which writes a manifest and
    // nothing else.
    test_support::await(manifests->appendManifestVersion(anchor, 1, head, kUser));

    EXPECT_THROW((void)await(pullWithAnchor()), ManifestFloorAlarmedException) << "no anchor key held";
    EXPECT_EQ(marked, 0);
    ASSERT_TRUE(test_support::await(anchors.write(kUser, anchor, 1)));
    EXPECT_EQ(await(pullWithAnchor()).applied, 1);
    EXPECT_EQ(marked, 1);

    // Not while a record waits for a key.
    writeRaw(sealed(uidOf(9), QStringLiteral("Later"), *randomKey(), 2));
    EXPECT_EQ(await(pullWithAnchor()).needsNewerKeyVersion, 1);
    // The count is still 1 from the clean pull before, which shows that this pull did not call
    // back again.
    EXPECT_EQ(marked, 1);
}

TEST_F(ManifestPullTest, AParkedTransactionKeepsTheFirstPullUnmarked)
{
    // The row goes straight into the pulling device's table of parked records. Nothing has been
    // pushed, so this row is the only thing that can hold the mark back.
    runOn(*other, [](db::AppDatabase &db) {
        db.connection().exec(
            QStringLiteral("INSERT INTO sync_pending_apply (record_uid, record_type, "
                           "stamp_millis, row_json, reason, detail, attempts, parked_at_secs) "
                           "VALUES ('%1', 'Transaction', 1900000000000, '{}', 'missingParent', "
                           "NULL, 0, 1900000000)")
                .arg(uidOf(0x55))
                .toStdString());
    });
    const PullCounts counts = await(pullWithAnchor());
    EXPECT_EQ(counts.parkedPostingRecords, 1);
    EXPECT_EQ(marked, 0);
    // With the parked row gone, the same pull marks the document, so the first result was not
    // caused by the empty cloud.
    runOn(*other, [](db::AppDatabase &db) { db.connection().exec("DELETE FROM sync_pending_apply"); });
    (void)await(pullWithAnchor());
    EXPECT_EQ(marked, 1);
}

TEST_F(ManifestPullTest, ARefusedPushIsRepairedByARealPullThatFindsTheRecordsThisDeviceCannotRead)
{
    // A's copies in the cloud, two of them tampered: B cannot read those,
    // and the rules refuse B's older copies over them.
    payees(1, 3);
    push();
    ASSERT_TRUE(standin->tamper(recordPath(uidOf(1))));
    ASSERT_TRUE(standin->tamper(recordPath(uidOf(3))));
    runOn(*other, [](db::AppDatabase &db) {
        db.transaction([&] {
            for (const int n : {1, 3})
                db.connection().exec(
                    QStringLiteral("INSERT INTO payees (name, uid, updated_at) VALUES ('Mine %1', '%2', %3)")
                        .arg(n)
                        .arg(uidOf(n))
                        .arg(1'900'000'000 + n - 1)
                        .toStdString());
        });
    });
    (void)await(puller->tracker().scanNow());
    // The refusals are keyed by record and time in milliseconds, while the rows above hold
    // seconds: for record 3, 1900000000 + 3 - 1 = 1900000002 s, which is 1900000002000 ms. The two
    // must agree if either is changed.
    transport->refused = {{uidOf(1), 1'900'000'000'000}, {uidOf(3), 1'900'000'002'000}};

    const PushRunResult result = await(pushWithTriage(*puller, triagePullOf(*manifests, *puller, nullptr)));
    EXPECT_EQ(result.notice, std::nullopt);
    EXPECT_TRUE(result.heldAfterTriage.isEmpty());
    EXPECT_EQ(result.pushed, 2);
    // This device never inserted record 2 itself, so the name can only have come from a pull made
    // during the push.
    EXPECT_EQ(payeeName(uidOf(2)), QStringLiteral("Payee 2"))
        << "the repair's pull applied what it could read";
    EXPECT_EQ(otherCount(QStringLiteral("SELECT count(*) FROM pending_changes")), 0);
    // Both restamped rows went out and overwrote the copies that do not open.
    EXPECT_EQ(rowOf(cloudRecord(uidOf(1)).value()).value(QLatin1String("name")).toString(),
        QStringLiteral("Mine 1"));
    EXPECT_EQ(rowOf(cloudRecord(uidOf(3)).value()).value(QLatin1String("name")).toString(),
        QStringLiteral("Mine 3"));
}

} // namespace
