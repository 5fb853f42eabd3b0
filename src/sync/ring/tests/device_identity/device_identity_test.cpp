// This device's id and key pairs, and its record of the devices it trusts.
#include "ring_fixture.h"

#include "tl_cloud_rest/cloud_store_client.h"
#include "tl_sync_ring/key_stores.h"
#include "tl_sync_ring/trusted_device_registry.h"
#include "tl_testing/credential_stores.h"

#include <gtest/gtest.h>

#include <sodium.h>

using namespace tl;
using namespace tl::sync;
using namespace tl::sync::test;

namespace {

// A plain copy lets secrets be compared with gtest and cut with right().
QByteArray bytes(const SecretBytes &secret)
{
    return QByteArray(reinterpret_cast<const char *>(secret.data()), qsizetype(secret.size()));
}

// The members build on each other in this order: the key store writes to the device's store, which
// keeps its entries in memory. A test can therefore look at, or damage, what lies beneath the key
// store.
struct DeviceIdentityKeys : ::testing::Test {
    MemoryCredentialStore memory;
    Device device {memory};
    DeviceKeyStore keys {device.store};
    // Reads the credential store directly, past the device's store, and expects the full entry
    // name with the user at its end. Empty means there is no such entry.
    std::optional<QString> raw(const QString &key) const
    {
        return memory.entry(QString::fromLatin1(kService), key);
    }
};

TEST_F(DeviceIdentityKeys, EnsureKeepsOnePairPerUserAndKindAndReplacesAHalfPair)
{
    const DeviceBoxKeyPair box = await(keys.ensureKeyPair(QStringLiteral("alice")));
    const DeviceSignKeyPair sign = await(keys.ensureSignKeyPair(QStringLiteral("alice")));
    EXPECT_EQ(await(keys.ensureKeyPair(QStringLiteral("alice"))).publicKey, box.publicKey);
    EXPECT_EQ(await(keys.ensureSignKeyPair(QStringLiteral("alice"))).publicKey, sign.publicKey);
    // The box pair and the signing pair are made separately, so one user's two public keys differ.
    EXPECT_NE(box.publicKey, sign.publicKey);
    // A second user on this machine has pairs of their own.
    EXPECT_NE(await(keys.ensureKeyPair(QStringLiteral("bob"))).publicKey, box.publicKey);
    // Asked again after bob's pair was made, to show that the second user did not overwrite the
    // first.
    EXPECT_EQ(await(keys.ensureKeyPair(QStringLiteral("alice"))).publicKey, box.publicKey);

    // Only the public half left: no pair, and the next ensure makes both halves anew.
    await(device.store.remove(QStringLiteral("tl_sync.device_sign_secret_key.alice")));
    // A half pair reads as no pair and does not throw. Ensure may therefore replace it, unlike the
    // damaged pair in a later test.
    EXPECT_FALSE(await(keys.readSignKeyPair(QStringLiteral("alice"))));
    const DeviceSignKeyPair fresh = await(keys.ensureSignKeyPair(QStringLiteral("alice")));
    EXPECT_NE(fresh.publicKey, sign.publicKey);
    EXPECT_EQ(await(keys.readSignKeyPair(QStringLiteral("alice")))->publicKey, fresh.publicKey);
    // Replacing the signing pair leaves the box pair of the same user alone.
    EXPECT_EQ(await(keys.read(QStringLiteral("alice")))->publicKey, box.publicKey);
}

TEST_F(DeviceIdentityKeys, TheSigningSecretIsSeedAndPublicKeyAndSignsForTheStoredKey)
{
    const DeviceSignKeyPair pair = await(keys.ensureSignKeyPair(QStringLiteral("alice")));
    const std::optional<DeviceSignKeyPair> back = await(keys.readSignKeyPair(QStringLiteral("alice")));
    ASSERT_TRUE(back);
    // libsodium's Ed25519 secret key is 64 bytes, a 32-byte seed followed by the 32-byte public
    // key. That is why the last 32 bytes can be compared with the public half.
    ASSERT_EQ(back->secretKey.size(), 64u);
    EXPECT_EQ(bytes(back->secretKey).right(32), pair.publicKey);
    const QByteArray message("delivery");
    unsigned char signature[crypto_sign_BYTES];
    // The signature has a fixed length, so the length output may be null. Signing uses the pair
    // read back from the store, which shows that the stored halves belong together.
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char *>(message.data()),
        std::size_t(message.size()), back->secretKey.data());
    // libsodium returns 0 for a signature that verifies and -1 for one that does not.
    EXPECT_EQ(
        crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char *>(message.data()),
            std::size_t(message.size()), reinterpret_cast<const unsigned char *>(back->publicKey.data())),
        0);
    // Pins the entry's name and its base64 form. A change to either would leave pairs already
    // stored under the old form unfound or unreadable.
    EXPECT_EQ(raw(QStringLiteral("tl_sync.device_sign_public_key.alice")),
        QString::fromLatin1(pair.publicKey.toBase64()));
}

