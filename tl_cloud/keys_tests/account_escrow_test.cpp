// Account escrow wraps: the plaintext layouts pinned by opening real wraps
// with the raw library call, every quarantine reason reached through crafted
// sealed boxes, and the anchor MAC against bytes computed outside this code.
#include "key_fixtures.h"
#include "tl_cloud/account_escrow.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace tl;
using namespace tl::cloud;
using namespace tl::cloud::keys_test;
using namespace Qt::StringLiterals;

namespace {

// The ü makes this id 7 UTF-16 units but 8 bytes of UTF-8. A length prefix that counted units
// instead of bytes would therefore show up in each layout compared below.
const QString user = u"user-ü1"_s;
const QString device = u"device-A"_s;
const QString document = u"doc-7"_s;
const QString partition = u"part-3"_s;

// Expected plaintexts are built by hand from these bytes, so that the length prefix put in front
// of them counts UTF-8 bytes.
QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

} // namespace

// Each of the three wraps is checked twice: once by opening the box directly and comparing the
// whole plaintext, which pins field order and encoding, and once through its own unwrap function.
// A round trip alone would still pass if both sides changed the layout together, and wraps already
// stored would then stop opening.
TEST(AccountEscrowTest, WrapsRoundTripAtEachVersionInTheirPinnedLayouts)
{
    const AccountKeyPair account = generateAccountKeyPair();
    const AccountKeyPair deviceBox = generateAccountKeyPair();
    // Unwrapping the account key on a device depends on this derivation: the private key found in
    // the box is accepted only if it yields the trusted public key.
    EXPECT_EQ(deriveAccountPublicKey(account.privateKey), account.publicKey);
    const SecretBytes key = filled(32, 'K');

    for (const std::uint32_t version : {1u, 2u}) {
        SCOPED_TRACE(version);
        // The two wraps sealed to the account hold their version as length-prefixed decimal text,
        // while the device wrap holds a plain u32. Version 2 is thus 00 00 00 01 32 in the former
        // and 00 00 00 02 in the latter.
        const QByteArray v = QByteArray::number(version);

        const auto wrapped
            = wrapAccountPrivkeyToDevice(version, account.privateKey, device, deviceBox.publicKey, user);
        EXPECT_EQ(wrapped.userUid, user);
        // The private key comes last and has no length prefix, so its length is whatever remains
        // after the device id. Here that is 4 + 12 + 12 + 32 = 60 bytes.
        EXPECT_EQ(openRaw(wrapped.sealed, deviceBox),
            u32(version) + lp(utf8(user)) + lp(utf8(device)) + plain(account.privateKey));
        auto privkey = unwrapAccountPrivkeyFromDevice(
            deviceBox.publicKey, deviceBox.privateKey, device, user, account.publicKey, wrapped);
        // A fatal assertion is needed here, because std::get on the wrong alternative would throw
        // and hide the quarantine reason printed with the failure.
        ASSERT_TRUE(std::holds_alternative<AccountPrivkeyUnwrapped>(privkey))
            << reasonOf<AccountPrivkeyQuarantined>(privkey).toStdString();
        EXPECT_EQ(plain(std::get<AccountPrivkeyUnwrapped>(privkey).privateKey), plain(account.privateKey));
        EXPECT_EQ(std::get<AccountPrivkeyUnwrapped>(privkey).accountKeyVersion, version);

        const auto dekEscrow = wrapDekToAccount(key, version, document, account.publicKey, user);
        // There is no leading u32 here: user, document and decimal version come first, then the
        // bare 32 key bytes, 12 + 9 + 5 + 32 = 58 in all.
        EXPECT_EQ(
            openRaw(dekEscrow.sealed, account), lp(utf8(user)) + lp(utf8(document)) + lp(v) + plain(key));
        auto dek
            = unwrapDekFromAccount(account.publicKey, account.privateKey, dekEscrow, version, document, user);
        ASSERT_TRUE(std::holds_alternative<AccountDekUnwrapped>(dek))
            << reasonOf<AccountDekQuarantined>(dek).toStdString();
        EXPECT_EQ(plain(std::get<AccountDekUnwrapped>(dek).dek), plain(key));
        EXPECT_EQ(std::get<AccountDekUnwrapped>(dek).dekVersion, version);

        const auto spkEscrow = wrapSpkToAccount(document, account.publicKey, partition, key, version, user);
        EXPECT_EQ(spkEscrow.spkVersion, version);
        // The partition id sits between document and version, which sets this plaintext apart from
        // a DEK escrow made for the same user, document and version.
        EXPECT_EQ(openRaw(spkEscrow.sealed, account),
            lp(utf8(user)) + lp(utf8(document)) + lp(utf8(partition)) + lp(v) + plain(key));
        auto spk = unwrapSpkFromAccount(
            account.publicKey, account.privateKey, spkEscrow, document, partition, version, user);
        ASSERT_TRUE(std::holds_alternative<SpkAccountUnwrapped>(spk))
            << reasonOf<SpkAccountQuarantined>(spk).toStdString();
        EXPECT_EQ(plain(std::get<SpkAccountUnwrapped>(spk).spk), plain(key));
    }
}

