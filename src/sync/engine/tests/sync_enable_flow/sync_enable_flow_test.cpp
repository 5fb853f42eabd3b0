// Turning sync on from the first and the second device of an account: the
// founding of the ring, its race and its undecided outcome, and the results
// a device in each state of its root of trust gets.
#include "enable_world.h"

#include "tl_cloud/account_escrow.h"
#include "tl_cloud/document_manifest.h"
#include "tl_cloud/sync_record_codec.h"
#include "tl_cloud_rest/cloud_value.h"
#include "tl_sync_engine/syncable_rows.h"

using namespace tl;
using namespace tl::sync;
using namespace tl::sync::enable_test;

namespace {

// The ring as the flow sees it, where the founding commit lands but its
// answer reads as lost, as when this device's own earlier try had won.
class LostAnswerRing final : public EnrollmentRingTransport {
public:
    explicit LostAnswerRing(EnrollmentRingTransport &inner)
        : m_inner(inner)
    {
    }
    // Apart from writeGenesisRootBatch, every call is handed on unchanged, so whatever the flow
    // reads back after the "lost" answer is the true state of the ring.
    QCoro::Task<std::optional<DeviceEnrollmentRecord>> fetchDevice(QString deviceId, QString uid) override
    {
        co_return co_await m_inner.fetchDevice(std::move(deviceId), std::move(uid));
    }
    QCoro::Task<RingDeviceFetch> fetchDeviceReporting(QString deviceId, QString uid) override
    {
        co_return co_await m_inner.fetchDeviceReporting(std::move(deviceId), std::move(uid));
    }
    QCoro::Task<QList<DeviceEnrollmentRecord>> listDevices(QString uid) override
    {
        co_return co_await m_inner.listDevices(std::move(uid));
    }
    QCoro::Task<RingDeviceList> listDevicesReporting(QString uid) override
    {
        co_return co_await m_inner.listDevicesReporting(std::move(uid));
    }
    QCoro::Task<void> createPendingDevice(QString deviceId, qint64 enrolledAt, QString model, QString os,
        QByteArray boxPublicKey, QByteArray signPublicKey, QString uid) override
    {
        co_await m_inner.createPendingDevice(std::move(deviceId), enrolledAt, std::move(model), std::move(os),
            std::move(boxPublicKey), std::move(signPublicKey), std::move(uid));
    }
    QCoro::Task<void> renameDevice(QString deviceId, QString name, QString uid) override
    {
        co_await m_inner.renameDevice(std::move(deviceId), std::move(name), std::move(uid));
    }
    QCoro::Task<void> backfillAppKind(QString deviceId, QString uid) override
    {
        co_await m_inner.backfillAppKind(std::move(deviceId), std::move(uid));
    }
    QCoro::Task<void> activateDevice(qint64 accountKeyVersion, QString deviceId, QString uid) override
    {
        co_await m_inner.activateDevice(accountKeyVersion, std::move(deviceId), std::move(uid));
    }
    QCoro::Task<void> revokeDevice(QString deviceId, QString uid) override
    {
        co_await m_inner.revokeDevice(std::move(deviceId), std::move(uid));
    }
    QCoro::Task<void> writeAccountPrivkeyAndActivate(qint64 accountKeyVersion, QString approverDeviceId,
        qint64 createdAt, QString deviceId, QByteArray provenanceSig, QString uid, QByteArray sealed) override
    {
        co_await m_inner.writeAccountPrivkeyAndActivate(accountKeyVersion, std::move(approverDeviceId),
            createdAt, std::move(deviceId), std::move(provenanceSig), std::move(uid), std::move(sealed));
    }
    QCoro::Task<void> writeApprovalKeys(DeliveryWrites deliveries, QString approverDeviceId, qint64 createdAt,
        QString deviceId, QString uid) override
    {
        co_await m_inner.writeApprovalKeys(std::move(deliveries), std::move(approverDeviceId), createdAt,
            std::move(deviceId), std::move(uid));
    }
    QCoro::Task<GenesisRootBatchResult> writeGenesisRootBatch(GenesisRootBatch batch, QString uid) override
    {
        // The commit really goes through to the inner ring first. Only a win is turned into a
        // loss; any other outcome is passed on as it is, so a real failure is not hidden.
        const GenesisRootBatchResult landed
            = co_await m_inner.writeGenesisRootBatch(std::move(batch), std::move(uid));
        co_return landed == GenesisRootBatchResult::won ? GenesisRootBatchResult::lost : landed;
    }
    QCoro::Task<std::optional<WrappedKeyWire>> fetchWrappedAnchorKeyAtVersion(
        QString deviceId, qint64 keyVersion, QString uid) override
    {
        co_return co_await m_inner.fetchWrappedAnchorKeyAtVersion(
            std::move(deviceId), keyVersion, std::move(uid));
    }
    QCoro::Task<std::optional<WrappedKeyWire>> fetchWrappedCabinetKeyAtVersion(
        QString deviceId, qint64 keyVersion, QString uid) override
    {
        co_return co_await m_inner.fetchWrappedCabinetKeyAtVersion(
            std::move(deviceId), keyVersion, std::move(uid));
    }
    QCoro::Task<std::optional<qint64>> newestWrappedAnchorKeyVersion(QString deviceId, QString uid) override
    {
        co_return co_await m_inner.newestWrappedAnchorKeyVersion(std::move(deviceId), std::move(uid));
    }

private:
    // Borrowed, not owned: the wrapped ring must outlive this object and any call still running
    // through it.
    EnrollmentRingTransport &m_inner;
};

class SyncEnableFlowTest : public EnableWorld { };

// The flow's result is a variant with one type per outcome, so a test asks for an outcome by its
// type. DocumentSyncEnableFlowRan carries a second variant inside it, which has to be checked
// separately.
template<class R> bool is(const DocumentSyncEnableFlowResult &result)
{
    return std::holds_alternative<R>(result);
}

TEST_F(SyncEnableFlowTest, TheFirstDeviceFoundsTheRingAndRegistersTheDocumentInOneSevenWriteCommit)
{
    // The device starts with no ring, so this single run has to found it, hand out the recovery
    // code and register the document. The checks below follow that order, and a second file then
    // shows which of these steps happen only once.
    auto file = document(QStringLiteral("first.tldb"));
    const DocumentSyncEnableFlowResult result = enable(*a, *file);
    ASSERT_TRUE(is<DocumentSyncEnableFlowRan>(result));
    const auto &ran = std::get<DocumentSyncEnableFlowRan>(result);
    ASSERT_TRUE(std::holds_alternative<DocumentSyncEnabled>(ran.result));
    EXPECT_FALSE(std::get<DocumentSyncEnabled>(ran.result).floorRecordFailed);
    ASSERT_TRUE(ran.recoveryCode);
    EXPECT_EQ(bytesOf(*ran.recoveryCode), kRecoveryCode.toUtf8());
    EXPECT_EQ(a->escrowCalls, 1);

    // The founding: the escrow public key is the account key held here, and A is active.
    const std::optional<AccountKeyRecord> account = run(two->a().accountKeys().read(uid));
    ASSERT_TRUE(account);
    EXPECT_EQ(account->version, 1);
    const std::optional<AccountEscrowPublicKeyWire> served
        = run(two->a().escrow().fetchEscrowPublicKeyAtVersion(uid, 1));
    ASSERT_TRUE(served);
    // The served key and the locally held key have to be the same one. If they differed, the
    // device would have founded a ring with a key it does not hold.
    EXPECT_EQ(served->escrowPublicKey, account->publicKey);
    EXPECT_EQ(served->signerDeviceId, two->a().deviceId());
    EXPECT_EQ(run(two->a().ring().fetchDevice(two->a().deviceId(), uid))->status, QStringLiteral("active"));

    // The registration: one commit of seven writes, the counter at 1, the manifest with one entry.
    EXPECT_EQ(a->registry.enablingWriteCounts, QList<int>({7}));
    const std::optional<QString> documentUid = localUid(*file);
    ASSERT_TRUE(documentUid);
    EXPECT_EQ(cloudCount(), 1);
    EXPECT_EQ(highestManifest(), 1);
    const std::optional<cloud::DocumentManifest> manifest = manifestAt(1);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->entries, QList<cloud::ManifestEntry>({{*documentUid, 1}}));
    // The pending mark is gone and the uid key reads as confirmed, so the file is left in its
    // finished state and not halfway through a registration.
    EXPECT_EQ(setting(*file, kSyncRegistrationPendingSetting), std::nullopt);
    EXPECT_TRUE(
        on(*file, [&](db::AppDatabase &db) { return db::DocumentUidKeyStore(db).confirmed(*documentUid); }));

