// The document keys this device holds, the binding of a file to it, where
// synced files live, and the manifest floor.
#include "ring_fixture.h"

#include "tl_sync_ring/dek_provisioner.h"
#include "tl_sync_ring/document_binding.h"
#include "tl_sync_ring/key_stores.h"
#include "tl_sync_ring/manifest_floor_store.h"
#include "tl_testing/credential_stores.h"

#include <QHash>

#include <gtest/gtest.h>

using namespace tl;
using namespace tl::sync;
using namespace tl::sync::test;

namespace {

// Both values appear inside the raw store keys spelled out in these tests, such as
// "tl_sync.dek_versions.alice.doc1", so changing one here means changing those literals too.
const QString kUser = QStringLiteral("alice");
const QString kDoc = QStringLiteral("doc1");

// Fills all 32 bytes with one value, so keys with different fills never compare equal and the byte
// shows which version came back: 0x01 for version 1, 0x03 for version 3.
SecretBytes dekOf(unsigned char fill)
{
    SecretBytes key = SecretBytes::zeroed(32);
    std::fill_n(key.writableData(), 32, fill);
    return key;
}

// Copies the secret into an ordinary byte array so that EXPECT_EQ can compare two keys by content.
QByteArray bytesOf(const SecretBytes &secret)
{
    return {reinterpret_cast<const char *>(secret.data()), qsizetype(secret.size())};
}

// The file's side of a binding, held in memory. It is a plain value, so copying it takes a
// snapshot of the file that later writes to the original do not reach.
struct MemorySettings final : DocumentSettingsAccess {
    QCoro::Task<std::optional<QString>> setting(QString key) override
    {
        // A key that was never set gives nullopt, while one set to an empty string gives that
        // empty string; the two stay distinguishable for the caller.
        const auto found = values.constFind(key);
        co_return found == values.cend() ? std::nullopt : std::optional(*found);
    }
    QCoro::Task<void> setSetting(QString key, QString value) override
    {
        values.insert(key, value);
        co_return;
    }
    QCoro::Task<void> clearSetting(QString key) override
    {
        values.remove(key);
        co_return;
    }
    QHash<QString, QString> values;
};

// Members are built in the order they are declared, and each one after the store takes an earlier
// one: the device wraps the memory store, the key store uses the device's store, and the
// provisioner uses both. Reordering them would hand out references to objects not yet built.
struct DocumentKeysTest : ::testing::Test {
    MemoryCredentialStore memory;
    Device device {memory};
    DeviceKeyStore deviceKeys {device.store};
    SyncDekProvisioner provisioner {kUser, kDoc, deviceKeys, device.store};
    // Looks straight into the backing memory instead of going through the device's store, so a
    // test sees the entry as it was written. A missing entry is nullopt, which differs from an
    // entry holding an empty string.
    std::optional<QString> raw(const QString &key) const
    {
        return memory.entry(QString::fromLatin1(kService), key);
    }
};

} // namespace

// Adopts 1, then 3, then 3 again, and follows the result through the raw index, the list of held
// versions and the keys that open. The gap at 2 shows that versions need not be consecutive.
TEST_F(DocumentKeysTest, AdoptedVersionsAreIndexedOnceInTheirOrderAndOpenAgain)
{
    // The current version reads as 1 even though no key is held, so that number alone does not
    // tell whether a key exists. Peeking answers with nothing, while ensureDek throws.
    EXPECT_EQ(await(provisioner.currentDekVersion()), 1);
    EXPECT_EQ(await(provisioner.peekDek()), std::nullopt);
    EXPECT_THROW(await(provisioner.ensureDek()), NoDocumentKeyHeldError);
    await(provisioner.adoptDek(dekOf(0x01), 1));
    await(provisioner.adoptDek(dekOf(0x03), 3));
    // Adopting the same key at the same version again must leave the index at "1,3" and not turn
    // it into "1,3,3".
    await(provisioner.adoptDek(dekOf(0x03), 3));
    EXPECT_EQ(raw(QStringLiteral("tl_sync.dek_versions.alice.doc1")), QStringLiteral("1,3"));
    EXPECT_EQ(await(provisioner.heldDekVersions()), (QList<qint64> {1, 3}));
    // With 1 and 3 held, ensureDek gives the key of version 3; the older key stays reachable only
    // by asking for its number.
    EXPECT_EQ(bytesOf(await(provisioner.ensureDek())), bytesOf(dekOf(0x03)));
    EXPECT_EQ(bytesOf(*await(provisioner.dekForVersion(1))), bytesOf(dekOf(0x01)));
    EXPECT_EQ(await(provisioner.dekForVersion(2)), std::nullopt);
    // Stored sealed to this device, never as the key itself.
    EXPECT_TRUE(raw(QStringLiteral("tl_sync.wrapped_dek.sealed.alice.doc1.3")));
    // A key stored as plain base64 would decode to exactly these bytes, so the inequality rules
    // out that form of storage.
    EXPECT_NE(
        QByteArray::fromBase64(raw(QStringLiteral("tl_sync.wrapped_dek.sealed.alice.doc1.3"))->toLatin1()),
        bytesOf(dekOf(0x03)));
}

