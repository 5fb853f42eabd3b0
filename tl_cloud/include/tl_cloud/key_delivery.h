#pragma once

#include "tl_secrets/secret_bytes.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <variant>

namespace tl::cloud {

// Deliveries of the account-level keys (the account private key, the anchor
// key, the cabinet key) from an approving device to another: each sealed to
// the recipient's box key, with the approver's Ed25519 signature binding the
// sealed bytes to the account, the versions and, for the account key, both
// devices. A recipient opens a delivery only after checking that signature
// against a signing key it already trusts. Signing secret keys are
// libsodium's 64-byte form; the sign functions throw std::invalid_argument
// for any other length. Verifying and opening never throw for bad bytes.

// What the account private key's provenance signature covers.
struct AccountPrivkeyProvenance {
    QString accountUid;
    std::uint32_t accountKeyVersion = 0;
    QString recipientDeviceId;
    QString approverDeviceId;
    // The account public key at that version, trusted out of band.
    QByteArray escrowPublicKey;
    QByteArray recipientBoxPublicKey;
    QByteArray recipientSigningPublicKey;
    QByteArray sealed;
};
[[nodiscard]] QByteArray buildAccountPrivkeyProvenanceMessage(const AccountPrivkeyProvenance &fields);
[[nodiscard]] QByteArray signAccountPrivkeyProvenance(
    const AccountPrivkeyProvenance &fields, const SecretBytes &approverSigningSecretKey);
// The signature as the delivery document's base64 text.
[[nodiscard]] bool verifyAccountPrivkeyProvenance(const AccountPrivkeyProvenance &fields,
    const QString &signature, const QByteArray &approverSigningPublicKey);

// enrollment: a new device receives the key from another, approving device;
// reclaim: a device takes back a delivery it wrote for itself.
enum class AccountPrivkeyDeliveryMode { enrollment, reclaim };

struct DeliveryDevice {
    QString deviceId; // empty when there is none
    QByteArray signingPublicKey; // empty when there is none
};
struct AccountPrivkeyDeliveryReceiver {
    QString deviceId;
    QByteArray boxPublicKey;
    const SecretBytes &boxSecretKey;
    QByteArray signingPublicKey;
};
// The delivery document's fields.
struct AccountPrivkeyDelivery {
    QString approverDeviceId;
    QString provenanceSignature; // base64
    QByteArray sealed;
};
struct AccountPrivkeyDeliveryRequest {
    QString accountUid;
    QByteArray accountPublicKey; // at the expected version, trusted out of band
    std::uint32_t expectedAccountKeyVersion = 0;
    AccountPrivkeyDeliveryMode mode = AccountPrivkeyDeliveryMode::enrollment;
    DeliveryDevice approverCandidate; // read in enrollment mode only
};

struct AccountPrivkeyDelivered {
    SecretBytes accountPrivkey;
    std::uint32_t accountKeyVersion = 0;
};
// No reason on purpose: every refusal looks the same to whoever wrote it.
struct AccountPrivkeyDeliveryQuarantined {
    friend bool operator==(
        const AccountPrivkeyDeliveryQuarantined &, const AccountPrivkeyDeliveryQuarantined &)
        = default;
};
struct AccountPrivkeyApproverMismatch {
    QString approverDeviceId; // the one the delivery names
};
using AccountPrivkeyDeliveryResult = std::variant<AccountPrivkeyDelivered, AccountPrivkeyDeliveryQuarantined,
    AccountPrivkeyApproverMismatch>;

[[nodiscard]] AccountPrivkeyDeliveryResult openAccountPrivkeyDelivery(
    const AccountPrivkeyDeliveryRequest &request, const AccountPrivkeyDeliveryReceiver &self,
    const AccountPrivkeyDelivery &delivery);

// The anchor and cabinet keys: the 32 key bytes sealed to the recipient.
struct AnchorKeyProvenanceAttestation {
    QByteArray signature;
};
struct CabinetKeyProvenanceAttestation {
    QByteArray signature;
};
[[nodiscard]] QByteArray sealAnchorKeyToDevice(
    const QByteArray &recipientBoxPublicKey, const SecretBytes &anchorKey);
[[nodiscard]] QByteArray sealCabinetKeyToDevice(
    const SecretBytes &cabinetKey, const QByteArray &recipientBoxPublicKey);

[[nodiscard]] QByteArray buildAnchorKeyProvenanceMessage(
    const QString &accountUid, std::uint32_t anchorKeyVersion, const QByteArray &sealed);
[[nodiscard]] AnchorKeyProvenanceAttestation signAnchorKeyProvenance(const QString &accountUid,
    const SecretBytes &approverSigningSecretKey, std::uint32_t anchorKeyVersion, const QByteArray &sealed);
[[nodiscard]] bool verifyAnchorKeyProvenance(const QString &accountUid,
    const AnchorKeyProvenanceAttestation &attestation, std::uint32_t anchorKeyVersion,
    const QByteArray &sealed, const QByteArray &approverSigningPublicKey);

[[nodiscard]] QByteArray buildCabinetKeyProvenanceMessage(
    const QString &accountUid, std::uint32_t cabinetKeyVersion, const QByteArray &sealed);
[[nodiscard]] CabinetKeyProvenanceAttestation signCabinetKeyProvenance(const QString &accountUid,
    const SecretBytes &approverSigningSecretKey, std::uint32_t cabinetKeyVersion, const QByteArray &sealed);
[[nodiscard]] bool verifyCabinetKeyProvenance(const QString &accountUid,
    const CabinetKeyProvenanceAttestation &attestation, std::uint32_t cabinetKeyVersion,
    const QByteArray &sealed, const QByteArray &approverSigningPublicKey);

struct AnchorKeyDelivered {
    SecretBytes anchorKey;
};
struct AnchorKeyDeliveryQuarantined {
    QString reason;
};
using AnchorKeyDeliveryResult = std::variant<AnchorKeyDelivered, AnchorKeyDeliveryQuarantined>;

[[nodiscard]] AnchorKeyDeliveryResult openAnchorKeyDelivery(const QString &accountUid,
    const AnchorKeyProvenanceAttestation &attestation, const QByteArray &ownBoxPublicKey,
    const SecretBytes &ownBoxSecretKey, std::uint32_t anchorKeyVersion, const QByteArray &sealed,
    const QByteArray &approverSigningPublicKey);

// The minting device vouches for a new account public key.
struct RotationAttestation {
    QString accountUid;
    QByteArray newAccountPublicKey;
    std::uint32_t accountKeyVersion = 0;
    QString signerDeviceId;
    QByteArray signature;
};
enum class RotationAttestationRejection { wrongAccount, signerNotTrusted, badSignature };
struct RotationAttestationVerified { };
struct RotationAttestationRejected {
    RotationAttestationRejection reason;
};
using RotationAttestationResult = std::variant<RotationAttestationVerified, RotationAttestationRejected>;

[[nodiscard]] QByteArray buildRotationAttestationMessage(const QString &accountUid,
    std::uint32_t accountKeyVersion, const QByteArray &newAccountPublicKey, const QString &signerDeviceId);
[[nodiscard]] RotationAttestation signRotationAttestation(const QString &accountUid,
    std::uint32_t accountKeyVersion, const QByteArray &newAccountPublicKey, const QString &signerDeviceId,
    const SecretBytes &signerSigningSecretKey);
// trustedSigners maps a device id to its signing public key.
[[nodiscard]] RotationAttestationResult verifyRotationAttestation(const RotationAttestation &attestation,
    const QString &expectedAccountUid, const QHash<QString, QByteArray> &trustedSigners);

} // namespace tl::cloud
