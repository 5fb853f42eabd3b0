#pragma once

#include "tl_secrets/secret_bytes.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <span>
#include <variant>

namespace tl::cloud {

// A document key sealed to one device's X25519 box key (an anonymous sealed
// box). Format 1 is the only one written or opened.
struct WrappedDek {
    qint64 v = 1;
    QByteArray recipientPublicKey; // 32 bytes
    QByteArray sealed;
};

struct DekUnwrapped {
    SecretBytes plaintext;
};
struct DekUnwrapQuarantined {
    // "unknown wrapped-DEK version: 2", "seal open failed: …"
    QString reason;
};
using UnwrapDekResult = std::variant<DekUnwrapped, DekUnwrapQuarantined>;

// Throws std::invalid_argument unless the recipient's key is 32 bytes.
[[nodiscard]] WrappedDek wrapDek(
    std::span<const unsigned char> plaintext, const QByteArray &recipientPublicKey);
// Never throws on the wrapped bytes: what does not open is quarantined.
[[nodiscard]] UnwrapDekResult unwrapDek(const SecretBytes &recipientSecretKey, const WrappedDek &wrapped);

// A DEK handed to another device through a key lane: sealed with the
// account, the document, the recipient device and the version it is for, so
// that a lane copied to another place or version does not open as a key.
// Throws std::invalid_argument unless the DEK and the key are 32 bytes.
[[nodiscard]] WrappedDek wrapDekForEnrollment(const SecretBytes &dek, qint64 dekVersion,
    const QString &recipientDeviceId, const QByteArray &recipientBoxPublicKey, const QString &documentUid,
    const QString &accountUid);
// The DEK, or none unless the lane opens and names exactly this account,
// document, device and version.
[[nodiscard]] std::optional<SecretBytes> unwrapDekForEnrollment(const SecretBytes &ownBoxSecretKey,
    qint64 dekVersion, const QString &ownDeviceId, const QString &documentUid, const QString &accountUid,
    const WrappedDek &wrapped);

// The approving device's signature over a lane it wrote.
struct DekProvenanceAttestation {
    QString approverDeviceId;
    QByteArray signature; // Ed25519, 64 bytes
};
[[nodiscard]] QByteArray buildDekProvenanceMessage(const QString &accountUid, const QString &documentUid,
    const QString &recipientDeviceId, const QString &approverDeviceId, qint64 dekVersion,
    const WrappedDek &lane);
[[nodiscard]] DekProvenanceAttestation signDekProvenance(const QString &approverDeviceId,
    const SecretBytes &approverSigningSecretKey, qint64 dekVersion, const QString &documentUid,
    const QString &recipientDeviceId, const QString &accountUid, const WrappedDek &lane);
// False for a forged signature and for a key or signature of the wrong length.
[[nodiscard]] bool verifyDekProvenance(const DekProvenanceAttestation &attestation, qint64 dekVersion,
    const QString &documentUid, const QString &recipientDeviceId, const QByteArray &approverSigningPublicKey,
    const QString &accountUid, const WrappedDek &lane);

} // namespace tl::cloud