    // The uid key record opens under document key version 1, which this device holds.
    SyncDekProvisioner provisioner(uid, *documentUid, two->a().deviceKeys(), two->a().store());
    // The key is asked for through a provisioner built here, not taken from the flow, so it must
    // come from what the run left in the cloud and in this device's store.
    const std::optional<SecretBytes> dek = run(provisioner.dekForVersion(1));
    ASSERT_TRUE(dek);
    const std::optional<QJsonObject> record = stored(
        QStringLiteral("documents/%1/records/%2").arg(*documentUid, DocumentUidKeyRecord::recordUid));
    ASSERT_TRUE(record);
    const std::optional<db::DocumentUidKeyState> uidKey
        = on(*file, [](db::AppDatabase &db) { return db::DocumentUidKeyStore(db).readState(); });
    ASSERT_TRUE(uidKey);

    // The author floor holds the new manifest; the file's location is recorded.
    const std::optional<ManifestFloor> floor = run(DocumentManifestFloorStore(two->a().store()).read(uid));
    ASSERT_TRUE(floor);
    EXPECT_EQ(floor->manifestVersion, 1);
    const auto locations = run(DocumentLocationStore(two->a().store()).readAll(uid));
    ASSERT_TRUE(locations.contains(*documentUid));
    EXPECT_EQ(locations.value(*documentUid).origin, DocumentLocationOrigin::created);

