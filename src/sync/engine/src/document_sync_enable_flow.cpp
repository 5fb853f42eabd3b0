/*
 * Turns on document sync for one user on one device: it enrols the device, settles which account
 * key the user's root of trust rests on, and then hands that public key to the document registry.
 * A device whose record is active has its held key checked against the served one, while any other
 * device tries to found the root itself. Both paths end in a Root value, and runWith goes on to
 * the registry when that value is trusted and maps the other kinds to results of their own. The
 * account key store is the state shared between steps and runs: its key, minted flag and minted
 * record decide which path a retry takes. Several failure paths clear it, so the order of writes,
 * checks and clears matters.
 */
#include "tl_sync_engine/document_sync_enable_flow.h"

#include "tl_cloud/account_escrow.h"
#include "tl_cloud/blob_codec.h"
#include "tl_cloud/key_delivery.h"
#include "tl_core/failure.h"
#include "tl_core/message_ids.h"

#include <QLoggingCategory>

namespace tl::sync {

Q_LOGGING_CATEGORY(lcEnableFlow, "DocumentSyncEnableFlow")

namespace {

const QString kActive = QStringLiteral("active");

// Nothing served compares as false, so callers treat an absent key like a different one. Version
// and bytes must both agree: the same key bytes served as version 2 do not match a held version 1.
bool sameKey(const std::optional<AccountEscrowPublicKeyWire> &served, qint64 version, const QByteArray &key)
{
    return served && served->accountKeyVersion == version && served->escrowPublicKey.size() == key.size()
        && served->escrowPublicKey == key;
}

AccountEscrowPublicKeyWire wireOf(const QByteArray &key, qint64 version, std::optional<QString> signer)
{
    AccountEscrowPublicKeyWire wire;
    wire.escrowPublicKey = key;
    wire.accountKeyVersion = version;
    wire.signerDeviceId = std::move(signer);
    return wire;
}

// Builds the failure and leaves the throw to the caller. Besides the two candidate checks in
// attemptGenesis, heldOrMinted throws it when a freshly written key cannot be read back.
Failure genesisRefused()
{
    return Failure(FailureReason::internal, msg::syncEnableGenesisRefused(),
        QStringLiteral("DocumentSyncEnableFlow: the account key store refused the genesis candidate after it "
                       "was cleared"));
}

} // namespace

// The two internal result families of the ceremony, as one value: what
// genesis or the root-trust check of an active device settled.
struct DocumentSyncEnableFlow::Root {
    // Each kind but trusted maps to one flow result in runWith, so a new kind needs a case there
    // as well.
    enum class Kind { trusted, notTrusted, servedKeyMismatch, tombstoned, lost, unknown };
    Kind kind = Kind::unknown;
    // Set on every trusted return and empty on the others. runWith dereferences it without a
    // check, so a new trusted return has to fill it.
    std::optional<AccountEscrowPublicKeyWire> wire;
    // Whatever the enrolment callback returned. It is empty when no enrolment ran in this call,
    // for example when the held key was not minted here.
    std::optional<SecretBytes> recoveryCode;

