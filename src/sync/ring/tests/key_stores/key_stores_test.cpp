// The account, anchor and cabinet keys this device holds, and the floors
// that keep their versions from falling.
#include "ring_fixture.h"

#include "tl_sync_ring/key_stores.h"
#include "tl_testing/credential_stores.h"

#include <gtest/gtest.h>

#include <sodium.h>

using namespace tl;
using namespace tl::sync;
using namespace tl::sync::test;
using test_support::ScriptedCredentialStore;

namespace {

struct KeyPair {
    QByteArray publicKey;
    SecretBytes secret;
};

// The public key is computed from the secret, so the two truly belong together, which the account
// key store checks when it reads. The same seed gives the same pair each time.
KeyPair boxKeyPair(unsigned char seed)
{
    SecretBytes secret = SecretBytes::zeroed(32);
    std::fill_n(secret.writableData(), 32, seed);
    // The array may start uninitialized because crypto_scalarmult_base writes all 32 bytes of it.
    QByteArray publicKey(32, Qt::Uninitialized);
    crypto_scalarmult_base(reinterpret_cast<unsigned char *>(publicKey.data()), secret.data());
    return {publicKey, std::move(secret)};
}

SecretBytes key32(unsigned char fill)
{
    SecretBytes key = SecretBytes::zeroed(32);
    std::fill_n(key.writableData(), 32, fill);
    return key;
}

QString b64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

QString b64(const SecretBytes &bytes)
{
    return b64(QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())));
}

// The set helper writes through the device's store as the code under test does, while raw reads
// the memory behind it, so a value is seen as it was finally stored.
struct KeyStoresTest : ::testing::Test {
    MemoryCredentialStore memory;
    Device device {memory};
    AccountKeyStore accounts {device.store};
    const QString uid = QStringLiteral("alice");
    std::optional<QString> raw(const QString &key) const
    {
        return memory.entry(QString::fromLatin1(kService), key);
    }
    void set(const QString &key, const QString &value) { put(device.store, key, value); }
};

} // namespace

TEST_F(KeyStoresTest, AccountKeyFloorAcceptsRisingVersionsAndTheSameKeyAtItsOwnVersion)
{
    const KeyPair first = boxKeyPair(1);
    const KeyPair other = boxKeyPair(2);
    EXPECT_TRUE(await(accounts.write(3, uid, first.publicKey, first.secret)));
    struct Case {
        const char *name;
        qint64 version;
        const KeyPair *pair;
        bool accepted;
    };
    for (const Case &c : {Case {"lower", 2, &first, false}, Case {"same version, same key", 3, &first, true},
             Case {"same version, other key", 3, &other, false}}) {
        SCOPED_TRACE(c.name);
        // The question and the write are given the same input and must agree, so a caller can ask
        // before it writes.
        EXPECT_EQ(await(accounts.wouldAccept(c.version, uid, c.pair->publicKey)), c.accepted);
        EXPECT_EQ(await(accounts.write(c.version, uid, c.pair->publicKey, c.pair->secret)), c.accepted);
        const auto held = await(accounts.read(uid));
        ASSERT_TRUE(held);
        // Holds for all three cases: a refused write must not disturb the key, and the accepted
        // one writes the same key at the same version 3.
        EXPECT_EQ(held->publicKey, first.publicKey);
        EXPECT_EQ(held->version, 3);
    }
    EXPECT_TRUE(await(accounts.write(4, uid, other.publicKey, other.secret)));
    const auto held = await(accounts.read(uid));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->version, 4);
    EXPECT_EQ(b64(held->secretKey), b64(other.secret));

    // A version that is no number refuses every write; an empty one accepts any.
    set(QStringLiteral("tl_sync.account_key_version.") + uid, QStringLiteral("four"));
    // Version 9 would rise above 4, so the unreadable stored version is the only reason for this
    // refusal.
    EXPECT_FALSE(await(accounts.write(9, uid, other.publicKey, other.secret)));
    set(QStringLiteral("tl_sync.account_key_version.") + uid, QString());
    EXPECT_TRUE(await(accounts.write(1, uid, other.publicKey, other.secret)));
}