TEST_F(DeviceIdentityKeys, TheDeviceIdIsMintedOnceAndAnEmptyOneIsReplaced)
{
    const QString id = await(keys.ensureDeviceId(QStringLiteral("alice")));
    EXPECT_TRUE(cloud::isUid(id));
    EXPECT_EQ(await(keys.ensureDeviceId(QStringLiteral("alice"))), id);
    EXPECT_NE(await(keys.ensureDeviceId(QStringLiteral("bob"))), id);

    put(device.store, QStringLiteral("tl_sync.device_id.alice"), QString());
    const QString minted = await(keys.ensureDeviceId(QStringLiteral("alice")));
    EXPECT_TRUE(cloud::isUid(minted));
    // The new id is also written back over the empty entry, so the next start finds the same one.
    EXPECT_EQ(raw(QStringLiteral("tl_sync.device_id.alice")), minted);
}

TEST_F(DeviceIdentityKeys, DamagedKeysFailAndWrongLengthsAreRefused)
{
    // Both halves are present here but neither is usable: the first is not base64, and four base64
    // characters give the second just 3 bytes.
    put(device.store, QStringLiteral("tl_sync.device_public_key.alice"), QStringLiteral("not base64!"));
    put(device.store, QStringLiteral("tl_sync.device_secret_key.alice"), QStringLiteral("AAAA"));
    EXPECT_THROW(await(keys.read(QStringLiteral("alice"))), Failure);
    // Ensure fails as well and does not mint a new pair over the damaged one. A damaged entry is
    // thus kept apart from a missing half, which is replaced.
    EXPECT_THROW(await(keys.ensureKeyPair(QStringLiteral("alice"))), Failure);
    // The public half is one byte short of 32 while the secret half has its full length, so the
    // public half alone causes the refusal.
    const DeviceBoxKeyPair shortPair {QByteArray(31, 'x'), SecretBytes::zeroed(32)};
    EXPECT_THROW(await(keys.write(shortPair, QStringLiteral("alice"))), std::invalid_argument);
}

TEST_F(DeviceIdentityKeys, OneUsersWipeTakesTheirIdentityAndTrustAndLeavesTheOthers)
{
    TrustedDeviceRegistry registry(device.store);
    // Both users trust the same peer with the same keys, so only the user at the end of the entry
    // names tells their records apart.
    for (const QString &uid : {QStringLiteral("alice"), QStringLiteral("bob")}) {
        await(keys.ensureDeviceId(uid));
        await(keys.ensureSignKeyPair(uid));
        // Giving an origin and a box key fills all three trust entries, so each of the names
        // checked below exists before the wipe.
        await(registry.trust(uid, QStringLiteral("peer"), QByteArray(32, 'p'), TrustOrigin::approvedByMe,
            QByteArray(32, 'b')));
    }
    // Taken before the wipe, so the last line can tell a kept id from a newly minted one.
    const QString bobId = await(keys.ensureDeviceId(QStringLiteral("bob")));
    await(device.wipe.wipeUser(QStringLiteral("alice")));
    for (const char *base : {"tl_sync.device_id", "tl_sync.device_sign_public_key",
             "tl_sync.device_sign_secret_key", "tl_sync.trusted_devices", "tl_sync.trusted_devices.origins",
             "tl_sync.trusted_devices.box_keys"}) {
        // An entry's name is its base, a dot and the user, for example tl_sync.device_id.alice.
        // The bob check beside it shows that the names in the list are really in use.
        EXPECT_FALSE(raw(QString::fromLatin1(base) + QStringLiteral(".alice"))) << base;
        EXPECT_TRUE(raw(QString::fromLatin1(base) + QStringLiteral(".bob"))) << base;
    }
    EXPECT_EQ(await(keys.ensureDeviceId(QStringLiteral("bob"))), bobId);
}