    // The second document of the same device builds on the ring it founded: no new code.
    auto second = document(QStringLiteral("second.tldb"));
    // The second file raises the manifest to version 2, which lists both documents, while the
    // count of escrow calls stays at 1 because the ring already exists.
    const DocumentSyncEnableFlowResult again = enable(*a, *second);
    ASSERT_TRUE(is<DocumentSyncEnableFlowRan>(again));
    EXPECT_FALSE(std::get<DocumentSyncEnableFlowRan>(again).recoveryCode);
    EXPECT_EQ(a->escrowCalls, 1);
    EXPECT_EQ(cloudCount(), 2);
    EXPECT_EQ(manifestAt(2)->entries.size(), 2);
}

TEST_F(SyncEnableFlowTest, TwoDevicesFoundingAtOnceGiveOneFounderAndOneThatNeedsApproval)
{
    auto fileA = document(QStringLiteral("a.tldb"));
    auto fileB = document(QStringLiteral("b.tldb"));
    auto flowA = flowOn(*a, *fileA);
    auto flowB = flowOn(*b, *fileB);
    // Both runs are started before either is waited for, so they overlap and each can find the
    // account without a ring. Waiting for A first would let B meet a finished ring, and there
    // would be no race.
    QCoro::Task<DocumentSyncEnableFlowResult> runningA
        = flowA->run(std::nullopt, two->a().deviceId(), QStringLiteral("A"), QStringLiteral("linux"), uid);
    QCoro::Task<DocumentSyncEnableFlowResult> runningB
        = flowB->run(std::nullopt, two->b().deviceId(), QStringLiteral("B"), QStringLiteral("linux"), uid);
    const DocumentSyncEnableFlowResult resultA = run(std::move(runningA));
    const DocumentSyncEnableFlowResult resultB = run(std::move(runningB));

    const bool aFounded = is<DocumentSyncEnableFlowRan>(resultA);
    const bool bFounded = is<DocumentSyncEnableFlowRan>(resultB);
    // Either device may win, so the test fixes only that the outcomes differ and then names the
    // two devices by their roles for the remaining checks.
    ASSERT_NE(aFounded, bFounded) << "exactly one device founds the ring";
    EXPECT_TRUE(is<DocumentSyncEnableFlowNeedsPeerApproval>(aFounded ? resultB : resultA));
    DeviceWorld &founder = aFounded ? two->a() : two->b();
    DeviceWorld &other = aFounded ? two->b() : two->a();
    // The loser minted a candidate account key of its own. If it stayed in the store, the device
    // would hold a key the cloud does not serve, a state that later runs answer with a served key
    // mismatch.
    EXPECT_EQ(run(other.accountKeys().read(uid)), std::nullopt) << "the lost candidate is cleared";
    EXPECT_EQ(run(founder.escrow().fetchEscrowPublicKeyAtVersion(uid, 1))->escrowPublicKey,
        run(founder.accountKeys().read(uid))->publicKey);
    // Only the founder's document is registered; the other device stopped before its file reached
    // the cloud and stays pending in the ring until it is approved.
    EXPECT_EQ(cloudCount(), 1);
    EXPECT_EQ(run(other.ring().fetchDevice(other.deviceId(), uid))->status, QStringLiteral("pending"));
}