TEST_F(KeyStoresTest, ATornOrMixedAccountKeyReadsAsAbsent)
{
    const KeyPair pair = boxKeyPair(7);
    const KeyPair other = boxKeyPair(8);
    struct Case {
        const char *name;
        std::optional<QString> publicKey, secret, version;
    };
    // The first three cases lack a part. In the last, each part is well formed on its own, and
    // only checking the public key against the secret shows that they do not belong together.
    for (const Case &c : {Case {"public key only", b64(pair.publicKey), std::nullopt, std::nullopt},
             Case {"secret only", std::nullopt, b64(pair.secret), QStringLiteral("1")},
             Case {"no version", b64(pair.publicKey), b64(pair.secret), QString()},
             Case {
                 "another pair's public key", b64(other.publicKey), b64(pair.secret), QStringLiteral("1")}}) {
        SCOPED_TRACE(c.name);
        MemoryCredentialStore fresh;
        Device d(fresh);
        // Nullopt leaves the entry missing, whereas an empty string is really written. The "no
        // version" case thus has a version entry with nothing in it.
        const auto setIf = [&](const char *base, const std::optional<QString> &value) {
            if (value)
                put(d.store, QString::fromLatin1(base) + u'.' + uid, *value);
        };
        setIf("tl_sync.account_public_key", c.publicKey);
        setIf("tl_sync.account_secret_key", c.secret);
        setIf("tl_sync.account_key_version", c.version);
        EXPECT_EQ(await(AccountKeyStore(d.store).read(uid)), std::nullopt);
    }
}

// The process ends after any step of replacing version 1's key with version
// 2's: the next start reads either whole key or none, never a key under
// the other's version, and the same write then goes through.
TEST_F(KeyStoresTest, AnAccountKeyWriteKilledAtAnyStepNeverReadsAsTheWrongVersion)
{
    const KeyPair v1 = boxKeyPair(1);
    const KeyPair v2 = boxKeyPair(2);
    // A failed ASSERT_TRUE returns from this lambda only, not from the test, and for that the
    // lambda must return void.
    const auto setUp = [&](MemoryCredentialStore &shared) {
        Device setup(shared);
        ASSERT_TRUE(await(AccountKeyStore(setup.store).write(1, uid, v1.publicKey, v1.secret)));
    };
    // A first run to the end counts the store calls of one replacement, and that count sets the
    // range of cuts below. If the write gains or loses a step, the loop follows by itself.
    int steps = 0;
    {
        MemoryCredentialStore shared;
        setUp(shared);
        ScriptedCredentialStore counting(shared);
        Device d(counting);
        ASSERT_TRUE(await(AccountKeyStore(d.store).write(2, uid, v2.publicKey, v2.secret)));
        steps = counting.calls;
    }
    // With a count of 4, say, the cuts are 0 to 3, from failing at the first call to failing at
    // the last. Each lies inside the write, so each run must throw.
    for (int cut = 0; cut < steps; ++cut) {
        SCOPED_TRACE(cut);
        MemoryCredentialStore shared;
        setUp(shared);
        {
            ScriptedCredentialStore dying(shared, cut);
            Device d(dying);
            EXPECT_THROW((void)await(AccountKeyStore(d.store).write(2, uid, v2.publicKey, v2.secret)),
                SecretStoreUnavailable);
        }
        // The device after the restart works on the shared memory directly, without the store that
        // failed, and sees just what the cut write left there.
        Device next(shared);
        AccountKeyStore store(next.store);
        if (const auto held = await(store.read(uid))) {
            // Reading nothing is allowed at any cut. If a key is read, its version decides which
            // public key it must be.
            EXPECT_EQ(held->publicKey, held->version == 1 ? v1.publicKey : v2.publicKey);
        }
        // The version reached still holds the floor.
        if (shared.entry(QString::fromLatin1(kService), QStringLiteral("tl_sync.account_key_version.") + uid)
            == QStringLiteral("2")) {
            // Once version 2 is recorded, going back to version 1 is refused even when the new key
            // itself never arrived.
            EXPECT_FALSE(await(store.wouldAccept(1, uid, v1.publicKey)));
        }
        EXPECT_TRUE(await(store.write(2, uid, v2.publicKey, v2.secret)));
        EXPECT_EQ(await(store.read(uid))->publicKey, v2.publicKey);
    }
}

