/*
 * Seals account private keys to devices, and document and SPK keys to the account, with the
 * identifiers each key belongs to placed inside the sealed plaintext. Wrapping checks the key
 * length, builds the context fields and appends the raw key. Unwrapping opens the box, reads the
 * fields back in the same order and compares them with what the caller expects, returning a
 * quarantine reason on a mismatch. The field order in a wrap function must therefore match its
 * unwrap counterpart. A separate authentication tag, made with an anchor key, covers a document
 * key's sealed bytes and their context.
 */
#include "tl_cloud/account_escrow.h"

#include "sealed_box.h"
#include "signature.h"
#include "tl_cloud/labels.h"
#include "tl_cloud/wire_bytes.h"
#include "tl_core/crypto/sodium.h"

#include <sodium.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace tl::cloud {

namespace {

using namespace Qt::StringLiterals;

constexpr std::size_t keyBytes = 32;
// One constant serves box keys, authentication keys and tags alike; the build stops if the
// library's sizes ever differ from it.
static_assert(crypto_box_PUBLICKEYBYTES == keyBytes && crypto_box_SECRETKEYBYTES == keyBytes
    && crypto_auth_KEYBYTES == keyBytes && crypto_auth_BYTES == keyBytes);

// The name leads the exception text, so a caller sees which argument was refused.
void checkLength(std::size_t size, const char *name)
{
    if (size != keyBytes)
        throw std::invalid_argument(
            std::string(name) + ": must be exactly 32 bytes, got " + std::to_string(size));
}

// Only the form addLengthPrefixedDecimal writes: digits, no sign, no leading zero, within
// 32 bits. Any other spelling of the same number is a different message.
std::optional<std::uint32_t> parseDecimal(const QString &text)
{
    // Ten digits are enough for 4294967295, the largest 32-bit value. "0" passes, while "03" is
    // refused for its leading zero.
    if (text.isEmpty() || text.size() > 10 || (text.size() > 1 && text.front() == u'0'))
        return std::nullopt;
    // Ten digits reach at most 9999999999, which fits 64 bits, so the sum cannot wrap before the
    // range check below.
    std::uint64_t value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + std::uint64_t(c.unicode() - u'0');
    }
    if (value > 0xffffffffu)
        return std::nullopt;
    return std::uint32_t(value);
}

// The plaintext is built in guarded memory: it holds the key.
struct Plaintext {
    // Only the context passes through an ordinary byte array. The key is copied straight from its
    // span into the guarded buffer, directly after the context and without a length prefix.
    explicit Plaintext(QByteArray context, std::span<const unsigned char> key)
        : bytes(SecretBytes::zeroed(std::size_t(context.size()) + key.size()))
    {
        std::copy(context.cbegin(), context.cend(), bytes.writableData());
        std::copy(key.begin(), key.end(), bytes.writableData() + context.size());
    }
    SecretBytes bytes;
};

QByteArray sealSecret(const QByteArray &context, const SecretBytes &key, const QByteArray &recipientPublicKey)
{
    const Plaintext plain(context, key.bytes());
    return detail::sealToBoxKey(plain.bytes.bytes(), recipientPublicKey);
}

// Reads the plaintext's fields in order; the key is what follows the last.
class FieldReader {
public:
    explicit FieldReader(const SecretBytes &plain)
        : m_bytes(plain.bytes())
    {
    }

    // The offset moves only when a field was read whole, so a failed read leaves the reader where
    // it was.
    std::optional<QString> text()
    {
        auto field = readLengthPrefixedUtf8(m_bytes, m_offset);
        if (!field)
            return std::nullopt;
        m_offset = field->next;
        return std::move(field->text);
    }
    // Does no bounds check of its own: the caller must know that four bytes remain.
    std::uint32_t u32()
    {
        const std::uint32_t value = readU32(m_bytes.subspan(m_offset));
        m_offset += 4;
        return value;
    }
    // This is a view into the plaintext, not a copy, and may have any length including zero;
    // callers check it against the key size.
    std::span<const unsigned char> rest() const { return m_bytes.subspan(m_offset); }

private:
    // Borrowed from the SecretBytes given to the constructor, which must outlive the reader and
    // every span taken from it.
    std::span<const unsigned char> m_bytes;
    std::size_t m_offset = 0;
};