TEST_F(DocumentKeysTest, AKeyFromBeforeTheIndexIsVersionOneAndADamagedIndexIsReplaced)
{
    await(provisioner.adoptDek(dekOf(0x01), 1));
    // Blanks the index but leaves the sealed key of version 1 in place, which is the state of a
    // device that stored its key before there was an index.
    put(device.store, QStringLiteral("tl_sync.dek_versions.alice.doc1"), QString());
    EXPECT_EQ(await(provisioner.heldDekVersions()), (QList<qint64> {1}));
    // Asking for the held versions has also written the index back, so the entry now reads "1"
    // without any adoption in between.
    EXPECT_EQ(raw(QStringLiteral("tl_sync.dek_versions.alice.doc1")), QStringLiteral("1"));

    // One unreadable item spoils the whole index: the 1 in "1,x" is not salvaged, and adopting
    // version 2 leaves "2" alone.
    put(device.store, QStringLiteral("tl_sync.dek_versions.alice.doc1"), QStringLiteral("1,x"));
    await(provisioner.adoptDek(dekOf(0x02), 2));
    EXPECT_EQ(raw(QStringLiteral("tl_sync.dek_versions.alice.doc1")), QStringLiteral("2"));
}

TEST_F(DocumentKeysTest, ARefusedDocumentAndAKeyThatDoesNotOpenSayWhy)
{
    await(provisioner.markRefused());
    EXPECT_TRUE(await(provisioner.isRefused()));
    // A try block takes the place of EXPECT_THROW because the kind and the full text of the error
    // are checked as well. ADD_FAILURE covers the path on which nothing is thrown.
    try {
        (void)await(provisioner.ensureDek());
        ADD_FAILURE() << "a refused document gave a key";
    } catch (const DocumentKeyStateError &failure) {
        EXPECT_EQ(failure.kind(), DocumentKeyStateError::Kind::refused);
        EXPECT_EQ(failure.detail(),
            QStringLiteral("this device's escrow for document doc1 was refused (FORGED or "
                           "UNANCHORED) during account recovery — ensureDek() will not mint a "
                           "replacement silently."));
    }
    // The refusal mark does not stop an adoption: a key handed over explicitly is still taken, and
    // only ensureDek was refused above.
    await(provisioner.adoptDek(dekOf(0x05), 5));
    // Changes only the stored format number of version 5, leaving its sealed bytes as they were.
    // The expected text therefore names two numbers: key version 5 and format 2.
    put(device.store, QStringLiteral("tl_sync.wrapped_dek.v.alice.doc1.5"), QStringLiteral("2"));
    try {
        (void)await(provisioner.dekForVersion(5));
        ADD_FAILURE() << "a format 2 key opened";
    } catch (const DocumentKeyStateError &failure) {
        EXPECT_EQ(failure.detail(),
            QStringLiteral("this device's stored wrapped DEK (version 5) failed to unwrap: "
                           "unknown wrapped-DEK version: 2"));
    }
}

