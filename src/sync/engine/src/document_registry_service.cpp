/*
 * Registers the local file as a synced document of the account and settles registrations whose
 * outcome stayed unknown. Enabling reads the registry and the manifest, builds all records of the
 * commit, stores the key, writes a pending mark into the file, commits and then confirms. While
 * the mark equals the file's document uid, the file reads as not synced; confirm() lifts the mark
 * and rollBackPending() undoes what was written with it. If the answer to the commit leaves doubt,
 * the mark stays, and finishPendingRegistration() asks the registry later.
 */
#include "tl_sync_engine/document_registry_service.h"

#include "tl_cloud/account_escrow.h"
#include "tl_cloud/blob_codec.h"
#include "tl_cloud/ring_device_labels.h"
#include "tl_core/failure.h"
#include "tl_core/ids/natural_key_uid.h"
#include "tl_core/ids/uid.h"
#include "tl_core/message_ids.h"
#include "tl_data_services/document_uid_key_store.h"
#include "tl_store/app_database.h"
#include "tl_store/database_thread.h"
#include "tl_sync_engine/pending_changes_tracker.h"
#include "tl_sync_engine/pull.h"
#include "tl_sync_engine/syncable_rows.h"
#include "tl_sync_ring/dek_provisioner.h"

#include <QLoggingCategory>
#include <QRandomGenerator>

#include <exception>