// Covers keys that are too short as well as too long: 31 bytes left give "length: 31", and none
// give "length: 0".
QString trailing(QLatin1StringView what, std::size_t size)
{
    return u"unexpected trailing %1 length: %2"_s.arg(what).arg(size);
}

QString contextMismatch(QLatin1StringView field)
{
    return u"%1 mismatch — context binding failed (F2)"_s.arg(field);
}

// A context field of an escrow to the account: its name in the reasons and
// the value the caller expects.
struct ExpectedText {
    QLatin1StringView field;
    // A reference, so the caller's string has to live until openAccountEscrow returns.
    const QString &expected;
};
struct OpenedEscrow {
    SecretBytes key;
    std::uint32_t version = 0;
};

// The escrows to the account hold text fields, a version as decimal text,
// then the key. Parsing and the key's length come before any comparison;
// the first failing step gives the reason.
std::variant<OpenedEscrow, QString> openAccountEscrow(const QByteArray &sealed,
    const QByteArray &accountPublicKey, const SecretBytes &accountPrivkey,
    std::initializer_list<ExpectedText> texts, QLatin1StringView versionField, std::uint32_t expectedVersion,
    QLatin1StringView keyName)
{
    auto opened = detail::openSealedBox(sealed, accountPublicKey, accountPrivkey);
    if (const auto *failure = std::get_if<QString>(&opened))
        return u"seal open failed: "_s + *failure;
    FieldReader reader(std::get<SecretBytes>(opened));
    // The texts are kept until the whole plaintext has parsed, because a malformed message must be
    // reported as such even when an earlier field also mismatches.
    QStringList read;
    for (const ExpectedText &text : texts) {
        auto field = reader.text();
        if (!field)
            return u"truncated or malformed plaintext (%1)"_s.arg(text.field);
        read.append(std::move(*field));
    }
    const auto versionText = reader.text();
    if (!versionText)
        return u"truncated plaintext (%1)"_s.arg(versionField);
    const auto version = parseDecimal(*versionText);
    if (!version)
        return u"malformed %1"_s.arg(versionField);
    // With no prefix on the key, this size check is also what rejects extra bytes after the
    // version.
    const auto key = reader.rest();
    if (key.size() != keyBytes)
        return trailing(keyName, key.size());
    // Fields were appended in the order of texts, so the index pairs each one with its expected
    // value, and the first difference names the reason.
    qsizetype i = 0;
    for (const ExpectedText &text : texts)
        if (read[i++] != text.expected)
            return contextMismatch(text.field);
    if (*version != expectedVersion)
        return u"%1 mismatch — embedded version does not match the path-derived version this escrow doc was fetched at"_s
            .arg(versionField);
    // The view points into the opened plaintext, which is destroyed on return, so the key moves on
    // in a SecretBytes of its own.
    return OpenedEscrow {SecretBytes(key), *version};
}

} // namespace

AccountKeyPair generateAccountKeyPair()
{
    ensureSodium();
    AccountKeyPair pair {QByteArray(qsizetype(keyBytes), Qt::Uninitialized), SecretBytes::zeroed(keyBytes)};
    crypto_box_keypair(
        reinterpret_cast<unsigned char *>(pair.publicKey.data()), pair.privateKey.writableData());
    return pair;
}

// Multiplies the curve's base point by the private key, so the same private key gives the same
// public key each time. Unwrapping relies on this to recognise the account's key.
QByteArray deriveAccountPublicKey(const SecretBytes &privateKey)
{
    ensureSodium();
    checkLength(privateKey.size(), "accountPrivkey.length");
    QByteArray publicKey(qsizetype(keyBytes), Qt::Uninitialized);
    if (crypto_scalarmult_base(reinterpret_cast<unsigned char *>(publicKey.data()), privateKey.data()) != 0)
        throw std::runtime_error("crypto_scalarmult_base failed");
    return publicKey;
}