// Each adoption has to read the shared index, add its version and write it back. If the two
// interleaved freely, both could read an empty index and the later write would leave only its own
// version.
TEST_F(DocumentKeysTest, TwoAdoptionsAtOnceKeepBothVersions)
{
    MemoryCredentialStore inner;
    test_support::SlowCredentialStore slow(inner);
    Device d(slow);
    DeviceKeyStore keys(d.store);
    SyncDekProvisioner one(kUser, kDoc, keys, d.store);
    // A second provisioner over the same store, so protection kept inside one provisioner object
    // would not be enough to pass.
    SyncDekProvisioner other(kUser, kDoc, keys, d.store);
    // The keys are named so that they outlive both running tasks, however the parameter is taken;
    // a temporary would be gone after the statement that starts the task.
    const SecretBytes second = dekOf(0x02);
    const SecretBytes third = dekOf(0x03);
    // A QCoro task begins to run when it is called, not when it is awaited, so both adoptions are
    // under way before the wait below.
    auto adoptingTwo = one.adoptDek(second, 2);
    auto adoptingThree = other.adoptDek(third, 3);
    // Stops the test here if either task is still running, since the results may only be taken
    // from finished tasks.
    ASSERT_TRUE(test_support::spinUntil([&] { return adoptingTwo.isReady() && adoptingThree.isReady(); }));
    test_support::resultOf(adoptingTwo);
    test_support::resultOf(adoptingThree);
    EXPECT_EQ(await(one.heldDekVersions()), (QList<qint64> {2, 3}));
    // Both sealed to the one device key the two first uses agreed on.
    EXPECT_EQ(bytesOf(*await(one.dekForVersion(2))), bytesOf(second));
    // Version 3 was sealed through the other provisioner and is opened through this one.
    EXPECT_EQ(bytesOf(*await(one.dekForVersion(3))), bytesOf(third));
}

// A binding is one random nonce kept in two places, the file's settings and the device's store,
// and a match needs both to hold the same value. With neither side written there is no match, so
// two missing values do not count as equal.
TEST_F(DocumentKeysTest, AFileSyncsOnlyWhereItsNonceIsHeld)
{
    DocumentBinding binding(device.store);
    MemorySettings file;
    EXPECT_FALSE(await(binding.matches(file, kUser, kDoc)));
    await(binding.mint(file, kUser, kDoc));
    const QString nonce = file.values.value(QStringLiteral("sync.bindingNonce.doc1"));
    // Sixteen bytes in base64 take six groups of four characters, the last one padded: 24
    // characters.
    EXPECT_EQ(nonce.size(), 24);
    EXPECT_EQ(QByteArray::fromBase64(nonce.toLatin1()).size(), 16);
    EXPECT_EQ(raw(QStringLiteral("tl_sync.binding_nonce.alice.doc1")), nonce);
    EXPECT_TRUE(await(binding.matches(file, kUser, kDoc)));
    // The device's entry is named by user and document, the file's setting by document alone. The
    // file still holds its nonce here, but there is no entry for bob to compare it with.
    EXPECT_FALSE(await(binding.matches(file, QStringLiteral("bob"), kDoc)));

    // Keeps the file as it was before the second mint. That mint writes a new nonce on both sides,
    // so the current file still matches while the copy, which carries the former nonce, no longer
    // does.
    MemorySettings olderCopy = file;
    await(binding.mint(file, kUser, kDoc));
    EXPECT_TRUE(await(binding.matches(file, kUser, kDoc)));
    EXPECT_FALSE(await(binding.matches(olderCopy, kUser, kDoc)));
    // Only the file loses its nonce. The device's entry stays, as the raw lookup below shows, and
    // one side alone is enough to end the match.
    await(binding.clearFileSide(file, kDoc));
    EXPECT_FALSE(await(binding.matches(file, kUser, kDoc)));
    EXPECT_TRUE(raw(QStringLiteral("tl_sync.binding_nonce.alice.doc1")));
    EXPECT_EQ(DocumentBindingMismatch(kDoc).toString(),
        QStringLiteral("DocumentBindingMismatch: this device holds no binding for synced document doc1"));
}

