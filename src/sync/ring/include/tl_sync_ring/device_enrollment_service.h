#pragma once

#include "tl_cloud/key_delivery.h"
#include "tl_core/time/clock.h"
#include "tl_sync_ring/dek_provisioner.h"
#include "tl_sync_ring/key_stores.h"
#include "tl_sync_ring/pairing_resume_store.h"
#include "tl_sync_ring/ring_transport.h"
#include "tl_sync_ring/trusted_device_registry.h"
#include "tl_sync_transport/dek_lane_transport.h"
#include "tl_sync_transport/escrow_transport.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

namespace tl::sync {

// registered: no ring document yet, a pending one was written.
// alreadyEnrolled: the document carries exactly this device's public keys.
// identityMismatch: a document under this id holds other keys; left alone.
enum class SelfEnrollResult { registered, alreadyEnrolled, identityMismatch };

// success: the keys are delivered (now or by this device before), the
// device is trusted here and active in the ring. keysChanged: its keys are
// no longer the confirmed ones, its document no longer reads, or a delivery
// this device cannot vouch for is already there. heldKeyNotServed: the
// account key held here is not the escrow public key the cloud serves.
enum class DeviceApprovalResult {
    success,
    codeMismatch,
    deviceNotFound,
    notPending,
    cannotApproveSelf,
    refusedTombstoned,
    keysChanged,
    heldKeyNotServed,
};

// The device being approved, as pinned when its words were checked.
struct ApprovalTarget {
    QByteArray boxPublicKey;
    QString deviceId;
    QByteArray signPublicKey;
};

// An active ring device whose words the user typed correctly here.
struct ApproverCandidate {
    QString uid;
    QString thisDeviceId; // when it was held
    QString deviceId;
    QByteArray signPublicKey;
    QByteArray boxPublicKey;
};

struct CandidatePromoted {
    SecretBytes accountPrivateKey; // the caller stores it; it is wiped when it goes
    qint64 accountKeyVersion = 0;
};
struct CandidateApproverMismatch {
    QString approverDeviceId; // the one the delivery names
};
// The delivery failed a check, or the candidate's key is tombstoned.
struct CandidateClaimQuarantined { };
using CandidateClaimResult
    = std::variant<CandidatePromoted, CandidateApproverMismatch, CandidateClaimQuarantined>;

struct AnchorKeyClaimed {
    SecretBytes key;
    qint64 version = 0;
};
struct AnchorKeyClaimQuarantined { };
using AnchorKeyClaimResult = std::variant<AnchorKeyClaimed, AnchorKeyClaimQuarantined>;

// notHolder: no DEK of that version here. targetNotOobVerified: the target
// is not trusted here under its current signing key, or without a box key.
// targetKeyChanged: its ring box key is not the one recorded here.
enum class DekLaneGrantResult {
    success,
    notHolder,
    targetNotFound,
    targetNotEligible,
    targetNotOobVerified,
    targetKeyChanged,
};

// What the service works over; each must outlive it. The trusted-device
// registry, the anchor and cabinet key stores and the pairing record are
// the service's own, over `store`.
struct EnrollmentCollaborators {
    EnrollmentRingTransport &ring;
    AccountEscrowTransport &escrow;
    DocumentDekLaneTransport &lanes;
    DeviceKeyStore &deviceKeys;
    SystemSecureKeyValueStore &store;
    const Clock &clock;
};

// This device's place in the ring of the signed-in user's devices: it
// enrols itself, approves other devices and delivers keys to them, claims
// what was delivered to it, and hands document keys over in lanes. It
// touches the cloud only through its transports. Secrets it takes out are
// disposed on every path; a delivery that fails a check is a result, never
// an error; transport and credential store failures reach the caller.
class DeviceEnrollmentService {
public:
    explicit DeviceEnrollmentService(EnrollmentCollaborators parts);