WrappedAccountPrivkey wrapAccountPrivkeyToDevice(std::uint32_t accountKeyVersion,
    const SecretBytes &accountPrivkey, const QString &deviceId, const QByteArray &deviceBoxPublicKey,
    const QString &userUid)
{
    checkLength(accountPrivkey.size(), "accountPrivkey.length");
    // Here the version is a raw 32-bit integer and comes first, unlike the decimal text used in
    // the escrows to the account. With uid "u1" and device "d1" the plaintext is 4 + 6 + 6 + 32 =
    // 48 bytes.
    QByteArray context;
    appendU32(context, accountKeyVersion);
    addLengthPrefixedUtf8(context, userUid);
    addLengthPrefixedUtf8(context, deviceId);
    return {userUid, sealSecret(context, accountPrivkey, deviceBoxPublicKey)};
}

// Checks run from the seal to the layout, then the context, then the key itself. The embedded
// version is returned to the caller.
AccountPrivkeyUnwrapResult unwrapAccountPrivkeyFromDevice(const QByteArray &deviceBoxPublicKey,
    const SecretBytes &deviceBoxSecretKey, const QString &expectedDeviceId, const QString &expectedUserUid,
    const QByteArray &trustedEscrowPublicKey, const WrappedAccountPrivkey &wrapped)
{
    using Q = AccountPrivkeyQuarantined;
    auto opened = detail::openSealedBox(wrapped.sealed, deviceBoxPublicKey, deviceBoxSecretKey);
    if (const auto *failure = std::get_if<QString>(&opened))
        return Q {u"seal open failed: "_s + *failure};
    const SecretBytes &plain = std::get<SecretBytes>(opened);
    // FieldReader::u32 does not check bounds, so this has to come before it.
    if (plain.size() < 4)
        return Q {u"truncated plaintext (version)"_s};
    FieldReader reader(plain);
    const std::uint32_t version = reader.u32();
    const auto uid = reader.text();
    if (!uid)
        return Q {u"truncated or malformed plaintext (uid)"_s};
    const auto deviceId = reader.text();
    if (!deviceId)
        return Q {u"truncated or malformed plaintext (deviceId)"_s};
    const auto key = reader.rest();
    if (key.size() != keyBytes)
        return Q {trailing("accountPrivkey"_L1, key.size())};
    if (*uid != expectedUserUid)
        return Q {contextMismatch("uid"_L1)};
    if (*deviceId != expectedDeviceId)
        return Q {u"deviceId mismatch — context binding failed (F2, possible relocation)"_s};
    // A sealed box is anonymous, so opening it says nothing about who made it. The key is accepted
    // only if its public half equals the one the caller already trusts. The size test goes first
    // because the comparison reads 32 bytes from both sides.
    SecretBytes privateKey(key);
    if (trustedEscrowPublicKey.size() != qsizetype(keyBytes)
        || sodium_memcmp(
               deriveAccountPublicKey(privateKey).constData(), trustedEscrowPublicKey.constData(), keyBytes)
            != 0)
        return Q {
            u"derived public key does not match the OOB-trusted escrowPublicKey — possible key substitution (F1)"_s};
    return AccountPrivkeyUnwrapped {std::move(privateKey), version};
}

AccountDekEscrow wrapDekToAccount(const SecretBytes &dek, std::uint32_t dekVersion,
    const QString &documentUid, const QByteArray &accountPublicKey, const QString &userUid)
{
    checkLength(dek.size(), "dek.length");
    QByteArray context;
    addLengthPrefixedUtf8(context, userUid);
    addLengthPrefixedUtf8(context, documentUid);
    addLengthPrefixedDecimal(context, dekVersion);
    return {userUid, sealSecret(context, dek, accountPublicKey)};
}

AccountDekUnwrapResult unwrapDekFromAccount(const QByteArray &accountPublicKey,
    const SecretBytes &accountPrivkey, const AccountDekEscrow &escrow, std::uint32_t expectedDekVersion,
    const QString &expectedDocumentUid, const QString &expectedUserUid)
{
    // The list repeats the order in which wrapDekToAccount wrote the fields. Only the sealed bytes
    // of the escrow are read; its outer uid is not consulted.
    auto opened = openAccountEscrow(escrow.sealed, accountPublicKey, accountPrivkey,
        {{"uid"_L1, expectedUserUid}, {"documentUid"_L1, expectedDocumentUid}}, "dekVersion"_L1,
        expectedDekVersion, "DEK"_L1);
    if (auto *reason = std::get_if<QString>(&opened))
        return AccountDekQuarantined {std::move(*reason)};
    auto &dek = std::get<OpenedEscrow>(opened);
    return AccountDekUnwrapped {std::move(dek.key), dek.version};
}

