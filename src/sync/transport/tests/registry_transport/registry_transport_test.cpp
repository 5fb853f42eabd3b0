#include "tl_cloud_rest/cloud_value.h"
#include "tl_cloud_rest/rest_ops.h"
#include "tl_sync_transport/registry_transport.h"
#include "transport_fixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace tl::sync {
namespace {

using cloud::AnchorBeacon;
using cloud::DocumentManifest;
using test::kUid;

const QString kDocA = QStringLiteral("aaaa0000000000000000000000000000");
const QString kDocB = QStringLiteral("bbbb0000000000000000000000000000");

// Leaves reAnchorEpoch and revokedDevices at their defaults; the round trip test sets them itself,
// to values that would be noticed if lost.
DocumentManifest manifest(qint64 version, QList<cloud::ManifestEntry> entries)
{
    DocumentManifest m;
    m.manifestVersion = version;
    m.entries = std::move(entries);
    m.signerDeviceId = QStringLiteral("dev-a");
    m.sig = "sig";
    return m;
}

// The beacon's own counter and the manifest version in its floor seed are separate numbers:
// beacon(3, 2, {}) is the third beacon, seeded from manifest 2.
AnchorBeacon beacon(qint64 counter, qint64 manifestVersion, QList<cloud::ManifestEntry> entries)
{
    AnchorBeacon b;
    b.keyVersion = 3;
    b.counter = counter;
    b.floorSeed = {manifestVersion, std::move(entries)};
    b.mac = "beacon";
    b.revokedDigest = "digest";
    return b;
}

// The count serves as document count, manifest version and beacon counter at once, which keeps the
// three in step. The manifest lists just the given document, so enabling a second one yields a
// manifest without the first. The fixed values here also stand in the golden file, so a change to
// one needs a change to the other.
DocumentSyncEnabling enabling(const QString &user, const QString &doc, qint64 count)
{
    cloud::SyncRecordContainer record;
    record.recordUid = QStringLiteral("R");
    record.keyVersion = 1;
    record.updatedAtMillis = 1'700'000'000'000;
    record.bucketLen = 256;
    record.nonce = "nonce";
    record.ct = "ct";
    QList<cloud::ManifestEntry> entries {{doc, 1}};
    return {.userUid = user,
        .documentUid = doc,
        .createdAtMillis = 1'700'000'000'000,
        .creatorDeviceId = QStringLiteral("dev-a"),
        .newDocumentCount = count,
        .sealedDek = "sealed",
        .anchorMac = "macmac",
        .anchorKeyVersion = 3,
        .manifest = manifest(count, entries),
        .beacon = beacon(count, count, entries),
        .documentUidKeyRecord = {record}};
}

TEST(RegistryWire, TheEnablingCommitIsSevenWritesInOrder)
{
    QFile golden(QStringLiteral(TL_TEST_DATA_DIR "/enabling_commit.json"));
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    QJsonArray sent;
    // Building the writes is a static step that sends nothing, so the wire form can be compared
    // without a client.
    for (const cloud::CloudWrite &write :
        RestDocumentRegistryTransport::enablingWrites(enabling(QStringLiteral("U"), QStringLiteral("D"), 1)))
        sent.append(cloud::writeWireForm(write, QStringLiteral("P")));
    const QJsonArray expected = QJsonDocument::fromJson(golden.readAll()).array();
    ASSERT_EQ(sent.size(), 7);
    ASSERT_EQ(expected.size(), 7);
    // Each write is compared at its own place, so the order counts. Inside a write the order of
    // members does not, since QJsonObject keeps its keys sorted.
    for (qsizetype i = 0; i < 7; ++i)
        EXPECT_EQ(QJsonDocument(sent[i].toObject()).toJson(QJsonDocument::Compact),
            QJsonDocument(expected[i].toObject()).toJson(QJsonDocument::Compact))
            << "write " << i;

    // A later document updates the counter and the anchor pointer, and requires them.
    const QList<cloud::CloudWrite> later = RestDocumentRegistryTransport::enablingWrites(
        enabling(QStringLiteral("U"), QStringLiteral("D"), 2));
    ASSERT_EQ(later.size(), 7);
    // Counted from zero, these are the counter and the anchor pointer. Requiring them to exist
    // makes the whole commit fail on an account that has no first document yet, which the server
    // test below relies on.
    for (const int i : {1, 4}) {
        const auto *update = std::get_if<cloud::UpdateWrite>(&later[i]);
        ASSERT_TRUE(update) << i;
        EXPECT_EQ(update->exists, std::optional(true));
    }
}

TEST(RegistryWire, MapsRoundTripAndBeaconDeksComeBackSorted)
{
    DocumentManifest m = manifest(4, {{kDocA, 1}, {kDocB, 2}});
    m.reAnchorEpoch = 2;
    m.revokedDevices = {{QStringLiteral("dev-x"), QStringLiteral("ff"), 3}};
    const DocumentManifest back = documentManifestFromMap(documentManifestToMap(m));
    EXPECT_EQ(back.entries, m.entries);
    EXPECT_EQ(back.revokedDevices, m.revokedDevices);
    EXPECT_EQ(back.sig, m.sig);
    EXPECT_EQ(back.reAnchorEpoch, 2);

    QVariantMap map = anchorBeaconToMap(beacon(2, 4, {}));
    // toMap() returns a copy, so the changed seed has to be inserted into the map again further
    // down.
    QVariantMap seed = map.value(QStringLiteral("floorSeed")).toMap();
    // Stored members arrive in any order; the MAC covers them sorted.
    seed.insert(QStringLiteral("deks"),
        QVariantMap {{QStringLiteral("zz"), qint64(1)}, {QStringLiteral("Zb"), qint64(2)}});
    map.insert(QStringLiteral("floorSeed"), seed);
    map.insert(QStringLiteral("mac"), QStringLiteral("-_8=")); // the other alphabet is read too
    const AnchorBeacon read = anchorBeaconFromMap(map);
    EXPECT_EQ(read.floorSeed.entries, (QList<cloud::ManifestEntry> {{"Zb", 2}, {"zz", 1}}));
    // In the URL alphabet "-_8=" is what "+/8=" is in the usual one, and both stand for the two
    // bytes fb ff.
    EXPECT_EQ(read.mac, QByteArray::fromHex("fbff"));
}

class RegistryTransportTest : public test::StandinTransportTest {
protected:
    void SetUp() override
    {
        StandinTransportTest::SetUp();
        registry = std::make_unique<RestDocumentRegistryTransport>(*client);
    }
    // An absent document gives an empty optional, which lets the tests check that a refused commit
    // stored nothing.
    std::optional<QJsonObject> stored(const QString &relative)
    {
        return standin->dump(QStringLiteral("sync_docs/") + kUid + QLatin1Char('/') + relative);
    }
    // Puts a document past the transport, for shapes that do not decode and for a device that no
    // call here creates.
    void putRaw(const QString &relative, const QVariantMap &fields)
    {
        standin->put(
            QStringLiteral("sync_docs/") + kUid + QLatin1Char('/') + relative, cloud::encodeFields(fields));
    }

