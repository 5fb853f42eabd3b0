#include "tl_cloud_rest/cloud_value.h"
#include "tl_sync_transport/escrow_transport.h"
#include "tl_sync_transport/registry_transport.h"
#include "transport_fixture.h"

namespace tl::sync {
namespace {

using test::kUid;

// Blobs from here differ in the key version alone, so comparing a whole read-back blob with
// blob(10) checks the key version and the unchanged bytes together.
cloud::KeyEscrowBlob blob(std::uint32_t keyVersion)
{
    return {1, 2, keyVersion, QByteArray(16, 's'), QByteArray(72, 'w'), QByteArray(32, 'm')};
}

class EscrowTransportTest : public test::StandinTransportTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first, because the transport below is built on its client.
        StandinTransportTest::SetUp();
        escrows = std::make_unique<RestAccountEscrowTransport>(*client, systemClock());
    }
    QString under(const QString &relative) const { return userFolder(kUid) + QLatin1Char('/') + relative; }
    // Bypasses the transport. The type inside each QVariant counts: the QString "false" is stored
    // as text and not as a boolean, which one of the tests relies on.
    void putRaw(const QString &relative, const QVariantMap &fields)
    {
        standin->put(under(relative), cloud::encodeFields(fields));
    }
    // The document must exist, since the dump is dereferenced unchecked. A missing field also
    // gives false, so false alone does not show that the field was stored.
    bool usedAt(const QString &relative)
    {
        return cloud::decodeFields(standin->dump(under(relative))->value(QLatin1String("fields")).toObject())
            .value(QStringLiteral("used"))
            .toBool();
    }

    std::unique_ptr<RestAccountEscrowTransport> escrows;
};

TEST_F(EscrowTransportTest, RecoveryEscrowsNewestFirstKeepOnlyReadableOnes)
{
    // Versions go in oldest first, the reverse of the expected result, so the order of insertion
    // cannot pass for the newest-first order.
    for (std::uint32_t v = 1; v <= 10; ++v)
        run(escrows->createRecoveryEscrows(kUid, {{RecoveryEscrowKind::anchorKey, blob(v)}}, 1000));
    // Among the newest eight: one under another id, one with a bad salt, one whose used is not a boolean.
    QVariantMap moved = cloud::decodeFields(standin->dump(under(QStringLiteral("recovery_wrapped_anchor/9")))
                                                ->value(QLatin1String("fields"))
                                                .toObject());
    // The copy still says keyVersion 9 while its id is 90. The mismatch gets it dropped, but it
    // takes up one of the eight places the query reads.
    putRaw(QStringLiteral("recovery_wrapped_anchor/90"), moved);
    QVariantMap badSalt = moved;
    // The key version is set to match id 8 again, which leaves the salt as the one defect of this
    // document.
    badSalt.insert(QStringLiteral("keyVersion"), qint64(8));
    badSalt.insert(QStringLiteral("salt"), QStringLiteral("%%"));
    putRaw(QStringLiteral("recovery_wrapped_anchor/8"), badSalt);
    QVariantMap textUsed = moved;
    textUsed.insert(QStringLiteral("keyVersion"), qint64(7));
    // A used flag of the wrong type drops the escrow; it is not taken as unused.
    textUsed.insert(QStringLiteral("used"), QStringLiteral("false"));
    putRaw(QStringLiteral("recovery_wrapped_anchor/7"), textUsed);

    const QList<RecoveryEscrowWire> read
        = run(escrows->fetchRecoveryEscrowsNewestFirst(kUid, RecoveryEscrowKind::anchorKey));
    QList<std::uint32_t> versions;
    for (const RecoveryEscrowWire &w : read)
        versions.append(w.blob.keyVersion);
    // The query reads 8 (10, 9, 9 again under id 90, 8, 7, 6, 5, 4): three are dropped.
    EXPECT_EQ(versions, (QList<std::uint32_t> {10, 9, 6, 5, 4}));
    EXPECT_EQ(read.front().blob, blob(10));
    // A kind with nothing stored gives an empty list, not an error.
    EXPECT_TRUE(
        run(escrows->fetchRecoveryEscrowsNewestFirst(kUid, RecoveryEscrowKind::cabinetKey)).isEmpty());

    // Written once: a second create of the same version is refused.
    EXPECT_THROW(run(escrows->createRecoveryEscrows(kUid, {{RecoveryEscrowKind::anchorKey, blob(10)}}, 2000)),
        cloud::RestTransportFailure);
}

