/*
 * Brings a device back into an account from a typed recovery code, in three phases that run()
 * takes in order: restore and store the account key, put this device in the ring with that key
 * sealed to itself, then restore the open document's key. Progress is kept in the stores and not
 * in the object: the recovery mark says that the account key is already held, and a list per user
 * names the escrows still to burn. A later run reads both and resumes without using the code. A
 * refused document key shows up as a flag in a successful result.
 */
#include "tl_sync_engine/account_recovery_flow.h"

#include "tl_cloud/account_escrow.h"
#include "tl_cloud/document_manifest.h"
#include "tl_cloud/key_delivery.h"
#include "tl_core/failure.h"
#include "tl_core/message_ids.h"
#include "tl_store/app_database.h"
#include "tl_store/database_thread.h"
#include "tl_sync_ring/dek_provisioner.h"
#include "tl_sync_ring/device_enrollment_service.h"
#include "tl_sync_ring/key_stores.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

namespace tl::sync {

Q_LOGGING_CATEGORY(lcRecoveryFlow, "AccountRecoveryFlow")

namespace {

const QString kActive = QStringLiteral("active");

AccountRecoveryFlowQuarantined quarantined(RecoveryRefusal refusal, QString reason)
{
    return {std::move(reason), refusal};
}

// The keys a run holds, in guarded memory: they go, wiped, with the run,
// whichever way it leaves.
struct HeldKeys {
    SecretBytes accountPrivkey;
    qint64 accountKeyVersion = 0;
    QByteArray accountPublicKey;
};

const QString kKind = QStringLiteral("kind");
const QString kKeyVersion = QStringLiteral("keyVersion");
const QString kDocumentId = QStringLiteral("documentId");

// The escrows a run stored keys from and has not burnt yet; no secret.
QString escrowsToBurnKey(const QString &userUid)
{
    // The uid is part of the key, so the lists of two accounts in the same store do not overwrite
    // each other.
    return QStringLiteral("tl_sync.recovery_escrows_to_burn.") + userUid;
}

// Reverses recoveryEscrowCollection by trying each kind listed here. A kind left out of the list
// would still be written by writeEscrowsToBurn, but on reading it would have no match and the
// whole list would count as unreadable.
std::optional<RecoveryEscrowKind> escrowKindNamed(const QString &collection)
{
    for (const RecoveryEscrowKind kind :
        {RecoveryEscrowKind::accountPrivkey, RecoveryEscrowKind::anchorKey, RecoveryEscrowKind::cabinetKey})
        if (recoveryEscrowCollection(kind) == collection)
            return kind;
    return std::nullopt;
}

} // namespace

AccountRecoveryFlow::AccountRecoveryFlow(AccountRecoveryFlowParts parts)
    : m(parts)
{
}

QCoro::Task<AccountRecoveryFlowResult> AccountRecoveryFlow::run(
    QString deviceId, QString typedCode, QString displayName, QString platform, QString userUid)
{
    HeldKeys held;

    // Phase A: the account key, restored once and stored with the recovery
    // mark before its escrows burn, so that a run cut off anywhere in here
    // either starts over with the code or resumes from the mark.
    auto asking = m.accountKeys.wasObtainedViaRecovery(userUid);
    // With the mark set, the typed code is not looked at: the keys come from the local store and
    // only the unfinished steps are done.
    if (co_await std::move(asking)) {
        auto reading = m.accountKeys.read(userUid);
        std::optional<AccountKeyRecord> record = co_await std::move(reading);
        // The mark is set only after the key was written, so a mark without a key cannot be
        // resumed from and the run stops before it touches the ring.
        if (!record)
            co_return quarantined(RecoveryRefusal::inconsistentState,
                QStringLiteral("local recovery state is inconsistent (provenance set, no key held) — this "
                               "device cannot resume; contact support"));
        held = {std::move(record->secretKey), record->version, record->publicKey};
        // A burn this device began is finished; whoever burnt the escrows
        // first, they are used now.
        auto readingPending = readEscrowsToBurn(userUid);
        // Not empty only if an earlier run was cut off, or its burn failed, after the list was
        // noted.
        const QList<RecoveryEscrowRef> pending = co_await std::move(readingPending);
        if (!pending.isEmpty()) {
            // The outcome is dropped because this device's keys are already stored and marked. A
            // burn that did not happen still throws out of burn(), which ends the run before the
            // enrolment.
            auto burning = burn(userUid, pending);
            (void)co_await std::move(burning);
        }
    } else {
        auto restoring
            = m.escrow.restoreAccountPrivkeyViaRecoveryCode(std::move(typedCode), m.accountKeys, userUid);
        AccountPrivkeyRecoveryResult restored = co_await std::move(restoring);
        if (auto *refusal = std::get_if<AccountPrivkeyRecoveryQuarantined>(&restored))
            co_return quarantined(refusal->refusal, refusal->reason);
        auto &keys = std::get<AccountPrivkeyRecovered>(restored);
        held = {std::move(keys.accountPrivkey), keys.accountKeyVersion, {}};
        // Derived from the restored secret instead of taken from elsewhere, so the two halves
        // stored below belong together.
        held.accountPublicKey = cloud::deriveAccountPublicKey(held.accountPrivkey);
        auto storing = m.accountKeys.write(
            held.accountKeyVersion, userUid, held.accountPublicKey, held.accountPrivkey);
        // A refused write returns before anything is marked or burnt, so this run leaves the
        // escrows as it found them.
        if (!co_await std::move(storing))
            co_return quarantined(RecoveryRefusal::otherKeyHeld,
                QStringLiteral("this device already holds a different account key at this or a newer version "
                               "— the recovered key was not stored"));
        // Both stores keep a version at least as new as the one held.
        if (keys.anchorKey) {
            // The version is read on the strength of the key being there: the restore has to set
            // both or neither.
            auto storingAnchor
                = m.enrollment.anchorKeys().write(userUid, *keys.anchorKey, *keys.anchorKeyVersion);
            (void)co_await std::move(storingAnchor);
        }
        if (keys.cabinetKey) {
            auto storingCabinet
                = m.enrollment.cabinetKeys().write(userUid, *keys.cabinetKey, *keys.cabinetKeyVersion);
            (void)co_await std::move(storingCabinet);
        }
        // The escrows to burn are noted before the mark, so that the mark
        // never stands without them while they are unburnt.
        auto noting = writeEscrowsToBurn(userUid, keys.toBurn);
        co_await std::move(noting);
        // The order is keys, list, mark, burn. Cut off before the mark, the next run asks for the
        // code again and the escrows are still unburnt; cut off after it, the next run finds both
        // the key and the list.
        auto marking = m.accountKeys.markObtainedViaRecovery(userUid);
        co_await std::move(marking);
        auto burning = burn(userUid, keys.toBurn);
        if (co_await std::move(burning) == EscrowBurn::usedAlready) {
            // Another device burnt them between the read and here: it won,
            // and the account key this run stored goes with the mark.
            auto clearing = m.accountKeys.clear(userUid);
            // Without this, the next run would find the mark and resume with a key whose recovery
            // was won by another device. The list needs no clearing here, as burn() has emptied it
            // already.
            co_await std::move(clearing);
            co_return quarantined(RecoveryRefusal::alreadyUsed, QStringLiteral("recovery code already used"));
        }
    }

    // Phase B: this device in the ring, with the account key delivered to itself.
    auto enrolling = m.enrollment.selfEnroll(deviceId, displayName, platform, userUid);
    // On a mismatch the account key and the mark stay stored, so a further run takes the resuming
    // branch and comes straight back to this step.
    if (co_await std::move(enrolling) == SelfEnrollResult::identityMismatch)
        co_return AccountRecoveryFlowIdentityMismatch {};
    auto fetching = m.enrollment.transport().fetchDevice(deviceId, userUid);
    const std::optional<DeviceEnrollmentRecord> device = co_await std::move(fetching);
    // A run that resumes after the activation finds the device active, and then neither seals the
    // key again nor writes to the ring. A device that is unknown or has another status gets the
    // delivery.
    if (!device || device->status != kActive) {
        DeviceKeyStore &deviceKeys = m.enrollment.deviceKeys();
        auto ensuringBox = deviceKeys.ensureKeyPair(userUid);
        const QByteArray boxPublic = (co_await std::move(ensuringBox)).publicKey;
        // The key is sealed to this device's own box key, bound to its id and the user. The
        // version is narrowed to 32 bits here and in the signed statement but goes to the
        // transport at full width, so it has to fit 32 bits for all three to name the same
        // version.
        const QByteArray sealed = cloud::wrapAccountPrivkeyToDevice(
            std::uint32_t(held.accountKeyVersion), held.accountPrivkey, deviceId, boxPublic, userUid)
                                      .sealed;
        // The sealed copy is all that is needed from here on, so the plain key is dropped before
        // the next suspension and not held through the signing and the network write.
        held.accountPrivkey = SecretBytes();
        auto ensuringSign = deviceKeys.ensureSignKeyPair(userUid);
        const DeviceSignKeyPair sign = co_await std::move(ensuringSign);
        // This device is recipient and approver in one: it vouches for its own delivery with its
        // own signing key. The statement covers the sealed bytes and both public keys, so the
        // sealing and both key pairs have to come first.
        const QByteArray signature = cloud::signAccountPrivkeyProvenance(
            {.accountUid = userUid,
                .accountKeyVersion = std::uint32_t(held.accountKeyVersion),
                .recipientDeviceId = deviceId,
                .approverDeviceId = deviceId,
                .escrowPublicKey = held.accountPublicKey,
                .recipientBoxPublicKey = boxPublic,
                .recipientSigningPublicKey = sign.publicKey,
                .sealed = sealed},
            sign.secretKey);
        auto activating = m.enrollment.transport().writeAccountPrivkeyAndActivate(held.accountKeyVersion,
            deviceId, m.clock.now().toMSecsSinceEpoch(), deviceId, signature, userUid, sealed);
        co_await std::move(activating);
    }
    // Needed for the path on which the device was active already; after a delivery the key is
    // empty by now and this changes nothing.
    held.accountPrivkey = SecretBytes();

    // Phase C: the open document's key; a document reason never fails the run.
    auto restoring = restoreDocumentKey(userUid);
    co_return co_await std::move(restoring);
}

// Burns the escrows first and forgets the list second, so that a run cut off in between finds the
// list again and repeats the burn. An outcome of usedAlready is returned like a success, because
// its meaning depends on the caller: a first run loses by it, a resumed run does not. Only
// notBurnt throws, and then the list is kept.
QCoro::Task<EscrowBurn> AccountRecoveryFlow::burn(QString userUid, QList<RecoveryEscrowRef> escrows)
{
    auto burning = m.escrow.burnRecoveryEscrows(userUid, std::move(escrows));
    const EscrowBurn burnt = co_await std::move(burning);
    // Kept, with the keys and the mark, for the next run to burn.
    if (burnt == EscrowBurn::notBurnt)
        throw Failure(FailureReason::server, msg::failureReasonServer(),
            QStringLiteral("the recovery escrows were not marked used; the next run tries again"));
    // An empty text stands for no list; readEscrowsToBurn treats it the same as an absent entry.
    auto forgetting = m.store.write(escrowsToBurnKey(userUid), QString());
    co_await std::move(forgetting);
    co_return burnt;
}

// Reads the list all or nothing: a single entry with an unknown kind, a bad version or no document
// id makes the whole answer empty. Text that is not a JSON array also gives an empty list, without
// the warning. In both cases run() skips the burn and the stored text stays.
QCoro::Task<QList<RecoveryEscrowRef>> AccountRecoveryFlow::readEscrowsToBurn(QString userUid)
{
    auto reading = m.store.read(escrowsToBurnKey(userUid));
    const std::optional<QString> text = co_await std::move(reading);
    QList<RecoveryEscrowRef> escrows;
    if (!text || text->isEmpty())
        co_return escrows;
    const QJsonArray entries = QJsonDocument::fromJson(text->toUtf8()).array();
    for (const QJsonValue &entry : entries) {
        const QJsonObject ref = entry.toObject();
        const std::optional<RecoveryEscrowKind> kind = escrowKindNamed(ref.value(kKind).toString());
        // The default of -1 covers a version that is absent or not a whole number, so the one
        // range check below catches these along with negative ones.
        const qint64 version = ref.value(kKeyVersion).toInteger(-1);
        const QString documentId = ref.value(kDocumentId).toString();
        if (!kind || version < 0 || documentId.isEmpty()) {
            // Nothing to burn can be named; the escrows stay as they are.
            qCWarning(lcRecoveryFlow) << "the recovery escrows to burn are not readable; left unburnt";
            co_return {};
        }
        escrows.append({*kind, version, documentId});
    }
    co_return escrows;
}

QCoro::Task<void> AccountRecoveryFlow::writeEscrowsToBurn(QString userUid, QList<RecoveryEscrowRef> escrows)
{
    QJsonArray entries;
    // An empty document id is written as the version, since the reader rejects empty ids: a ref
    // with keyVersion 3 and no id is stored with documentId "3".
    for (const RecoveryEscrowRef &ref : escrows)
        entries.append(
            QJsonObject {{kKind, recoveryEscrowCollection(ref.kind)}, {kKeyVersion, ref.keyVersion},
                {kDocumentId, ref.documentId.isEmpty() ? QString::number(ref.keyVersion) : ref.documentId}});
    auto writing = m.store.write(
        escrowsToBurnKey(userUid), QString::fromUtf8(QJsonDocument(entries).toJson(QJsonDocument::Compact)));
    co_await std::move(writing);
}

// Finds out which version of the document's key to restore, opens that version from the account
// escrow and hands it to the provisioner. The version comes from an anchor beacon whose MAC
// verifies under the held anchor key, not from the escrow itself. An early return without a flag
// means there was nothing to restore or no account key to do it with.
QCoro::Task<AccountRecoveryFlowRecovered> AccountRecoveryFlow::restoreDocumentKey(QString userUid)
{
    AccountRecoveryFlowRecovered result;
    if (!m.document)
        co_return result;
    auto readingSetting = m.document->run(
        [](db::AppDatabase &db) { return db.getSetting(QStringLiteral("sync.documentUid")); });
    result.documentUid = co_await std::move(readingSetting);
    if (!result.documentUid)
        co_return result;
    const QString documentUid = *result.documentUid;

    auto readingAccount = m.accountKeys.read(userUid);
    const std::optional<AccountKeyRecord> account = co_await std::move(readingAccount);
    if (!account)
        co_return result;
    auto readingAnchor = m.enrollment.anchorKeys().read(userUid);
    const std::optional<AnchorKeyRecord> anchor = co_await std::move(readingAnchor);
    // Without an anchor key no beacon can be checked, so no version can be vouched for and the key
    // counts as unanchored.
    if (!anchor) {
        result.dekUnanchored = true;
    } else {
        auto fetching = m.anchors.fetchAnchorsDescending(kRecoveryBeaconsRead, userUid);
        const QList<cloud::AnchorBeacon> beacons = co_await std::move(fetching);
        // The beacons come in descending order, so the first one that verifies is the highest that
        // this anchor key vouches for; those that fail the check are passed over.
        const auto vouched = std::find_if(beacons.cbegin(), beacons.cend(),
            [&anchor](const cloud::AnchorBeacon &b) { return cloud::verifyAnchorBeaconMac(b, anchor->key); });
        std::optional<qint64> dekVersion;
        if (vouched != beacons.cend()) {
            for (const cloud::ManifestEntry &entry : vouched->floorSeed.entries)
                if (entry.documentUid == documentUid)
                    dekVersion = entry.dekVersion;
        }
        // Reached when no beacon verified as well as when the one that did does not list this
        // document.
        if (!dekVersion) {
            result.dekUnanchored = true;
        } else {
            auto restoringDek = m.escrow.restoreDekFromAccount(account->publicKey, account->secretKey,
                *dekVersion, documentUid, anchor->key, anchor->version, userUid);
            std::optional<AccountDekRestoreResult> dek = co_await std::move(restoringDek);
            // An empty answer sets no flag and restores nothing; the run still succeeds.
            if (dek) {
                if (auto *opened = std::get_if<cloud::AccountDekUnwrapped>(&*dek)) {
                    SyncDekProvisioner provisioner(userUid, documentUid, m.enrollment.deviceKeys(), m.store);
                    auto adopting = provisioner.adoptDek(opened->dek, opened->dekVersion);
                    co_await std::move(adopting);
                    // Set only after the key was adopted, so a uid in this field means that the
                    // key is really held.
                    result.restoredDocumentUid = documentUid;
                } else if (std::holds_alternative<AccountDekAnchorForged>(*dek)) {
                    result.dekAnchorForged = true;
                } else if (std::holds_alternative<AccountDekUnanchored>(*dek)) {
                    result.dekUnanchored = true;
                } else {
                    // The one remaining outcome, an escrow that does not open, is logged only. It
                    // sets no flag, so the refusal below is not recorded for it.
                    qCWarning(lcRecoveryFlow).noquote()
                        << QStringLiteral("the key escrow of document %1 did not open: %2")
                               .arg(documentUid, std::get<cloud::AccountDekQuarantined>(*dek).reason);
                }
            }
        }
    }
    // Both flags lead to the same mark on the provisioner. An escrow that was absent or did not
    // open leaves the provisioner's state as it was.
    if (result.dekAnchorForged || result.dekUnanchored) {
        SyncDekProvisioner provisioner(userUid, documentUid, m.enrollment.deviceKeys(), m.store);
        auto marking = provisioner.markRefused();
        co_await std::move(marking);
    }
    co_return result;
}

} // namespace tl::sync