TEST_F(SyncEnableFlowTest, AnUndecidedFoundingKeepsItsCandidateAndTheNextRunRecognisesIt)
{
    // A is enrolled before the fault is set, so its device record is already in place and writing
    // it cannot be the commit that meets the fault.
    two->enrol(two->a());
    auto file = document(QStringLiteral("doc.tldb"));
    two->cloud().addFault(
        {.method = QStringLiteral("POST"), .pathGlob = QStringLiteral("*:commit"), .status = 500});
    // A status of 500 does not tell the device whether the commit landed, so the run reports an
    // unknown founding and neither a win nor a loss.
    EXPECT_TRUE(is<DocumentSyncEnableFlowGenesisUnknown>(enable(*a, *file)));
    const std::optional<AccountKeyRecord> candidate = run(two->a().accountKeys().read(uid));
    // The candidate has to survive an undecided founding: had the commit landed, this would be the
    // only copy of the account's secret key. The mark that this device minted it is kept along
    // with it.
    ASSERT_TRUE(candidate);
    EXPECT_TRUE(run(two->a().accountKeys().wasMintedByThisDevice(uid)));
    // Here the commit did not land: no escrow key is served. The escrow step has not run either,
    // since it waits until the founding is decided.
    EXPECT_EQ(stored(QStringLiteral("escrowPublicKey/1")), std::nullopt);
    EXPECT_EQ(a->escrowCalls, 0);

    const DocumentSyncEnableFlowResult resumed = enable(*a, *file);
    ASSERT_TRUE(is<DocumentSyncEnableFlowRan>(resumed));
    // The resumed run founds the ring with the kept candidate. A freshly minted key would also
    // give a working ring, so comparing the public keys is what proves that the candidate was used
    // again.
    EXPECT_EQ(
        run(two->a().escrow().fetchEscrowPublicKeyAtVersion(uid, 1))->escrowPublicKey, candidate->publicKey);
    EXPECT_TRUE(localUid(*file));
}

TEST_F(SyncEnableFlowTest, AFoundingReadAsLostWhoseServedKeyIsThisDevicesOwnCountsAsWon)
{
    // Declared before the flow that uses it, so that it is destroyed after it. Only the ring is
    // wrapped; the other parts are A's ordinary ones, which is why they are put together by hand
    // here.
    LostAnswerRing ring(two->a().ring());
    auto file = document(QStringLiteral("doc.tldb"));
    DocumentSyncEnableFlowParts parts {.database = *file,
        .ring = ring,
        .escrow = two->a().escrow(),
        .lanes = two->a().lanes(),
        .registry = a->registry,
        .store = two->a().store(),
        .deviceId = two->a().deviceId(),
        .escrowEnrolment = [](const EscrowEnrolmentRequest &) -> QCoro::Task<std::optional<SecretBytes>> {
            co_return std::nullopt;
        },
        .clock = systemClock()};
    DocumentSyncEnableFlow flow(std::move(parts));
    const DocumentSyncEnableFlowResult result
        = run(flow.run(std::nullopt, two->a().deviceId(), QStringLiteral("A"), QStringLiteral("linux"), uid));
    ASSERT_TRUE(is<DocumentSyncEnableFlowRan>(result));
    EXPECT_TRUE(
        std::holds_alternative<DocumentSyncEnabled>(std::get<DocumentSyncEnableFlowRan>(result).result));
    // Treating the answer as a real loss would have cleared the account key. That the key is still
    // here and equals the served one shows that the flow compared the two before it gave up its
    // candidate.
    EXPECT_EQ(run(two->a().accountKeys().read(uid))->publicKey,
        run(two->a().escrow().fetchEscrowPublicKeyAtVersion(uid, 1))->escrowPublicKey)
        << "the founder keeps the key it founded the ring with";
}