    [[nodiscard]] EnrollmentRingTransport &transport() const noexcept { return m_ring; }
    [[nodiscard]] AccountEscrowTransport &escrow() const noexcept { return m_escrow; }
    [[nodiscard]] DocumentDekLaneTransport &lanes() const noexcept { return m_lanes; }
    [[nodiscard]] DeviceKeyStore &deviceKeys() const noexcept { return m_deviceKeys; }
    [[nodiscard]] TrustedDeviceRegistry &registry() noexcept { return m_registry; }
    [[nodiscard]] AnchorKeyStore &anchorKeys() noexcept { return m_anchorKeys; }
    [[nodiscard]] CabinetKeyStore &cabinetKeys() noexcept { return m_cabinetKeys; }

    // A device that enrolled before app kinds were recorded gets its kind
    // written (unless revoked); that write failing never fails the enrolment.
    [[nodiscard]] QCoro::Task<SelfEnrollResult> selfEnroll(
        QString deviceId, QString model, QString os, QString uid);
    // The ring's pending devices other than this one, in listing order.
    [[nodiscard]] QCoro::Task<QList<DeviceEnrollmentRecord>> pendingDevices(
        QString thisDeviceId, QString uid);
    // The typed name cleaned and clamped; a Failure when nothing is left.
    [[nodiscard]] QCoro::Task<void> renameDevice(QString deviceId, QString typedName, QString uid);
    // The twelve words of this device's two public keys.
    [[nodiscard]] QCoro::Task<QString> myFingerprint(QString uid);
    [[nodiscard]] static QString accountEscrowFingerprint(
        const QByteArray &escrowPublicKey, std::uint32_t version);

    // Approving a pending device: its words checked against its ring
    // document, then approveLocked. The caller's key bytes are copied and
    // overwritten with zeros before this returns its task, so they are zero
    // whatever the result (the buffer must be writable).
    [[nodiscard]] QCoro::Task<DeviceApprovalResult> approve(qint64 accountKeyVersion,
        SecretBytes &accountPrivateKey, QString thisDeviceId, QString targetDeviceId, QString typedWords,
        QString uid);
    // The delivery to a target pinned by its keys. The device is trusted
    // here before any key is written, and its tombstone checked again just
    // before the commit, so a refused device never receives keys.
    [[nodiscard]] QCoro::Task<DeviceApprovalResult> approveLocked(qint64 accountKeyVersion,
        SecretBytes &accountPrivateKey, QString thisDeviceId, ApprovalTarget target, QString uid);
    [[nodiscard]] QCoro::Task<bool> isHeldKeyServed(
        qint64 accountKeyVersion, QByteArray accountPublicKey, QString uid);

    // The new device's side. Each hold or adopt gives none for wrong words,
    // a missing or inactive device, or one that is this device or shares
    // one of its keys.
    [[nodiscard]] QCoro::Task<std::optional<ApproverCandidate>> holdApproverCandidate(
        QString candidateDeviceId, QString typedWords, QString uid);
    // The escrow public key of account key version 1 whose words were typed.
    [[nodiscard]] QCoro::Task<std::optional<AccountEscrowPublicKeyWire>> adoptEscrowPublicKeyIfCodeMatches(
        QString typedWords, QString uid);
    // None while nothing is delivered. Promoting trusts the candidate here
    // as this device's approver.
    [[nodiscard]] QCoro::Task<std::optional<CandidateClaimResult>> claimFromCandidate(
        AccountEscrowPublicKeyWire escrowKey, ApproverCandidate candidate);
    // The newest anchor-key version delivered to this device, from one of
    // its approvers; none while nothing is delivered or the deliverer is no
    // approver of this device.
    [[nodiscard]] QCoro::Task<std::optional<AnchorKeyClaimResult>> claimAnchorKey(
        QString thisDeviceId, QString uid);
    // Trusts the device as peer-verified; its signing key, or none.
    [[nodiscard]] QCoro::Task<std::optional<QByteArray>> adoptApproverSignKeyIfCodeMatches(
        QString deviceId, QString typedWords, QString uid);
    // The account key this device delivered to itself.
    [[nodiscard]] QCoro::Task<std::optional<cloud::AccountPrivkeyDeliveryResult>> reclaimMintedAccountPrivkey(
        QString thisDeviceId, AccountEscrowPublicKeyWire escrowKey, QString uid);