// Two key stores over one device store stand for two callers at first start. If each found nothing
// and wrote its own pair, one caller would be left with keys that are no longer stored.
TEST(DeviceIdentityRace, TwoFirstEnsuresAtOnceAgreeOnOnePairAndOneId)
{
    MemoryCredentialStore inner;
    test_support::SlowCredentialStore slow(inner);
    Device device(slow);
    DeviceKeyStore one(device.store);
    DeviceKeyStore other(device.store);
    // The four calls are started without waiting in between, and the slow store keeps them open so
    // that they overlap. Awaiting each one here would remove the race under test.
    auto a = one.ensureSignKeyPair(QStringLiteral("alice"));
    auto b = other.ensureSignKeyPair(QStringLiteral("alice"));
    auto c = one.ensureDeviceId(QStringLiteral("alice"));
    auto d = other.ensureDeviceId(QStringLiteral("alice"));
    ASSERT_TRUE(
        test_support::spinUntil([&] { return a.isReady() && b.isReady() && c.isReady() && d.isReady(); }));
    const DeviceSignKeyPair first = test_support::resultOf(a);
    const DeviceSignKeyPair second = test_support::resultOf(b);
    EXPECT_EQ(first.publicKey, second.publicKey);
    // The secret halves are compared too, since equal public keys alone would not show a pair
    // mixed from two attempts.
    EXPECT_EQ(bytes(first.secretKey), bytes(second.secretKey));
    EXPECT_EQ(test_support::resultOf(c), test_support::resultOf(d));
    // What is stored is one whole pair.
    EXPECT_EQ(await(one.readSignKeyPair(QStringLiteral("alice")))->publicKey, first.publicKey);
}

// ---- the registry ---------------------------------------------------------------

QByteArray key(char fill)
{
    // A key of the proper length, told from others by its fill. The tests use different letters
    // for different signing and box keys.
    return QByteArray(32, fill);
}

// A revocation carries the fingerprint of the signing key and not the key itself. It therefore
// hits a device only under that key, and an id enrolled again with another key is spared.
cloud::RevokedDevice revoked(const QString &deviceId, const QByteArray &signingKey, qint64 version = 3)
{
    return {deviceId, cloud::signKeyFingerprintHex(signingKey), version};
}

// The registry tests all act for alice. The registry writes through the device's store to memory,
// where a test can compare the stored text or replace it.
struct DeviceIdentityRegistry : ::testing::Test {
    MemoryCredentialStore memory;
    Device device {memory};
    TrustedDeviceRegistry registry {device.store};
    const QString uid = QStringLiteral("alice");
    // Takes the entry's base name and adds alice, unlike the helper of the same name above, which
    // wants the full name.
    std::optional<QString> raw(const QString &base) const
    {
        return memory.entry(QString::fromLatin1(kService), base + QStringLiteral(".alice"));
    }
};

TEST_F(DeviceIdentityRegistry, AnOriginGivesWayOnlyToAStrongerOneUnderTheSameKey)
{
    // A device is first trusted with the recorded origin and then offered the second one under the
    // same key. The last field is what must remain.
    struct Case {
        TrustOrigin recorded;
        TrustOrigin offered;
        TrustOrigin kept;
    };
    // Strengths: approverOfMe 2, self 1, approvedByMe 1, peerVerified 0.
    const Case cases[] = {
        {TrustOrigin::peerVerified, TrustOrigin::approverOfMe, TrustOrigin::approverOfMe},
        {TrustOrigin::approverOfMe, TrustOrigin::approvedByMe, TrustOrigin::approverOfMe},
        {TrustOrigin::peerVerified, TrustOrigin::approvedByMe, TrustOrigin::approvedByMe},
        {TrustOrigin::approvedByMe, TrustOrigin::peerVerified, TrustOrigin::approvedByMe},
        {TrustOrigin::self, TrustOrigin::approvedByMe, TrustOrigin::self}, // a tie keeps the recorded
        {TrustOrigin::approvedByMe, TrustOrigin::self, TrustOrigin::approvedByMe},
    };
    int n = 0;
    for (const Case &c : cases) {
        // Each case gets an id of its own, so no case inherits an origin from the one before.
        const QString id = QStringLiteral("dev%1").arg(n++);
        ASSERT_EQ(await(registry.trust(uid, id, key('s'), c.recorded)), TrustResult::trusted);
        // The text of the whole origins map, taken between the two calls. When the recorded origin
        // is kept, the second call must leave this text as it was.
        const std::optional<QString> before = raw(QStringLiteral("tl_sync.trusted_devices.origins"));
        await(registry.trust(uid, id, key('s'), c.offered));
        // The counter has already moved on, so a failure printed with 1 concerns dev0.
        EXPECT_EQ(await(registry.originOf(uid, id)), c.kept) << n;
        if (c.kept == c.recorded) {
            EXPECT_EQ(raw(QStringLiteral("tl_sync.trusted_devices.origins")), before) << "rewritten " << n;
        }
    }
    // A new signing key replaces even the strongest origin.
    await(registry.trust(uid, QStringLiteral("dev1"), key('n'), TrustOrigin::peerVerified));
    // dev1 was the second case and ended as approverOfMe, strength 2. The offer had strength 0 but
    // came with key 'n' instead of 's', and strengths are compared only under one key.
    EXPECT_EQ(await(registry.originOf(uid, QStringLiteral("dev1"))), TrustOrigin::peerVerified);
}