// Each crafted plaintext is sealed properly to device A, so the box opens and the refusal has to
// come from reading the fields or comparing them. The exact reason strings fix the order of those
// checks: parsing, then key length, then user, then device, then the derived public key.
TEST(AccountEscrowTest, DeviceWrapRefusalsComeInTheOrderOfThePlaintext)
{
    const AccountKeyPair account = generateAccountKeyPair();
    const AccountKeyPair deviceA = generateAccountKeyPair();
    const AccountKeyPair deviceB = generateAccountKeyPair();
    const AccountKeyPair stranger = generateAccountKeyPair();
    // The prefixes are valid up to a chosen field, so a row that builds on them fails at the next
    // field and not earlier. The version 2 is free, since this unwrap is given no expected
    // version.
    const QByteArray head = u32(2) + lp(utf8(user));
    const QByteArray good = head + lp(utf8(device));
    const QByteArray key = plain(account.privateKey);

    struct Row {
        const char *name;
        QByteArray plaintext;
        QString reason;
        // Left null, this stands for the account's real public key. Only the last row sets it.
        QByteArray trusted = {};
    };
    const QString uidBad = u"truncated or malformed plaintext (uid)"_s;
    // Some rows are wrong in two ways to show which check wins: "length before context" has both a
    // foreign device id and 31 key bytes, and the length is reported. The bytes ed a0 80 would
    // encode the surrogate U+D800, which well-formed UTF-8 does not allow. The byte-order mark is
    // kept as text when decoded, so that uid is well formed but differs from the expected one.
    const Row rows[] = {
        {"three bytes", "\0\0\0"_ba, u"truncated plaintext (version)"_s},
        {"uid runs past the end", u32(2) + u32(100) + "ab", uidBad},
        {"uid invalid UTF-8", u32(2) + lp("\xff") + lp(utf8(device)) + key, uidBad},
        {"uid lone surrogate", u32(2) + lp("\xed\xa0\x80") + lp(utf8(device)) + key, uidBad},
        {"deviceId past the end", head + u32(9) + "dev", u"truncated or malformed plaintext (deviceId)"_s},
        {"31 key bytes", good + key.first(31), u"unexpected trailing accountPrivkey length: 31"_s},
        {"33 key bytes", good + key + "x", u"unexpected trailing accountPrivkey length: 33"_s},
        {"length before context", head + lp("elsewhere") + key.first(31),
            u"unexpected trailing accountPrivkey length: 31"_s},
        {"another user", u32(2) + lp("user-2") + lp(utf8(device)) + key,
            u"uid mismatch — context binding failed (F2)"_s},
        {"a kept byte-order mark", u32(2) + lp("\xef\xbb\xbf" + utf8(user)) + lp(utf8(device)) + key,
            u"uid mismatch — context binding failed (F2)"_s},
        {"relocated", head + lp("device-B") + key,
            u"deviceId mismatch — context binding failed (F2, possible relocation)"_s},
        {"substituted key", good + plain(stranger.privateKey),
            u"derived public key does not match the OOB-trusted escrowPublicKey — possible key substitution (F1)"_s},
        {"trusted key of the wrong length", good + key,
            u"derived public key does not match the OOB-trusted escrowPublicKey — possible key substitution (F1)"_s,
            account.publicKey.first(31)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The uid beside the box is the right one in each row, so a uid mismatch can only come
        // from the sealed copy.
        const WrappedAccountPrivkey wrapped {user, sealRaw(row.plaintext, deviceA.publicKey)};
        // The test is for null and not for empty: a defaulted array is null, while the 31-byte key
        // is not and is passed on as it is.
        const auto result = unwrapAccountPrivkeyFromDevice(deviceA.publicKey, deviceA.privateKey, device,
            user, row.trusted.isNull() ? account.publicKey : row.trusted, wrapped);
        EXPECT_EQ(reasonOf<AccountPrivkeyQuarantined>(result), row.reason);
    }

    // A wrap to device A does not open on device B, nor do bytes that are no box.
    const auto toA = wrapAccountPrivkeyToDevice(1, account.privateKey, device, deviceA.publicKey, user);
    // The box is intact and the expected context is right, but an anonymous box opens only with
    // the key pair it was sealed to, so this fails before a field is read.
    EXPECT_EQ(reasonOf<AccountPrivkeyQuarantined>(unwrapAccountPrivkeyFromDevice(
                  deviceB.publicKey, deviceB.privateKey, device, user, account.publicKey, toA)),
        u"seal open failed: the box does not open with this key pair"_s);
    // A sealed box adds 48 bytes, a 32-byte ephemeral key and a 16-byte tag. An empty array and 47
    // bytes are too short to be one, while 80 bytes are long enough and fail authentication.
    for (const QByteArray &sealed : {QByteArray(), QByteArray(47, 'x'), QByteArray(80, 'x')}) {
        const auto result = unwrapAccountPrivkeyFromDevice(
            deviceA.publicKey, deviceA.privateKey, device, user, account.publicKey, {user, sealed});
        EXPECT_TRUE(reasonOf<AccountPrivkeyQuarantined>(result).startsWith(u"seal open failed: "_s));
    }
}

// Both account wraps share the parsing rules for user, document and version, so the SPK table
// covers mainly what its partition field adds. Each refusal has to name the field at fault.
TEST(AccountEscrowTest, DekAndSpkRefusalsNameTheirField)
{
    const AccountKeyPair account = generateAccountKeyPair();
    const QByteArray key(32, 'D');
    const QByteArray ctx = lp(utf8(user)) + lp(utf8(document));

    struct DekRow {
        const char *name;
        QByteArray plaintext;
        QString reason;
    };
    // The unwrap below expects version 2, and several rows would pass as 2 under a lenient parser:
    // "02" has a leading zero, "2x" starts with the digit, and 4294967298 is 2^32 + 2, which
    // becomes 2 when cut to 32 bits. All of them must be malformed. A version that is absent
    // altogether is reported as truncated instead.
    const DekRow dekRows[] = {
        {"fetched at 2, says 1", ctx + lp("1") + key,
            u"dekVersion mismatch — embedded version does not match the path-derived version this escrow doc was fetched at"_s},
        {"document past the end", lp(utf8(user)) + u32(50),
            u"truncated or malformed plaintext (documentUid)"_s},
        {"no version", ctx, u"truncated plaintext (dekVersion)"_s},
        {"leading zero", ctx + lp("02") + key, u"malformed dekVersion"_s},
        {"not a number", ctx + lp("2x") + key, u"malformed dekVersion"_s},
        {"empty version", ctx + lp("") + key, u"malformed dekVersion"_s},
        {"past 32 bits", ctx + lp("4294967298") + key, u"malformed dekVersion"_s},
        {"33 key bytes", ctx + lp("2") + key + "x", u"unexpected trailing DEK length: 33"_s},
        {"another document", lp(utf8(user)) + lp("doc-8") + lp("2") + key,
            u"documentUid mismatch — context binding failed (F2)"_s},
    };
    for (const DekRow &row : dekRows) {
        SCOPED_TRACE(row.name);
        const auto result = unwrapDekFromAccount(account.publicKey, account.privateKey,
            {user, sealRaw(row.plaintext, account.publicKey)}, 2, document, user);
        EXPECT_EQ(reasonOf<AccountDekQuarantined>(result), row.reason);
    }

    const QByteArray spkCtx = ctx + lp(utf8(partition));
    // These plaintexts reuse the row type of the DEK table. The "-2" row shows that a sign is
    // refused while parsing, before the value is compared with the expected version.
    const DekRow spkRows[] = {
        {"partition past the end", ctx + u32(7), u"truncated or malformed plaintext (partitionId)"_s},
        {"no version", spkCtx, u"truncated plaintext (spkVersion)"_s},
        {"malformed version", spkCtx + lp("-2") + key, u"malformed spkVersion"_s},
        {"31 key bytes", spkCtx + lp("2") + key.first(31), u"unexpected trailing SPK length: 31"_s},
        {"another partition", ctx + lp("part-4") + lp("2") + key,
            u"partitionId mismatch — context binding failed (F2)"_s},
        {"another version", spkCtx + lp("1") + key,
            u"spkVersion mismatch — embedded version does not match the path-derived version this escrow doc was fetched at"_s},
    };
    for (const DekRow &row : spkRows) {
        SCOPED_TRACE(row.name);
        // The fields stored beside the box name the right partition and version in each row, so a
        // mismatch must come from the sealed copy.
        const SpkAccountEscrow escrow {
            user, document, partition, 2, sealRaw(row.plaintext, account.publicKey)};
        const auto result = unwrapSpkFromAccount(
            account.publicKey, account.privateKey, escrow, document, partition, 2, user);
        EXPECT_EQ(reasonOf<SpkAccountQuarantined>(result), row.reason);
    }
}

// A wrong key length is the caller's mistake, so wrapping throws, unlike unwrapping, which returns
// a quarantine reason for bad stored bytes.
TEST(AccountEscrowTest, WrapsRefuseKeysOfTheWrongLength)
{
    const AccountKeyPair account = generateAccountKeyPair();
    const SecretBytes short31 = filled(31, 'k');
    const SecretBytes good = filled(32, 'k');
    // Each call has exactly one argument of 31 bytes, and the expected message starts with that
    // argument's name, so a check on the wrong argument is noticed.
    const std::pair<const char *, std::function<void()>> calls[] = {
        {"accountPrivkey.length: must be exactly 32 bytes",
            [&] { (void)wrapAccountPrivkeyToDevice(1, short31, device, account.publicKey, user); }},
        {"dek.length: must be exactly 32 bytes",
            [&] { (void)wrapDekToAccount(short31, 1, document, account.publicKey, user); }},
        {"spk.length: must be exactly 32 bytes",
            [&] { (void)wrapSpkToAccount(document, account.publicKey, partition, short31, 1, user); }},
        {"recipientPublicKey.length: must be exactly 32 bytes",
            [&] { (void)wrapDekToAccount(good, 1, document, account.publicKey.first(31), user); }},
    };
    for (const auto &[message, call] : calls) {
        try {
            call();
            // Reached only if the call returned. The failure is recorded without throwing, so the
            // loop goes on to the next call.
            ADD_FAILURE() << "no error for " << message;
        } catch (const std::invalid_argument &error) {
            EXPECT_TRUE(std::string(error.what()).starts_with(message)) << error.what();
        }
    }
}

// The expected bytes were computed elsewhere, so a change to field order or encoding fails here
// even if minting and verifying still agree with each other.
TEST(AccountEscrowTest, AnchorMacMatchesGoldenBytesAndBindsEveryField)
{
    QByteArray anchorBytes;
    for (int i = 0x40; i < 0x60; ++i)
        anchorBytes.append(char(i));
    const SecretBytes anchor(asBytes(anchorBytes));
    // The MAC treats the sealed bytes as opaque, so a plain count from 0 to 79 serves and no real
    // box is needed.
    QByteArray sealed;
    for (int i = 0; i < 80; ++i)
        sealed.append(char(i));

    // The message is compared before the tag, which tells a layout error from an error in the MAC
    // itself. The anchor version 3 and DEK version 2 differ, so swapping them would change the
    // bytes.
    EXPECT_EQ(buildDekEscrowAnchorMacMessage(3, 2, document, sealed, user), golden(u"dek-anchor-message"_s));
    const QByteArray tag = mintDekEscrowAnchorMac(3, 2, document, anchor, sealed, user);
    EXPECT_EQ(tag, golden(u"dek-anchor-tag"_s));
    EXPECT_TRUE(verifyDekEscrowAnchorMac(3, 2, document, anchor, tag, sealed, user));

    QByteArray otherSealed = sealed;
    // Only the lowest bit of the last byte changes, 0x4f to 0x4e, which shows that the MAC covers
    // the sealed bytes to their end.
    otherSealed[79] = char(otherSealed[79] ^ 1);
    const SecretBytes wrongAnchor = filled(32, 'W');
    const SecretBytes shortAnchor = filled(31, 'W');
    struct Row {
        const char *name;
        std::uint32_t anchorVersion, dekVersion;
        QString document;
        // Borrowed from the locals above, which outlive the table, so a row holds no second copy
        // of a secret.
        const SecretBytes *key;
        QByteArray tag, sealed;
        QString user;
    };
    // Every row differs from the accepted call in one argument. The rows with a short key, a short
    // tag and an empty tag also require that verification answers false and does not throw.
    const Row rows[] = {
        {"anchor version", 2, 2, document, &anchor, tag, sealed, user},
        {"dek version", 3, 1, document, &anchor, tag, sealed, user},
        {"document", 3, 2, u"doc-8"_s, &anchor, tag, sealed, user},
        {"user", 3, 2, document, &anchor, tag, sealed, u"user-2"_s},
        {"sealed bytes", 3, 2, document, &anchor, tag, otherSealed, user},
        {"wrong anchor key", 3, 2, document, &wrongAnchor, tag, sealed, user},
        {"short anchor key", 3, 2, document, &shortAnchor, tag, sealed, user},
        {"31-byte tag", 3, 2, document, &anchor, tag.first(31), sealed, user},
        {"empty tag", 3, 2, document, &anchor, {}, sealed, user},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(verifyDekEscrowAnchorMac(
            row.anchorVersion, row.dekVersion, row.document, *row.key, row.tag, row.sealed, row.user));
    }
}
