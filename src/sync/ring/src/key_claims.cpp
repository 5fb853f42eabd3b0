// The new device's side of an approval: the approver and the escrow key the
// user identified by their words, and the keys delivered by them.
#include "tl_sync_ring/device_enrollment_service.h"

#include "enrollment_support.h"

#include "tl_cloud/word_codes.h"

namespace tl::sync {

using detail::codecVersion;
using detail::isMalformedDocument;

namespace {

// The document of an active ring device, or none (a malformed one included).
QCoro::Task<std::optional<DeviceEnrollmentRecord>> activeDevice(
    EnrollmentRingTransport &ring, QString deviceId, QString uid)
{
    // A malformed document reads as no device, but any other failure, such as one of the
    // connection, is rethrown so that callers do not mistake it for an answer.
    std::optional<DeviceEnrollmentRecord> device;
    try {
        auto fetching = ring.fetchDevice(std::move(deviceId), std::move(uid));
        device = co_await std::move(fetching);
    } catch (const std::exception &e) {
        if (!isMalformedDocument(e))
            throw;
        co_return std::nullopt;
    }
    // Pending and revoked devices are treated like missing ones: neither can be an approver.
    if (!device || device->status != ringStatusActive)
        co_return std::nullopt;
    co_return device;
}

} // namespace

QCoro::Task<bool> DeviceEnrollmentService::passesCandidateChecks(
    QString deviceId, QByteArray boxKey, QByteArray signKey, QString uid)
{
    // Both lengths are checked before any key is compared or put in the registry.
    if (boxKey.size() != 32 || signKey.size() != 32)
        co_return false;
    // A ring record under this device's own id must not become its approver.
    auto identifying = m_deviceKeys.ensureDeviceId(uid);
    if (co_await std::move(identifying) == deviceId)
        co_return false;
    auto ensuringBox = m_deviceKeys.ensureKeyPair(uid);
    const QByteArray ownBox = (co_await std::move(ensuringBox)).publicKey;
    auto ensuringSign = m_deviceKeys.ensureSignKeyPair(uid);
    const QByteArray ownSign = (co_await std::move(ensuringSign)).publicKey;
    // Both keys are compared with both of this device's own, crosswise too, so a record that
    // reuses one of them in the other role is refused as well.
    co_return boxKey != ownBox &&boxKey != ownSign &&signKey != ownBox &&signKey != ownSign;
}

QCoro::Task<std::optional<ApproverCandidate>> DeviceEnrollmentService::holdApproverCandidate(
    QString candidateDeviceId, QString typedWords, QString uid)
{
    // Looks for a candidate without recording any trust. The trust entry is written in
    // claimFromCandidate, after a key delivered by this candidate has opened.
    auto fetching = activeDevice(m_ring, candidateDeviceId, uid);
    const std::optional<DeviceEnrollmentRecord> device = co_await std::move(fetching);
    // The words are checked against the very record whose keys are returned below. Fetching the
    // record again after this point could bring keys the user never compared.
    if (!device || !fingerprintMatches(*device, typedWords))
        co_return std::nullopt;
    auto checking = passesCandidateChecks(candidateDeviceId, device->pubkey, device->signPubkey, uid);
    if (!co_await std::move(checking))
        co_return std::nullopt;
    // A signing key with a tombstone is turned away here already, before the user waits for a
    // delivery that trust would refuse in the end.
    auto tombstone = m_registry.isTombstoned(uid, device->signPubkey);
    if (co_await std::move(tombstone))
        co_return std::nullopt;
    auto identifying = m_deviceKeys.ensureDeviceId(uid);
    const QString thisDeviceId = co_await std::move(identifying);
    // The candidate carries the user and both device ids along with the keys, so that
    // claimFromCandidate needs nothing but this and the escrow key.
    co_return ApproverCandidate {uid, thisDeviceId, candidateDeviceId, device->signPubkey, device->pubkey};
}

QCoro::Task<std::optional<AccountEscrowPublicKeyWire>>
DeviceEnrollmentService::adoptEscrowPublicKeyIfCodeMatches(QString typedWords, QString uid)
{
    std::optional<AccountEscrowPublicKeyWire> served;
    try {
        // Version 1 is the one asked for, and the answer's own version field is checked too: a
        // document that says 2 gives none.
        auto fetching = m_escrow.fetchEscrowPublicKeyAtVersion(uid, 1);
        served = co_await std::move(fetching);
    } catch (const std::exception &e) {
        if (!isMalformedDocument(e))
            throw;
        co_return std::nullopt;
    }
    if (!served || served->accountKeyVersion != 1)
        co_return std::nullopt;
    QString words;
    try {
        // The fingerprint covers the version as well as the key, so the words have to be made for
        // version 1 to match.
        words = accountEscrowFingerprint(served->escrowPublicKey, 1);
    } catch (const std::invalid_argument &) {
        co_return std::nullopt;
    }
    if (!cloud::wordCodesMatch(words, typedWords))
        co_return std::nullopt;
    co_return served;
}

QCoro::Task<std::optional<cloud::AccountPrivkeyDeliveryResult>> DeviceEnrollmentService::openOwnWrap(
    AccountEscrowPublicKeyWire escrowKey, cloud::AccountPrivkeyDeliveryMode mode, QString thisDeviceId,
    QString uid, std::optional<ApproverCandidate> candidate)
{
    // A version outside the codec's range is not refused yet. With no delivery the answer is still
    // none, and with one it is quarantined.
    const std::optional<std::uint32_t> version = codecVersion(escrowKey.accountKeyVersion);
    std::optional<WrappedAccountPrivkeyWire> delivery;
    try {
        // The try covers the fetch alone. An unreadable stored device key also throws a format
        // Failure, and inside this block it would pass for a malformed cloud document.
        auto fetching
            = m_escrow.fetchWrappedAccountPrivkeyAtVersion(uid, escrowKey.accountKeyVersion, thisDeviceId);
        delivery = co_await std::move(fetching);
    } catch (const std::exception &e) {
        if (!isMalformedDocument(e))
            throw;
        co_return cloud::AccountPrivkeyDeliveryQuarantined {};
    }
    // None means nothing has been delivered yet and the caller may ask again; quarantined means a
    // delivery is there but cannot be used.
    if (!delivery)
        co_return std::nullopt;
    // The delivery must state the version that was asked for: a request for 2 answered by a
    // document saying 3 is quarantined. The check on version also guards the dereference below.
    if (!version || delivery->accountKeyVersion != escrowKey.accountKeyVersion)
        co_return cloud::AccountPrivkeyDeliveryQuarantined {};
    auto ensuringBox = m_deviceKeys.ensureKeyPair(uid);
    const DeviceBoxKeyPair box = co_await std::move(ensuringBox);
    auto ensuringSign = m_deviceKeys.ensureSignKeyPair(uid);
    const QByteArray ownSign = (co_await std::move(ensuringSign)).publicKey;

    cloud::AccountPrivkeyDeliveryRequest request {.accountUid = uid,
        .accountPublicKey = escrowKey.escrowPublicKey,
        .expectedAccountKeyVersion = *version,
        .mode = mode,
        .approverCandidate = {}};
    // Without a candidate, as in reclaimMintedAccountPrivkey, the request keeps its empty
    // approver.
    if (candidate)
        request.approverCandidate = {candidate->deviceId, candidate->signPublicKey};
    const cloud::AccountPrivkeyDeliveryReceiver self {thisDeviceId, box.publicKey, box.secretKey, ownSign};
    // A missing approver id or signature is passed on as an empty string;
    // openAccountPrivkeyDelivery decides what that means in the given mode.
    co_return cloud::openAccountPrivkeyDelivery(request, self,
        {delivery->approverDeviceId.value_or(QString()), delivery->provenanceSig.value_or(QString()),
            delivery->sealed});
}

QCoro::Task<std::optional<CandidateClaimResult>> DeviceEnrollmentService::claimFromCandidate(
    AccountEscrowPublicKeyWire escrowKey, ApproverCandidate candidate)
{
    // The candidate is copied into the call, not moved, because its ids and keys are needed again
    // for the trust entry.
    auto opening = openOwnWrap(std::move(escrowKey), cloud::AccountPrivkeyDeliveryMode::enrollment,
        candidate.thisDeviceId, candidate.uid, candidate);
    std::optional<cloud::AccountPrivkeyDeliveryResult> opened = co_await std::move(opening);
    if (!opened)
        co_return std::nullopt;
    // A delivery from another approver is reported with that device's id, apart from other
    // unusable deliveries, so the caller can tell the two cases apart.
    if (const auto *mismatch = std::get_if<cloud::AccountPrivkeyApproverMismatch>(&*opened))
        co_return CandidateApproverMismatch {mismatch->approverDeviceId};
    auto *delivered = std::get_if<cloud::AccountPrivkeyDelivered>(&*opened);
    if (!delivered)
        co_return CandidateClaimQuarantined {};
    // Held in this frame until it is handed over, so a failing trust call wipes it too.
    SecretBytes key = std::move(delivered->accountPrivkey);
    const qint64 version = delivered->accountKeyVersion;
    // Trust is recorded after the delivery has opened and before the key is handed out. If the
    // registry refuses a tombstoned key, the caller gets no account key either.
    auto trusting = m_registry.trust(candidate.uid, candidate.deviceId, candidate.signPublicKey,
        TrustOrigin::approverOfMe, candidate.boxPublicKey);
    if (co_await std::move(trusting) == TrustResult::refusedTombstoned)
        co_return CandidateClaimQuarantined {};
    co_return CandidatePromoted {std::move(key), version};
}

QCoro::Task<std::optional<AnchorKeyClaimResult>> DeviceEnrollmentService::claimAnchorKey(
    QString thisDeviceId, QString uid)
{
    // The newest version delivered, not version 1: after a rotation a new
    // device would otherwise be left without the key in use.
    std::optional<WrappedKeyWire> delivery;
    std::optional<qint64> newest;
    try {
        auto probing = m_ring.newestWrappedAnchorKeyVersion(thisDeviceId, uid);
        newest = co_await std::move(probing);
        // No version delivered at all is an ordinary wait, not an error.
        if (!newest)
            co_return std::nullopt;
        auto fetching = m_ring.fetchWrappedAnchorKeyAtVersion(thisDeviceId, *newest, uid);
        delivery = co_await std::move(fetching);
    } catch (const std::exception &e) {
        if (!isMalformedDocument(e))
            throw;
        co_return AnchorKeyClaimQuarantined {};
    }
    if (!delivery)
        co_return std::nullopt;
    const std::optional<std::uint32_t> version = codecVersion(delivery->keyVersion);
    // The document must carry the version the probe named: if the newest is 3 and the document
    // says 2, it is quarantined and not taken as an older key.
    if (!version || delivery->keyVersion != *newest)
        co_return AnchorKeyClaimQuarantined {};
    auto listing = m_registry.approversOfMe(uid);
    const QMap<QString, QByteArray> approvers = co_await std::move(listing);
    const auto approver = approvers.constFind(delivery->approverDeviceId);
    // An approver not listed for this user gives none, not quarantined, so the claim can succeed
    // later once the approver has been recorded.
    if (approver == approvers.constEnd())
        co_return std::nullopt;
    auto ensuring = m_deviceKeys.ensureKeyPair(uid);
    const DeviceBoxKeyPair box = co_await std::move(ensuring);
    // The signing key comes from the registry's list and not from the delivery, which names its
    // approver but cannot vouch for it.
    cloud::AnchorKeyDeliveryResult opened = cloud::openAnchorKeyDelivery(
        uid, {delivery->provenanceSig}, box.publicKey, box.secretKey, *version, delivery->sealed, *approver);
    auto *claimed = std::get_if<cloud::AnchorKeyDelivered>(&opened);
    if (!claimed)
        co_return AnchorKeyClaimQuarantined {};
    co_return AnchorKeyClaimed {std::move(claimed->anchorKey), delivery->keyVersion};
}

QCoro::Task<std::optional<QByteArray>> DeviceEnrollmentService::adoptApproverSignKeyIfCodeMatches(
    QString deviceId, QString typedWords, QString uid)
{
    auto fetching = activeDevice(m_ring, deviceId, uid);
    const std::optional<DeviceEnrollmentRecord> device = co_await std::move(fetching);
    if (!device || !fingerprintMatches(*device, typedWords))
        co_return std::nullopt;
    auto checking = passesCandidateChecks(deviceId, device->pubkey, device->signPubkey, uid);
    if (!co_await std::move(checking))
        co_return std::nullopt;
    // Trust is recorded as peerVerified, since the user compared words but no key was delivered.
    // There is no earlier tombstone check here: the result of trust covers that case.
    auto trusting
        = m_registry.trust(uid, deviceId, device->signPubkey, TrustOrigin::peerVerified, device->pubkey);
    if (co_await std::move(trusting) == TrustResult::refusedTombstoned)
        co_return std::nullopt;
    co_return device->signPubkey;
}

QCoro::Task<std::optional<cloud::AccountPrivkeyDeliveryResult>>
DeviceEnrollmentService::reclaimMintedAccountPrivkey(
    QString thisDeviceId, AccountEscrowPublicKeyWire escrowKey, QString uid)
{
    // Fetches the wrap addressed to this device itself. No candidate takes part and no trust is
    // recorded.
    auto opening = openOwnWrap(
        std::move(escrowKey), cloud::AccountPrivkeyDeliveryMode::reclaim, thisDeviceId, uid, std::nullopt);
    co_return co_await std::move(opening);
}

} // namespace tl::sync
