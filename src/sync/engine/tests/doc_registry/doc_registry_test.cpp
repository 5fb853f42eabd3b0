// The registry of an account's synced documents: the cap of five, the
// counter under a transaction while two registrations race, heads that are
// forged or signed by a stranger, and a registration cut off between its
// commit and its local confirmation.
#include "enable_world.h"

#include "tl_cloud/document_manifest.h"
#include "tl_cloud_rest/cloud_value.h"
#include "tl_sync_engine/pull.h"

#include <sodium.h>

using namespace tl;
using namespace tl::sync;
using namespace tl::sync::enable_test;

namespace {

// Tells which alternative the result variant holds without reading it. A test that needs the
// payload still calls std::get afterwards.
template<class R> bool is(const DocumentSyncEnableResult &result)
{
    return std::holds_alternative<R>(result);
}

// Each test here starts with device A having founded the ring and enabled one document, so the
// cloud counter and the highest manifest version both stand at 1. The numbers expected below count
// on from there.
class DocRegistryTest : public EnableWorld {
protected:
    // The file name carries setUps because one test calls SetUp again on the same fixture, whose
    // temporary directory lives on. A fixed name would reopen the previous round's file, which
    // already holds a document uid; with the counter the rounds use first-1.tldb, first-2.tldb and
    // so on.
    void SetUp() override
    {
        EnableWorld::SetUp();
        first = document(QStringLiteral("first-%1.tldb").arg(++setUps));
        const DocumentSyncEnableFlowResult founded = enable(*a, *first);
        ASSERT_TRUE(std::holds_alternative<DocumentSyncEnableFlowRan>(founded));
        // There are two layers to check: the outer result says whether the flow ran, the inner one
        // what became of the document. Were either ignored, a failed founding would show up later
        // as wrong counts in the tests.
        ASSERT_TRUE(
            std::holds_alternative<DocumentSyncEnabled>(std::get<DocumentSyncEnableFlowRan>(founded).result));
    }

    // Registers a file from device A. registerOn's coroutine keeps a reference to the service, so
    // the service has to stay alive until run has blocked to the end of the task.
    DocumentSyncEnableResult registerFile(
        db::DatabaseThread &file, std::optional<qint64> consented = std::nullopt)
    {
        auto service = registryOn(*a, file);
        return run(registerOn(*service, *a, consented));
    }

    // A manifest at the version, signed by a key of its own under the signer's id.
    void storeManifest(qint64 version, const QString &signer, bool breakSignature)
    {
        // A fresh key pair for each call means the signature never comes from the key that belongs
        // to the signer named in the manifest.
        unsigned char pk[crypto_sign_PUBLICKEYBYTES];
        unsigned char sk[crypto_sign_SECRETKEYBYTES];
        crypto_sign_keypair(pk, sk);
        const SecretBytes secret {std::span(sk)};
        // sodium_memzero is used because a plain memset on a buffer that is not read again may be
        // dropped by the compiler.
        sodium_memzero(sk, sizeof sk);
        cloud::DocumentManifest m = cloud::signDocumentManifest(
            {{QStringLiteral("f0000000000000000000000000000000"), 1}}, version, 0, {}, signer, secret, uid);
        // XOR with 1 flips the lowest bit of the first byte, so the signature changes whatever
        // that byte was: 0x41 becomes 0x40, and 0x40 becomes 0x41.
        if (breakSignature)
            m.sig[0] = char(m.sig[0] ^ 1);
        // The manifest goes straight into the cloud's storage, past the registry. The counter
        // document is not touched, so after storing version 2 highestManifest gives 2 while
        // cloudCount still gives 1.
        two->cloud().put(
            under(QStringLiteral("manifest/%1").arg(version)), cloud::encodeFields(documentManifestToMap(m)));
    }