// Each state of a device's root of trust, set up after A founded the ring
// from its first document, and what the next run on a new file answers.
TEST_F(SyncEnableFlowTest, EachStateOfTheRootOfTrustHasItsResult)
{
    enum class Expect { identityMismatch, servedKeyMismatch, needsClaim, tombstoned, recovered, ran };
    struct Case {
        // `onB` picks the device that makes the second run; the founding run is always A's.
        // `arrange` runs between the two and gets the world as an argument, so the table's
        // functions need not capture the fixture.
        const char *name;
        bool onB;
        std::function<void(EnableWorld &)> arrange;
        Expect expect;
    };
    // Changes nothing: the state that founding leaves behind is itself the case to test.
    const auto founded = [](EnableWorld &) {};
    const QList<Case> cases {
        {"another key under this device id", false,
            [](EnableWorld &w) {
                // The ring holds a device document under A's id with keys A never had.
                QJsonObject device = *w.stored(QStringLiteral("devices/") + w.two->a().deviceId());
                // Only the public key is replaced. The id, the status and the other fields stay as
                // the founding wrote them, so the mismatch can come from nothing but the key.
                QJsonObject fields = device.value(QStringLiteral("fields")).toObject();
                fields.insert(QStringLiteral("pubkey"),
                    QJsonObject {{QStringLiteral("stringValue"),
                        QString::fromLatin1(QByteArray(32, 'x').toBase64())}});
                w.two->cloud().put(w.under(QStringLiteral("devices/") + w.two->a().deviceId()), fields);
            },
            Expect::identityMismatch},
        {"a held key the cloud does not serve", false,
            [](EnableWorld &w) {
                AccountKeyStore &keys = w.two->a().accountKeys();
                // The real key is cleared first and the write is checked, so the case cannot go on
                // with the key A founded the ring with. The replacement is stored under version 1
                // too, so the keys differ and the versions do not.
                run(keys.clear(w.uid));
                const cloud::AccountKeyPair other = cloud::generateAccountKeyPair();
                ASSERT_TRUE(run(keys.write(1, w.uid, other.publicKey, other.privateKey)));
            },
            Expect::servedKeyMismatch},
        {"active without the account key", true,
            [](EnableWorld &w) {
                // The approval makes B active in the ring, but nothing here lets B claim the key
                // delivered to it. B's own store therefore still has no account key when its run
                // starts.
                w.two->enrol(w.two->b());
                SecretBytes key(run(w.two->a().accountKeys().read(w.uid))->secretKey.bytes());
                ASSERT_EQ(run(w.two->a().enrollment().approve(1, key, w.two->a().deviceId(),
                              w.two->b().deviceId(), w.two->wordsOf(w.two->b()), w.uid)),
                    DeviceApprovalResult::success);
            },
            Expect::needsClaim},
        {"its own signing key removed", false,
            [](EnableWorld &w) {
                // The tombstone names a key by its fingerprint, so it has to be computed from the
                // signing key A already uses; a tombstone for any other key would not concern A's
                // run.
                const QByteArray own = run(w.two->a().deviceKeys().ensureSignKeyPair(w.uid)).publicKey;
                run(w.two->a().enrollment().registry().tombstone(
                    w.uid, {w.two->a().deviceId(), cloud::signKeyFingerprintHex(own), 1}));
            },
            Expect::tombstoned},
        {"a key obtained by recovery, not re-anchored", false,
            [](EnableWorld &w) { run(w.two->a().accountKeys().markObtainedViaRecovery(w.uid)); },
            Expect::recovered},
        {"a key obtained by recovery and re-anchored", false,
            [](EnableWorld &w) {
                // Same start as the case before, plus one call: re-anchoring lifts the limit that
                // recovery sets, and the device may append to the manifest again.
                run(w.two->a().accountKeys().markObtainedViaRecovery(w.uid));
                run(w.two->a().accountKeys().markReAnchored(w.uid));
            },
            Expect::ran},
        {"the founder again", false, founded, Expect::ran},
    };
    for (int i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        // The fixture is already set up for the first case. Each later one needs a fresh world,
        // because the cases change keys, marks and the ring in ways that would decide the result
        // of the next one.
        if (i > 0) {
            TearDown();
            SetUp();
        }
        auto first = document(QStringLiteral("first-%1.tldb").arg(i));
        // The founding has to succeed before anything is arranged; otherwise a later refusal could
        // stem from a missing ring and not from the state under test.
        ASSERT_TRUE(is<DocumentSyncEnableFlowRan>(enable(*a, *first)));
        c.arrange(*this);
        auto file = document(QStringLiteral("case-%1.tldb").arg(i));
        const DocumentSyncEnableFlowResult result = enable(c.onB ? *b : *a, *file);
        switch (c.expect) {
        case Expect::identityMismatch:
            EXPECT_TRUE(is<DocumentSyncEnableFlowIdentityMismatch>(result));
            break;
        case Expect::servedKeyMismatch:
            EXPECT_TRUE(is<DocumentSyncEnableFlowServedKeyMismatch>(result));
            break;
        case Expect::needsClaim:
            EXPECT_TRUE(is<DocumentSyncEnableFlowNeedsAccountKeyClaim>(result));
            break;
        case Expect::tombstoned:
            EXPECT_TRUE(is<DocumentSyncEnableFlowOwnKeyTombstoned>(result));
            // A removed signing key also costs the device its account key: the run clears it from
            // the local store and does not just refuse.
            EXPECT_EQ(run(two->a().accountKeys().read(uid)), std::nullopt);
            break;
        case Expect::recovered:
            EXPECT_TRUE(is<DocumentSyncEnableFlowRecoveryDeviceCannotAppendManifest>(result));
            break;
        case Expect::ran:
            EXPECT_TRUE(is<DocumentSyncEnableFlowRan>(result));
            break;
        }
        // The one document counted in the cloud is the one that founded the ring. A run that went
        // through would have made it two, so the check covers only the refusals.
        if (c.expect != Expect::ran) {
            EXPECT_EQ(localUid(*file), std::nullopt) << "a refusal registers nothing";
            EXPECT_EQ(cloudCount(), 1);
        }
    }
}

