// Approving another device of the ring and delivering the account-level
// keys to it.
#include "tl_sync_ring/device_enrollment_service.h"

#include "enrollment_support.h"

#include "tl_cloud/account_escrow.h"

#include <sodium.h>

namespace tl::sync {

using detail::codecVersion;
using detail::isMalformedDocument;

namespace {

// The caller's bytes are zero from here on, whatever happens next.
SecretBytes takeAndWipe(SecretBytes &caller)
{
    // The copy has to be made before the wipe; afterwards the returned object holds the key for
    // the caller.
    SecretBytes taken(caller.bytes());
    sodium_memzero(caller.writableData(), caller.size());
    return taken;
}

} // namespace

// Not a coroutine itself: the key is taken and wiped during the call, before any wait, so the
// caller's reference is not used once the task is suspended.
QCoro::Task<DeviceApprovalResult> DeviceEnrollmentService::approve(qint64 accountKeyVersion,
    SecretBytes &accountPrivateKey, QString thisDeviceId, QString targetDeviceId, QString typedWords,
    QString uid)
{
    return approveTaken(accountKeyVersion, takeAndWipe(accountPrivateKey), std::move(thisDeviceId),
        std::move(targetDeviceId), std::move(typedWords), std::move(uid));
}

// Takes the key as approve does but compares no words: the caller vouches for the keys in target.
QCoro::Task<DeviceApprovalResult> DeviceEnrollmentService::approveLocked(qint64 accountKeyVersion,
    SecretBytes &accountPrivateKey, QString thisDeviceId, ApprovalTarget target, QString uid)
{
    return approveLockedTaken(accountKeyVersion, takeAndWipe(accountPrivateKey), std::move(thisDeviceId),
        std::move(target), std::move(uid));
}

// Matches the typed words against the target's document and then pins the very keys that document
// held in an ApprovalTarget, so that approveLockedTaken can tell if they are replaced afterwards.
QCoro::Task<DeviceApprovalResult> DeviceEnrollmentService::approveTaken(qint64 accountKeyVersion,
    SecretBytes key, QString thisDeviceId, QString targetDeviceId, QString typedWords, QString uid)
{
    if (targetDeviceId == thisDeviceId)
        co_return DeviceApprovalResult::cannotApproveSelf;
    auto fetching = m_ring.fetchDevice(targetDeviceId, uid);
    const std::optional<DeviceEnrollmentRecord> device = co_await std::move(fetching);
    if (!device)
        co_return DeviceApprovalResult::deviceNotFound;
    if (device->status != ringStatusPending)
        co_return DeviceApprovalResult::notPending;
    if (!fingerprintMatches(*device, typedWords))
        co_return DeviceApprovalResult::codeMismatch;
    auto approving = approveLockedTaken(accountKeyVersion, std::move(key), thisDeviceId,
        ApprovalTarget {device->pubkey, targetDeviceId, device->signPubkey}, uid);
    co_return co_await std::move(approving);
}

// Does its checks first and only collects the key documents in writes; trust, the key write and
// the activation follow in that order at the end. An approval that stopped after the key write can
// be run again while the target is still pending, because this device's own earlier deliveries are
// recognised and not written twice.
QCoro::Task<DeviceApprovalResult> DeviceEnrollmentService::approveLockedTaken(
    qint64 accountKeyVersion, SecretBytes key, QString thisDeviceId, ApprovalTarget target, QString uid)
{
    const std::optional<std::uint32_t> version = codecVersion(accountKeyVersion);
    if (target.deviceId == thisDeviceId)
        co_return DeviceApprovalResult::cannotApproveSelf;
    // Tested after the self-approval case, so approving oneself gives a result even with a version
    // out of range.
    if (!version)
        throw std::invalid_argument("approve: account key version out of range");
    {
        auto checking = m_registry.isTombstoned(uid, target.signPublicKey);
        if (co_await std::move(checking))
            co_return DeviceApprovalResult::refusedTombstoned;
    }

    // The document again: it may have been replaced since its words were checked.
    std::optional<DeviceEnrollmentRecord> device;
    try {
        auto fetching = m_ring.fetchDevice(target.deviceId, uid);
        device = co_await std::move(fetching);
    } catch (const std::exception &e) {
        // The pinned keys came from an earlier reading, so a document that no longer parses is
        // reported as changed. Network and other failures are thrown on, since they say nothing
        // about the keys.
        if (!isMalformedDocument(e))
            throw;
        co_return DeviceApprovalResult::keysChanged;
    }
    if (!device)
        co_return DeviceApprovalResult::deviceNotFound;
    if (device->status != ringStatusPending)
        co_return DeviceApprovalResult::notPending;
    // Both keys matter: secrets are sealed to the box key and trust is pinned to the signing key.
    // If either differs, the approval no longer concerns the device that was checked.
    if (device->pubkey != target.boxPublicKey || device->signPubkey != target.signPublicKey)
        co_return DeviceApprovalResult::keysChanged;

    // The public half is derived from the private key in hand and compared with the one the escrow
    // serves for this version, so an approver holding a stale or wrong account key does not pass
    // it on.
    const QByteArray accountPublic = cloud::deriveAccountPublicKey(key);
    {
        auto serving = isHeldKeyServed(accountKeyVersion, accountPublic, uid);
        if (!co_await std::move(serving))
            co_return DeviceApprovalResult::heldKeyNotServed;
    }
    {
        // Recorded before any key goes out and cleared only after activation, so an approval that
        // stops in between leaves its record behind.
        auto recording = m_pairing.write(uid, target.deviceId, {});
        co_await std::move(recording);
    }
    QByteArray ownSignPublic;
    {
        auto ensuring = m_deviceKeys.ensureSignKeyPair(uid);
        // Only the public half is kept; it serves to recognise deliveries this device signed
        // earlier.
        ownSignPublic = (co_await std::move(ensuring)).publicKey;
    }
    const qint64 approvedAt = m_clock.now().toMSecsSinceEpoch();
    DeliveryWrites writes;

    // The account key, unless this device's own earlier delivery is there.
    std::optional<WrappedAccountPrivkeyWire> heldAccount;
    try {
        auto fetching = m_escrow.fetchWrappedAccountPrivkeyAtVersion(uid, accountKeyVersion, target.deviceId);
        heldAccount = co_await std::move(fetching);
    } catch (const std::exception &e) {
        if (!isMalformedDocument(e))
            throw;
        co_return DeviceApprovalResult::keysChanged;
    }
    // Everything but the sealed bytes is filled from values held here, not from a fetched
    // document. An earlier delivery therefore has to verify for this same recipient, these same
    // keys and this version.
    cloud::AccountPrivkeyProvenance provenance {.accountUid = uid,
        .accountKeyVersion = *version,
        .recipientDeviceId = target.deviceId,
        .approverDeviceId = thisDeviceId,
        .escrowPublicKey = accountPublic,
        .recipientBoxPublicKey = target.boxPublicKey,
        .recipientSigningPublicKey = target.signPublicKey,
        .sealed = {}};
    if (!heldAccount) {
        provenance.sealed
            = cloud::wrapAccountPrivkeyToDevice(*version, key, target.deviceId, target.boxPublicKey, uid)
                  .sealed;
        auto signing = signAccountPrivkeyWrapAsThisDevice(m_deviceKeys, provenance, uid);
        const QByteArray signature = co_await std::move(signing);
        writes.accountKey = ApprovalWrapDocument {accountKeyVersion, provenance.sealed, signature};
    } else {
        // A delivery already in place is accepted only when its version, approver and signature
        // show it to be this device's own; writes.accountKey then stays empty. Anything else stops
        // the approval instead of being overwritten.
        provenance.sealed = heldAccount->sealed;
        if (heldAccount->accountKeyVersion != accountKeyVersion
            || heldAccount->approverDeviceId.value_or(QString()) != thisDeviceId
            || !cloud::verifyAccountPrivkeyProvenance(
                provenance, heldAccount->provenanceSig.value_or(QString()), ownSignPublic))
            co_return DeviceApprovalResult::keysChanged;
    }
    // From here on only the sealed copy is needed, so the plain account key is let go before the
    // remaining waits.
    key = SecretBytes();

    // The anchor and the cabinet key, when held here.
    {
        auto reading = m_anchorKeys.read(uid);
        const std::optional<AnchorKeyRecord> anchor = co_await std::move(reading);
        if (!anchor) {
            qCDebug(detail::lcEnrollment).noquote()
                << "approveLocked: no anchor key held here; none delivered to" << target.deviceId
                << "(an older approver, or none escrowed yet). Not a failure.";
        } else {
            auto delivering = keyDelivery(
                KeyKind::anchor, anchor->key, anchor->version, thisDeviceId, ownSignPublic, target, uid);
            const KeyDeliveryStep step = co_await std::move(delivering);
            if (step.refused)
                co_return DeviceApprovalResult::keysChanged;
            // Empty without a refusal means that this device's earlier anchor delivery is already
            // there and nothing needs writing.
            writes.anchorKey = step.toWrite;
        }
    }
    {
        auto reading = m_cabinetKeys.read(uid);
        const std::optional<CabinetKeyRecord> cabinet = co_await std::move(reading);
        if (!cabinet) {
            qCDebug(detail::lcEnrollment).noquote()
                << "approveLocked: no cabinet key held here; none delivered to" << target.deviceId
                << "(an older approver, or none escrowed yet). Not a failure.";
        } else {
            auto delivering = keyDelivery(
                KeyKind::cabinet, cabinet->key, cabinet->version, thisDeviceId, ownSignPublic, target, uid);
            const KeyDeliveryStep step = co_await std::move(delivering);
            if (step.refused)
                co_return DeviceApprovalResult::keysChanged;
            writes.cabinetKey = step.toWrite;
        }
    }

    // Trust first, since it refuses a tombstoned key, and the tombstone once
    // more right before the commit: a device revoked meanwhile gets no keys.
    {
        // The box key is recorded together with the signing key because grantDocumentDekLane later
        // asks the registry for both; without it a lane for this device would be refused as not
        // verified.
        auto trusting = m_registry.trust(
            uid, target.deviceId, target.signPublicKey, TrustOrigin::approvedByMe, target.boxPublicKey);
        if (co_await std::move(trusting) == TrustResult::refusedTombstoned)
            co_return DeviceApprovalResult::refusedTombstoned;
    }
    // When every key held here was delivered by an earlier run there is nothing to write, and only
    // the activation is left.
    if (writes.accountKey || writes.anchorKey || writes.cabinetKey) {
        auto checking = m_registry.isTombstoned(uid, target.signPublicKey);
        if (co_await std::move(checking))
            co_return DeviceApprovalResult::refusedTombstoned;
        auto writing
            = m_ring.writeApprovalKeys(std::move(writes), thisDeviceId, approvedAt, target.deviceId, uid);
        co_await std::move(writing);
    }
    {
        // Activation follows the key write, so a failed write leaves the device pending and the
        // approval can be repeated; an active device would be turned away as notPending.
        auto activating = m_ring.activateDevice(accountKeyVersion, target.deviceId, uid);
        co_await std::move(activating);
    }
    {
        auto clearing = m_pairing.clear(uid, target.deviceId);
        co_await std::move(clearing);
    }
    co_return DeviceApprovalResult::success;
}

// Decides on one key without writing it. The step carries a document to write, or neither document
// nor refusal when this device's own delivery exists, or a refusal that the caller reports as
// keysChanged.
QCoro::Task<DeviceEnrollmentService::KeyDeliveryStep> DeviceEnrollmentService::keyDelivery(KeyKind kind,
    const SecretBytes &key, qint64 keyVersion, QString thisDeviceId, QByteArray ownSignPublic,
    ApprovalTarget target, QString uid)
{
    // Unlike the account key version, which throws, a version out of range here is a refusal.
    const std::optional<std::uint32_t> version = codecVersion(keyVersion);
    if (!version)
        co_return KeyDeliveryStep {.toWrite = std::nullopt, .refused = true};
    const bool anchor = kind == KeyKind::anchor;
    std::optional<WrappedKeyWire> held;
    try {
        auto fetching = anchor ? m_ring.fetchWrappedAnchorKeyAtVersion(target.deviceId, keyVersion, uid)
                               : m_ring.fetchWrappedCabinetKeyAtVersion(target.deviceId, keyVersion, uid);
        held = co_await std::move(fetching);
    } catch (const std::exception &e) {
        if (!isMalformedDocument(e))
            throw;
        co_return KeyDeliveryStep {.toWrite = std::nullopt, .refused = true};
    }
    if (held) {
        // Checking against this device's own public key means that a delivery signed by another
        // approver does not verify, even if it names this device.
        const bool verifies = anchor ? cloud::verifyAnchorKeyProvenance(
                                  uid, {held->provenanceSig}, *version, held->sealed, ownSignPublic)
                                     : cloud::verifyCabinetKeyProvenance(
                                         uid, {held->provenanceSig}, *version, held->sealed, ownSignPublic);
        const bool mine
            = held->keyVersion == keyVersion && held->approverDeviceId == thisDeviceId && verifies;
        // A delivery already there is never replaced: it is either this device's own and left
        // alone, or a refusal.
        co_return KeyDeliveryStep {.toWrite = std::nullopt, .refused = !mine};
    }
    // Sealed before the wait: the caller's key may go while this waits.
    const QByteArray sealed = anchor ? cloud::sealAnchorKeyToDevice(target.boxPublicKey, key)
                                     : cloud::sealCabinetKeyToDevice(key, target.boxPublicKey);
    auto ensuring = m_deviceKeys.ensureSignKeyPair(uid);
    const DeviceSignKeyPair signer = co_await std::move(ensuring);
    const QByteArray signature = anchor
        ? cloud::signAnchorKeyProvenance(uid, signer.secretKey, *version, sealed).signature
        : cloud::signCabinetKeyProvenance(uid, signer.secretKey, *version, sealed).signature;
    co_return KeyDeliveryStep {
        .toWrite = ApprovalKeyDocument {keyVersion, sealed, signature}, .refused = false};
}

// A missing or malformed served key counts as not served and gives false; other failures are
// thrown on, so an outage is not reported as a wrong key.
QCoro::Task<bool> DeviceEnrollmentService::isHeldKeyServed(
    qint64 accountKeyVersion, QByteArray accountPublicKey, QString uid)
{
    std::optional<AccountEscrowPublicKeyWire> served;
    try {
        auto fetching = m_escrow.fetchEscrowPublicKeyAtVersion(uid, accountKeyVersion);
        served = co_await std::move(fetching);
    } catch (const std::exception &e) {
        if (!isMalformedDocument(e))
            throw;
        co_return false;
    }
    // The version in the document's id is compared only when there is one. For version 4, a key
    // marked 4 passes with an id version of 4 or none, and fails with an id version of 3.
    co_return served && served->accountKeyVersion == accountKeyVersion
        && served->documentIdVersion.value_or(accountKeyVersion) == accountKeyVersion
        && served->escrowPublicKey == accountPublicKey;
}

} // namespace tl::sync