    // The document enabled by SetUp. It takes the first of the five places.
    std::unique_ptr<db::DatabaseThread> first;
    int setUps = 0;
};

TEST_F(DocRegistryTest, FiveDocumentsRegisterAndTheSixthIsRefusedBeforeAnyKeyIsMinted)
{
    std::vector<std::unique_ptr<db::DatabaseThread>> files;
    // Starts at 2 because SetUp's document holds place one; the counter must therefore equal i
    // after each registration.
    for (int i = 2; i <= 5; ++i) {
        files.push_back(document(QStringLiteral("doc-%1.tldb").arg(i)));
        ASSERT_TRUE(is<DocumentSyncEnabled>(registerFile(*files.back()))) << i;
        EXPECT_EQ(cloudCount(), i);
    }
    // A registration adds one manifest version, so five documents end at version 5, and that last
    // manifest lists all of them and not just the newest.
    EXPECT_EQ(manifestAt(5)->entries.size(), 5);

    auto sixth = document(QStringLiteral("doc-6.tldb"));
    EXPECT_TRUE(is<DocumentSyncEnableCapReached>(registerFile(*sixth)));
    EXPECT_EQ(cloudCount(), 5);
    EXPECT_EQ(highestManifest(), 5);
    EXPECT_EQ(setting(*sixth, kSyncDocumentUidSetting), std::nullopt);
    // The recorder adds an entry before it sends a commit, so even a commit the cloud turned down
    // would show. Five entries are SetUp's enabling and the four of the loop.
    EXPECT_EQ(a->registry.enablingWriteCounts.size(), 5) << "no commit was sent for the sixth";
}

// Device A is held just before its commit while B registers a file of its own, so the two work
// from overlapping reads of the counter. The test does not fix which of them is overtaken; it
// checks the sums that hold either way.
TEST_F(DocRegistryTest, TwoDevicesRegisteringAtOnceEachLandOnTheirOwnCounterValue)
{
    // B is approved by A and claims the account key and the anchor key.
    DeviceWorld &A = two->a();
    DeviceWorld &B = two->b();
    two->enrol(B);
    const std::optional<AccountKeyRecord> account = run(A.accountKeys().read(uid));
    SecretBytes handedOver(account->secretKey.bytes());
    ASSERT_EQ(run(A.enrollment().approve(1, handedOver, A.deviceId(), B.deviceId(), two->wordsOf(B), uid)),
        DeviceApprovalResult::success);
    // The devices confirm each other by words: A approved B with B's words, and B now holds A as a
    // candidate by A's. The claim further down needs both this candidate and the escrow key
    // adopted by its fingerprint.
    const std::optional<ApproverCandidate> candidate
        = run(B.enrollment().holdApproverCandidate(A.deviceId(), two->wordsOf(A), uid));
    const std::optional<AccountEscrowPublicKeyWire> escrow
        = run(B.enrollment().adoptEscrowPublicKeyIfCodeMatches(
            DeviceEnrollmentService::accountEscrowFingerprint(account->publicKey, 1), uid));
    ASSERT_TRUE(candidate && escrow);
    std::optional<CandidateClaimResult> claimed = run(B.enrollment().claimFromCandidate(*escrow, *candidate));
    ASSERT_TRUE(claimed && std::holds_alternative<CandidatePromoted>(*claimed));
    // registerOn reads this record on the registering device and takes the account's public key
    // from it, so it has to be written before B can register.
    ASSERT_TRUE(run(B.accountKeys().write(
        1, uid, account->publicKey, std::get<CandidatePromoted>(*claimed).accountPrivateKey)));
    std::optional<AnchorKeyClaimResult> anchor = run(B.enrollment().claimAnchorKey(B.deviceId(), uid));
    ASSERT_TRUE(anchor && std::holds_alternative<AnchorKeyClaimed>(*anchor));
    const auto &anchorKey = std::get<AnchorKeyClaimed>(*anchor);
    ASSERT_TRUE(run(B.enrollment().anchorKeys().write(uid, anchorKey.key, anchorKey.version)));

    auto fileA = document(QStringLiteral("on-a.tldb"));
    auto fileB = document(QStringLiteral("on-b.tldb"));
    auto serviceA = registryOn(*a, *fileA);
    auto serviceB = registryOn(*b, *fileB);
    // B reads the counter while A's commit is on its way.
    QCoro::Task<DocumentSyncEnableResult> onB;
    // Both this flag and onB live outside the hook, because B's task goes on running after the
    // hook has returned.
    bool started = false;
    // Runs inside A's enableDocumentSync, before the commit is sent. A QCoro task starts at once,
    // so the assignment to onB already sets B going. The recorder empties the hook before calling
    // it, so a retry by A does not start B a second time.
    a->registry.beforeCommit = [&]() -> QCoro::Task<void> {
        onB = registerOn(*serviceB, *b);
        started = true;
        // Holds A until B has logged a commit attempt. The isReady test ends the wait if B
        // finishes without sending one; without it the loop would then never end. The sleep
        // returns control to the event loop so that B can move on.
        while (b->registry.enablingWriteCounts.isEmpty() && !onB.isReady())
            co_await systemClock().sleep(std::chrono::milliseconds(5));
    };
    const DocumentSyncEnableResult resultA = run(registerOn(*serviceA, *a));
    // Until the hook has run, onB is an empty task that cannot be awaited, so this check has to
    // come first.
    ASSERT_TRUE(started);
    const DocumentSyncEnableResult resultB = run(std::move(onB));
    EXPECT_TRUE(is<DocumentSyncEnabled>(resultA));
    EXPECT_TRUE(is<DocumentSyncEnabled>(resultB));
    // SetUp's document plus the two racers make 3. Had both commits written the value that follows
    // 1, the counter would stand at 2.
    EXPECT_EQ(cloudCount(), 3);
    EXPECT_EQ(highestManifest(), 3);
    EXPECT_EQ(manifestAt(3)->entries.size(), 3) << "the overtaken registration built on the other's manifest";
    EXPECT_EQ(a->registry.enablingWriteCounts.size() + b->registry.enablingWriteCounts.size(), 4)
        << "the first registration, both racers, and one retry";
    const std::optional<QString> uidA = localUid(*fileA);
    const std::optional<QString> uidB = localUid(*fileB);
    ASSERT_TRUE(uidA && uidB);
    EXPECT_NE(*uidA, *uidB);
}

TEST_F(DocRegistryTest, AForgedOrUnanchoredHeadIsReportedUntilTheUserConsentsToIt)
{
    // A forged head names A's device id but is signed by another key and then damaged as well. An
    // unanchored head keeps its signature intact but names a device the ring does not know.
    enum class Head { forged, unanchored };
    struct Case {
        const char *name;
        Head head;
        // The manifest version the user agreed to go past. Agreement counts for that very version:
        // with the head at 2, a consent to 7 is treated like none.
        std::optional<qint64> consented;
        bool registers;
    };
    const QList<Case> cases {
        {"forged, no consent", Head::forged, std::nullopt, false},
        {"forged, consent to another version", Head::forged, 7, false},
        {"forged, consent to the head", Head::forged, 2, true},
        {"unanchored, no consent", Head::unanchored, std::nullopt, false},
        {"unanchored, consent to the head", Head::unanchored, 2, true},
    };
    for (int i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        // The first case uses the world the test framework has set up. Later ones need a new one,
        // since a planted head or a registered file would change the next result; SetUp does this
        // by replacing the devices, the cloud and the first document.
        if (i > 0) {
            TearDown();
            SetUp();
        }
        // Pads the index to 31 digits behind the letter, which gives an id of 32 characters: for i
        // = 3 a "c", thirty zeros and a 3.
        const QString stranger = QStringLiteral("c%1").arg(i, 31, 10, QLatin1Char('0'));
        storeManifest(2, c.head == Head::forged ? two->a().deviceId() : stranger, c.head == Head::forged);
        auto file = document(QStringLiteral("doc-%1.tldb").arg(i));
        const DocumentSyncEnableResult result = registerFile(*file, c.consented);
        if (c.registers) {
            ASSERT_TRUE(is<DocumentSyncEnabled>(result));
            const std::optional<cloud::DocumentManifest> next = manifestAt(3);
            ASSERT_TRUE(next);
            // Built on the verifiable manifest 1, after the head.
            EXPECT_EQ(next->entries.size(), 2);
            EXPECT_EQ(cloudCount(), 2);
            continue;
        }
        if (c.head == Head::forged) {
            ASSERT_TRUE(is<DocumentSyncEnableForged>(result));
            EXPECT_EQ(std::get<DocumentSyncEnableForged>(result).manifestVersion, 2);
            EXPECT_TRUE(std::get<DocumentSyncEnableForged>(result).signerLabel) << "A's own label";
        } else {
            ASSERT_TRUE(is<DocumentSyncEnableUnanchored>(result));
            const auto &unanchored = std::get<DocumentSyncEnableUnanchored>(result);
            EXPECT_EQ(unanchored.manifestVersion, 2);
            EXPECT_TRUE(unanchored.hasManifest);
            EXPECT_EQ(unanchored.signerLabel, std::nullopt) << "a device the ring does not hold";
        }
        // A refused registration must leave no trace: the file has no uid, the planted version 2
        // is still the highest manifest, and the counter still shows SetUp's document alone.
        EXPECT_EQ(setting(*file, kSyncDocumentUidSetting), std::nullopt);
        EXPECT_EQ(highestManifest(), 2);
        EXPECT_EQ(cloudCount(), 1);
    }
}

TEST_F(DocRegistryTest, ACommitThatLandedBeforeTheRunWasCutOffIsConfirmedAtTheNextOpen)
{
    auto file = document(QStringLiteral("doc.tldb"));
    // The hook throws after the inner transport has returned, so the cloud holds the registration
    // while the service never gets to confirm it in the file.
    a->registry.afterCommit = [] { throw std::runtime_error("cut off after the commit"); };
    EXPECT_THROW((void)registerFile(*file), std::runtime_error);
    EXPECT_EQ(cloudCount(), 2);
    EXPECT_EQ(localUid(*file), std::nullopt) << "a pending registration does not sync yet";
    const std::optional<QString> pending
        = on(*file, [](db::AppDatabase &db) { return readPendingDocumentUid(db); });
    ASSERT_TRUE(pending);

    // A new service over the same file stands for the next open. It was not there for the run that
    // was cut off, so it has to settle the matter from stored state.
    auto reopened = registryOn(*a, *file);
    EXPECT_EQ(run(reopened->finishPendingRegistration(uid)), PendingRegistration::confirmed);
    EXPECT_EQ(localUid(*file), pending);
    EXPECT_TRUE(
        on(*file, [&](db::AppDatabase &db) { return db::DocumentUidKeyStore(db).confirmed(*pending); }));
    SyncDekProvisioner provisioner(uid, *pending, two->a().deviceKeys(), two->a().store());
    EXPECT_TRUE(run(provisioner.dekForVersion(1))) << "the key was held before the commit";
    // number gives -1 when there is no value to read, so a failed read cannot pass as a filled
    // queue.
    EXPECT_GT(number(*file, QStringLiteral("SELECT count(*) FROM pending_changes")), 0);

    // The finished registration takes no further place.
    EXPECT_TRUE(is<DocumentSyncAlreadyEnabled>(run(registerOn(*reopened, *a))));
    EXPECT_EQ(cloudCount(), 2);
}

TEST_F(DocRegistryTest, ACommitTheCloudDidNotApplyIsRolledBackAtTheNextOpen)
{
    auto file = document(QStringLiteral("doc.tldb"));
    // Here the failure comes from the cloud's answer to the commit and nothing is stored, so the
    // counter stays at 1. The device sees just the 503 and cannot tell this from a commit that
    // landed.
    two->cloud().addFault(
        {.method = QStringLiteral("POST"), .pathGlob = QStringLiteral("*:commit"), .status = 503});
    EXPECT_THROW((void)registerFile(*file), cloud::RestTransportFailure);
    EXPECT_EQ(cloudCount(), 1);
    EXPECT_TRUE(on(*file, [](db::AppDatabase &db) { return readPendingDocumentUid(db); }))
        << "a fault of the server may have landed the commit: the file stays pending";

    auto reopened = registryOn(*a, *file);
    // The same call answers confirmed in the test above, where the commit had landed. The outcome
    // follows the cloud and not the way in which the run broke off.
    EXPECT_EQ(run(reopened->finishPendingRegistration(uid)), PendingRegistration::rolledBack);
    // The uid, the pending mark and the key store's state must all go. A uid left behind without
    // its mark would read as a finished registration of a document the cloud does not have.
    EXPECT_EQ(setting(*file, kSyncDocumentUidSetting), std::nullopt);
    EXPECT_EQ(setting(*file, kSyncRegistrationPendingSetting), std::nullopt);
    EXPECT_EQ(
        on(*file, [](db::AppDatabase &db) { return db::DocumentUidKeyStore(db).readState(); }), std::nullopt);

    // And the file registers normally afterwards.
    EXPECT_TRUE(is<DocumentSyncEnabled>(run(registerOn(*reopened, *a))));
    EXPECT_EQ(cloudCount(), 2);
}

TEST_F(DocRegistryTest, RematerialisingGivesTheFileANewIdentityAndQueuesEveryRowAgain)
{
    const QString old = *localUid(*first);
    // A row with a known uid, thirty-two times "e", so that its entry in the queue can be found
    // again at the end.
    sql(*first,
        QStringLiteral("INSERT INTO payees (name, uid, updated_at) VALUES ('P', '%1', 100)")
            .arg(QStringLiteral("e").repeated(32)));
    // Makes the file look fully synced under its old uid, with a sync time set and an empty queue.
    // An entry for the payee found afterwards can then come from nothing but the new registration.
    on(*first, [old](db::AppDatabase &db) {
        db.setSetting(kLastSyncedAtPrefix + old, QStringLiteral("123"));
        db.connection().exec("DELETE FROM pending_changes");
    });
    auto service = registryOn(*a, *first);
    const DeviceSignKeyPair signing = run(two->a().deviceKeys().ensureSignKeyPair(uid));
    const QByteArray accountPublic = run(two->a().accountKeys().read(uid))->publicKey;
    const DocumentSyncEnableResult result = run(service->rematerializeAsNewDocument(
        std::nullopt, accountPublic, two->a().deviceId(), signing.secretKey, uid));
    ASSERT_TRUE(is<DocumentSyncEnabled>(result));
    const std::optional<QString> renewed = localUid(*first);
    ASSERT_TRUE(renewed);
    EXPECT_NE(*renewed, old);
    // The new identity takes a place of its own; the old document keeps its place in the count.
    EXPECT_EQ(cloudCount(), 2);
    // The old sync time is set back to "0", not removed.
    EXPECT_EQ(setting(*first, kLastSyncedAtPrefix + old), QStringLiteral("0"));
    EXPECT_EQ(number(*first,
                  QStringLiteral("SELECT count(*) FROM pending_changes WHERE record_uid = '%1'")
                      .arg(QStringLiteral("e").repeated(32))),
        1);
}

TEST(DocumentUidSetting, OnlyThirtyTwoLowerCaseHexDigitsReadAsTheDocumentUid)
{
    ManualClock clock;
    QTemporaryDir dir;
    auto db = db::AppDatabase::forFile(dir.filePath(QStringLiteral("doc.tldb")), clock);
    const QString good = QStringLiteral("0123456789abcdef0123456789abcdef");
    // The upper-case text and the one with "../" are also 32 characters long, so the length alone
    // does not turn them away and the characters themselves must be checked. The cuts to 31 and 33
    // test the length from both sides.
    const QList<std::pair<QString, bool>> cases {
        {good, true},
        {QStringLiteral("doc"), false},
        {good.toUpper(), false},
        {good.left(31), false},
        {good + QLatin1Char('0'), false},
        {QStringLiteral("../../0123456789abcdef0123456789"), false},
        {QString(), false},
    };
    for (const auto &[stored, reads] : cases) {
        db->setSetting(kSyncDocumentUidSetting, stored);
        EXPECT_EQ(readLocalDocumentUid(*db), reads ? std::optional(stored) : std::nullopt)
            << stored.toStdString();
    }
    // Both settings hold the same well-formed uid. While the pending mark is there,
    // readLocalDocumentUid withholds it and readPendingDocumentUid gives it, which keeps a
    // half-finished registration from being taken for a live one. Clearing removes the two
    // together.
    db->setSetting(kSyncRegistrationPendingSetting, good);
    db->setSetting(kSyncDocumentUidSetting, good);
    EXPECT_EQ(readLocalDocumentUid(*db), std::nullopt) << "pending";
    EXPECT_EQ(readPendingDocumentUid(*db), good);
    clearLocalDocumentUid(*db);
    EXPECT_EQ(db->getSetting(kSyncDocumentUidSetting), std::nullopt);
    EXPECT_EQ(readPendingDocumentUid(*db), std::nullopt);
}

} // namespace
