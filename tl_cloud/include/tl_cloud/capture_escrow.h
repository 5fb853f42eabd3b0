#pragma once

#include "tl_cloud/account_escrow.h"
#include "tl_secrets/secret_bytes.h"

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

namespace tl::cloud {

// A capture partition's key (SPK) in its two forms: the escrow sealed to the
// account key, vouched for by the anchor key's MAC and its writer's
// signature, and one grant per capture device, sealed to that device's box
// key. The limits below throw KeyMessageArgumentError (document_manifest.h)
// on the way to a seal or a MAC; verifying and opening never throw for bad
// bytes.

// One device entitled to an SPK version.
struct SpkEscrowGrantee {
    static constexpr qsizetype maxPerEscrowVersion = 16;

    QString granteeUid;
    QByteArray granteeDevicePubKey; // X25519, 32 bytes
    QString label; // empty when absent
    friend bool operator==(const SpkEscrowGrantee &, const SpkEscrowGrantee &) = default;
};

// One element of an escrow's grantee list as read back from the cloud:
// {"granteeUid": text, "granteeDevicePubKey": base64, "label": text or
// absent}. Anything else is a format error, never an exception.
struct SpkEscrowGranteeFormatError {
    QString reason;
};
[[nodiscard]] std::variant<SpkEscrowGrantee, SpkEscrowGranteeFormatError> spkEscrowGranteeFromWireJson(
    const QJsonValue &value);

// 26 Crockford base32 characters of a 16-byte BLAKE2b of the device's box
// public key. Throws std::invalid_argument unless the key is 32 bytes.
[[nodiscard]] QString captureDeviceIdFromPubKey(const QByteArray &devicePublicKey);
// "uid/captureDeviceId": one grantee device within a partition.
[[nodiscard]] QString spkSlotKey(const QString &granteeUid, const QString &captureDeviceId);

enum class SpkGrantType { owner, capturer };
struct SpkGrant {
    qint64 v = 1;
    QString grantId;
    QByteArray granteeDevicePubKey;
    QByteArray sealedSpk;
    SpkGrantType grantType = SpkGrantType::capturer;
    std::uint32_t spkVersion = 0;
    qint64 createdAtMillis = 0;
    std::optional<qint64> revokedAtMillis;
    std::optional<QByteArray> approvalMac;
    std::optional<std::uint32_t> anchorKeyVersion;
};
// A capturer grant of the SPK sealed to the device. Throws
// std::invalid_argument unless the SPK and the key are 32 bytes.
[[nodiscard]] SpkGrant grantSpk(qint64 createdAtMillis, const QString &grantId,
    const QByteArray &granteeDevicePubKey, const SecretBytes &spk, std::uint32_t spkVersion,
    std::optional<std::uint32_t> anchorKeyVersion = {}, std::optional<QByteArray> approvalMac = {});

struct SpkListReissue {
    SpkEscrowGrantee grantee;
    QString captureDeviceId;
    SpkGrant grant;
};
// One grant per grantee, in input order. A grantee whose slot already holds
// a grant for the same key keeps that grant's id and creation time.
[[nodiscard]] QList<SpkListReissue> sealSpkToGrantees(const QList<SpkEscrowGrantee> &grantees,
    const SecretBytes &spk, std::uint32_t spkVersion, qint64 nowMillis,
    const QHash<QString, SpkGrant> &existingGrantsBySlotKey);

// The anchor key's approval of one grantee device in a partition.
[[nodiscard]] QByteArray buildCaptureGrantAnchorMacMessage(std::uint32_t anchorKeyVersion,
    const QString &documentUid, const QByteArray &granteeDevicePubKey, const QString &granteeUid,
    const QString &ownerUid, const QString &partitionId);
[[nodiscard]] QByteArray mintCaptureGrantAnchorMac(std::uint32_t anchorKeyVersion, const QString &documentUid,
    const QByteArray &granteeDevicePubKey, const QString &granteeUid, const SecretBytes &anchorKey,
    const QString &ownerUid, const QString &partitionId);
[[nodiscard]] bool verifyCaptureGrantAnchorMac(std::uint32_t anchorKeyVersion, const QString &documentUid,
    const QByteArray &granteeDevicePubKey, const QString &granteeUid, const SecretBytes &anchorKey,
    const QByteArray &mac, const QString &ownerUid, const QString &partitionId);

// Canonical order: the UTF-8 bytes of the uid, then the key bytes, each as
// unsigned bytes with a proper prefix first; the label plays no part.
[[nodiscard]] int compareSpkEscrowGrantees(const SpkEscrowGrantee &a, const SpkEscrowGrantee &b);
// Strictly increasing in canonical order and at most 16.
[[nodiscard]] bool spkEscrowGranteesAreCanonical(const QList<SpkEscrowGrantee> &grantees);
// A sorted copy; throws for 17 or more or for two with the same uid and key.
[[nodiscard]] QList<SpkEscrowGrantee> canonicalSpkEscrowGrantees(const QList<SpkEscrowGrantee> &grantees);

// The fields both escrow anchor MACs cover.
struct SpkEscrowAnchorFields {
    QString accountUid;
    QString documentUid;
    QString partitionId;
    std::uint32_t spkVersion = 0;
    std::uint32_t anchorKeyVersion = 0;
    QByteArray sealedEscrow;
};
// The form for escrows with a grantee list; the list must already be
// canonical, and uids and labels must hold no lone surrogate.
[[nodiscard]] QByteArray buildSpkEscrowAnchorMacMessageV3(
    const SpkEscrowAnchorFields &fields, const QList<SpkEscrowGrantee> &grantees);
[[nodiscard]] QByteArray mintSpkEscrowAnchorMacV3(const SpkEscrowAnchorFields &fields,
    const QList<SpkEscrowGrantee> &grantees, const SecretBytes &anchorKey);
[[nodiscard]] bool verifySpkEscrowAnchorMacV3(const SpkEscrowAnchorFields &fields,
    const QList<SpkEscrowGrantee> &grantees, const SecretBytes &anchorKey, const QByteArray &mac);
// The form for escrows that carry no grantee list.
[[nodiscard]] QByteArray buildSpkEscrowAnchorMacMessageV1(const SpkEscrowAnchorFields &fields);
[[nodiscard]] bool verifySpkEscrowAnchorMac(
    const SpkEscrowAnchorFields &fields, const SecretBytes &anchorKey, const QByteArray &mac);

// The writer of an escrow version signs it.
struct SpkEscrowProvenanceAttestation {
    QString signerDeviceId;
    QByteArray signature;
};
[[nodiscard]] QByteArray buildSpkEscrowProvenanceMessage(const QString &accountUid,
    const QString &documentUid, const QString &partitionId, std::uint32_t spkVersion,
    const QByteArray &sealedEscrow, const QString &signerDeviceId);
[[nodiscard]] SpkEscrowProvenanceAttestation signSpkEscrowProvenance(
    const SpkAccountEscrow &escrow, const QString &signerDeviceId, const SecretBytes &signerSigningSecretKey);

struct SpkEscrowOpened {
    SecretBytes spk;
};
// Opened, but no trusted signing key was at hand for the signer.
struct SpkEscrowUnanchored {
    QString signerDeviceId;
    SecretBytes spk;
};
struct SpkEscrowForged { };
struct SpkEscrowQuarantined {
    QString reason; // the account escrow's
};
using SpkEscrowOpenResult
    = std::variant<SpkEscrowOpened, SpkEscrowUnanchored, SpkEscrowForged, SpkEscrowQuarantined>;

struct SpkEscrowExpectation {
    QString accountUid;
    QString documentUid;
    QString partitionId;
    std::uint32_t spkVersion = 0;
};
// signerSigningPublicKey is empty when the caller trusts no key for the
// attestation's signer.
[[nodiscard]] SpkEscrowOpenResult openSpkEscrow(const QByteArray &accountPublicKey,
    const SecretBytes &accountPrivkey, const SpkEscrowProvenanceAttestation &attestation,
    const SpkAccountEscrow &escrow, const SpkEscrowExpectation &expected,
    const QByteArray &signerSigningPublicKey);

} // namespace tl::cloud
