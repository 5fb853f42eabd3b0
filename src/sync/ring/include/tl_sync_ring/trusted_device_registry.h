#pragma once

#include "tl_cloud/document_manifest.h"
#include "tl_secrets/system_secure_key_value_store.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace tl::sync {

// How this device came to trust another; a stronger origin is never
// overwritten by a weaker one under the same signing key.
enum class TrustOrigin { self, approverOfMe, approvedByMe, peerVerified };

enum class TrustResult { trusted, refusedTombstoned };
enum class BoxKeyCheck { matches, notRecorded, mismatch };

// This device's own record of the devices it trusts, never sent anywhere.
// Trust is pinned to a device's signing key: its box key and origin count
// only while recorded under the key it is trusted under now. A tombstoned
// signing key is refused for the life of the entries.
//
// A damaged record of an origin or a box key reads as absent for its device
// alone (it only weakens what is known of that device); a damaged trusted
// map or tombstone entry fails the call with a format Failure, since reading
// it as empty would forget revocations.
// Each change rewrites whole entries: the callers run them one at a time.
class TrustedDeviceRegistry {
public:
    // Without fingerprints no key reads as tombstoned.
    enum class Fingerprints { checked, unchecked };

    explicit TrustedDeviceRegistry(
        SystemSecureKeyValueStore &store, Fingerprints fingerprints = Fingerprints::checked)
        : m_store(store)
        , m_fingerprints(fingerprints)
    {
    }

    [[nodiscard]] QCoro::Task<TrustResult> trust(QString uid, QString deviceId, QByteArray signingKey,
        TrustOrigin origin, std::optional<QByteArray> boxPublicKey = std::nullopt);
    [[nodiscard]] QCoro::Task<void> revoke(QString uid, QString deviceId);
    [[nodiscard]] QCoro::Task<bool> isTrusted(QString uid, QString deviceId, QByteArray signingKey);
    [[nodiscard]] QCoro::Task<std::optional<QByteArray>> boxKeyOf(QString uid, QString deviceId);
    [[nodiscard]] QCoro::Task<BoxKeyCheck> checkBoxKey(
        QString uid, QString deviceId, QByteArray boxPublicKey);
    [[nodiscard]] QCoro::Task<QMap<QString, QByteArray>> approversOfMe(QString uid);
    [[nodiscard]] QCoro::Task<std::optional<TrustOrigin>> originOf(QString uid, QString deviceId);
    [[nodiscard]] QCoro::Task<bool> isTombstoned(QString uid, QByteArray signingKey);
    [[nodiscard]] QCoro::Task<bool> isTombstonedFingerprint(QString uid, QString fingerprint);
    [[nodiscard]] QCoro::Task<void> tombstone(QString uid, cloud::RevokedDevice device);
    [[nodiscard]] QCoro::Task<QList<cloud::RevokedDevice>> allTombstones(QString uid);
    // Applies a document list's revoked devices; true when this device is
    // among them (it is never tombstoned here).
    [[nodiscard]] QCoro::Task<bool> pruneRevoked(
        QString uid, QString thisDeviceId, QList<cloud::RevokedDevice> revoked);
    // The whole trusted map: device id to signing key.
    [[nodiscard]] QCoro::Task<QMap<QString, QByteArray>> trustedDevices(QString uid);

private:
    SystemSecureKeyValueStore &m_store;
    Fingerprints m_fingerprints;
};

} // namespace tl::sync
