// Joining an empty file to a document another device made synced: the
// first pull fills it, and a file that holds anything, or a pull that
// fails, leaves the file as it was.
#include "enable_world.h"

#include "tl_sync_engine/document_materialization_service.h"
#include "tl_sync_engine/pull.h"
#include "tl_sync_engine/sync_service.h"
#include "tl_sync_transport/record_transport.h"

using namespace tl;
using namespace tl::sync;
using namespace tl::sync::enable_test;

namespace {

// Runs a join between two devices against a test cloud. Setup makes and pushes a synced document
// on the first device, passes its key to the second, and leaves an empty file there with a puller
// and a materialization service. Each test then calls join and looks at the file: filled and bound
// after success, without a binding after a refusal or a failed pull.
const QString kAccountUid = QStringLiteral("acc00000000000000000000000000acc");

// The set-up steps build on one another, so they use ASSERT checks: a fatal failure in SetUp keeps
// the test body from running on half-built members.
class DocJoinTest : public EnableWorld {
protected:
    void SetUp() override
    {
        EnableWorld::SetUp();
        // A's document, with an account and a payee, synced and pushed.
        source = document(QStringLiteral("source.tldb"));
        sql(*source,
            QStringLiteral("INSERT INTO accounts (name, uid, updated_at) VALUES ('Checking', '%1', 100)")
                .arg(kAccountUid));
        sql(*source,
            QStringLiteral("INSERT INTO payees (name, uid, updated_at) VALUES ('Grocer', '%1', 100)")
                .arg(QStringLiteral("a").repeated(32)));
        // Must succeed before the next line, which dereferences the uid that enabling gives the
        // file.
        ASSERT_TRUE(std::holds_alternative<DocumentSyncEnableFlowRan>(enable(*a, *source)));
        documentUid = *localUid(*source);
        recordsA = std::make_unique<RestRecordTransport>(
            two->a().client(), WriterDeviceIdGetter {}, systemClock());
        recordsB = std::make_unique<RestRecordTransport>(
            two->b().client(), WriterDeviceIdGetter {}, systemClock());
        SyncDekProvisioner keysA(uid, documentUid, two->a().deviceKeys(), two->a().store());
        // The key is shared between the pusher and this fixture, and it is the same version 1 that
        // is granted to the second device below.
        dek = std::make_shared<const SecretBytes>(*run(keysA.dekForVersion(1)));
        SyncService pusher(*source, {.dek = dek, .dekVersion = 1}, documentUid, *recordsA, uid);
        // A lower bound, so rows beyond the account and the payee may be pushed as well. The first
        // test expects at least as many to be applied.
        ASSERT_GE(run(pusher.push()), 3);

        // B gets the document key in a lane from A, which checked B's words.
        two->enrol(two->b());
        const DeviceEnrollmentRecord recordB = *run(two->a().ring().fetchDevice(two->b().deviceId(), uid));
        // Trust is recorded before the grant, with the signing and encryption keys taken from the
        // device record that was fetched.
        ASSERT_EQ(run(two->a().enrollment().registry().trust(
                      uid, recordB.deviceId, recordB.signPubkey, TrustOrigin::peerVerified, recordB.pubkey)),
            TrustResult::trusted);
        ASSERT_EQ(run(two->a().enrollment().grantDocumentDekLane(
                      two->a().deviceId(), 1, keysA, documentUid, recordB.deviceId, uid)),
            DekLaneGrantResult::success);
        // The claim takes the granting device's public signing key, so it has to be at hand before
        // the claim runs.
        const QByteArray signA = run(two->a().deviceKeys().ensureSignKeyPair(uid)).publicKey;
        SyncDekProvisioner keysB(uid, documentUid, two->b().deviceKeys(), two->b().store());
        std::optional<SecretBytes> claimed = run(two->b().enrollment().claimAndAdoptDek(
            two->a().deviceId(), 1, two->b().deviceId(), keysB, documentUid, signA, uid));
        ASSERT_TRUE(claimed);
        dekB = std::make_shared<const SecretBytes>(std::move(*claimed));

        joined = document(QStringLiteral("joined.tldb"));
        // The puller already carries the document uid and key although the file itself is not
        // bound yet; binding is what join has to do.
        pullerB = std::make_unique<SyncService>(
            *joined, SyncService::Keys {.dek = dekB, .dekVersion = 1}, documentUid, *recordsB, uid);
        materialization
            = std::make_unique<DocumentMaterializationService>(*joined, two->b().store(), systemClock());
    }

    // Runs the join to its end. It can be called again with the same service and puller, which the
    // tests use for a second attempt.
    DocumentJoinResult join() { return run(materialization->join(documentUid, uid, *pullerB)); }