TEST_F(DeviceIdentityRegistry, BoxKeysCountOnlyUnderTheTrustedSigningKey)
{
    // The box key is recorded together with signing key 's', and it counts only while the device
    // is trusted under that same key.
    await(registry.trust(uid, QStringLiteral("a"), key('s'), TrustOrigin::approvedByMe, key('b')));
    EXPECT_EQ(await(registry.checkBoxKey(uid, QStringLiteral("a"), key('b'))), BoxKeyCheck::matches);
    EXPECT_EQ(await(registry.checkBoxKey(uid, QStringLiteral("a"), key('x'))), BoxKeyCheck::mismatch);
    EXPECT_TRUE(await(registry.isTrusted(uid, QStringLiteral("a"), key('s'))));
    // Trust belongs to the id and signing key together, so a known id with another key is not
    // trusted.
    EXPECT_FALSE(await(registry.isTrusted(uid, QStringLiteral("a"), key('t'))));

    // Trusted again under another key with no box key: the old record goes.
    await(registry.trust(uid, QStringLiteral("a"), key('t'), TrustOrigin::approvedByMe));
    EXPECT_EQ(await(registry.boxKeyOf(uid, QStringLiteral("a"))), std::nullopt);
    // The device's record is taken out of the map, and the emptied map stays stored as an empty
    // object.
    EXPECT_EQ(raw(QStringLiteral("tl_sync.trusted_devices.box_keys")), QStringLiteral("{}"));

    // A record left under an older key is ignored.
    put(device.store, QStringLiteral("tl_sync.trusted_devices.box_keys.alice"),
        QStringLiteral(R"({"a":{"box":"%1","sign":"%2"}})")
            .arg(QString::fromLatin1(key('b').toBase64()), QString::fromLatin1(key('s').toBase64())));
    // The box key in the record does equal 'b', but it was recorded under 's' and the device is
    // now trusted under 't'. The answer is notRecorded and not a mismatch, as there is no valid
    // record to differ from.
    EXPECT_EQ(await(registry.checkBoxKey(uid, QStringLiteral("a"), key('b'))), BoxKeyCheck::notRecorded);
}

TEST_F(DeviceIdentityRegistry, ATombstonedKeyIsRefusedAndPruningSparesThisDeviceAndOtherKeys)
{
    await(registry.trust(uid, QStringLiteral("gone"), key('g'), TrustOrigin::approvedByMe, key('b')));
    await(registry.trust(uid, QStringLiteral("rekeyed"), key('r'), TrustOrigin::approvedByMe));
    // Three revocations for three paths: "gone" under the key it is trusted with, this device
    // itself, and "rekeyed" under a key other than its trusted one. The result says whether this
    // device was among them.
    const bool meRevoked = await(registry.pruneRevoked(uid, QStringLiteral("me"),
        {revoked(QStringLiteral("gone"), key('g')), revoked(QStringLiteral("me"), key('m')),
            revoked(QStringLiteral("rekeyed"), key('o'))}));
    EXPECT_TRUE(meRevoked);
    EXPECT_FALSE(await(registry.isTrusted(uid, QStringLiteral("gone"), key('g'))));
    EXPECT_EQ(await(registry.boxKeyOf(uid, QStringLiteral("gone"))), std::nullopt);
    // The revocation named key 'o' while the device is trusted under 'r', so its trust stays,
    // though 'o' itself is tombstoned.
    EXPECT_TRUE(await(registry.isTrusted(uid, QStringLiteral("rekeyed"), key('r'))));
    EXPECT_TRUE(await(registry.isTombstoned(uid, key('o'))));
    EXPECT_FALSE(await(registry.isTombstoned(uid, key('m'))));
    // Three revocations less this device's own leave two tombstones, for 'g' and 'o'.
    EXPECT_EQ(await(registry.allTombstones(uid)).size(), 2);

    const std::optional<QString> trustedBefore = raw(QStringLiteral("tl_sync.trusted_devices"));
    // Even the strongest origin does not bring a tombstoned key back, and the trusted map is left
    // unchanged.
    EXPECT_EQ(await(registry.trust(uid, QStringLiteral("gone"), key('g'), TrustOrigin::approverOfMe)),
        TrustResult::refusedTombstoned);
    EXPECT_EQ(raw(QStringLiteral("tl_sync.trusted_devices")), trustedBefore);

    TrustedDeviceRegistry unchecked(device.store, TrustedDeviceRegistry::Fingerprints::unchecked);
    // The tombstone for 'g' is still in the shared store, as the refusal above shows. With
    // unchecked fingerprints the registry does not report it.
    EXPECT_FALSE(await(unchecked.isTombstoned(uid, key('g'))));
}