    // Document key lanes. A lane goes only to a pending or active device
    // trusted here under its current signing key with its box key recorded.
    [[nodiscard]] QCoro::Task<DekLaneGrantResult> grantDocumentDekLane(QString thisDeviceId,
        qint64 dekVersion, SyncDekProvisioner &provisioner, QString documentUid, QString targetDeviceId,
        QString uid);
    // The DEK of a lane from the approver to this device that verifies
    // under the given key and opens to exactly this place; else none.
    [[nodiscard]] QCoro::Task<std::optional<SecretBytes>> claimApprovedDek(QString approverDeviceId,
        qint64 dekVersion, QString thisDeviceId, QString documentUid, QByteArray approverSigningKey,
        QString uid);
    // The same, and a DEK that comes back is adopted by the provisioner.
    [[nodiscard]] QCoro::Task<std::optional<SecretBytes>> claimAndAdoptDek(QString approverDeviceId,
        qint64 dekVersion, QString thisDeviceId, SyncDekProvisioner &provisioner, QString documentUid,
        QByteArray approverSigningKey, QString uid);
    // Whether a device trusted here already wrote the target a lane.
    [[nodiscard]] QCoro::Task<bool> targetHoldsKnownLane(
        qint64 dekVersion, QString documentUid, QString targetDeviceId, QString uid);

private:
    enum class KeyKind { anchor, cabinet };
    // A delivery to write, or none when this device's own is there;
    // refused when one is there that this device cannot vouch for.
    struct KeyDeliveryStep {
        std::optional<ApprovalKeyDocument> toWrite;
        bool refused = false;
    };
    QCoro::Task<KeyDeliveryStep> keyDelivery(KeyKind kind, const SecretBytes &key, qint64 keyVersion,
        QString thisDeviceId, QByteArray ownSignPublic, ApprovalTarget target, QString uid);
    QCoro::Task<DeviceApprovalResult> approveTaken(qint64 accountKeyVersion, SecretBytes key,
        QString thisDeviceId, QString targetDeviceId, QString typedWords, QString uid);
    QCoro::Task<DeviceApprovalResult> approveLockedTaken(
        qint64 accountKeyVersion, SecretBytes key, QString thisDeviceId, ApprovalTarget target, QString uid);
    QCoro::Task<bool> passesCandidateChecks(
        QString deviceId, QByteArray boxKey, QByteArray signKey, QString uid);
    QCoro::Task<std::optional<cloud::AccountPrivkeyDeliveryResult>> openOwnWrap(
        AccountEscrowPublicKeyWire escrowKey, cloud::AccountPrivkeyDeliveryMode mode, QString thisDeviceId,
        QString uid, std::optional<ApproverCandidate> candidate);

    EnrollmentRingTransport &m_ring;
    AccountEscrowTransport &m_escrow;
    DocumentDekLaneTransport &m_lanes;
    DeviceKeyStore &m_deviceKeys;
    const Clock &m_clock;
    TrustedDeviceRegistry m_registry;
    AnchorKeyStore m_anchorKeys;
    CabinetKeyStore m_cabinetKeys;
    PairingResumeStore m_pairing;
};

// Trimmed; none for nothing, an empty text, or a placeholder such as
// "unknown model" in any case.
[[nodiscard]] std::optional<QString> usableDeviceModelName(const std::optional<QString> &raw);
// The machine's model as the firmware names it (the product name on
// Linux), or none where it cannot be read.
[[nodiscard]] std::optional<QString> readThisMachineModel();
// The model to enrol with: the reader's usable answer, else the OS name.
[[nodiscard]] QString deviceModelName(
    const std::function<std::optional<QString>()> &reader = readThisMachineModel);
// "linux", "windows", or the kernel's own name elsewhere.
[[nodiscard]] QString thisDeviceOsName();

// The provenance signature of an account-key delivery, signed with this
// device's signing key as the approver.
[[nodiscard]] QCoro::Task<QByteArray> signAccountPrivkeyWrapAsThisDevice(
    DeviceKeyStore &deviceKeys, cloud::AccountPrivkeyProvenance provenance, QString uid);

// The twelve words of a ring document's two keys against the typed ones;
// false for keys of the wrong length.
[[nodiscard]] bool fingerprintMatches(const DeviceEnrollmentRecord &device, const QString &typedWords);

} // namespace tl::sync