// Marking covers the whole list of refs as one step: of two clients that ask for the same list,
// one gets true and the other false, and both documents end up used.
TEST_F(EscrowTransportTest, TwoRacingClientsFlipUsedOnce)
{
    run(escrows->createRecoveryEscrows(kUid, {{RecoveryEscrowKind::accountPrivkey, blob(1)}}, 1000));
    run(escrows->createRecoveryEscrows(kUid, {{RecoveryEscrowKind::anchorKey, blob(1)}}, 1000));
    const QList<RecoveryEscrowRef> both {
        {RecoveryEscrowKind::accountPrivkey, 1}, {RecoveryEscrowKind::anchorKey, 1}};

    // Both reads are taken before either answer comes back, so both commits
    // race on the same read set and one is aborted.
    standin->addFault({.method = QStringLiteral("POST"),
        .pathGlob = QStringLiteral("*:batchGet"),
        .delayMs = 300,
        .count = 2});
    auto second = makeClient();
    RestAccountEscrowTransport other(*second, systemClock());
    // Counted after the creates, so the nine requests below belong to the two marking calls alone:
    // three for the winner, three for the aborted round and three for the retry.
    const int before = standin->requestCount();
    // A QCoro task starts running when it is called. Both calls are made before either is run to
    // its end; finishing the first before starting the second would leave no race.
    QCoro::Task<bool> a = escrows->markRecoveryEscrowsUsedIfNotAlready(kUid, both);
    QCoro::Task<bool> b = other.markRecoveryEscrowsUsedIfNotAlready(kUid, both);
    const bool first = run(std::move(a));
    const bool next = run(std::move(b));
    EXPECT_NE(first, next) << "exactly one flips";
    // The winner: begin, read, commit. The loser: the same with an aborted
    // commit, then begin, read (used), roll back.
    EXPECT_EQ(standin->requestCount() - before, 9);
    EXPECT_TRUE(usedAt(QStringLiteral("recovery_wrapped_privkey/1")));
    EXPECT_TRUE(usedAt(QStringLiteral("recovery_wrapped_anchor/1")));
    EXPECT_FALSE(run(escrows->markRecoveryEscrowsUsedIfNotAlready(kUid, both))) << "already used";
    EXPECT_FALSE(
        run(escrows->markRecoveryEscrowsUsedIfNotAlready(kUid, {{RecoveryEscrowKind::cabinetKey, 1}})))
        << "missing";
}

// Pins the retry limit at five attempts from both sides: five refused commits end in false, while
// four still leave one attempt that can succeed.
TEST_F(EscrowTransportTest, FiveAbortedAttemptsGiveUp)
{
    run(escrows->createRecoveryEscrows(kUid, {{RecoveryEscrowKind::accountPrivkey, blob(1)}}, 1000));
    const QList<RecoveryEscrowRef> one {{RecoveryEscrowKind::accountPrivkey, 1}};
    const QString commitPath = QStringLiteral("*:commit");
    standin->addFault({.method = QStringLiteral("POST"), .pathGlob = commitPath, .status = 409, .count = 5});
    // Giving up returns false and does not throw, the same answer as for an escrow already used,
    // so a caller cannot tell the two apart by the result.
    EXPECT_FALSE(run(escrows->markRecoveryEscrowsUsedIfNotAlready(kUid, one)));
    EXPECT_FALSE(usedAt(QStringLiteral("recovery_wrapped_privkey/1")));
    // The five refusals above are spent by now, so just these four apply: attempts one to four are
    // refused and the fifth commits.
    standin->addFault({.method = QStringLiteral("POST"), .pathGlob = commitPath, .status = 409, .count = 4});
    EXPECT_TRUE(run(escrows->markRecoveryEscrowsUsedIfNotAlready(kUid, one))) << "the fifth attempt lands";
    EXPECT_TRUE(usedAt(QStringLiteral("recovery_wrapped_privkey/1")));
}