    QString documentUid;
    // Members are destroyed in reverse order, so the puller and the materialization service go
    // before the transports and files they were built on. Keep them last.
    std::unique_ptr<db::DatabaseThread> source;
    std::unique_ptr<db::DatabaseThread> joined;
    std::unique_ptr<RestRecordTransport> recordsA;
    std::unique_ptr<RestRecordTransport> recordsB;
    std::shared_ptr<const SecretBytes> dek;
    std::shared_ptr<const SecretBytes> dekB;
    std::unique_ptr<SyncService> pullerB;
    std::unique_ptr<DocumentMaterializationService> materialization;
};

TEST_F(DocJoinTest, AnEmptyFileJoinsAndItsFirstPullFillsIt)
{
    const DocumentJoinResult result = join();
    ASSERT_TRUE(std::holds_alternative<DocumentJoined>(result));
    // Matches the lower bound that SetUp demands of the push.
    EXPECT_GE(std::get<DocumentJoined>(result).firstPull.applied, 3);

    EXPECT_EQ(localUid(*joined), documentUid);
    EXPECT_EQ(setting(*joined, kSyncAccountUidPrefix + documentUid), uid);
    EXPECT_EQ(
        number(*joined, QStringLiteral("SELECT count(*) FROM accounts WHERE uid = '%1'").arg(kAccountUid)),
        1);
    EXPECT_EQ(number(*joined, QStringLiteral("SELECT count(*) FROM payees WHERE name = 'Grocer'")), 1);
    // The seeded portfolio gave way to the main portfolio of the cloud document.
    EXPECT_EQ(number(*joined, QStringLiteral("SELECT count(*) FROM portfolios")), 1);
    EXPECT_EQ(
        number(*joined, QStringLiteral("SELECT count(*) FROM portfolios WHERE id = 1 AND uid IS NOT NULL")),
        1);
    // Setting values are cast to a number before they are compared; a missing row or a value of 0
    // would fail here.
    EXPECT_GT(number(*joined,
                  QStringLiteral("SELECT %1 FROM settings WHERE key = '%2'")
                      .arg(QStringLiteral("CAST(value AS INTEGER)"), kLastSyncedAtPrefix + documentUid)),
        0);
    // The uid key came with the pull.
    EXPECT_EQ(on(*joined, [](db::AppDatabase &db) { return db::DocumentUidKeyStore(db).readState(); }),
        on(*source, [](db::AppDatabase &db) { return db::DocumentUidKeyStore(db).readState(); }));

    // Both halves of the binding agree, and the location is recorded as joined.
    const std::optional<QString> fileNonce = setting(*joined, DocumentBinding::fileSettingKey(documentUid));
    ASSERT_TRUE(fileNonce);
    // Stands in for the file's half of the binding. It answers for one key and gives nothing for
    // others, so asking under a wrong key cannot match, and its writes are dropped.
    struct FileSide final : DocumentSettingsAccess {
        std::optional<QString> nonce;
        QString key;
        QCoro::Task<std::optional<QString>> setting(QString asked) override
        {
            co_return asked == key ? nonce : std::nullopt;
        }
        QCoro::Task<void> setSetting(QString, QString) override { co_return; }
        QCoro::Task<void> clearSetting(QString) override { co_return; }
    } file;
    file.nonce = fileNonce;
    file.key = DocumentBinding::fileSettingKey(documentUid);
    // Compares the nonce read from the file with what the second device's store holds for this
    // account and document.
    EXPECT_TRUE(run(DocumentBinding(two->b().store()).matches(file, uid, documentUid)));
    const auto locations = run(DocumentLocationStore(two->b().store()).readAll(uid));
    ASSERT_TRUE(locations.contains(documentUid));
    EXPECT_EQ(locations.value(documentUid).origin, DocumentLocationOrigin::joined);

    // Joining again is refused: the file is bound now.
    EXPECT_TRUE(std::holds_alternative<DocumentJoinAlreadyBoundLocally>(join()));
}

TEST_F(DocJoinTest, AFileThatHoldsAnAccountIsRefusedAndNothingIsWritten)
{
    // One row of the user's own is enough to make the file count as not empty.
    sql(*joined,
        QStringLiteral("INSERT INTO accounts (name, uid, updated_at) VALUES ('Mine', '%1', 100)")
            .arg(QStringLiteral("b").repeated(32)));
    const DocumentJoinResult result = join();
    ASSERT_TRUE(std::holds_alternative<DocumentJoinRefusedNotEmpty>(result));
    EXPECT_EQ(setting(*joined, kSyncDocumentUidSetting), std::nullopt);
    EXPECT_EQ(setting(*joined, kLastSyncedAtPrefix + documentUid), std::nullopt);
    // The payee is in the cloud, so its absence shows that no pulled rows were left in the file.
    EXPECT_EQ(number(*joined, QStringLiteral("SELECT count(*) FROM payees WHERE name = 'Grocer'")), 0);
}

TEST_F(DocJoinTest, AFirstPullThatFailsLeavesTheFileUnjoinedAndTheJoinCanBeTriedAgain)
{
    // Makes the query request of the pull answer 503, so the join fails after it has started and
    // not at its first checks.
    two->cloud().addFault(
        {.method = QStringLiteral("POST"), .pathGlob = QStringLiteral("*:runQuery"), .status = 503});
    EXPECT_THROW((void)join(), RecordTransportFailure);
    EXPECT_EQ(setting(*joined, kSyncDocumentUidSetting), std::nullopt);
    // The file's half of the binding must be gone too; a leftover would make the file look partly
    // joined.
    EXPECT_EQ(setting(*joined, DocumentBinding::fileSettingKey(documentUid)), std::nullopt);
    // Looks for a portfolio 1 stripped of its uid and must find none.
    EXPECT_EQ(
        number(*joined, QStringLiteral("SELECT count(*) FROM portfolios WHERE id = 1 AND uid IS NULL")), 0)
        << "the seeded portfolio keeps its identity";
    // Nothing is repaired or rebuilt between the attempts, so the failed one must have left the
    // file fit to join.
    EXPECT_TRUE(std::holds_alternative<DocumentJoined>(join()));
    // Exactly one account shows that the second attempt did not add to rows left by the first.
    EXPECT_EQ(number(*joined, QStringLiteral("SELECT count(*) FROM accounts")), 1);
}

} // namespace