TEST_F(DocumentKeysTest, ALocationIsReplacedInItsMapAndADamagedMapIsStartedAgain)
{
    DocumentLocationStore locations(device.store);
    // No entry at all reads as an empty map, not as an error.
    EXPECT_TRUE(await(locations.readAll(kUser)).isEmpty());
    await(locations.recordLocation(
        kUser, kDoc, 1000, DocumentLocationOrigin::created, QStringLiteral("/a/one.tla")));
    await(locations.recordLocation(
        kUser, QStringLiteral("doc2"), 2000, DocumentLocationOrigin::joined, QStringLiteral("/b/two.tla")));
    // Recording doc1 again replaces its path, origin and time together, while doc2 in the same
    // stored map must survive the rewrite.
    await(locations.recordLocation(
        kUser, kDoc, 3000, DocumentLocationOrigin::joined, QStringLiteral("/c/one.tla")));
    const auto all = await(locations.readAll(kUser));
    EXPECT_EQ(all.value(kDoc),
        (DocumentLocation {QStringLiteral("/c/one.tla"), DocumentLocationOrigin::joined, 3000}));
    EXPECT_EQ(all.value(QStringLiteral("doc2")).path, QStringLiteral("/b/two.tla"));

    const QString key = QStringLiteral("tl_sync.document_locations.alice");
    put(device.store, key,
        QStringLiteral(R"({"doc1":{"path":"/p","origin":"pinned","lastSeenAtMillis":5}})"));
    // An origin the reader does not know falls back to created and the entry is kept, so one odd
    // word does not lose the location.
    EXPECT_EQ(await(locations.readAll(kUser)).value(kDoc).origin, DocumentLocationOrigin::created);
    put(device.store, key, QStringLiteral("{not json"));
    EXPECT_TRUE(await(locations.readAll(kUser)).isEmpty());
    // Recording over the unreadable map starts from an empty one, so exactly one location is held
    // afterwards.
    await(locations.recordLocation(kUser, kDoc, 4000, DocumentLocationOrigin::created, QStringLiteral("/d")));
    EXPECT_EQ(await(locations.readAll(kUser)).size(), 1);
}

TEST_F(DocumentKeysTest, TheFloorIsStoredWithItsKeysInOrderAndReadsDamageAsNone)
{
    // The fields are version, entries, seeded and epoch, in that order. The quote inside the first
    // document id makes the encoder show that it escapes text.
    const ManifestFloor floor {7, {{QStringLiteral("d\"1"), 2}, {QStringLiteral("d2"), 1}}, false, 3};
    // Compared as text, so the order of the keys is part of what is pinned. Writing through a
    // QJsonObject would sort them by name and put "entries" before "manifestVersion".
    EXPECT_EQ(DocumentManifestFloorStore::encode(floor),
        QStringLiteral(R"({"manifestVersion":7,"entries":[{"documentUid":"d\"1","dekVersion":2},)"
                       R"({"documentUid":"d2","dekVersion":1}],"seeded":false,"reAnchorEpoch":3})"));
    EXPECT_EQ(DocumentManifestFloorStore::decode(DocumentManifestFloorStore::encode(floor)), floor);
    // A floor stored without "seeded" and "reAnchorEpoch" still decodes, with false and 0 in their
    // place.
    EXPECT_EQ(DocumentManifestFloorStore::decode(QStringLiteral(R"({"manifestVersion":2,"entries":[]})")),
        (ManifestFloor {2, {}, false, 0}));
    // In turn: no JSON, a version given as text, no entries, a fractional version, and a document
    // id that is a number. Each makes the whole floor unreadable; nothing is repaired or partly
    // kept.
    for (const QString &damaged :
        {QStringLiteral("nope"), QStringLiteral(R"({"manifestVersion":"2","entries":[]})"),
            QStringLiteral(R"({"manifestVersion":2})"),
            QStringLiteral(R"({"manifestVersion":2.5,"entries":[]})"),
            QStringLiteral(R"({"manifestVersion":2,"entries":[{"documentUid":1,"dekVersion":1}]})")}) {
        SCOPED_TRACE(damaged.toStdString());
        EXPECT_EQ(DocumentManifestFloorStore::decode(damaged), std::nullopt);
    }
    DocumentManifestFloorStore floors(device.store);
    put(device.store, QStringLiteral("tl_sync.manifest_floor.alice"), QStringLiteral("nope"));
    EXPECT_EQ(await(floors.read(kUser)), std::nullopt);
}