    std::unique_ptr<RestDocumentRegistryTransport> registry;
};

TEST_F(RegistryTransportTest, EnablesDocumentsOneCommitEach)
{
    // On a fresh account the document counter and the highest manifest version are none, while the
    // highest beacon counter is 0.
    EXPECT_EQ(run(registry->fetchDocumentCounter(kUid)), std::nullopt);
    EXPECT_EQ(run(registry->fetchHighestBeaconCounter(kUid)), 0);
    EXPECT_EQ(run(registry->fetchHighestManifestVersionNumber(kUid)), std::nullopt);

    // A second document on an account that has no counter stores nothing.
    EXPECT_THROW(run(registry->enableDocumentSync(enabling(kUid, kDocB, 2))), cloud::RestTransportFailure);
    EXPECT_FALSE(stored(QStringLiteral("documents/") + kDocB));
    EXPECT_FALSE(stored(QStringLiteral("manifest/2")));

    // The order matters: a count of 1 creates the counter, and a count of 2 updates the one that
    // is there.
    run(registry->enableDocumentSync(enabling(kUid, kDocA, 1)));
    run(registry->enableDocumentSync(enabling(kUid, kDocB, 2)));
    EXPECT_EQ(run(registry->fetchDocumentCounter(kUid))->count, 2);
    EXPECT_EQ(run(registry->fetchCreatorDeviceId(kDocB, kUid)), std::optional(QStringLiteral("dev-a")));
    EXPECT_EQ(run(registry->fetchCreatorDeviceId(QStringLiteral("nope"), kUid)), std::nullopt);
    EXPECT_EQ(run(registry->fetchHighestBeaconCounter(kUid)), 2);
    EXPECT_EQ(run(registry->fetchHighestManifestVersionNumber(kUid)), std::optional<qint64>(2));
    const ManifestVersionRead read = run(registry->fetchManifestVersion(2, kUid));
    ASSERT_TRUE(read.exists && read.manifest);
    // Version 2 holds kDocB alone, because enabling() lists just its own document.
    EXPECT_EQ(read.manifest->entries, (QList<cloud::ManifestEntry> {{kDocB, 1}}));
    EXPECT_EQ(run(registry->fetchBeacon(2, kUid))->floorSeed.manifestVersion, 2);
    EXPECT_TRUE(stored(QStringLiteral("documents/") + kDocB + QStringLiteral("/records/R")));

    // A count stored as text is an error for the caller to see. It is not read as none, which
    // would look like an account without documents.
    putRaw(QStringLiteral("meta/documents"), {{QStringLiteral("count"), QStringLiteral("2")}});
    EXPECT_THROW(run(registry->fetchDocumentCounter(kUid)), std::invalid_argument);
}

TEST_F(RegistryTransportTest, UnreadableManifestsAndBeaconsAreUnverifiableNotErrors)
{
    run(registry->appendManifestVersion(beacon(1, 1, {{kDocA, 1}}), manifest(1, {{kDocA, 1}}), kUid));
    QVariantMap noEpoch = documentManifestToMap(manifest(2, {{kDocA, 1}}));
    noEpoch.remove(QStringLiteral("reAnchorEpoch"));
    putRaw(QStringLiteral("manifest/2"), noEpoch);
    // Two answers are kept apart: version 2 exists but has no readable manifest, while version 3
    // does not exist at all.
    const ManifestVersionRead read = run(registry->fetchManifestVersion(2, kUid));
    EXPECT_TRUE(read.exists);
    EXPECT_FALSE(read.manifest);
    EXPECT_FALSE(run(registry->fetchManifestVersion(3, kUid)).exists);

    // Each of the two beacons has one defect: here the deks are a list where a map is needed, and
    // below the mac is not base64.
    QVariantMap listDeks = anchorBeaconToMap(beacon(2, 2, {}));
    listDeks.insert(QStringLiteral("floorSeed"),
        QVariantMap {
            {QStringLiteral("manifestVersion"), qint64(2)}, {QStringLiteral("deks"), QVariantList {}}});
    putRaw(QStringLiteral("recovery_anchor/2"), listDeks);
    QVariantMap badMac = anchorBeaconToMap(beacon(3, 2, {}));
    badMac.insert(QStringLiteral("mac"), QStringLiteral("not base64!"));
    putRaw(QStringLiteral("recovery_anchor/3"), badMac);
    EXPECT_EQ(run(registry->fetchBeacon(2, kUid)), std::nullopt);
    EXPECT_EQ(run(registry->fetchBeacon(3, kUid)), std::nullopt);
    // The control: beacon 1 was written by the transport and still reads, so the two empty results
    // come from the defects.
    EXPECT_TRUE(run(registry->fetchBeacon(1, kUid)));

    standin->addFault({.method = QStringLiteral("GET"), .status = 500});
    EXPECT_THROW(run(registry->fetchBeacon(1, kUid)), cloud::RestTransportFailure)
        << "only decoding is absorbed";
}

// The removal is one batch of the manifest, the beacon and the device's status, so a device that
// is not stored makes the whole of it fail.
TEST_F(RegistryTransportTest, DeviceRemovalNeedsTheDeviceAndRevokesIt)
{
    run(registry->appendManifestVersion(beacon(1, 1, {{kDocA, 1}}), manifest(1, {{kDocA, 1}}), kUid));
    EXPECT_THROW(run(registry->writeDeviceRemovalBatch(
                     beacon(2, 2, {{kDocA, 1}}), manifest(2, {{kDocA, 1}}), QStringLiteral("dev-b"), kUid)),
        cloud::RestTransportFailure);
    // Neither the manifest nor the beacon of the refused batch may remain, or version 2 would be
    // taken when the removal is tried again.
    EXPECT_FALSE(stored(QStringLiteral("manifest/2")));
    EXPECT_FALSE(stored(QStringLiteral("recovery_anchor/2")));

    // The name is there to show that the removal updates the status and does not replace the
    // document.
    putRaw(QStringLiteral("devices/dev-b"),
        {{QStringLiteral("status"), QStringLiteral("active")},
            {QStringLiteral("name"), QStringLiteral("B")}});
    // The same arguments that failed above now succeed, so the missing device was the reason.
    run(registry->writeDeviceRemovalBatch(
        beacon(2, 2, {{kDocA, 1}}), manifest(2, {{kDocA, 1}}), QStringLiteral("dev-b"), kUid));
    const QVariantMap device = cloud::decodeFields(
        stored(QStringLiteral("devices/dev-b"))->value(QLatin1String("fields")).toObject());
    EXPECT_EQ(device.value(QStringLiteral("status")), QVariant(QStringLiteral("revoked")));
    EXPECT_EQ(device.value(QStringLiteral("name")), QVariant(QStringLiteral("B")))
        << "only the status changes";
    const QVariantMap pointer = cloud::decodeFields(
        stored(QStringLiteral("meta/recovery_anchor"))->value(QLatin1String("fields")).toObject());
    // The pointer has moved to the new beacon's counter, 2, in the same removal.
    EXPECT_EQ(pointer.value(QStringLiteral("counter")), QVariant(qint64(2)));
}

} // namespace
} // namespace tl::sync