TEST_F(EscrowTransportTest, KeysAndDekEscrowsRead)
{
    EXPECT_EQ(run(escrows->probeNewestEscrowPublicKey(kUid)), std::nullopt);
    // Version 3 is stored before 2, so the newest key is not the last one written. The key bytes
    // follow the version: 3 gives 'd'. The signer id is stored as an integer on purpose.
    for (const qint64 v : {1, 3, 2})
        putRaw(QStringLiteral("escrowPublicKey/%1").arg(v),
            {{QStringLiteral("escrowPublicKey"),
                 QString::fromLatin1(QByteArray(32, char('a' + v)).toBase64())},
                {QStringLiteral("accountKeyVersion"), v}, {QStringLiteral("signerDeviceId"), qint64(5)}});
    const auto newest = run(escrows->probeNewestEscrowPublicKey(kUid));
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->accountKeyVersion, 3);
    // The probe also fills documentIdVersion; the fetch at a version the caller names, below,
    // leaves it empty.
    EXPECT_EQ(newest->documentIdVersion, std::optional<qint64>(3));
    EXPECT_EQ(newest->escrowPublicKey, QByteArray(32, 'd'));
    EXPECT_EQ(newest->signerDeviceId, std::nullopt) << "an optional text of another type is none";
    EXPECT_EQ(run(escrows->fetchEscrowPublicKeyAtVersion(kUid, 2))->documentIdVersion, std::nullopt);
    // A document without the key itself throws, whereas an optional field of the wrong type just
    // reads as none.
    putRaw(QStringLiteral("escrowPublicKey/9"), {{QStringLiteral("accountKeyVersion"), qint64(9)}});
    EXPECT_THROW(run(escrows->fetchEscrowPublicKeyAtVersion(kUid, 9)), std::invalid_argument);

    // The unreadable anchorMac and the absent anchorKeyVersion both read as none and do not spoil
    // the sealed bytes beside them.
    putRaw(QStringLiteral("documents/d/dek_escrow/1"),
        {{QStringLiteral("dekVersion"), qint64(1)}, {QStringLiteral("sealed"), QStringLiteral("c2VhbGVk")},
            {QStringLiteral("anchorMac"), QStringLiteral("not base64!")}});
    const auto dek = run(escrows->fetchDekEscrowAtVersion(kUid, 1, QStringLiteral("d")));
    ASSERT_TRUE(dek);
    EXPECT_EQ(dek->sealed, std::optional<QByteArray>("sealed"));
    EXPECT_EQ(dek->anchorMac, std::nullopt);
    EXPECT_EQ(dek->anchorKeyVersion, std::nullopt);
    EXPECT_EQ(run(escrows->fetchDekEscrowAtVersion(kUid, 2, QStringLiteral("d"))), std::nullopt);
}

TEST_F(EscrowTransportTest, AnchorsNewestFirstSkipThoseThatDoNotDecode)
{
    RestDocumentRegistryTransport registry(*client);
    RestRecoveryAnchorTransport anchors(*client);
    for (qint64 counter = 1; counter <= 3; ++counter) {
        cloud::AnchorBeacon beacon;
        beacon.counter = counter;
        beacon.floorSeed = {counter, {{QStringLiteral("d"), 1}}};
        beacon.mac = "m";
        beacon.revokedDigest = "r";
        cloud::DocumentManifest manifest;
        manifest.manifestVersion = counter;
        run(registry.appendManifestVersion(beacon, manifest, kUid));
    }
    // Anchor 2 is taken as the transport wrote it and put back without its epoch, so that missing
    // field is the one reason for it to be skipped.
    QVariantMap broken = cloud::decodeFields(
        standin->dump(under(QStringLiteral("recovery_anchor/2")))->value(QLatin1String("fields")).toObject());
    broken.remove(QStringLiteral("epoch"));
    putRaw(QStringLiteral("recovery_anchor/2"), broken);
    QList<qint64> counters;
    for (const cloud::AnchorBeacon &b : run(anchors.fetchAnchorsDescending(64, kUid)))
        counters.append(b.counter);
    EXPECT_EQ(counters, (QList<qint64> {3, 1}));
}

} // namespace
} // namespace tl::sync