TEST_F(SyncEnableFlowTest, AnAlarmedManifestHistoryWritesNothing)
{
    auto first = document(QStringLiteral("first.tldb"));
    ASSERT_TRUE(is<DocumentSyncEnableFlowRan>(enable(*a, *first)));
    // The cloud serves a manifest history below the floor this device holds.
    run(DocumentManifestFloorStore(two->a().store()).seedVersion(uid, 9));
    auto file = document(QStringLiteral("doc.tldb"));
    const DocumentSyncEnableFlowResult result = enable(*a, *file);
    // The flow itself counts as having run, since the ring and the keys are in order. The alarm is
    // found one level down, in the result of the registration, so checking the outer type alone
    // would miss it.
    ASSERT_TRUE(is<DocumentSyncEnableFlowRan>(result));
    EXPECT_TRUE(std::holds_alternative<DocumentSyncEnableManifestAlarmed>(
        std::get<DocumentSyncEnableFlowRan>(result).result));
    // The alarm has to come before any write: the file gets no document uid, and the cloud keeps
    // its single document and manifest version 1.
    EXPECT_EQ(localUid(*file), std::nullopt);
    EXPECT_EQ(setting(*file, kSyncDocumentUidSetting), std::nullopt);
    EXPECT_EQ(highestManifest(), 1);
    EXPECT_EQ(cloudCount(), 1);
}

} // namespace