TEST_F(DeviceIdentityRegistry, ADamagedOriginIsLostForItsDeviceAloneButADamagedTrustedMapFails)
{
    await(registry.trust(uid, QStringLiteral("a"), key('s'), TrustOrigin::approverOfMe));
    await(registry.trust(uid, QStringLiteral("b"), key('t'), TrustOrigin::approverOfMe, key('x')));
    await(registry.trust(uid, QStringLiteral("c"), key('u'), TrustOrigin::approvedByMe, key('y')));
    // a and b approved this device, while c was approved by it and does not count.
    EXPECT_EQ(await(registry.approversOfMe(uid)).size(), 2);
    // The origins now hold an unknown name for a, a whole entry for b and none for c. Each entry
    // repeats its signing key, so that a difference in keys is not what spoils it.
    put(device.store, QStringLiteral("tl_sync.trusted_devices.origins.alice"),
        QStringLiteral(R"({"a":{"origin":"stranger","sign":"%1"},"b":{"origin":"approverOfMe","sign":"%2"}})")
            .arg(QString::fromLatin1(key('s').toBase64()), QString::fromLatin1(key('t').toBase64())));
    // Here b's box key is not base64 while c's is whole. The damage sits on different devices in
    // the two maps, which shows that each map is read on its own.
    put(device.store, QStringLiteral("tl_sync.trusted_devices.box_keys.alice"),
        QStringLiteral(R"({"b":{"box":"@@","sign":"%1"},"c":{"box":"%2","sign":"%3"}})")
            .arg(QString::fromLatin1(key('t').toBase64()), QString::fromLatin1(key('y').toBase64()),
                QString::fromLatin1(key('u').toBase64())));
    // Only b is left: a's origin cannot be read and c has none. That b's box key is damaged does
    // not cost it its origin.
    EXPECT_EQ(await(registry.approversOfMe(uid)).keys(), QStringList {QStringLiteral("b")});
    EXPECT_EQ(await(registry.originOf(uid, QStringLiteral("a"))), std::nullopt);
    EXPECT_EQ(await(registry.boxKeyOf(uid, QStringLiteral("b"))), std::nullopt);
    EXPECT_EQ(await(registry.boxKeyOf(uid, QStringLiteral("c"))), key('y'));
    // Losing the origin does not end the trust, because the trusted map is a separate entry and is
    // still whole.
    EXPECT_TRUE(await(registry.isTrusted(uid, QStringLiteral("a"), key('s'))));

    put(device.store, QStringLiteral("tl_sync.trusted_devices.origins.alice"), QStringLiteral("not json"));
    // An origins map that cannot be parsed at all gives no approvers and does not throw, so damage
    // here takes rights away and adds none.
    EXPECT_TRUE(await(registry.approversOfMe(uid)).isEmpty());

    put(device.store, QStringLiteral("tl_sync.trusted_devices.alice"), QStringLiteral(R"({"a":7})"));
    // This is valid JSON, but the value is a number where a key belongs. The trusted map fails as
    // a whole instead of dropping the one device.
    EXPECT_THROW(await(registry.trustedDevices(uid)), Failure);
    put(device.store, QStringLiteral("tl_sync.trusted_devices.tombstones.alice"), QStringLiteral("[]"));
    // An array where an object is expected must fail as well. Read as empty, it would look as if
    // no key had ever been revoked.
    EXPECT_THROW(await(registry.allTombstones(uid)), Failure);
}

} // namespace
