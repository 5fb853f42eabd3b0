/*
 * Runs the enrollment service for one user as coroutines that await one call after another and
 * turn a refused or absent answer into RingStepRefused. Control passes between two devices: the
 * new one enrols and yields its id and words, the approver gives its own words and approves, and
 * the new one claims with the approver's words and a document key version. The object keeps no
 * keys itself; each step reads them from the wiring's store or writes them there, so steps share
 * state only through that store and the ring.
 */
#include "ring_steps.h"

#include "sync_wiring.h"

#include "tl_sync_ring/device_enrollment_service.h"
#include "tl_sync_transport/transport_providers.h"

#include <optional>
#include <variant>

namespace tl::app {

namespace {

// Unwraps an answer the step cannot go on without; an absent one becomes a refusal with `what` as
// its message. The optional is taken by value so that its content can be moved out.
template<class T> T need(std::optional<T> value, const char *what)
{
    if (!value)
        throw RingStepRefused(what);
    return std::move(*value);
}

// The three transports are pointers that may be null, so they are checked together before being
// dereferenced; the service is never built over only part of them.
std::unique_ptr<sync::DeviceEnrollmentService> enrollmentOver(SyncWiring &wiring, const Clock &clock)
{
    sync::EnrollmentRingTransport *ring = wiring.ring();
    sync::AccountEscrowTransport *escrow = wiring.transports().escrow();
    sync::DocumentDekLaneTransport *lanes = wiring.transports().lanes();
    if (!ring || !escrow || !lanes)
        throw RingStepRefused("no cloud for the signed-in user");
    return std::make_unique<sync::DeviceEnrollmentService>(
        sync::EnrollmentCollaborators {*ring, *escrow, *lanes, wiring.deviceKeys(), wiring.store(), clock});
}

} // namespace

RingSteps::RingSteps(SyncWiring &wiring, const Clock &clock, QString uid)
    : m_wiring(wiring)
    , m_uid(std::move(uid))
    , m_ring(enrollmentOver(wiring, clock))
{
}

// Defined here because the header only declares DeviceEnrollmentService, and unique_ptr needs the
// full type to delete it.
RingSteps::~RingSteps() = default;

QCoro::Task<RingDeviceWords> RingSteps::enrol()
{
    QCoro::Task<QString> ensuring = m_wiring.deviceKeys().ensureDeviceId(m_uid);
    const QString id = co_await std::move(ensuring);
    QCoro::Task<sync::SelfEnrollResult> enrolling
        = m_ring->selfEnroll(id, sync::deviceModelName(), sync::thisDeviceOsName(), m_uid);
    // Only a mismatch stops the step; any other result goes on to the words, so the caller cannot
    // tell from the return value which one it was.
    if (co_await std::move(enrolling) == sync::SelfEnrollResult::identityMismatch)
        throw RingStepRefused("the ring holds other keys under this device's id");
    QCoro::Task<QString> fingerprint = m_ring->myFingerprint(m_uid);
    QString words = co_await std::move(fingerprint);
    co_return RingDeviceWords {id, std::move(words)};
}

QCoro::Task<QString> RingSteps::escrowWords()
{
    sync::AccountKeyStore accountKeys(m_wiring.store());
    QCoro::Task<std::optional<sync::AccountKeyRecord>> reading = accountKeys.read(m_uid);
    const sync::AccountKeyRecord held = need(co_await std::move(reading), "no account key held");
    // The words come from the key in the local store and its version; the ring is not asked.
    co_return sync::DeviceEnrollmentService::accountEscrowFingerprint(
        held.publicKey, std::uint32_t(held.version));
}

QCoro::Task<qint64> RingSteps::approve(RingDeviceWords device, QString documentUid)
{
    QCoro::Task<QString> ensuring = m_wiring.deviceKeys().ensureDeviceId(m_uid);
    const QString own = co_await std::move(ensuring);
    sync::AccountKeyStore accountKeys(m_wiring.store());
    QCoro::Task<std::optional<sync::AccountKeyRecord>> reading = accountKeys.read(m_uid);
    sync::AccountKeyRecord held = need(co_await std::move(reading), "no account key held");
    // The approval comes before the lane. If the lane is refused afterwards, the approval already
    // made is not taken back here.
    QCoro::Task<sync::DeviceApprovalResult> approving
        = m_ring->approve(held.version, held.secretKey, own, device.deviceId, device.words, m_uid);
    const sync::DeviceApprovalResult approved = co_await std::move(approving);
    // The number in the message is the integer value of the result's enumerator.
    if (approved != sync::DeviceApprovalResult::success)
        throw RingStepRefused(
            QStringLiteral("the approval was refused (%1)").arg(int(approved)).toStdString());
    sync::SyncDekProvisioner keys(m_uid, documentUid, m_wiring.deviceKeys(), m_wiring.store());
    QCoro::Task<qint64> versioning = keys.currentDekVersion();
    // Read once and used both for the grant and as the return value, so the version passed on is
    // the one the lane was granted for.
    const qint64 version = co_await std::move(versioning);
    QCoro::Task<sync::DekLaneGrantResult> granting
        = m_ring->grantDocumentDekLane(own, version, keys, documentUid, device.deviceId, m_uid);
    const sync::DekLaneGrantResult granted = co_await std::move(granting);
    if (granted != sync::DekLaneGrantResult::success)
        throw RingStepRefused(QStringLiteral("no lane was granted (%1)").arg(int(granted)).toStdString());
    co_return version;
}

QCoro::Task<qint64> RingSteps::claim(RingApprover approver, QString documentUid, qint64 dekVersion)
{
    QCoro::Task<QString> ensuring = m_wiring.deviceKeys().ensureDeviceId(m_uid);
    const QString own = co_await std::move(ensuring);
    // The typed words are checked before anything is taken: first those of the approver's device,
    // then those of the escrow key. A mismatch in either ends the claim with nothing stored by
    // this method.
    QCoro::Task<std::optional<sync::ApproverCandidate>> holding
        = m_ring->holdApproverCandidate(approver.device.deviceId, approver.device.words, m_uid);
    const sync::ApproverCandidate candidate
        = need(co_await std::move(holding), "the approver's words do not match");
    QCoro::Task<std::optional<sync::AccountEscrowPublicKeyWire>> adopting
        = m_ring->adoptEscrowPublicKeyIfCodeMatches(approver.escrowWords, m_uid);
    const sync::AccountEscrowPublicKeyWire escrow
        = need(co_await std::move(adopting), "the escrow key's words do not match");
    QCoro::Task<std::optional<sync::CandidateClaimResult>> claiming
        = m_ring->claimFromCandidate(escrow, candidate);
    std::optional<sync::CandidateClaimResult> claimed = co_await std::move(claiming);
    // An empty answer and any other alternative both give null, so one check covers them. The
    // pointer looks into `claimed`, which must stay untouched until the return reads the version.
    auto *promoted = claimed ? std::get_if<sync::CandidatePromoted>(&*claimed) : nullptr;
    if (!promoted)
        throw RingStepRefused("no account key was delivered by that approver");
    sync::AccountKeyStore accountKeys(m_wiring.store());
    QCoro::Task<bool> storing = accountKeys.write(
        promoted->accountKeyVersion, m_uid, escrow.escrowPublicKey, promoted->accountPrivateKey);
    // A failed write ends the claim here, before the anchor key or the document's key is asked
    // for.
    if (!co_await std::move(storing))
        throw RingStepRefused("the account key was not stored");
    // The anchor key is optional: if none is delivered, or its write reports false, the claim
    // still goes on to the document's key.
    QCoro::Task<std::optional<sync::AnchorKeyClaimResult>> anchoring = m_ring->claimAnchorKey(own, m_uid);
    std::optional<sync::AnchorKeyClaimResult> anchor = co_await std::move(anchoring);
    if (auto *key = anchor ? std::get_if<sync::AnchorKeyClaimed>(&*anchor) : nullptr) {
        QCoro::Task<bool> keeping = m_ring->anchorKeys().write(m_uid, key->key, key->version);
        (void)co_await std::move(keeping);
    }
    sync::SyncDekProvisioner keys(m_uid, documentUid, m_wiring.deviceKeys(), m_wiring.store());
    // The signing key comes from the candidate whose words matched above, not from a fresh lookup,
    // which ties the document's key to the approver the user checked.
    QCoro::Task<std::optional<SecretBytes>> taking = m_ring->claimAndAdoptDek(
        approver.device.deviceId, dekVersion, own, keys, documentUid, candidate.signPublicKey, m_uid);
    if (!co_await std::move(taking))
        throw RingStepRefused("no document key was delivered");
    co_return promoted->accountKeyVersion;
}

} // namespace tl::app
