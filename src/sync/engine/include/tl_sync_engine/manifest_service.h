#pragma once

#include "tl_cloud/document_manifest.h"
#include "tl_secrets/secret_bytes.h"
#include "tl_sync_ring/manifest_floor_store.h"
#include "tl_sync_transport/registry_transport.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QSet>

#include <functional>
#include <optional>
#include <variant>

namespace tl::sync {

// What the manifest service needs of the devices this device trusts.
class ManifestTrust {
public:
    virtual ~ManifestTrust() = default;
    // Device id -> signing public key.
    [[nodiscard]] virtual QCoro::Task<QHash<QString, QByteArray>> signingKeys(QString userUid) = 0;
    // The devices this device removed, as the next manifest should list them.
    [[nodiscard]] virtual QCoro::Task<QList<cloud::RevokedDevice>> tombstones(QString userUid) = 0;
    // Revokes and tombstones the listed devices here.
    [[nodiscard]] virtual QCoro::Task<void> pruneRevoked(
        QString userUid, QString ownDeviceId, QList<cloud::RevokedDevice> revoked)
        = 0;
};

// This device's own signing public key for a user, or none.
using OwnSignKeyReader = std::function<QCoro::Task<std::optional<QByteArray>>(QString userUid)>;

struct NewestVerifiableResult {
    std::optional<cloud::DocumentManifest> manifest;
    std::optional<qint64> firstUntrustedVersion;
    std::optional<QString> untrustedSignerDeviceId;
    bool forged = false;
    std::optional<QString> forgedSignerDeviceId;
};

struct ManifestAppendOk {
    cloud::DocumentManifest manifest;
    qint64 manifestVersion = 0;
};
struct ManifestAppendGenesis { };
struct ManifestAppendForged {
    cloud::DocumentManifest manifest;
    qint64 manifestVersion = 0;
    std::optional<QString> signerDeviceId;
};
struct ManifestAppendUnanchored {
    std::optional<cloud::DocumentManifest> manifest;
    qint64 manifestVersion = 0;
    std::optional<QString> signerDeviceId;
};
struct ManifestAppendNeedsReAnchorAdoption { };
struct ManifestAppendAlarmed {
    qint64 manifestVersion = 0;
};
using ManifestAppendBasis = std::variant<ManifestAppendOk, ManifestAppendGenesis, ManifestAppendForged,
    ManifestAppendUnanchored, ManifestAppendNeedsReAnchorAdoption, ManifestAppendAlarmed>;
// The two bases a new manifest may be built on.
using ManifestAppendBasisOk = std::variant<ManifestAppendOk, ManifestAppendGenesis>;

struct PullFloorOk {
    std::optional<ManifestFloor> floor; // none: neither a manifest nor a floor
};
struct PullFloorAlarmed {
    qint64 priorManifestVersion = 0;
    std::optional<qint64> candidateManifestVersion;
};
struct PullFloorNeedsVerification {
    QString signerDeviceId;
    qint64 manifestVersion = 0;
};
struct PullFloorSelfRevoked { };
using PullFloorResult
    = std::variant<PullFloorOk, PullFloorAlarmed, PullFloorNeedsVerification, PullFloorSelfRevoked>;

struct DekVersionResolved {
    qint64 dekVersion = 0;
};
struct DekVersionDocumentNotInManifest { };
struct DekVersionManifestUnverifiable { };
using DekVersionResolution
    = std::variant<DekVersionResolved, DekVersionDocumentNotInManifest, DekVersionManifestUnverifiable>;

// The account's synced documents not bound on this device, or why the list
// cannot be trusted.
struct DiscoveryFound {
    QList<cloud::ManifestEntry> entries;
};
struct DiscoveryNeedsVerification {
    QString signerDeviceId;
};
struct DiscoveryNeedsAnchor { };
struct DiscoveryNoSurvivingAnchor { };
struct DiscoveryNoVerifiedVersion { };
struct DiscoveryRegressed { };
using DocumentDiscovery = std::variant<DiscoveryFound, DiscoveryNeedsVerification, DiscoveryNeedsAnchor,
    DiscoveryNoSurvivingAnchor, DiscoveryNoVerifiedVersion, DiscoveryRegressed>;

enum class ApprovalManifestOutcome { published, notOnVerifiedHead, alreadySignedByThisDevice };

// Consecutive missing versions that end a walk down the manifest history.
inline constexpr int kManifestMissingRun = 8;

// The one reader of an account's manifest history: the newest manifest this
// device can verify, where a new one may be appended, and the floor every
// pull must keep. Verification problems are answers, never exceptions;
// transport and store failures reach the caller. Keys passed by reference
// are the caller's and must live until the call completes.
class DocumentManifestService {
public:
    // Everything passed must outlive the service and its calls.
    DocumentManifestService(QString deviceId, DocumentRegistryTransport &registry, ManifestTrust &trust,
        DocumentManifestFloorStore &floors, OwnSignKeyReader ownSignKey = {});

    [[nodiscard]] QCoro::Task<NewestVerifiableResult> fetchNewestVerifiable(QString userUid);
    [[nodiscard]] QCoro::Task<ManifestAppendBasis> fetchAppendBasis(QString userUid);
    // Signed, not written. Throws when the revoked list is over its limit.
    [[nodiscard]] QCoro::Task<cloud::DocumentManifest> buildNextManifest(ManifestAppendBasisOk basis,
        qint64 reAnchorEpoch, QString signerDeviceId, const SecretBytes &signingSecret, QString userUid,
        std::optional<cloud::ManifestEntry> newEntry = std::nullopt);
    [[nodiscard]] QCoro::Task<cloud::AnchorBeacon> mintCouplingBeacon(const SecretBytes &anchorKey,
        qint64 anchorKeyVersion, cloud::DocumentManifest manifest, QString userUid);
    [[nodiscard]] QCoro::Task<void> appendManifestVersion(const SecretBytes &anchorKey,
        qint64 anchorKeyVersion, cloud::DocumentManifest manifest, QString userUid);
    // Re-signs the verified head after this device approved another.
    [[nodiscard]] QCoro::Task<ApprovalManifestOutcome> publishApprovalManifest(const SecretBytes &anchorKey,
        qint64 anchorKeyVersion, const SecretBytes &signingSecret, QString userUid);
    // Before every pull; anything but PullFloorOk stops it.
    [[nodiscard]] QCoro::Task<PullFloorResult> enforcePullFloor(
        QString userUid, const SecretBytes *anchorKey);
    [[nodiscard]] QCoro::Task<std::optional<BeaconCorroboration>> corroborateReAnchor(
        cloud::DocumentManifest manifest, const SecretBytes *anchorKey, QString userUid);
    [[nodiscard]] QCoro::Task<DekVersionResolution> resolveDekVersion(QString documentUid, QString userUid);
    // The verified list's entries whose uid is not in `bound`, in list order.
    // Without a trusted device the answer is the anchor one, told apart by
    // whether the account key came by recovery.
    [[nodiscard]] QCoro::Task<DocumentDiscovery> discoverUnboundDocuments(
        bool obtainedViaRecovery, QSet<QString> bound, QString userUid);

private:
    QCoro::Task<std::optional<QByteArray>> ownKeyIfSigner(QString userUid, QString signerDeviceId);

    QString m_deviceId;
    DocumentRegistryTransport &m_registry;
    ManifestTrust &m_trust;
    DocumentManifestFloorStore &m_floors;
    OwnSignKeyReader m_ownSignKey;
};

} // namespace tl::sync
