#pragma once

#include "tl_secrets/secret_bytes.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <stdexcept>
#include <string>
#include <variant>

namespace tl::cloud {

// The account's chain of document manifests (numbered, signed lists of the
// synced documents with the DEK version each uses, and of the revoked
// devices) and the anchor beacons that couple a manifest to the anchor key
// with a MAC, so that a device holding the anchor key can tell a genuine
// chain from a forged one.

// A limit broken on the way to a signature or a MAC: which argument, why,
// and the value it had.
class KeyMessageArgumentError : public std::invalid_argument {
public:
    KeyMessageArgumentError(std::string argument, const std::string &message, std::string value)
        : std::invalid_argument(argument + ": " + message + " (got " + value + ")")
        , m_argument(std::move(argument))
        , m_value(std::move(value))
    {
    }
    [[nodiscard]] const std::string &argument() const noexcept { return m_argument; }
    [[nodiscard]] const std::string &value() const noexcept { return m_value; }

private:
    std::string m_argument;
    std::string m_value;
};

struct ManifestEntry {
    QString documentUid;
    qint64 dekVersion = 0;
    friend bool operator==(const ManifestEntry &, const ManifestEntry &) = default;
};

struct RevokedDevice {
    QString deviceId;
    QString signKeyFingerprint; // signKeyFingerprintHex of its signing key
    qint64 revokedAtManifestVersion = 0;
    friend bool operator==(const RevokedDevice &, const RevokedDevice &) = default;
};

struct DocumentManifest {
    static constexpr qsizetype maxEntries = 5;
    static constexpr qsizetype maxRevokedDevices = 32;
    static constexpr qint64 maxReAnchorEpoch = 999'999'999;

    qint64 manifestVersion = 0;
    QList<ManifestEntry> entries; // 1 to 5, strictly increasing by documentUid
    QString signerDeviceId;
    QByteArray sig; // Ed25519, 64 bytes
    qint64 reAnchorEpoch = 0;
    QList<RevokedDevice> revokedDevices; // at most 32
};

[[nodiscard]] QByteArray buildManifestMessage(const QList<ManifestEntry> &entries, qint64 manifestVersion,
    qint64 reAnchorEpoch, const QList<RevokedDevice> &revokedDevices, const QString &signerDeviceId,
    const QString &accountUid);
// Throws KeyMessageArgumentError for a broken limit, in the order entries,
// revoked devices, epoch; never reorders what it is given.
[[nodiscard]] DocumentManifest signDocumentManifest(const QList<ManifestEntry> &entries,
    qint64 manifestVersion, qint64 reAnchorEpoch, const QList<RevokedDevice> &revokedDevices,
    const QString &signerDeviceId, const SecretBytes &signerSigningSecretKey, const QString &accountUid);
// False for a manifest outside the limits, which no signer here makes, as
// well as for a signature that does not verify.
[[nodiscard]] bool verifyDocumentManifest(
    const DocumentManifest &manifest, const QByteArray &signerSigningPublicKey, const QString &accountUid);

// The previous manifest's list, then the local tombstones, then the newly
// revoked: per (device id, fingerprint) the lowest revoked-at version wins,
// the first seen on a tie; sorted by device id, then fingerprint. A list
// over 32 comes back whole, as Full, and cannot be signed.
struct RevokedDevicesUnionOk {
    QList<RevokedDevice> devices;
};
struct RevokedDevicesUnionFull {
    QList<RevokedDevice> devices;
};
using RevokedDevicesUnionResult = std::variant<RevokedDevicesUnionOk, RevokedDevicesUnionFull>;
[[nodiscard]] RevokedDevicesUnionResult unionRevokedDevices(const QList<RevokedDevice> &previous,
    const QList<RevokedDevice> &additions, const QList<RevokedDevice> &tombstones);

// 64 lowercase hex digits of the BLAKE2b-256 of a signing public key.
// Throws std::invalid_argument unless the key is 32 bytes.
[[nodiscard]] QString signKeyFingerprintHex(const QByteArray &signingPublicKey);

// BLAKE2b-256 over the revoked list; an empty list has one fixed digest.
[[nodiscard]] QByteArray revokedDevicesDigest(const QList<RevokedDevice> &revokedDevices);

struct AnchorBeaconFloorSeed {
    qint64 manifestVersion = 0;
    QList<ManifestEntry> entries; // 1 to 5, strictly increasing by documentUid
};
struct AnchorBeacon {
    qint64 epoch = 0;
    qint64 keyVersion = 0;
    qint64 counter = 0;
    AnchorBeaconFloorSeed floorSeed;
    QByteArray mac; // 32 bytes
    QByteArray revokedDigest; // 32 bytes
};

[[nodiscard]] QByteArray buildAnchorBeaconMacMessage(qint64 counter, qint64 epoch,
    const AnchorBeaconFloorSeed &floorSeed, qint64 keyVersion, const QByteArray &revokedDigest);
// Throws KeyMessageArgumentError for a negative epoch, keyVersion or counter
// (in that order) or floor seed entries outside 1 to 5 strictly increasing;
// std::invalid_argument for an anchor key that is not 32 bytes.
[[nodiscard]] AnchorBeacon mintAnchorBeaconMac(qint64 counter, qint64 epoch,
    const AnchorBeaconFloorSeed &floorSeed, const SecretBytes &anchorKey, qint64 keyVersion,
    const QByteArray &revokedDigest);
[[nodiscard]] bool verifyAnchorBeaconMac(const AnchorBeacon &beacon, const SecretBytes &anchorKey);

} // namespace tl::cloud
