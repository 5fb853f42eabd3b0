/*
 * Seals a DEK to a device's box public key, opens it again, and signs or verifies which device
 * approved it. For enrolment, the account, document, device and version are sealed in front of the
 * DEK, and unwrapDekForEnrollment returns it only when they match what the caller expects. The
 * approval is a separate signature over the sealed bytes and the same ids. Unwrapping does not
 * check that signature, so a caller that relies on the approver must also call
 * verifyDekProvenance.
 */
#include "tl_cloud/wrapped_dek.h"

#include "sealed_box.h"
#include "signature.h"
#include "tl_cloud/labels.h"
#include "tl_cloud/wire_bytes.h"

#include <QRegularExpression>

#include <algorithm>
#include <stdexcept>

namespace tl::cloud {

WrappedDek wrapDek(std::span<const unsigned char> plaintext, const QByteArray &recipientPublicKey)
{
    // The recipient's public key travels with the sealed bytes because unwrapDek needs it beside
    // the secret key to open them.
    return {1, recipientPublicKey, detail::sealToBoxKey(plaintext, recipientPublicKey)};
}

UnwrapDekResult unwrapDek(const SecretBytes &recipientSecretKey, const WrappedDek &wrapped)
{
    // Checked before opening, so an unknown version is reported as such and not as a failed seal.
    if (wrapped.v != 1)
        return DekUnwrapQuarantined {QStringLiteral("unknown wrapped-DEK version: %1").arg(wrapped.v)};
    auto opened = detail::openSealedBox(wrapped.sealed, wrapped.recipientPublicKey, recipientSecretKey);
    if (auto *reason = std::get_if<QString>(&opened))
        return DekUnwrapQuarantined {QStringLiteral("seal open failed: ") + *reason};
    return DekUnwrapped {std::move(std::get<SecretBytes>(opened))};
}

namespace {

// Wrapping and unwrapping share this size: the DEK has no length prefix and is whatever follows
// the four header fields.
constexpr std::size_t kDekBytes = 32;

} // namespace

// Lays out four length-prefixed fields and then the raw DEK. With "acct", "doc", "d1" and version
// 7 the header takes 8 + 7 + 6 + 5 = 26 bytes and the plaintext 58. The field order must stay in
// step with unwrapDekForEnrollment.
WrappedDek wrapDekForEnrollment(const SecretBytes &dek, qint64 dekVersion, const QString &recipientDeviceId,
    const QByteArray &recipientBoxPublicKey, const QString &documentUid, const QString &accountUid)
{
    if (dek.size() != kDekBytes)
        throw std::invalid_argument("dek: must be exactly 32 bytes");
    QByteArray header;
    addLengthPrefixedUtf8(header, accountUid);
    addLengthPrefixedUtf8(header, documentUid);
    addLengthPrefixedUtf8(header, recipientDeviceId);
    addLengthPrefixedDecimal(header, dekVersion);
    // The plaintext holds the key: made in guarded memory only.
    SecretBytes plain = SecretBytes::zeroed(std::size_t(header.size()) + kDekBytes);
    std::copy_n(
        reinterpret_cast<const unsigned char *>(header.constData()), header.size(), plain.writableData());
    std::copy_n(dek.data(), kDekBytes, plain.writableData() + header.size());
    return wrapDek(plain.bytes(), recipientBoxPublicKey);
}

// Refusals come back as nullopt without a reason; the text that unwrapDek gives is dropped here.
std::optional<SecretBytes> unwrapDekForEnrollment(const SecretBytes &ownBoxSecretKey, qint64 dekVersion,
    const QString &ownDeviceId, const QString &documentUid, const QString &accountUid,
    const WrappedDek &wrapped)
{
    UnwrapDekResult opened = unwrapDek(ownBoxSecretKey, wrapped);
    auto *unwrapped = std::get_if<DekUnwrapped>(&opened);
    if (!unwrapped)
        return std::nullopt;
    const std::span<const unsigned char> plain = unwrapped->plaintext.bytes();
    QStringList fields;
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        const auto field = readLengthPrefixedUtf8(plain, at);
        if (!field)
            return std::nullopt;
        fields.append(field->text);
        // The reader returns an offset no greater than the size of the plaintext, so the
        // subtraction below cannot wrap around.
        at = field->next;
    }
    // At most 18 digits, so toLongLong cannot overflow.
    static const QRegularExpression decimal(QStringLiteral("^-?[0-9]{1,18}$"));
    if (!decimal.match(fields[3]).hasMatch() || plain.size() - at != kDekBytes)
        return std::nullopt;
    if (fields[0] != accountUid || fields[1] != documentUid || fields[2] != ownDeviceId
        || fields[3].toLongLong() != dekVersion)
        return std::nullopt;
    return SecretBytes(plain.subspan(at));
}

// Signer and verifier both build their bytes here, so a change of order or encoding invalidates
// existing signatures. The leading label keeps the message apart from others signed with the same
// key. The sealed bytes go in as base64, and their prefix counts characters: 48 bytes are written
// as length 64.
QByteArray buildDekProvenanceMessage(const QString &accountUid, const QString &documentUid,
    const QString &recipientDeviceId, const QString &approverDeviceId, qint64 dekVersion,
    const WrappedDek &lane)
{
    QByteArray message;
    addLengthPrefixedBytes(message, labels::bytesOf(labels::dekLaneProvenance));
    addLengthPrefixedUtf8(message, accountUid);
    addLengthPrefixedUtf8(message, documentUid);
    addLengthPrefixedUtf8(message, recipientDeviceId);
    addLengthPrefixedUtf8(message, approverDeviceId);
    addLengthPrefixedDecimal(message, dekVersion);
    addLengthPrefixedDecimal(message, lane.v);
    addLengthPrefixedBase64(message, lane.sealed);
    return message;
}

DekProvenanceAttestation signDekProvenance(const QString &approverDeviceId,
    const SecretBytes &approverSigningSecretKey, qint64 dekVersion, const QString &documentUid,
    const QString &recipientDeviceId, const QString &accountUid, const WrappedDek &lane)
{
    // The builder takes its ids in another order than this function's parameters. They are all
    // QString, so the compiler would not notice a swap.
    const QByteArray message = buildDekProvenanceMessage(
        accountUid, documentUid, recipientDeviceId, approverDeviceId, dekVersion, lane);
    return {approverDeviceId, detail::signDetached(message, approverSigningSecretKey)};
}

// The approver's id is read from the attestation but the public key comes from the caller, who
// must pass the key that belongs to that device.
bool verifyDekProvenance(const DekProvenanceAttestation &attestation, qint64 dekVersion,
    const QString &documentUid, const QString &recipientDeviceId, const QByteArray &approverSigningPublicKey,
    const QString &accountUid, const WrappedDek &lane)
{
    const QByteArray message = buildDekProvenanceMessage(
        accountUid, documentUid, recipientDeviceId, attestation.approverDeviceId, dekVersion, lane);
    return detail::verifyDetached(message, attestation.signature, approverSigningPublicKey);
}

} // namespace tl::cloud