TEST_F(KeyStoresTest, AnchorAndCabinetVersionsOnlyRise)
{
    AnchorKeyStore anchors(device.store);
    CabinetKeyStore cabinets(device.store);
    // These two stores take the version last, whereas the account key store takes it first. The
    // lambda gives both one form, so the same checks run for each.
    const auto write = [&](bool anchor, qint64 version, unsigned char fill) {
        const SecretBytes key = key32(fill);
        return anchor ? await(anchors.write(uid, key, version)) : await(cabinets.write(uid, key, version));
    };
    for (const bool anchor : {true, false}) {
        SCOPED_TRACE(anchor ? "anchor" : "cabinet");
        EXPECT_TRUE(write(anchor, 2, 0x22));
        // Unlike an account key, a different key at the held version is not compared but simply
        // refused: the version must rise while a key is held.
        EXPECT_FALSE(write(anchor, 2, 0x23));
        EXPECT_FALSE(write(anchor, 1, 0x11));
        EXPECT_TRUE(write(anchor, 3, 0x33));
        const std::optional<qint64> version = anchor ? std::optional(await(anchors.read(uid))->version)
                                                     : std::optional(await(cabinets.read(uid))->version);
        EXPECT_EQ(version, 3);
        const SecretBytes expected = key32(0x33);
        EXPECT_EQ(
            b64(anchor ? await(anchors.read(uid))->key : await(cabinets.read(uid))->key), b64(expected));
    }
    // Torn after the version of 4 was written: absent, and 4 may be written again; 3 may not.
    set(QStringLiteral("tl_sync.anchor_key.") + uid, QString());
    set(QStringLiteral("tl_sync.anchor_key_version.") + uid, QStringLiteral("4"));
    EXPECT_EQ(await(anchors.read(uid)), std::nullopt);
    // The version entry counts even without its key: 3 is below the recorded 4 and stays refused,
    // although no key can be read.
    EXPECT_FALSE(write(true, 3, 0x33));
    EXPECT_TRUE(write(true, 4, 0x44));
    set(QStringLiteral("tl_sync.cabinet_key_version.") + uid, QStringLiteral("x"));
    // An unreadable version refuses even 9, so damage to the entry does not open the way for a
    // lower version.
    EXPECT_FALSE(write(false, 9, 0x99));
}

TEST_F(KeyStoresTest, LegacyEntriesAreBlankedOnceAndFlagsAndTheMintedKeyGoWithClear)
{
    const KeyPair pair = boxKeyPair(5);
    set(QStringLiteral("tl_sync.account_secret_key"), QStringLiteral("old"));
    set(QStringLiteral("tl_sync.anchor_key"), QStringLiteral("old"));
    // Wraps the same memory as the fixture, so the entries written above are visible through it
    // while its reads are counted.
    ScriptedCredentialStore counting(memory);
    Device counted(counting);
    AccountKeyStore store(counted.store);
    EXPECT_EQ(await(store.read(uid)), std::nullopt);
    // The old entry is overwritten with an empty string and not removed; a removed one would be
    // nullopt and fail this comparison.
    EXPECT_EQ(raw(QStringLiteral("tl_sync.account_secret_key")), QString());
    EXPECT_EQ(raw(QStringLiteral("tl_sync.anchor_key")), QStringLiteral("old")); // the anchor store's own
    const int reads = counting.reads;
    EXPECT_EQ(await(store.read(uid)), std::nullopt);
    EXPECT_EQ(counting.reads - reads, 3); // the three entries, no legacy key again

    // No version is passed in, and the record reads back as version 1.
    await(store.recordMintedKey(uid, pair.publicKey));
    EXPECT_EQ(await(store.mintedKey(uid)), (MintedAccountKey {pair.publicKey, 1}));
    await(store.markMintedByThisDevice(uid));
    await(store.markObtainedViaRecovery(uid));
    await(store.markReAnchored(uid));
    // Writes a whole key first, so that the empty read after clear comes from the clearing.
    ASSERT_TRUE(await(store.write(1, uid, pair.publicKey, pair.secret)));
    await(store.clear(uid));
    EXPECT_EQ(await(store.read(uid)), std::nullopt);
    EXPECT_FALSE(await(store.wasMintedByThisDevice(uid)));
    EXPECT_FALSE(await(store.wasObtainedViaRecovery(uid)));
    EXPECT_FALSE(await(store.wasReAnchored(uid)));
    EXPECT_EQ(await(store.mintedKey(uid)), std::nullopt);
}

TEST_F(KeyStoresTest, AMintedKeyRecordReadsOnlyWhenWhole)
{
    const QString key = QStringLiteral("tl_sync.account_key_minted.") + uid;
    const QString valid = b64(QByteArray(32, '\x07'));
    // In turn: a key one byte short, version 0, no version, a version that is no number, and text
    // that is not base64. Each makes the record read as none.
    for (const QString &value :
        {QStringLiteral("1.") + b64(QByteArray(31, '\x07')), QStringLiteral("0.") + valid,
            QStringLiteral(".") + valid, QStringLiteral("x.") + valid, QStringLiteral("1.not base64!")}) {
        SCOPED_TRACE(value.toStdString());
        set(key, value);
        EXPECT_EQ(await(accounts.mintedKey(uid)), std::nullopt);
    }
    set(key, QStringLiteral("2.") + valid);
    // The same key text is accepted once it stands behind version 2, so the refusals with it above
    // were due to the version alone.
    EXPECT_EQ(await(accounts.mintedKey(uid)), (MintedAccountKey {QByteArray(32, '\x07'), 2}));
}