namespace tl::sync {

Q_LOGGING_CATEGORY(lcRegistryService, "DocumentRegistryService")

namespace {

// A failed commit that the cloud certainly did not apply; a network fault
// or a fault of the server may have landed it.
bool certainlyNotApplied(const cloud::RestTransportFailure &failure)
{
    return failure.kind() != cloud::CloudStoreFailureKind::network
        && failure.kind() != cloud::CloudStoreFailureKind::serverError;
}

bool isContention(const cloud::RestTransportFailure &failure)
{
    // An aborted commit lost to another one at the same time, so a fresh attempt can succeed;
    // other kinds are not retried.
    return failure.kind() == cloud::CloudStoreFailureKind::aborted;
}

} // namespace

// Gives the uid only of a document whose registration is settled. A uid that is absent, empty,
// malformed or still marked as pending reads as none; a mark that names a different uid does not
// hide this one.
std::optional<QString> readLocalDocumentUid(db::AppDatabase &db)
{
    const std::optional<QString> uid = db.getSetting(kSyncDocumentUidSetting);
    if (!uid || uid->isEmpty())
        return std::nullopt;
    if (!cloud::isUid(*uid)) {
        qCWarning(lcRegistryService)
            << "the document's sync uid is not 32 lower-case hex digits; read as none";
        return std::nullopt;
    }
    if (db.getSetting(kSyncRegistrationPendingSetting).value_or(QString()) == *uid)
        return std::nullopt;
    return uid;
}

// A registration is pending only if the mark and the document uid agree. A mark left over from
// another document is ignored, so it can neither be confirmed nor rolled back.
std::optional<QString> readPendingDocumentUid(db::AppDatabase &db)
{
    const std::optional<QString> pending = db.getSetting(kSyncRegistrationPendingSetting);
    if (!pending || !cloud::isUid(*pending) || db.getSetting(kSyncDocumentUidSetting) != pending)
        return std::nullopt;
    return pending;
}

// The uid, the mark and the uid key go in one transaction, so the file is never left with a part
// of them. The account and nonce settings are not touched here; rollBackPending clears those
// itself.
void clearLocalDocumentUid(db::AppDatabase &db)
{
    db.transaction([&] {
        db.clearSetting(kSyncDocumentUidSetting);
        db.clearSetting(kSyncRegistrationPendingSetting);
        db::DocumentUidKeyStore(db).clear();
    });
}

QCoro::Task<QHash<QString, QByteArray>> TrustedDeviceManifestTrust::signingKeys(QString userUid)
{
    QCoro::Task<QMap<QString, QByteArray>> reading = m_registry.trustedDevices(std::move(userUid));
    const QMap<QString, QByteArray> trusted = co_await std::move(reading);
    QHash<QString, QByteArray> keys;
    for (auto it = trusted.begin(); it != trusted.end(); ++it)
        keys.insert(it.key(), it.value());
    co_return keys;
}

QCoro::Task<QList<cloud::RevokedDevice>> TrustedDeviceManifestTrust::tombstones(QString userUid)
{
    QCoro::Task<QList<cloud::RevokedDevice>> reading = m_registry.allTombstones(std::move(userUid));
    co_return co_await std::move(reading);
}

QCoro::Task<void> TrustedDeviceManifestTrust::pruneRevoked(
    QString userUid, QString ownDeviceId, QList<cloud::RevokedDevice> revoked)
{
    // The answer is dropped, as this interface has no place for it; an exception still reaches the
    // caller.
    QCoro::Task<bool> pruning
        = m_registry.pruneRevoked(std::move(userUid), std::move(ownDeviceId), std::move(revoked));
    (void)co_await std::move(pruning);
}

// What stays the same from one attempt to the next. Anything tied to a single commit, such as the
// document uid and its keys, is made anew in attemptOnce.
struct DocumentRegistryService::Attempt {
    std::optional<qint64> consentedHeadVersion;
    QByteArray accountPublicKey;
    QString deviceId;
    // Borrowed from the caller of enableSync, who must keep the secret alive until that coroutine
    // has finished.
    const SecretBytes *signingSecret = nullptr;
    QString userUid;
};

DocumentRegistryService::DocumentRegistryService(DocumentRegistryParts parts)
    : m_parts(std::move(parts))
    , m_trusted(m_parts.store)
    , m_trust(m_trusted)
    , m_floors(m_parts.store)
    , m_anchors(m_parts.store)
    , m_binding(m_parts.store)
    , m_locations(m_parts.store)
{
    DeviceKeyStore *deviceKeys = &m_parts.deviceKeys;
    // The callback holds a pointer to the key store and not this object; the store has to outlive
    // the manifest service. It answers none while the device has no signing pair.
    m_manifests = std::make_unique<DocumentManifestService>(m_parts.deviceId, m_parts.registry, m_trust,
        m_floors, [deviceKeys](QString userUid) -> QCoro::Task<std::optional<QByteArray>> {
            QCoro::Task<std::optional<DeviceSignKeyPair>> reading = deviceKeys->readSignKeyPair(userUid);
            const std::optional<DeviceSignKeyPair> pair = co_await std::move(reading);
            co_return pair ? std::optional<QByteArray>(pair->publicKey) : std::nullopt;
        });
}

DocumentRegistryService::~DocumentRegistryService() = default;

// Repeats attemptOnce until it gives an outcome or the attempts are used up. Only an empty
// outcome, which stands for contention, is tried again; a refusal is returned and any other
// failure is thrown at once.
QCoro::Task<DocumentSyncEnableResult> DocumentRegistryService::enableSync(
    std::optional<qint64> consentedHeadVersion, QByteArray accountPublicKey, QString deviceId,
    const SecretBytes &signingSecret, QString userUid)
{
    // An earlier registration is settled first, because a new one would overwrite its mark in the
    // file, and a document that did reach the cloud would then be lost from view.
    QCoro::Task<PendingRegistration> finishing = finishPendingRegistration(userUid);
    const PendingRegistration earlier = co_await std::move(finishing);
    if (earlier == PendingRegistration::undecided)
        throw Failure(FailureReason::offline, msg::syncEnablePendingUndecided(),
            QStringLiteral("DocumentRegistryService: an earlier registration is still pending"));
    QCoro::Task<std::optional<QString>> reading
        = m_parts.database.run([](db::AppDatabase &db) { return readLocalDocumentUid(db); });
    // An earlier registration that was just confirmed is found here as well, so the file is
    // reported as enabled and not registered a second time. One that was rolled back reads as none
    // and goes on.
    if (const std::optional<QString> synced = co_await std::move(reading))
        co_return DocumentSyncAlreadyEnabled {};

    Attempt attempt {consentedHeadVersion, std::move(accountPublicKey), std::move(deviceId), &signingSecret,
        std::move(userUid)};
    for (int tried = 1;; ++tried) {
        QCoro::Task<std::optional<DocumentSyncEnableResult>> trying = attemptOnce(attempt);
        if (std::optional<DocumentSyncEnableResult> result = co_await std::move(trying))
            co_return *result;
        if (tried == kEnablingAttempts)
            throw Failure(FailureReason::conflict, msg::syncEnableContended(),
                QStringLiteral("DocumentRegistryService: the enabling commit was overtaken %1 times")
                    .arg(kEnablingAttempts));
        // Another device registered or appended at the same moment; spread the retries apart.
        const auto jitter = std::chrono::milliseconds(QRandomGenerator::global()->bounded(45 * tried));
        // The wait grows with the attempts: bounded(45 * tried) gives 0 to 45 * tried - 1, so it
        // is 15 to 59 ms after the first attempt and 15 to 104 ms after the second.
        co_await m_parts.clock.sleep(std::chrono::milliseconds(15) + jitter);
    }
}

// Makes one complete attempt with its own document uid and keys. An empty answer means that the
// commit was overtaken and everything written to the file was rolled back, so the caller may start
// again. A value is final, be it success or refusal, and any other failure leaves as an exception.
QCoro::Task<std::optional<DocumentSyncEnableResult>> DocumentRegistryService::attemptOnce(Attempt &a)
{
    const QString userUid = a.userUid;
    QCoro::Task<DocumentRegistryEnablingRead> beginning = m_parts.registry.beginDocumentEnabling(userUid);
    const DocumentRegistryEnablingRead read = co_await std::move(beginning);
    const std::optional<QString> transaction = read.transaction;
    // Tracks whether the registry's transaction still has to be abandoned; every way out before
    // the commit must do so.
    bool transactionOpen = transaction.has_value();

    std::optional<DocumentSyncEnableResult> refusal;
    // Failures are carried out of the try block and handled below, because co_await is not allowed
    // inside a catch handler and the clean-up has to wait for the registry and the database.
    std::exception_ptr failure;
    std::optional<DocumentSyncEnabling> enabling;
    QByteArray uidKey;
    try {
        // A missing counter means that no document is registered yet. With n already at
        // kMaxSyncedDocuments, n + 1 exceeds the cap and the manifest is not even read.
        const qint64 n = read.counter ? read.counter->count : 0;
        if (n + 1 > kMaxSyncedDocuments) {
            refusal = DocumentSyncEnableCapReached {};
        } else {
            QCoro::Task<ManifestAppendBasis> basing = m_manifests->fetchAppendBasis(userUid);
            const ManifestAppendBasis basis = co_await std::move(basing);
            std::optional<ManifestAppendBasisOk> base;
            std::optional<QString> describeSigner;
            bool describe = false;
            if (const auto *ok = std::get_if<ManifestAppendOk>(&basis)) {
                base = *ok;
            } else if (std::holds_alternative<ManifestAppendGenesis>(basis)) {
                base = ManifestAppendGenesis {};
            } else if (const auto *forged = std::get_if<ManifestAppendForged>(&basis)) {
                // Consent holds for exactly one head version. If the user agreed to version 7 and
                // the head is 8 by now, the refusal is given again, with 8 in it; without any
                // consent the comparison is false too.
                if (a.consentedHeadVersion == forged->manifestVersion)
                    base = ManifestAppendOk {forged->manifest, forged->manifestVersion};
                else {
                    describe = forged->signerDeviceId.has_value();
                    describeSigner = forged->signerDeviceId;
                    refusal = DocumentSyncEnableForged {forged->manifestVersion, std::nullopt};
                }
            } else if (const auto *unanchored = std::get_if<ManifestAppendUnanchored>(&basis)) {
                // Consent alone is not enough here: without a manifest there is nothing to append
                // to. The last field of the refusal tells the caller whether there was one.
                if (a.consentedHeadVersion == unanchored->manifestVersion && unanchored->manifest)
                    base = ManifestAppendOk {*unanchored->manifest, unanchored->manifestVersion};
                else {
                    describe = true;
                    describeSigner = unanchored->signerDeviceId;
                    refusal = DocumentSyncEnableUnanchored {
                        unanchored->manifestVersion, std::nullopt, unanchored->manifest.has_value()};
                }
            } else if (std::holds_alternative<ManifestAppendNeedsReAnchorAdoption>(basis)) {
                refusal = DocumentSyncEnableNeedsReAnchorAdoption {};
            } else {
                refusal = DocumentSyncEnableManifestAlarmed {};
            }
            // The label needs a fetch of its own, so the refusal is built first without it and
            // completed here.
            if (describe) {
                QCoro::Task<std::optional<QString>> describing
                    = describeSignerDevice(userUid, describeSigner);
                const std::optional<QString> label = co_await std::move(describing);
                if (auto *forged = std::get_if<DocumentSyncEnableForged>(&*refusal))
                    forged->signerLabel = label;
                else if (auto *unanchored = std::get_if<DocumentSyncEnableUnanchored>(&*refusal))
                    unanchored->signerLabel = label;
            }
            if (base) {
                QCoro::Task<std::optional<AnchorKeyRecord>> anchoring = m_anchors.read(userUid);
                std::optional<AnchorKeyRecord> anchor = co_await std::move(anchoring);
                // Both the beacon and the MAC over the key escrow are made with the anchor key, so
                // without it the commit cannot be built.
                if (!anchor) {
                    refusal = DocumentSyncEnableNoAnchorKeyHeld {};
                } else {
                    const QString documentUid = newUid();
                    const SecretBytes dek = cloud::mintBlobContentKey();
                    // The new document key, version 1, is sealed to the account's public key, so
                    // that it can be opened with the account's private key and not only on this
                    // device.
                    const cloud::AccountDekEscrow escrow
                        = cloud::wrapDekToAccount(dek, 1, documentUid, a.accountPublicKey, userUid);
                    QCoro::Task<std::optional<ManifestFloor>> flooring = m_floors.read(userUid);
                    const std::optional<ManifestFloor> floor = co_await std::move(flooring);
                    // The next manifest is the chosen base plus an entry for the new document.
                    // Without a floor the re-anchor epoch starts at 0.
                    QCoro::Task<cloud::DocumentManifest> building
                        = m_manifests->buildNextManifest(*base, floor ? floor->reAnchorEpoch : 0, a.deviceId,
                            *a.signingSecret, userUid, cloud::ManifestEntry {documentUid, 1});
                    const cloud::DocumentManifest manifest = co_await std::move(building);
                    // The beacon is minted over the manifest just built, so the order of these two
                    // steps is fixed.
                    QCoro::Task<cloud::AnchorBeacon> minting
                        = m_manifests->mintCouplingBeacon(anchor->key, anchor->version, manifest, userUid);
                    const cloud::AnchorBeacon beacon = co_await std::move(minting);
                    const QByteArray anchorMac = cloud::mintDekEscrowAnchorMac(
                        std::uint32_t(anchor->version), 1, documentUid, anchor->key, escrow.sealed, userUid);
                    const qint64 anchorVersion = anchor->version;
                    // The anchor key is not needed beyond this point and is dropped before the
                    // remaining work; its version was copied out just before.
                    anchor.reset();
                    uidKey = mintDocumentUidKey();
                    const qint64 now = m_parts.clock.now().toMSecsSinceEpoch();
                    // The count is the one read at the beginning plus one, and the transaction
                    // from the same read travels with it. The uid key is sealed under the new
                    // document key for the cloud, while the plain copy is kept for the file.
                    enabling = DocumentSyncEnabling {.userUid = userUid,
                        .documentUid = documentUid,
                        .createdAtMillis = now,
                        .creatorDeviceId = a.deviceId,
                        .newDocumentCount = n + 1,
                        .dekVersion = 1,
                        .sealedDek = escrow.sealed,
                        .anchorMac = anchorMac,
                        .anchorKeyVersion = anchorVersion,
                        .manifest = manifest,
                        .beacon = beacon,
                        .documentUidKeyRecord
                        = RecordToWrite {DocumentUidKeyRecord::seal(dek, documentUid, uidKey, now, userUid)},
                        .transaction = transaction};
                    // The key is held before the cloud names the document: a
                    // commit that lands is never without its key here.
                    SyncDekProvisioner provisioner(userUid, documentUid, m_parts.deviceKeys, m_parts.store);
                    QCoro::Task<void> adopting = provisioner.adoptDek(dek, 1);
                    co_await std::move(adopting);
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Both have to be checked: adopting the key can throw after the commit was already put
    // together, and then nothing may be sent.
    if (!enabling || failure) {
        if (transactionOpen) {
            QCoro::Task<void> ending = m_parts.registry.abandonDocumentEnabling(*transaction);
            co_await std::move(ending);
        }
        if (failure)
            std::rethrow_exception(failure);
        // Each path that gets here without a failure has set a refusal, so this is never the empty
        // answer that would make the caller try again.
        co_return refusal;
    }

    // The uid and the manifest are copied out, as the record is moved into the commit while
    // confirming and raising the floor still need them.
    const QString documentUid = enabling->documentUid;
    const cloud::DocumentManifest manifest = enabling->manifest;
    bool rollBack = false;
    bool contended = false;
    bool sent = false;
    try {
        // The mark is in the file before the commit is sent. If the program ends before the answer
        // arrives, the next start finds the mark and can ask the registry.
        QCoro::Task<void> pending = writePending(documentUid, userUid, uidKey);
        co_await std::move(pending);
        transactionOpen = false; // the commit ends it, whatever its answer
        sent = true;
        QCoro::Task<void> committing = m_parts.registry.enableDocumentSync(std::move(*enabling));
        co_await std::move(committing);
    } catch (const cloud::RestTransportFailure &refused) {
        failure = std::current_exception();
        // An aborted commit is rolled back and counts as contention; a denied one is rolled back
        // and thrown; a network or server fault is thrown with the mark left in place.
        rollBack = certainlyNotApplied(refused);
        contended = isContention(refused);
    } catch (...) {
        // Once the commit was sent, only the registry can tell whether it landed.
        failure = std::current_exception();
        // A fault while writing the mark means that nothing was sent, so the file can be put back
        // at once.
        rollBack = !sent;
    }
    if (failure) {
        if (transactionOpen) {
            QCoro::Task<void> ending = m_parts.registry.abandonDocumentEnabling(*transaction);
            co_await std::move(ending);
        }
        // Without a rollback the file keeps the uid, its key and the mark, which
        // finishPendingRegistration needs in order to settle the matter.
        if (rollBack) {
            QCoro::Task<void> undoing = rollBackPending(documentUid);
            co_await std::move(undoing);
        }
        // The rollback has been done by now, so the next attempt starts from a file without a
        // mark.
        if (contended)
            co_return std::nullopt;
        std::rethrow_exception(failure);
    }

    QCoro::Task<void> confirming = confirm(documentUid, userUid);
    co_await std::move(confirming);
    QCoro::Task<bool> flooring = recordAuthorFloor(userUid, manifest);
    // The document is registered whatever happens to the floor, so a failure there is reported in
    // the result and does not undo the enabling.
    const bool floorRecordFailed = co_await std::move(flooring);
    co_return DocumentSyncEnabled {floorRecordFailed};
}

// Gives the file a new identity: the old uid and its cursor are dropped, all rows are queued again
// and the file is enabled like an unsynced one. The old uid is not put back if the enabling is
// refused or fails; the file then stays unsynced.
QCoro::Task<DocumentSyncEnableResult> DocumentRegistryService::rematerializeAsNewDocument(
    std::optional<qint64> consentedHeadVersion, QByteArray accountPublicKey, QString deviceId,
    const SecretBytes &signingSecret, QString userUid)
{
    QCoro::Task<void> dropping = m_parts.database.run([](db::AppDatabase &db) {
        db.transaction([&] {
            // A registration still pending reads as none here and is left alone; enableSync
            // settles it first.
            if (const std::optional<QString> old = readLocalDocumentUid(db)) {
                // With the old uid in place, enableSync would answer that the file is already
                // enabled.
                db.clearSetting(kSyncDocumentUidSetting);
                resetSyncCursor(db, *old);
            }
        });
        PendingChangeScanner().requeueAll(db);
    });
    co_await std::move(dropping);
    QCoro::Task<DocumentSyncEnableResult> enabling = enableSync(consentedHeadVersion,
        std::move(accountPublicKey), std::move(deviceId), signingSecret, std::move(userUid));
    co_return co_await std::move(enabling);
}

// Settles a pending registration by asking the registry who created the document. A creator proves
// that the commit landed, so it is confirmed; none means that it did not, so it is rolled back. If
// the registry cannot be asked, or the mark belongs to another account, nothing changes and the
// answer is undecided.
QCoro::Task<PendingRegistration> DocumentRegistryService::finishPendingRegistration(QString userUid)
{
    struct Pending {
        QString documentUid;
        std::optional<QString> accountUid;
    };
    QCoro::Task<std::optional<Pending>> reading
        = m_parts.database.run([](db::AppDatabase &db) -> std::optional<Pending> {
              const std::optional<QString> pending = readPendingDocumentUid(db);
              if (!pending)
                  return std::nullopt;
              return Pending {*pending, db.getSetting(kSyncAccountUidPrefix + *pending)};
          });
    const std::optional<Pending> pending = co_await std::move(reading);
    if (!pending)
        co_return PendingRegistration::none;
    // A file without a recorded account compares unequal too. Asking the registry as a different
    // user could not settle the question, so the mark is left for the right one.
    if (pending->accountUid != userUid)
        co_return PendingRegistration::undecided;
    std::optional<QString> creator;
    try {
        QCoro::Task<std::optional<QString>> asking
            = m_parts.registry.fetchCreatorDeviceId(pending->documentUid, userUid);
        creator = co_await std::move(asking);
    } catch (const std::exception &error) {
        qCDebug(lcRegistryService).noquote()
            << QStringLiteral("a pending registration stays pending: ") + QString::fromUtf8(error.what());
        // No answer is not the same as no document: rolling back here could throw away the key of
        // a document that exists in the cloud.
        co_return PendingRegistration::undecided;
    }
    if (!creator) {
        QCoro::Task<void> undoing = rollBackPending(pending->documentUid);
        co_await std::move(undoing);
        co_return PendingRegistration::rolledBack;
    }
    QCoro::Task<void> confirming = confirm(pending->documentUid, userUid);
    co_await std::move(confirming);
    co_return PendingRegistration::confirmed;
}

// Writes the file's side in one transaction, so that the mark never stands without the uid key and
// the account it belongs to, and binds the device afterwards. If the binding fails, the commit has
// not been sent yet and the caller rolls the file back.
QCoro::Task<void> DocumentRegistryService::writePending(
    QString documentUid, QString userUid, QByteArray uidKey)
{
    const QString nonce = DocumentBinding::newNonce();
    QCoro::Task<void> writing
        = m_parts.database.run([documentUid, userUid, uidKey, nonce](db::AppDatabase &db) {
              db.transaction([&] {
                  db.setSetting(kSyncDocumentUidSetting, documentUid);
                  db.setSetting(kSyncRegistrationPendingSetting, documentUid);
                  db.setSetting(kSyncAccountUidPrefix + documentUid, userUid);
                  db.setSetting(DocumentBinding::fileSettingKey(documentUid), nonce);
                  // Saved as not confirmed; confirm() turns this over once the registry is known
                  // to have the document.
                  db::DocumentUidKeyStore(db).save(false, documentUid, uidKey);
              });
          });
    co_await std::move(writing);
    QCoro::Task<void> binding = m_binding.bindDevice(userUid, documentUid, nonce);
    co_await std::move(binding);
}

QCoro::Task<void> DocumentRegistryService::rollBackPending(QString documentUid)
{
    QCoro::Task<void> undoing = m_parts.database.run([documentUid](db::AppDatabase &db) {
        db.transaction([&] {
            // Checked inside the transaction: a file that was confirmed, or that carries another
            // uid in the meantime, is left untouched, and a second rollback does nothing.
            if (readPendingDocumentUid(db) != documentUid)
                return;
            db.clearSetting(kSyncAccountUidPrefix + documentUid);
            db.clearSetting(DocumentBinding::fileSettingKey(documentUid));
            clearLocalDocumentUid(db);
        });
    });
    co_await std::move(undoing);
}

// Makes a landed registration final: the uid key is marked confirmed and the pending mark is
// lifted in the same transaction, after which readLocalDocumentUid gives the uid. Both a fresh
// commit and one settled later end here.
QCoro::Task<void> DocumentRegistryService::confirm(QString documentUid, QString userUid)
{
    QCoro::Task<std::optional<QString>> confirming
        = m_parts.database.run([documentUid](db::AppDatabase &db) -> std::optional<QString> {
              db.transaction([&] {
                  db::DocumentUidKeyStore(db).setConfirmed(true, documentUid);
                  db.clearSetting(kSyncRegistrationPendingSetting);
              });
              // Every row goes under the new identity, also of a file that synced before.
              PendingChangeScanner().requeueAll(db);
              return db.documentPath();
          });
    const std::optional<QString> path = co_await std::move(confirming);
    // A database without a file path has no location to record, and the registration is complete
    // without it.
    if (!path)
        co_return;
    QCoro::Task<void> recording = m_locations.recordLocation(userUid, documentUid,
        m_parts.clock.now().toMSecsSinceEpoch(), DocumentLocationOrigin::created, *path);
    co_await std::move(recording);
}

// Raises this device's own manifest floor to the manifest it just wrote. Mind the sense of the
// answer: true means that recording failed, by an alarm or an exception. False covers success, but
// also the case where nothing was attempted because this device is not among the trusted ones or
// the manifest does not verify under its trusted key.
QCoro::Task<bool> DocumentRegistryService::recordAuthorFloor(
    QString userUid, cloud::DocumentManifest manifest)
{
    try {
        QCoro::Task<QMap<QString, QByteArray>> reading = m_trusted.trustedDevices(userUid);
        const QMap<QString, QByteArray> trusted = co_await std::move(reading);
        const auto own = trusted.constFind(m_parts.deviceId);
        if (own == trusted.constEnd() || !cloud::verifyDocumentManifest(manifest, *own, userUid))
            co_return false;
        QCoro::Task<ManifestFloorResult> raising = m_floors.raise(userUid, std::move(manifest));
        const ManifestFloorResult raised = co_await std::move(raising);
        co_return std::holds_alternative<ManifestFloorAlarmed>(raised);
    } catch (const std::exception &error) {
        qCDebug(lcRegistryService).noquote()
            << QStringLiteral("recording the author floor failed: ") + QString::fromUtf8(error.what());
    }
    co_return true;
}

// Looks up a readable label for the device that signed a manifest. The label only adds to a
// refusal, so an unknown device or a failed fetch gives none, and the error does not take the
// refusal's place.
QCoro::Task<std::optional<QString>> DocumentRegistryService::describeSignerDevice(
    QString userUid, std::optional<QString> deviceId)
{
    if (!deviceId)
        co_return std::nullopt;
    try {
        QCoro::Task<std::optional<DeviceEnrollmentRecord>> fetching
            = m_parts.ring.fetchDevice(*deviceId, userUid);
        const std::optional<DeviceEnrollmentRecord> record = co_await std::move(fetching);
        if (!record)
            co_return std::nullopt;
        co_return cloud::ringDevicePickerLabel(record->deviceId, record->model, record->name);
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

} // namespace tl::sync
