/*
 * Builds, signs and checks the messages that tie a sealed key or a rotated public key to its
 * account, version and signer, and opens sealed deliveries on the receiving device. Signing and
 * verifying go through the same message builders, so both sides get identical bytes from identical
 * fields. The two open functions check the signature before they touch the seal, and then check
 * what came out of it. Bad deliveries are reported as result values, not as exceptions, by the
 * account key path and as quarantines with a reason by the anchor key path.
 */
#include "tl_cloud/key_delivery.h"

#include "sealed_box.h"
#include "signature.h"
#include "tl_cloud/account_escrow.h"
#include "tl_cloud/labels.h"
#include "tl_cloud/wire_bytes.h"

#include <exception>

namespace tl::cloud {

namespace {

using namespace Qt::StringLiterals;

// Each field carries its length, so "ab" then "c" cannot produce the same bytes as "a" then "bc".
// The label comes first to keep signatures for one kind of key apart from those for another.
// Changing the order or an encoding makes existing signatures fail.
QByteArray keyProvenanceMessage(
    QLatin1StringView label, const QString &accountUid, std::uint32_t keyVersion, const QByteArray &sealed)
{
    QByteArray message;
    addLengthPrefixedBytes(message, labels::bytesOf(label));
    addLengthPrefixedUtf8(message, accountUid);
    addLengthPrefixedDecimal(message, keyVersion);
    addLengthPrefixedBase64(message, sealed);
    return message;
}

QByteArray signKeyProvenance(QLatin1StringView label, const QString &accountUid,
    const SecretBytes &signingSecretKey, std::uint32_t keyVersion, const QByteArray &sealed)
{
    return detail::signDetached(
        keyProvenanceMessage(label, accountUid, keyVersion, sealed), signingSecretKey);
}

// Rebuilds the message from the caller's own values, so a wrong account, version or sealed text
// shows up as a failed signature and needs no comparison of its own.
bool verifyKeyProvenance(QLatin1StringView label, const QString &accountUid, const QByteArray &signature,
    std::uint32_t keyVersion, const QByteArray &sealed, const QByteArray &signingPublicKey)
{
    return detail::verifyDetached(
        keyProvenanceMessage(label, accountUid, keyVersion, sealed), signature, signingPublicKey);
}

} // namespace

// Names both devices and both of the recipient's public keys besides the sealed bytes, so a
// signature made for one recipient does not verify for another. The field order is set here, not
// by the struct: the version follows the two device ids, although openAccountPrivkeyDelivery fills
// it in second.
QByteArray buildAccountPrivkeyProvenanceMessage(const AccountPrivkeyProvenance &fields)
{
    QByteArray message;
    addLengthPrefixedBytes(message, labels::bytesOf(labels::accountPrivkeyProvenance));
    addLengthPrefixedUtf8(message, fields.accountUid);
    addLengthPrefixedUtf8(message, fields.recipientDeviceId);
    addLengthPrefixedUtf8(message, fields.approverDeviceId);
    addLengthPrefixedDecimal(message, fields.accountKeyVersion);
    addLengthPrefixedBase64(message, fields.escrowPublicKey);
    addLengthPrefixedBase64(message, fields.recipientBoxPublicKey);
    addLengthPrefixedBase64(message, fields.recipientSigningPublicKey);
    addLengthPrefixedBase64(message, fields.sealed);
    return message;
}

QByteArray signAccountPrivkeyProvenance(
    const AccountPrivkeyProvenance &fields, const SecretBytes &approverSigningSecretKey)
{
    return detail::signDetached(buildAccountPrivkeyProvenanceMessage(fields), approverSigningSecretKey);
}

bool verifyAccountPrivkeyProvenance(const AccountPrivkeyProvenance &fields, const QString &signature,
    const QByteArray &approverSigningPublicKey)
{
    // This signature arrives as base64 text, unlike the anchor, cabinet and rotation ones, which
    // are checked as bytes.
    return detail::verifyDetachedBase64(
        buildAccountPrivkeyProvenanceMessage(fields), signature, approverSigningPublicKey);
}

AccountPrivkeyDeliveryResult openAccountPrivkeyDelivery(const AccountPrivkeyDeliveryRequest &request,
    const AccountPrivkeyDeliveryReceiver &self, const AccountPrivkeyDelivery &delivery)
{
    // Shared by every refusal except the approver mismatch; it carries no reason.
    const AccountPrivkeyDeliveryQuarantined quarantined;
    const bool reclaim = request.mode == AccountPrivkeyDeliveryMode::reclaim;
    // In reclaim mode the delivery must be signed by this device itself, so its own id and key are
    // expected. Otherwise they come from the candidate in the request, never from the delivery.
    const DeliveryDevice expected
        = reclaim ? DeliveryDevice {self.deviceId, self.signingPublicKey} : request.approverCandidate;
    // Without both an id and a key there is nothing to hold the delivery against.
    if (expected.deviceId.isEmpty() || expected.signingPublicKey.isEmpty())
        return quarantined;
    // An enrolment delivery must come from another device.
    if (!reclaim && expected.deviceId == self.deviceId)
        return quarantined;
    // Tested before the comparison so that a mismatch result always names a device.
    if (delivery.approverDeviceId.isEmpty())
        return quarantined;
    // Reported before any signature is checked, so the id handed back is only what the delivery
    // claims.
    if (delivery.approverDeviceId != expected.deviceId)
        return AccountPrivkeyApproverMismatch {delivery.approverDeviceId};
    try {
        // Apart from the sealed bytes, the fields are what this device expects, not what the
        // delivery says. A signature over another version, recipient or account key therefore
        // fails below.
        const AccountPrivkeyProvenance fields {request.accountUid, request.expectedAccountKeyVersion,
            self.deviceId, expected.deviceId, request.accountPublicKey, self.boxPublicKey,
            self.signingPublicKey, delivery.sealed};
        // Must come before the unwrap, so that the box secret key is not used on bytes the
        // expected device did not sign.
        if (!verifyAccountPrivkeyProvenance(fields, delivery.provenanceSignature, expected.signingPublicKey))
            return quarantined;
        auto unwrapped = unwrapAccountPrivkeyFromDevice(self.boxPublicKey, self.boxSecretKey, self.deviceId,
            request.accountUid, request.accountPublicKey, {request.accountUid, delivery.sealed});
        // Null when the unwrap ended in another alternative; the test below relies on that check
        // coming before the version is read.
        auto *key = std::get_if<AccountPrivkeyUnwrapped>(&unwrapped);
        // A key of another version is dropped here; its guarded memory is
        // wiped as it goes.
        if (!key || key->accountKeyVersion != request.expectedAccountKeyVersion)
            return quarantined;
        return AccountPrivkeyDelivered {std::move(key->privateKey), key->accountKeyVersion};
    } catch (const std::exception &) {
        // Errors thrown by the helpers, for instance over malformed keys, end as a quarantine and
        // do not reach the caller.
        return quarantined;
    }
}

// The seal is given only the key and the recipient's public key. Account and version are bound by
// signAnchorKeyProvenance, which signs the sealed bytes and so has to run after this.
QByteArray sealAnchorKeyToDevice(const QByteArray &recipientBoxPublicKey, const SecretBytes &anchorKey)
{
    return detail::sealToBoxKey(anchorKey.bytes(), recipientBoxPublicKey);
}

// As with the anchor key, the account and version are bound separately, by
// signCabinetKeyProvenance over the result.
QByteArray sealCabinetKeyToDevice(const SecretBytes &cabinetKey, const QByteArray &recipientBoxPublicKey)
{
    return detail::sealToBoxKey(cabinetKey.bytes(), recipientBoxPublicKey);
}

QByteArray buildAnchorKeyProvenanceMessage(
    const QString &accountUid, std::uint32_t anchorKeyVersion, const QByteArray &sealed)
{
    return keyProvenanceMessage(labels::anchorKeyProvenance, accountUid, anchorKeyVersion, sealed);
}

AnchorKeyProvenanceAttestation signAnchorKeyProvenance(const QString &accountUid,
    const SecretBytes &approverSigningSecretKey, std::uint32_t anchorKeyVersion, const QByteArray &sealed)
{
    return {signKeyProvenance(
        labels::anchorKeyProvenance, accountUid, approverSigningSecretKey, anchorKeyVersion, sealed)};
}

bool verifyAnchorKeyProvenance(const QString &accountUid, const AnchorKeyProvenanceAttestation &attestation,
    std::uint32_t anchorKeyVersion, const QByteArray &sealed, const QByteArray &approverSigningPublicKey)
{
    return verifyKeyProvenance(labels::anchorKeyProvenance, accountUid, attestation.signature,
        anchorKeyVersion, sealed, approverSigningPublicKey);
}

// Has the same layout as the anchor message; the label alone sets the two apart.
QByteArray buildCabinetKeyProvenanceMessage(
    const QString &accountUid, std::uint32_t cabinetKeyVersion, const QByteArray &sealed)
{
    return keyProvenanceMessage(labels::cabinetKeyProvenance, accountUid, cabinetKeyVersion, sealed);
}

CabinetKeyProvenanceAttestation signCabinetKeyProvenance(const QString &accountUid,
    const SecretBytes &approverSigningSecretKey, std::uint32_t cabinetKeyVersion, const QByteArray &sealed)
{
    return {signKeyProvenance(
        labels::cabinetKeyProvenance, accountUid, approverSigningSecretKey, cabinetKeyVersion, sealed)};
}

bool verifyCabinetKeyProvenance(const QString &accountUid, const CabinetKeyProvenanceAttestation &attestation,
    std::uint32_t cabinetKeyVersion, const QByteArray &sealed, const QByteArray &approverSigningPublicKey)
{
    return verifyKeyProvenance(labels::cabinetKeyProvenance, accountUid, attestation.signature,
        cabinetKeyVersion, sealed, approverSigningPublicKey);
}

AnchorKeyDeliveryResult openAnchorKeyDelivery(const QString &accountUid,
    const AnchorKeyProvenanceAttestation &attestation, const QByteArray &ownBoxPublicKey,
    const SecretBytes &ownBoxSecretKey, std::uint32_t anchorKeyVersion, const QByteArray &sealed,
    const QByteArray &approverSigningPublicKey)
{
    if (!verifyAnchorKeyProvenance(
            accountUid, attestation, anchorKeyVersion, sealed, approverSigningPublicKey))
        return AnchorKeyDeliveryQuarantined {u"provenance attestation failed verification"_s};
    auto opened = detail::openSealedBox(sealed, ownBoxPublicKey, ownBoxSecretKey);
    // The opened variant holds either a failure text or the key, so std::get below cannot throw
    // once this test has passed.
    if (const auto *failure = std::get_if<QString>(&opened))
        return AnchorKeyDeliveryQuarantined {u"seal open failed: "_s + *failure};
    // A reference into the variant, so the key is moved out at the end and not copied; on a
    // refusal it is destroyed along with the variant.
    SecretBytes &key = std::get<SecretBytes>(opened);
    // A valid signature says nothing about length: a properly signed seal holding 31 bytes opens
    // and is still refused here.
    if (key.size() != 32)
        return AnchorKeyDeliveryQuarantined {u"unexpected K_anchor length: %1"_s.arg(key.size())};
    return AnchorKeyDelivered {std::move(key)};
}

QByteArray buildRotationAttestationMessage(const QString &accountUid, std::uint32_t accountKeyVersion,
    const QByteArray &newAccountPublicKey, const QString &signerDeviceId)
{
    QByteArray message;
    addLengthPrefixedBytes(message, labels::bytesOf(labels::rotationAttestation));
    addLengthPrefixedUtf8(message, accountUid);
    addLengthPrefixedDecimal(message, accountKeyVersion);
    addLengthPrefixedBase64(message, newAccountPublicKey);
    addLengthPrefixedUtf8(message, signerDeviceId);
    return message;
}

RotationAttestation signRotationAttestation(const QString &accountUid, std::uint32_t accountKeyVersion,
    const QByteArray &newAccountPublicKey, const QString &signerDeviceId,
    const SecretBytes &signerSigningSecretKey)
{
    // Stores the same values that were signed, since verifyRotationAttestation rebuilds the
    // message from them. The initializer puts the public key before the version, the message the
    // other way round.
    return {accountUid, newAccountPublicKey, accountKeyVersion, signerDeviceId,
        detail::signDetached(buildRotationAttestationMessage(
                                 accountUid, accountKeyVersion, newAccountPublicKey, signerDeviceId),
            signerSigningSecretKey)};
}

RotationAttestationResult verifyRotationAttestation(const RotationAttestation &attestation,
    const QString &expectedAccountUid, const QHash<QString, QByteArray> &trustedSigners)
{
    if (attestation.accountUid != expectedAccountUid)
        return RotationAttestationRejected {RotationAttestationRejection::wrongAccount};
    // The attestation's device id serves only to look up a key; the key itself comes from the
    // caller's map. As the id is also part of the signed message, swapping it for another listed
    // device breaks the signature.
    const auto signer = trustedSigners.constFind(attestation.signerDeviceId);
    if (signer == trustedSigners.cend())
        return RotationAttestationRejected {RotationAttestationRejection::signerNotTrusted};
    const QByteArray message = buildRotationAttestationMessage(attestation.accountUid,
        attestation.accountKeyVersion, attestation.newAccountPublicKey, attestation.signerDeviceId);
    if (!detail::verifyDetached(message, attestation.signature, *signer))
        return RotationAttestationRejected {RotationAttestationRejection::badSignature};
    // Says that a listed signer signed these values for this account. The version is covered by
    // the signature but not compared with an earlier one.
    return RotationAttestationVerified {};
}

} // namespace tl::cloud