TEST_F(DocumentKeysTest, AManifestRaisesTheFloorOnlyByTheRaiseRules)
{
    // The epoch defaults to 1, the epoch of the floor each case starts from, so a case compares
    // epochs only when it names one.
    const auto manifest = [](qint64 version, QList<cloud::ManifestEntry> entries, qint64 epoch = 1) {
        cloud::DocumentManifest m;
        m.manifestVersion = version;
        m.entries = std::move(entries);
        m.reAnchorEpoch = epoch;
        return m;
    };
    const QList<cloud::ManifestEntry> held {{QStringLiteral("a"), 2}, {QStringLiteral("b"), 1}};
    struct Case {
        const char *name;
        cloud::DocumentManifest candidate;
        bool corroborated;
        bool raised;
    };
    // Each case is judged against a floor of version 5, epoch 1, with a at 2 and b at 1. The
    // refusals vary one thing at a time: dropping b or lowering a comes with version 9, which is
    // high enough by itself, so only the entries can be the reason.
    const std::vector<Case> cases {
        {"same version, same entries", manifest(5, held), false, true},
        {"adds a document and raises a key",
            manifest(6, {{QStringLiteral("a"), 3}, {QStringLiteral("b"), 1}, {QStringLiteral("c"), 1}}),
            false, true},
        {"lower version", manifest(4, held), false, false},
        {"drops a document", manifest(9, {{QStringLiteral("a"), 2}}), false, false},
        {"lowers a key version", manifest(9, {{QStringLiteral("a"), 1}, {QStringLiteral("b"), 1}}), false,
            false},
        {"older epoch", manifest(9, held, 0), false, false},
        {"newer epoch, lower version, uncorroborated", manifest(1, {}, 2), false, false},
        {"newer epoch, lower version, corroborated", manifest(1, {}, 2), true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own store, since a floor raised by one case would otherwise be the
        // starting point of the next.
        MemoryCredentialStore fresh;
        Device d(fresh);
        DocumentManifestFloorStore floors(d.store);
        // With no floor stored yet, the first manifest is accepted and becomes the floor.
        ASSERT_TRUE(
            std::holds_alternative<ManifestFloorOk>(await(floors.raise(kUser, manifest(5, held, 1)))));
        const ManifestFloorResult result = await(floors.raise(
            kUser, c.candidate, c.corroborated ? std::optional(BeaconCorroboration {}) : std::nullopt));
        EXPECT_EQ(std::holds_alternative<ManifestFloorOk>(result), c.raised);
        const ManifestFloor now = *await(floors.read(kUser));
        if (c.raised) {
            // An accepted manifest replaces the floor completely instead of being merged into it.
            // In the corroborated case the version falls from 5 to 1 and the entries become empty,
            // because the newer epoch starts afresh.
            EXPECT_EQ(now,
                (ManifestFloor {
                    c.candidate.manifestVersion, c.candidate.entries, false, c.candidate.reAnchorEpoch}));
        } else {
            EXPECT_EQ(now.manifestVersion, 5);
            const auto &alarm = std::get<ManifestFloorAlarmed>(result);
            // The alarm reports both sides of the refusal: for the case with the lower version, 5
            // as the floor and 4 as the candidate.
            EXPECT_EQ(alarm.priorManifestVersion, 5);
            EXPECT_EQ(alarm.candidateManifestVersion, c.candidate.manifestVersion);
        }
    }
}

TEST_F(DocumentKeysTest, SeedResetAndRestoreKeepWhatEachPromises)
{
    DocumentManifestFloorStore floors(device.store);
    cloud::DocumentManifest m;
    m.manifestVersion = 5;
    m.entries = {{QStringLiteral("a"), 2}};
    m.reAnchorEpoch = 4;
    (void)await(floors.raise(kUser, m));
    // Seeding with 3 under a floor of 5 changes nothing, and the floor is not marked as seeded
    // either.
    await(floors.seedVersion(kUser, 3));
    EXPECT_EQ(await(floors.read(kUser))->seeded, false);
    await(floors.seedVersion(kUser, 8));
    // Seeding with 8 lifts only the version and sets the mark; the entries and epoch 4 stay as the
    // manifest left them.
    EXPECT_EQ(*await(floors.read(kUser)), (ManifestFloor {8, m.entries, true, 4}));
    const ManifestFloor beforeReset = *await(floors.read(kUser));
    await(floors.reset(kUser, -3));
    // The negative version is stored as 0. The entries are emptied, but the epoch is kept, so a
    // manifest from an older epoch is still held against 4.
    EXPECT_EQ(*await(floors.read(kUser)), (ManifestFloor {0, {}, true, 4}));
    // A reset floor lists nothing, so the next manifest of its epoch raises it whatever it lists.
    cloud::DocumentManifest next;
    next.manifestVersion = 1;
    next.entries = {{QStringLiteral("z"), 1}};
    next.reAnchorEpoch = 4;
    EXPECT_TRUE(std::holds_alternative<ManifestFloorOk>(await(floors.raise(kUser, next))));
    // Puts the saved floor back as it was, including its seeded mark, over the floor of version 1
    // that the last manifest set.
    await(floors.restore(kUser, beforeReset));
    EXPECT_EQ(*await(floors.read(kUser)), beforeReset);
}