    static Root of(Kind kind) { return Root {kind, std::nullopt, std::nullopt}; }
};

// The key stores are built from m_parts.store because parts has already been moved from. Members
// initialise in declaration order, so m_parts has to be declared ahead of both stores.
DocumentSyncEnableFlow::DocumentSyncEnableFlow(DocumentSyncEnableFlowParts parts)
    : m_parts(std::move(parts))
    , m_deviceKeys(m_parts.store)
    , m_accountKeys(m_parts.store)
{
    // The callback is first needed after the genesis batch has been written, so an empty one is
    // rejected here, before any ceremony can start.
    if (!m_parts.escrowEnrolment)
        throw std::invalid_argument("DocumentSyncEnableFlow: escrowEnrolment is required");
    m_enrollment = std::make_unique<DeviceEnrollmentService>(EnrollmentCollaborators {
        m_parts.ring, m_parts.escrow, m_parts.lanes, m_deviceKeys, m_parts.store, m_parts.clock});
    m_registry
        = std::make_unique<DocumentRegistryService>(DocumentRegistryParts {.database = m_parts.database,
            .ring = m_parts.ring,
            .registry = m_parts.registry,
            .store = m_parts.store,
            .deviceKeys = m_deviceKeys,
            .deviceId = m_parts.deviceId,
            .clock = m_parts.clock});
}

DocumentSyncEnableFlow::~DocumentSyncEnableFlow() = default;

QCoro::Task<DocumentSyncEnableFlowResult> DocumentSyncEnableFlow::run(
    std::optional<qint64> consentedHeadVersion, QString deviceId, QString deviceModel, QString deviceOs,
    QString userUid)
{
    QCoro::Task<DocumentSyncEnableFlowResult> running = runWith(consentedHeadVersion, std::move(deviceId),
        std::move(deviceModel), std::move(deviceOs), std::move(userUid), false);
    co_return co_await std::move(running);
}

// Takes the same path as run through enrolment and root trust. The final true changes just the
// last registry call, which creates a new document in place of enabling sync on the present one.
QCoro::Task<DocumentSyncEnableFlowResult> DocumentSyncEnableFlow::runRematerialize(
    std::optional<qint64> consentedHeadVersion, QString deviceId, QString deviceModel, QString deviceOs,
    QString userUid)
{
    QCoro::Task<DocumentSyncEnableFlowResult> running = runWith(consentedHeadVersion, std::move(deviceId),
        std::move(deviceModel), std::move(deviceOs), std::move(userUid), true);
    co_return co_await std::move(running);
}

// Runs the gates in order: identity, root trust, recovery status, then the registry call. Each
// gate returns its own result at once, so the registry is not reached unless the ones before it
// passed.
QCoro::Task<DocumentSyncEnableFlowResult> DocumentSyncEnableFlow::runWith(
    std::optional<qint64> consentedHeadVersion, QString deviceId, QString deviceModel, QString deviceOs,
    QString userUid, bool rematerialize)
{
    // The model and OS strings are moved because this is their last use. deviceId and userUid are
    // needed by the later steps and must stay intact.
    QCoro::Task<SelfEnrollResult> enrolling
        = m_enrollment->selfEnroll(deviceId, std::move(deviceModel), std::move(deviceOs), userUid);
    if (co_await std::move(enrolling) == SelfEnrollResult::identityMismatch)
        co_return DocumentSyncEnableFlowIdentityMismatch {};

    QCoro::Task<std::optional<DeviceEnrollmentRecord>> fetching = m_parts.ring.fetchDevice(deviceId, userUid);
    const std::optional<DeviceEnrollmentRecord> record = co_await std::move(fetching);
    // A missing record and a record with another status both count as not active and lead to
    // genesis.
    const bool active = record && record->status == kActive;
    QCoro::Task<Root> settling
        = active ? resolveActiveDeviceRootTrust(deviceId, userUid) : attemptGenesis(deviceId, userUid);
    Root root = co_await std::move(settling);
    // Only trusted leaves the switch, which is what makes root.wire safe to dereference further
    // down.
    switch (root.kind) {
    case Root::Kind::trusted:
        break;
    case Root::Kind::servedKeyMismatch:
        co_return DocumentSyncEnableFlowServedKeyMismatch {};
    case Root::Kind::notTrusted:
        co_return DocumentSyncEnableFlowNeedsAccountKeyClaim {};
    case Root::Kind::tombstoned:
        co_return DocumentSyncEnableFlowOwnKeyTombstoned {};
    case Root::Kind::lost:
        co_return DocumentSyncEnableFlowNeedsPeerApproval {};
    case Root::Kind::unknown:
        co_return DocumentSyncEnableFlowGenesisUnknown {};
    }

    // An account key obtained through recovery stops here until it has been re-anchored, before
    // the signing key is fetched or the registry touched. The second question is asked only when
    // the first answers yes.
    QCoro::Task<bool> recovered = m_accountKeys.wasObtainedViaRecovery(userUid);
    if (co_await std::move(recovered)) {
        QCoro::Task<bool> reAnchored = m_accountKeys.wasReAnchored(userUid);
        if (!co_await std::move(reAnchored))
            co_return DocumentSyncEnableFlowRecoveryDeviceCannotAppendManifest {};
    }

    QCoro::Task<DeviceSignKeyPair> ensuring = m_deviceKeys.ensureSignKeyPair(userUid);
    const DeviceSignKeyPair signing = co_await std::move(ensuring); // its secret goes with it, on every path
    // Both calls take the same arguments, and the conditional creates just the chosen task. The
    // signing pair is a local of this coroutine, so it stays alive until the await below has
    // finished.
    QCoro::Task<DocumentSyncEnableResult> registering = rematerialize
        ? m_registry->rematerializeAsNewDocument(
            consentedHeadVersion, root.wire->escrowPublicKey, deviceId, signing.secretKey, userUid)
        : m_registry->enableSync(
            consentedHeadVersion, root.wire->escrowPublicKey, deviceId, signing.secretKey, userUid);
    DocumentSyncEnableResult result = co_await std::move(registering);
    // The recovery code travels beside the registry result whatever that result is, because the
    // enrolment that produced it has already happened.
    co_return DocumentSyncEnableFlowRan {std::move(result), std::move(root.recoveryCode)};
}

// Picks a candidate account key, seals it to this device, signs the attestation and the delivery,
// and offers all of it in one batch. If the batch wins, or the key served turns out to be its own,
// the method trusts the device and escrows the keys. A lost or tombstoned outcome clears the
// stored key, while an undecided one keeps it for the retry.
QCoro::Task<DocumentSyncEnableFlow::Root> DocumentSyncEnableFlow::attemptGenesis(
    QString deviceId, QString userUid)
{
    // The candidate: a key this device minted before is sent again, so a
    // retry after an undecided outcome recognises its own earlier write.
    QCoro::Task<std::optional<AccountKeyRecord>> reading = m_accountKeys.read(userUid);
    std::optional<AccountKeyRecord> candidate = co_await std::move(reading);
    QCoro::Task<bool> askingMinted = m_accountKeys.wasMintedByThisDevice(userUid);
    const bool mintedHere = co_await std::move(askingMinted);
    // Reuse needs both a stored key and the minted flag. A stored key that came from elsewhere is
    // cleared first, and a flag without a key simply leads to a new key.
    if (!candidate || !mintedHere) {
        if (candidate) {
            candidate.reset();
            QCoro::Task<void> clearing = m_accountKeys.clear(userUid);
            co_await std::move(clearing);
        }
        {
            // The block ends the life of the fresh pair once it is stored; later steps work from
            // the record read back from the store. A new candidate is always version 1.
            const cloud::AccountKeyPair fresh = cloud::generateAccountKeyPair();
            QCoro::Task<bool> writing = m_accountKeys.write(1, userUid, fresh.publicKey, fresh.privateKey);
            if (!co_await std::move(writing))
                throw genesisRefused();
            // This record is kept apart from the key itself: resolveActiveDeviceRootTrust uses it
            // to recognise the key, and to reclaim it when the store no longer holds it. If the
            // run stops here with the flag below still unset, the next attempt discards this
            // candidate and mints another.
            QCoro::Task<void> recording = m_accountKeys.recordMintedKey(userUid, fresh.publicKey);
            co_await std::move(recording);
        }
        QCoro::Task<void> marking = m_accountKeys.markMintedByThisDevice(userUid);
        co_await std::move(marking);
        // Reading back proves the store kept the key and supplies the version and secret used from
        // here on.
        QCoro::Task<std::optional<AccountKeyRecord>> rereading = m_accountKeys.read(userUid);
        candidate = co_await std::move(rereading);
        if (!candidate)
            throw genesisRefused();
    }
    const qint64 version = candidate->version;
    const QByteArray accountPublic = candidate->publicKey;

    QByteArray sealed;
    QByteArray boxPublic;
    {
        // Just the public half and the sealed result leave this block, so the box pair is gone
        // before the next step. The device seals the account secret to itself, which lets it take
        // the key back later from its own delivery.
        QCoro::Task<DeviceBoxKeyPair> boxing = m_deviceKeys.ensureKeyPair(userUid);
        const DeviceBoxKeyPair box = co_await std::move(boxing);
        boxPublic = box.publicKey;
        sealed = cloud::wrapAccountPrivkeyToDevice(
            std::uint32_t(version), candidate->secretKey, deviceId, box.publicKey, userUid)
                     .sealed;
    }
    QByteArray signPublic;
    QByteArray rotationSig;
    {
        // The signing pair is held in the same narrow way: the public half is kept for the
        // delivery signature and the trust entry, and the attestation binds this device to the
        // account public key and version.
        QCoro::Task<DeviceSignKeyPair> ensuring = m_deviceKeys.ensureSignKeyPair(userUid);
        const DeviceSignKeyPair signing = co_await std::move(ensuring);
        signPublic = signing.publicKey;
        rotationSig = cloud::signRotationAttestation(
            userUid, std::uint32_t(version), accountPublic, deviceId, signing.secretKey)
                          .signature;
    }
    // Recipient and approver are the same device because it delivers the key to itself. The sealed
    // bytes and both public keys are inputs, so the two blocks above must run first.
    QCoro::Task<QByteArray> signingWrap = signAccountPrivkeyWrapAsThisDevice(m_deviceKeys,
        cloud::AccountPrivkeyProvenance {.accountUid = userUid,
            .accountKeyVersion = std::uint32_t(version),
            .recipientDeviceId = deviceId,
            .approverDeviceId = deviceId,
            .escrowPublicKey = accountPublic,
            .recipientBoxPublicKey = boxPublic,
            .recipientSigningPublicKey = signPublic,
            .sealed = sealed},
        userUid);
    const QByteArray wrapSig = co_await std::move(signingWrap);

    GenesisRootBatch batch {.accountKeyVersion = version,
        .createdAt = m_parts.clock.now().toMSecsSinceEpoch(),
        .deviceId = deviceId,
        .escrowProvenanceSig = rotationSig,
        .escrowPublicKey = accountPublic,
        .ownDeliverySig = wrapSig,
        .sealedAccountKey = sealed};
    QCoro::Task<GenesisRootBatchResult> founding = m_parts.ring.writeGenesisRootBatch(batch, userUid);
    const GenesisRootBatchResult founded = co_await std::move(founding);
    // Whether the write took effect is open, so the candidate stays stored and the next run offers
    // the same key again.
    if (founded == GenesisRootBatchResult::unknown)
        co_return Root::of(Root::Kind::unknown);
    // Lost means a root was already there, but it may be this device's own from an earlier try.
    // The probe decides: for a candidate at version 1, the same bytes signed by this deviceId
    // continue as a win, and the same bytes with another signer count as lost.
    if (founded == GenesisRootBatchResult::lost) {
        std::optional<AccountEscrowPublicKeyWire> served;
        try {
            QCoro::Task<std::optional<AccountEscrowPublicKeyWire>> probing
                = m_parts.escrow.fetchEscrowPublicKeyAtVersion(userUid, 1);
            served = co_await std::move(probing);
        } catch (const std::exception &error) {
            qCDebug(lcEnableFlow).noquote()
                << QStringLiteral("the served key after a lost genesis could not be read: ")
                    + QString::fromUtf8(error.what());
            // A failed read proves nothing about who won. Answering lost here would go with
            // clearing a key that may be the account's real one.
            co_return Root::of(Root::Kind::unknown);
        }
        if (!served)
            co_return Root::of(Root::Kind::unknown);
        if (!sameKey(served, version, accountPublic) || served->signerDeviceId != deviceId) {
            QCoro::Task<void> clearing = m_accountKeys.clear(userUid);
            co_await std::move(clearing);
            co_return Root::of(Root::Kind::lost);
        }
        // The key served is this device's own: an earlier answer was lost on the way.
    }

    // Of the trust results, only the tombstone refusal stops the ceremony. The account key is then
    // cleared, so it does not stay on a device whose own signing key is refused.
    QCoro::Task<TrustResult> trusting
        = m_enrollment->registry().trust(userUid, deviceId, signPublic, TrustOrigin::self);
    if (co_await std::move(trusting) == TrustResult::refusedTombstoned) {
        QCoro::Task<void> clearing = m_accountKeys.clear(userUid);
        co_await std::move(clearing);
        co_return Root::of(Root::Kind::tombstoned);
    }

    QCoro::Task<SecretBytes> anchoring = heldOrMinted(true, version, userUid);
    const SecretBytes anchorKey = co_await std::move(anchoring);
    QCoro::Task<SecretBytes> cabineting = heldOrMinted(false, version, userUid);
    const SecretBytes cabinetKey = co_await std::move(cabineting);
    // Named: the step's task may outlive a temporary request.
    const EscrowEnrolmentRequest request {
        .userUid = userUid,
        .accountKeyVersion = version,
        .accountSecret = candidate->secretKey,
        .cabinetKey = cabinetKey,
        .cabinetVersion = version,
        .anchorKey = anchorKey,
        .anchorVersion = version,
    };
    QCoro::Task<std::optional<SecretBytes>> escrowing = m_parts.escrowEnrolment(request);
    std::optional<SecretBytes> code = co_await std::move(escrowing);
    co_return Root {Root::Kind::trusted, wireOf(accountPublic, version, deviceId), std::move(code)};
}

// Makes at most two passes: read, and if nothing is held, mint and write, then read again. A key
// already held is returned whatever its version, since version is used just for a write. The
// anchor flag chooses between the two stores.
QCoro::Task<SecretBytes> DocumentSyncEnableFlow::heldOrMinted(bool anchor, qint64 version, QString userUid)
{
    AnchorKeyStore &anchors = m_enrollment->anchorKeys();
    CabinetKeyStore &cabinets = m_enrollment->cabinetKeys();
    for (int pass = 0; pass < 2; ++pass) {
        if (anchor) {
            QCoro::Task<std::optional<AnchorKeyRecord>> reading = anchors.read(userUid);
            if (std::optional<AnchorKeyRecord> held = co_await std::move(reading))
                co_return std::move(held->key);
        } else {
            QCoro::Task<std::optional<CabinetKeyRecord>> reading = cabinets.read(userUid);
            if (std::optional<CabinetKeyRecord> held = co_await std::move(reading))
                co_return std::move(held->key);
        }
        if (pass == 1)
            break;
        const SecretBytes minted = cloud::mintBlobContentKey();
        // The write's answer is dropped on purpose, because the second read decides. If another
        // writer got in first, its stored key is the one returned.
        QCoro::Task<bool> writing
            = anchor ? anchors.write(userUid, minted, version) : cabinets.write(userUid, minted, version);
        (void)co_await std::move(writing);
    }
    // Only what the store holds is escrowed, never a key it refused to keep.
    throw genesisRefused();
}

// Handles a device that is already active. With a key in the store it compares that key to the
// served one; without a key it tries to reclaim one this device minted. A fetch that throws is not
// caught here and leaves the flow, unlike the probe after a lost genesis.
QCoro::Task<DocumentSyncEnableFlow::Root> DocumentSyncEnableFlow::resolveActiveDeviceRootTrust(
    QString deviceId, QString userUid)
{
    QCoro::Task<std::optional<AccountKeyRecord>> reading = m_accountKeys.read(userUid);
    std::optional<AccountKeyRecord> held = co_await std::move(reading);
    if (held) {
        const qint64 version = held->version;
        const QByteArray publicKey = held->publicKey;
        held.reset(); // only public data is used
        QCoro::Task<std::optional<AccountEscrowPublicKeyWire>> fetching
            = m_parts.escrow.fetchEscrowPublicKeyAtVersion(userUid, version);
        const std::optional<AccountEscrowPublicKeyWire> served = co_await std::move(fetching);
        if (!sameKey(served, version, publicKey))
            co_return Root::of(Root::Kind::servedKeyMismatch);
        QCoro::Task<std::optional<MintedAccountKey>> asking = m_accountKeys.mintedKey(userUid);
        const std::optional<MintedAccountKey> minted = co_await std::move(asking);
        std::optional<SecretBytes> code;
        // Seeding and escrow are for the key this device minted. If it holds version 2 but
        // recorded minting version 1, both steps are skipped and the device is still trusted,
        // without a recovery code.
        if (minted && minted->version == version && minted->publicKey == publicKey) {
            QCoro::Task<bool> seeding = seedMintedDeviceTrust(deviceId, userUid);
            if (!co_await std::move(seeding))
                co_return Root::of(Root::Kind::tombstoned);
            QCoro::Task<std::optional<SecretBytes>> resuming
                = resumeAnchorKeyEscrowIfNeeded(version, userUid);
            code = co_await std::move(resuming);
        }
        co_return Root {Root::Kind::trusted, served, std::move(code)};
    }

    QCoro::Task<bool> askingMinted = m_accountKeys.wasMintedByThisDevice(userUid);
    if (!co_await std::move(askingMinted))
        co_return Root::of(Root::Kind::notTrusted);
    QCoro::Task<std::optional<MintedAccountKey>> asking = m_accountKeys.mintedKey(userUid);
    const std::optional<MintedAccountKey> minted = co_await std::move(asking);
    // The flag says this device minted a key, but without the record there is nothing to compare
    // or reclaim.
    if (!minted)
        co_return Root::of(Root::Kind::servedKeyMismatch);
    // Built from the local record, so the reclaim is checked against what this device minted and
    // not against what is served. The signer stays empty because the record does not supply one.
    const AccountEscrowPublicKeyWire mintedWire = wireOf(minted->publicKey, minted->version, std::nullopt);
    QCoro::Task<std::optional<AccountEscrowPublicKeyWire>> fetching
        = m_parts.escrow.fetchEscrowPublicKeyAtVersion(userUid, minted->version);
    const std::optional<AccountEscrowPublicKeyWire> served = co_await std::move(fetching);
    // Worked out now but acted on only after the reclaimed key is stored. A failed reclaim
    // therefore reports notTrusted even when the served key differs too, and after a mismatch the
    // next run finds the key held.
    const bool servedMatches = sameKey(served, minted->version, minted->publicKey);

    // The credential store lost a key this device minted: take it back from
    // this device's own delivery in the cloud.
    QCoro::Task<std::optional<cloud::AccountPrivkeyDeliveryResult>> reclaiming
        = m_enrollment->reclaimMintedAccountPrivkey(deviceId, mintedWire, userUid);
    std::optional<cloud::AccountPrivkeyDeliveryResult> reclaimed = co_await std::move(reclaiming);
    // An absent reclaim and any result other than a delivered key end the same way. The pointer
    // looks into reclaimed, so it must not be used after the reset below.
    auto *delivered = reclaimed ? std::get_if<cloud::AccountPrivkeyDelivered>(&*reclaimed) : nullptr;
    if (!delivered)
        co_return Root::of(Root::Kind::notTrusted);
    qCDebug(lcEnableFlow).noquote() << QStringLiteral("DocumentSyncEnableFlow: reclaimed device ") + deviceId;
    QCoro::Task<bool> writing
        = m_accountKeys.write(minted->version, userUid, minted->publicKey, delivered->accountPrivkey);
    const bool stored = co_await std::move(writing);
    reclaimed.reset();
    if (!stored)
        co_return Root::of(Root::Kind::notTrusted);
    if (!servedMatches)
        co_return Root::of(Root::Kind::servedKeyMismatch);
    QCoro::Task<bool> seeding = seedMintedDeviceTrust(deviceId, userUid);
    if (!co_await std::move(seeding))
        co_return Root::of(Root::Kind::tombstoned);
    QCoro::Task<std::optional<SecretBytes>> resuming
        = resumeAnchorKeyEscrowIfNeeded(minted->version, userUid);
    std::optional<SecretBytes> code = co_await std::move(resuming);
    co_return Root {Root::Kind::trusted, mintedWire, std::move(code)};
}

// Returns false in one case, a tombstoned device key, and clears the account key before doing so.
// A device that minted nothing has nothing to seed and gets true.
QCoro::Task<bool> DocumentSyncEnableFlow::seedMintedDeviceTrust(QString deviceId, QString userUid)
{
    QCoro::Task<bool> askingMinted = m_accountKeys.wasMintedByThisDevice(userUid);
    if (!co_await std::move(askingMinted))
        co_return true;
    QCoro::Task<DeviceSignKeyPair> ensuring = m_deviceKeys.ensureSignKeyPair(userUid);
    const QByteArray signPublic = (co_await std::move(ensuring)).publicKey;
    QCoro::Task<TrustResult> trusting
        = m_enrollment->registry().trust(userUid, deviceId, signPublic, TrustOrigin::self);
    if (co_await std::move(trusting) != TrustResult::refusedTombstoned)
        co_return true;
    QCoro::Task<void> clearing = m_accountKeys.clear(userUid);
    co_await std::move(clearing);
    co_return false;
}

// Runs the enrolment when this device minted a key, holds no anchor key, and no anchor escrow is
// listed. Otherwise it returns empty, which callers pass on as trusted without a code. The local
// checks come first, so the listing is fetched only when they leave the question open.
QCoro::Task<std::optional<SecretBytes>> DocumentSyncEnableFlow::resumeAnchorKeyEscrowIfNeeded(
    qint64 keyVersion, QString userUid)
{
    QCoro::Task<bool> askingMinted = m_accountKeys.wasMintedByThisDevice(userUid);
    if (!co_await std::move(askingMinted))
        co_return std::nullopt;
    QCoro::Task<std::optional<AnchorKeyRecord>> reading = m_enrollment->anchorKeys().read(userUid);
    if (co_await std::move(reading))
        co_return std::nullopt;
    QCoro::Task<QList<RecoveryEscrowWire>> listing
        = m_parts.escrow.fetchRecoveryEscrowsNewestFirst(userUid, RecoveryEscrowKind::anchorKey);
    if (!(co_await std::move(listing)).isEmpty()) {
        // A new anchor key is never minted over an escrowed one.
        qCDebug(lcEnableFlow).noquote()
            << QStringLiteral("DocumentSyncEnableFlow: an anchor recovery blob already exists for ")
                + userUid;
        co_return std::nullopt;
    }
    QCoro::Task<SecretBytes> anchoring = heldOrMinted(true, keyVersion, userUid);
    const SecretBytes anchorKey = co_await std::move(anchoring);
    QCoro::Task<SecretBytes> cabineting = heldOrMinted(false, keyVersion, userUid);
    const SecretBytes cabinetKey = co_await std::move(cabineting);
    // Callers have already dropped their copy of the secret, so it is read again here. Their
    // version came from the same stored record, which keeps the three versions in the request in
    // step.
    QCoro::Task<std::optional<AccountKeyRecord>> accountReading = m_accountKeys.read(userUid);
    const std::optional<AccountKeyRecord> account = co_await std::move(accountReading);
    if (!account)
        throw Failure(FailureReason::internal, msg::syncEnableNoAccountKeyForEscrow(),
            QStringLiteral("DocumentSyncEnableFlow: no account key held while resuming K_anchor escrow for ")
                + userUid);
    const EscrowEnrolmentRequest request {
        .userUid = userUid,
        .accountKeyVersion = account->version,
        .accountSecret = account->secretKey,
        .cabinetKey = cabinetKey,
        .cabinetVersion = keyVersion,
        .anchorKey = anchorKey,
        .anchorVersion = keyVersion,
    };
    QCoro::Task<std::optional<SecretBytes>> escrowing = m_parts.escrowEnrolment(request);
    co_return co_await std::move(escrowing);
}

// Returns null when a transport is absent, so callers must test the pointer. An empty
// escrowEnrolment is not tested here and surfaces as the constructor's invalid_argument.
std::unique_ptr<DocumentSyncEnableFlow> documentSyncEnableFlowFor(
    db::DatabaseThread &database, const DocumentSyncEnableFlowProviders &providers, QString deviceId)
{
    AccountEscrowTransport *escrow = providers.transports.escrow();
    DocumentDekLaneTransport *lanes = providers.transports.lanes();
    DocumentRegistryTransport *registry = providers.transports.registry();
    if (!escrow || !lanes || !registry)
        return nullptr;
    return std::make_unique<DocumentSyncEnableFlow>(DocumentSyncEnableFlowParts {.database = database,
        .ring = providers.ring,
        .escrow = *escrow,
        .lanes = *lanes,
        .registry = *registry,
        .store = providers.store,
        .deviceId = std::move(deviceId),
        .escrowEnrolment = providers.escrowEnrolment,
        .clock = providers.clock});
}

} // namespace tl::sync