// The label comes first to keep this message apart from others made with the same key. Length
// prefixes keep neighbouring fields distinct: "ab" then "c" differs from "a" then "bc", and DEK
// version 2 with anchor version 3 differs from the reverse.
QByteArray buildDekEscrowAnchorMacMessage(std::uint32_t anchorKeyVersion, std::uint32_t dekVersion,
    const QString &documentUid, const QByteArray &sealed, const QString &userUid)
{
    QByteArray message;
    addLengthPrefixedBytes(message, labels::bytesOf(labels::dekEscrowAnchorMac));
    addLengthPrefixedUtf8(message, userUid);
    addLengthPrefixedUtf8(message, documentUid);
    addLengthPrefixedDecimal(message, dekVersion);
    addLengthPrefixedDecimal(message, anchorKeyVersion);
    addLengthPrefixedBase64(message, sealed);
    return message;
}

QByteArray mintDekEscrowAnchorMac(std::uint32_t anchorKeyVersion, std::uint32_t dekVersion,
    const QString &documentUid, const SecretBytes &anchorKey, const QByteArray &sealed,
    const QString &userUid)
{
    return detail::authTag(
        buildDekEscrowAnchorMacMessage(anchorKeyVersion, dekVersion, documentUid, sealed, userUid), anchorKey,
        "anchorKey");
}

// Rebuilds the message from the caller's values, so a change in any of them or in the sealed bytes
// makes the tag fail. The box need not be opened for this.
bool verifyDekEscrowAnchorMac(std::uint32_t anchorKeyVersion, std::uint32_t dekVersion,
    const QString &documentUid, const SecretBytes &anchorKey, const QByteArray &tag, const QByteArray &sealed,
    const QString &userUid)
{
    return detail::authVerify(
        buildDekEscrowAnchorMacMessage(anchorKeyVersion, dekVersion, documentUid, sealed, userUid), tag,
        anchorKey);
}

SpkAccountEscrow wrapSpkToAccount(const QString &documentUid, const QByteArray &accountPublicKey,
    const QString &partitionId, const SecretBytes &spk, std::uint32_t spkVersion, const QString &userUid)
{
    checkLength(spk.size(), "spk.length");
    QByteArray context;
    addLengthPrefixedUtf8(context, userUid);
    addLengthPrefixedUtf8(context, documentUid);
    addLengthPrefixedUtf8(context, partitionId);
    addLengthPrefixedDecimal(context, spkVersion);
    // The identifiers and version are repeated outside the box in the clear; unwrapSpkFromAccount
    // checks the sealed copies instead.
    return {userUid, documentUid, partitionId, spkVersion, sealSecret(context, spk, accountPublicKey)};
}

SpkAccountUnwrapResult unwrapSpkFromAccount(const QByteArray &accountPublicKey,
    const SecretBytes &accountPrivkey, const SpkAccountEscrow &escrow, const QString &expectedDocumentUid,
    const QString &expectedPartitionId, std::uint32_t expectedSpkVersion, const QString &expectedUserUid)
{
    auto opened = openAccountEscrow(escrow.sealed, accountPublicKey, accountPrivkey,
        {{"uid"_L1, expectedUserUid}, {"documentUid"_L1, expectedDocumentUid},
            {"partitionId"_L1, expectedPartitionId}},
        "spkVersion"_L1, expectedSpkVersion, "SPK"_L1);
    if (auto *reason = std::get_if<QString>(&opened))
        return SpkAccountQuarantined {std::move(*reason)};
    // No version is returned, since success already means it equals expectedSpkVersion.
    return SpkAccountUnwrapped {std::move(std::get<OpenedEscrow>(opened).key)};
}

} // namespace tl::cloud
