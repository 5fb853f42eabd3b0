#pragma once

#include "tl_cloud/document_manifest.h"
#include "tl_sync_transport/escrow_transport.h"
#include "tl_sync_transport/registry_transport.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

namespace tl::sync {

class AccountKeyStore;
class AnchorKeyStore;
class DeviceKeyStore;
class DocumentManifestFloorStore;
class DocumentManifestService;
class EnrollmentRingTransport;
class TrustedDeviceRegistry;
enum class ApprovalManifestOutcome;

// What prepare chose, for the one affirm that follows; only the ceremony reads it.
class ReAnchorAffirmationToken {
private:
    friend class AccountReAnchorCeremony;
    cloud::AnchorBeacon beacon;
    QList<cloud::RevokedDevice> revokedDevices;
};

struct AccountReAnchorNeedsAffirmation {
    ReAnchorAffirmationToken token;
};
struct AccountReAnchorNoValidBeacon { };
struct AccountReAnchorRevokedListUnverifiable {
    QString reason;
};
struct AccountReAnchorPreconditionsNotMet {
    QString reason;
};
using AccountReAnchorPrepareResult = std::variant<AccountReAnchorNeedsAffirmation,
    AccountReAnchorNoValidBeacon, AccountReAnchorRevokedListUnverifiable, AccountReAnchorPreconditionsNotMet>;

struct AccountReAnchorCompleted { };
struct AccountReAnchorFailed {
    QString error;
};
using AccountReAnchorAffirmResult
    = std::variant<AccountReAnchorCompleted, AccountReAnchorFailed, AccountReAnchorPreconditionsNotMet>;

// What the ceremony works over; each must outlive it. The manifest service
// is built for this device.
struct AccountReAnchorParts {
    RecoveryAnchorTransport &anchors;
    DocumentRegistryTransport &registry;
    EnrollmentRingTransport &ring;
    TrustedDeviceRegistry &trusted;
    DeviceKeyStore &deviceKeys;
    AccountKeyStore &accountKeys;
    AnchorKeyStore &anchorKeys;
    DocumentManifestFloorStore &floors;
    DocumentManifestService &manifests;
};

// A device that got the account key through the recovery code cannot show
// that the user's other devices are gone, so it appends no manifest until it
// becomes the account's sole root of trust: a manifest of a new re-anchor
// epoch signed here, coupled to a new beacon under the anchor key. prepare
// checks the preconditions and the revoked list the newest vouched beacon
// names; the person then confirms that every other device is gone, and
// affirm writes the root. Runs on the UI thread; the anchor key and the
// signing key are freed on every path.
class AccountReAnchorCeremony {
public:
    explicit AccountReAnchorCeremony(AccountReAnchorParts parts);

    // Transport failures propagate.
    [[nodiscard]] QCoro::Task<AccountReAnchorPrepareResult> prepare(QString deviceId, QString userUid);
    // Failures before the anchor key is read propagate; later ones are
    // AccountReAnchorFailed and leave the re-anchor mark unset.
    [[nodiscard]] QCoro::Task<AccountReAnchorAffirmResult> affirm(
        AccountReAnchorNeedsAffirmation prepared, QString deviceId, QString userUid);

private:
    AccountReAnchorParts m;
};

inline constexpr int kReAnchorBeaconsRead = 64;

// After this device approved another: the verified head signed again here
// under the anchor key. None, and nothing published, without the anchor key
// or this device's signing pair (never made here). Errors propagate.
[[nodiscard]] QCoro::Task<std::optional<ApprovalManifestOutcome>> publishManifestAfterApproval(
    AnchorKeyStore &anchorKeys, DeviceKeyStore &deviceKeys,
    std::function<DocumentManifestService &()> manifests, QString userUid);

} // namespace tl::sync
