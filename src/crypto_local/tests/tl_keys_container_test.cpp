// The key container's bytes: a round trip, every refusal of a damaged or
// foreign file, and the associated data that ties each slot to the whole.
#include "tl_crypto_local/sodium_handle.h"
#include "tl_crypto_local/tl_keys_container.h"

#include "tl_store/document_key.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>

using namespace tl;
using namespace tl::crypto;

namespace {

// The span borrows the array's memory, so the array must outlive the call that reads it.
std::span<const unsigned char> containerBytes(const QByteArray &b)
{
    return {reinterpret_cast<const unsigned char *>(b.constData()), std::size_t(b.size())};
}

const QByteArray containerDocumentId(16, '\x11');
// 32 bytes that all differ, so a shifted or shortened key cannot compare equal by chance.
const QByteArray documentKey
    = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const QByteArray containerPassword("correct horse");
const QByteArray containerRecoveryCode(15, '\x07');

// The offsets used in these tests follow the serialized form. The 24-byte header holds the magic,
// the version at 6, the document id from 7 and the slot count at 23. Each slot then takes 92
// bytes: type at 0, parameter version at 1, salt from 2, wrap algorithm at 18, nonce from 19,
// ciphertext length at 43 and ciphertext from 44.
class TlKeysContainerTest : public ::testing::Test {
protected:
    // Built once: two derivations each time, even at the lowest cost.
    static const QByteArray &file()
    {
        // Built on the first call, when the static sodium below is already initialized. Tests
        // share this array and must change a copy, not the original.
        static const QByteArray built
            = buildTlKeysContainer(sodium, containerDocumentId, containerBytes(documentKey),
                containerBytes(containerPassword), containerBytes(containerRecoveryCode))
                  .serialize();
        return built;
    }
    // Parses the bytes again on each call, so a test can pass altered bytes and see whether
    // parsing or unwrapping refuses them. The key is copied out before its owner goes out of
    // scope.
    static QByteArray unwrap(const QByteArray &file, const QByteArray &secret, SlotType type)
    {
        const db::DocumentKey key
            = unwrapDocumentKey(sodium, TlKeysContainer::deserialize(file), containerBytes(secret), type);
        return QByteArray(reinterpret_cast<const char *>(key.bytes().data()), qsizetype(key.bytes().size()));
    }
    // Turns the outcome of parsing into text, with "read" for success. The "version: " prefix
    // shows that the refusal came as the version exception, which the message alone would not
    // tell.
    static QString refusal(const QByteArray &file)
    {
        try {
            (void)TlKeysContainer::deserialize(file);
        } catch (const TlKeysVersionException &e) {
            return QStringLiteral("version: ") + e.detail();
        } catch (const TlKeysException &e) {
            return e.detail();
        }
        return QStringLiteral("read");
    }
    // Building and unwrapping share this one instance, since a key derived at a different cost
    // would not open the slots.
    static inline const Sodium sodium = Sodium::loadWithMinimalKdfCostForTests();
};

TEST_F(TlKeysContainerTest, BuiltContainerRoundTripsAndBothSecretsUnwrapTheKey)
{
    const QByteArray &built = file();
    // 24 bytes of header and two slots of 92 make 208.
    ASSERT_EQ(built.size(), 208);
    EXPECT_TRUE(built.startsWith("TLKEYS\x02"));
    const TlKeysContainer read = TlKeysContainer::deserialize(built);
    EXPECT_EQ(read.documentId(), containerDocumentId);
    ASSERT_EQ(read.keySlots().size(), 2);
    EXPECT_EQ(read.keySlots()[0].type, SlotType::password);
    EXPECT_EQ(read.keySlots()[1].type, SlotType::recoveryCode);
    for (const KeySlot &slot : read.keySlots()) {
        EXPECT_EQ(slot.paramsVersion, 2) << "stored parameters are the real ones even at test cost";
        EXPECT_EQ(slot.wrapAlgorithm, 1);
        // The 32-byte document key and the cipher's 16-byte tag.
        EXPECT_EQ(slot.ciphertext.size(), 48);
    }
    // Each slot has a salt of its own, so one secret used in both would still derive two different
    // keys.
    EXPECT_NE(read.keySlots()[0].salt, read.keySlots()[1].salt);
    // The 24-byte header and, for each slot, the 43 bytes before its ciphertext length: 24 + 2 *
    // 43 = 110. Length and ciphertext stay out, so the data can be computed before anything is
    // sealed.
    EXPECT_EQ(read.computeAad().size(), 110);
    EXPECT_EQ(read.serialize(), built);
    EXPECT_EQ(unwrap(built, containerPassword, SlotType::password), documentKey);
    EXPECT_EQ(unwrap(built, containerRecoveryCode, SlotType::recoveryCode), documentKey);
    // Parsing stops after the counted slots, so extra bytes at the end are ignored and do not
    // enter the associated data.
    EXPECT_EQ(unwrap(built + QByteArray("trailing"), containerPassword, SlotType::password), documentKey);
}

TEST_F(TlKeysContainerTest, BuildChecksLengthsInOrder)
{
    struct Case {
        QByteArray id, key, code;
        const char *name;
        std::size_t actual;
    };
    // Each row corrects one more field than the row before. The first has all three lengths wrong
    // and must name the id, the second the key, the third the recovery code, which fixes the order
    // of the checks.
    const Case cases[] = {
        {QByteArray(15, 0), QByteArray(31, 0), QByteArray(16, 0), "documentId.length", 15},
        {containerDocumentId, QByteArray(31, 0), QByteArray(16, 0), "documentKey.length", 31},
        {containerDocumentId, documentKey, QByteArray(16, 0), "recoveryCode.length", 16},
    };
    for (const Case &c : cases) {
        try {
            (void)buildTlKeysContainer(sodium, c.id, containerBytes(c.key), containerBytes(containerPassword),
                containerBytes(c.code));
            // Reached when nothing was thrown, which would otherwise pass unnoticed.
            ADD_FAILURE() << c.name;
        } catch (const InvalidLengthError &e) {
            EXPECT_EQ(e.name(), QString::fromLatin1(c.name));
            EXPECT_EQ(e.actual(), c.actual);
        }
    }
}

TEST_F(TlKeysContainerTest, DamagedOrForeignBytesAreRefusedWithTheirReason)
{
    const QByteArray &good = file();
    // Changes one byte in a copy and leaves the shared container as it was.
    auto with = [&](int offset, char value) {
        QByteArray b = good;
        b[offset] = value;
        return b;
    };
    const QString hard = QStringLiteral(" — hard-fail: downgrade defense");
    // Keeps the header and the first slot, then sets the count to 1 to match and the slot's type
    // to 4, the escrow type.
    QByteArray escrowOnly = good.left(24 + 92);
    escrowOnly[23] = 1;
    escrowOnly[24] = 4;
    QByteArray escrowBesidePassword = good;
    // The same type in the second slot, with the password slot still first: this one must be read.
    escrowBesidePassword[24 + 92] = 4;
    QByteArray noSlots = good.left(24);
    noSlots[23] = 0;
    QByteArray longCiphertext = good;
    // The length now claims 200 bytes where 140 remain in the file, so the reader must check it
    // against the end before taking the ciphertext.
    longCiphertext[24 + 43] = char(200);

    // Short input is refused as truncated up to a full magic, so "TLKEY" counts as truncated while
    // "TLKEYZ" is a bad magic. The last two rows must be read: an empty slot list and an unknown
    // parameter version are left for unwrapping to refuse.
    const std::pair<QByteArray, QString> cases[] = {
        {QByteArray(), QStringLiteral("truncated .tlkeys container")},
        {QByteArray("TLKEY"), QStringLiteral("truncated .tlkeys container")},
        {QByteArray("TLKEYS"), QStringLiteral("truncated .tlkeys container")},
        {QByteArray("TLKEYZ"), QStringLiteral("bad .tlkeys magic — not an TLKEYS file")},
        {with(6, 1), QStringLiteral("version: unsupported .tlkeys container version 1") + hard},
        {with(6, 3), QStringLiteral("version: unsupported .tlkeys container version 3") + hard},
        {good.left(23), QStringLiteral("truncated .tlkeys container")},
        {with(24, 5), QStringLiteral("unknown slot type 5") + hard},
        {with(24, 0), QStringLiteral("unknown slot type 0") + hard},
        {with(24 + 18, 3), QStringLiteral("unknown wrap algorithm id 3") + hard},
        {longCiphertext, QStringLiteral("truncated .tlkeys container")},
        {good.left(207), QStringLiteral("truncated .tlkeys container")},
        {escrowOnly,
            QStringLiteral(
                "a cloud-escrow (E) slot may never be the sole slot in a .tlkeys container — hard-fail: "
                "escrow-only containers are refused")},
        {escrowBesidePassword, QStringLiteral("read")},
        {noSlots, QStringLiteral("read")},
        {with(24 + 1, 3), QStringLiteral("read")},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(refusal(input), expected) << input.toHex().left(80).toStdString();
}

TEST_F(TlKeysContainerTest, UnwrapRefusesMissingSlotsUnknownParametersAndWrongSecrets)
{
    const QByteArray &good = file();
    QByteArray noSlots = good.left(24);
    noSlots[23] = 0;
    QByteArray params3 = good;
    params3[24 + 1] = 3;
    // Cuts out the password slot and lowers the count to 1, which gives a well-formed file with an
    // intact recovery slot.
    QByteArray onlyRecovery = good.left(24) + good.mid(24 + 92);
    onlyRecovery[23] = 1;

    // Tells a refusal with a reason apart from a failed decryption, which is reported without any
    // detail.
    auto message = [](const std::function<void()> &f) -> QString {
        try {
            f();
        } catch (const TlKeysException &e) {
            return e.detail();
        } catch (const KeyUnwrapFailure &) {
            return QStringLiteral("unwrap failed");
        }
        return QStringLiteral("unwrapped");
    };
    EXPECT_EQ(message([&] { (void)unwrap(noSlots, containerPassword, SlotType::password); }),
        QStringLiteral("no SlotType.password slot present in this .tlkeys container"));
    // The version is checked on the slot being opened, so here the reason is named. Through the
    // recovery slot, below, the same byte shows up as a failed unwrap.
    EXPECT_EQ(message([&] { (void)unwrap(params3, containerPassword, SlotType::password); }),
        QStringLiteral(
            "unsupported Argon2id params version 3 (this build recognizes versions [1, 2]) — hard-fail: "
            "downgrade defense"));
    EXPECT_EQ(message([&] { (void)unwrap(params3, containerRecoveryCode, SlotType::recoveryCode); }),
        QStringLiteral("unwrap failed"))
        << "one slot's header is part of every slot's associated data";
    EXPECT_EQ(message([&] { (void)unwrap(good, QByteArray("wrong horse"), SlotType::password); }),
        QStringLiteral("unwrap failed"));
    // The password is right but is tried on the recovery slot: the type picks the slot, and there
    // is no falling back to the other one.
    EXPECT_EQ(message([&] { (void)unwrap(good, containerPassword, SlotType::recoveryCode); }),
        QStringLiteral("unwrap failed"));
    EXPECT_EQ(message([&] { (void)unwrap(onlyRecovery, containerRecoveryCode, SlotType::recoveryCode); }),
        QStringLiteral("unwrap failed"))
        << "dropping a slot changes the count in the associated data";

    // Lowering a parameter version, or any salt, nonce or id byte, breaks both slots.
    for (const int offset : {24 + 1, 24 + 2, 24 + 19, 24 + 92 + 5, 7}) {
        QByteArray altered = good;
        // The parameter version drops from 2 to 1, a known value, so it passes the version check
        // and has to be caught by the associated data. The other offsets flip one bit: first
        // slot's salt, its nonce, second slot's salt, and the document id.
        altered[offset] = char(offset == 24 + 1 ? 1 : altered[offset] ^ 0x01);
        EXPECT_EQ(message([&] { (void)unwrap(altered, containerPassword, SlotType::password); }),
            QStringLiteral("unwrap failed"))
            << offset;
        EXPECT_EQ(message([&] { (void)unwrap(altered, containerRecoveryCode, SlotType::recoveryCode); }),
            QStringLiteral("unwrap failed"))
            << offset;
    }
}

TEST_F(TlKeysContainerTest, TheFirstSlotOfATypeIsTheOneUsed)
{
    // Two password slots sealed by hand under the three-slot associated data.
    auto slot = [](SlotType type) {
        // The ciphertext starts empty, while salt and nonce must be final here because the
        // associated data covers them.
        return KeySlot {type, 2, sodium.randomBytes(16), 1, sodium.randomBytes(24), {}};
    };
    QList<KeySlot> handSealed {
        slot(SlotType::password), slot(SlotType::password), slot(SlotType::recoveryCode)};
    // Computed once over all three slots before sealing. Filling in the ciphertexts later does not
    // change it, so the reader arrives at the same bytes.
    const QByteArray aad = TlKeysContainer(containerDocumentId, handSealed).computeAad();
    const QByteArray secrets[] = {QByteArray("first"), QByteArray("second"), containerRecoveryCode};
    for (int i = 0; i < 3; ++i) {
        const SecretBytes k = deriveKeyArgon2id(sodium, 2, containerBytes(secrets[i]), handSealed[i].salt);
        // Room for the 32-byte key and the 16-byte tag, which the call below fills completely.
        QByteArray sealed(48, Qt::Uninitialized);
        crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char *>(sealed.data()), nullptr,
            containerBytes(documentKey).data(), 32, containerBytes(aad).data(), std::size_t(aad.size()),
            nullptr, containerBytes(handSealed[i].nonce).data(), k.data());
        handSealed[i].ciphertext = sealed;
    }
    const QByteArray three = TlKeysContainer(containerDocumentId, handSealed).serialize();
    // Both password slots are sealed correctly, so the failure of the second secret comes from the
    // choice of slot and not from a bad seal.
    EXPECT_EQ(unwrap(three, QByteArray("first"), SlotType::password), documentKey);
    EXPECT_THROW((void)unwrap(three, QByteArray("second"), SlotType::password), KeyUnwrapFailure)
        << "the second password slot is never tried";
    EXPECT_EQ(unwrap(three, containerRecoveryCode, SlotType::recoveryCode), documentKey);
}

TEST(CryptoParamsTest, KnownVersionsMapToTheirMemory)
{
    // 128 MiB for version 1 and 512 MiB for version 2.
    EXPECT_EQ(CryptoParams::argon2idMemLimitBytesForVersion(1), 134217728u);
    EXPECT_EQ(CryptoParams::argon2idMemLimitBytesForVersion(2), 536870912u);
    try {
        (void)CryptoParams::argon2idMemLimitBytesForVersion(0);
        ADD_FAILURE();
    } catch (const TlKeysException &e) {
        EXPECT_EQ(e.toString(),
            QStringLiteral("TlKeysException: no memLimit mapping for Argon2id params version 0"));
    }
    EXPECT_NO_THROW(assertKnownArgon2idParamsVersion(1));
    EXPECT_THROW(assertKnownArgon2idParamsVersion(3), TlKeysException);
}

} // namespace
