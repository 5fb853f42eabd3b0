#include "tl_sync_engine/account_recovery_flow.h"

#include "tl_cloud/account_escrow.h"
#include "tl_cloud/document_manifest.h"
#include "tl_cloud/key_delivery.h"
#include "tl_store/app_database.h"
#include "tl_store/database_thread.h"
#include "tl_sync_ring/dek_provisioner.h"
#include "tl_sync_ring/device_enrollment_service.h"
#include "tl_sync_ring/key_stores.h"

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

} // namespace

AccountRecoveryFlow::AccountRecoveryFlow(AccountRecoveryFlowParts parts)
    : m(parts)
{
}

QCoro::Task<AccountRecoveryFlowResult> AccountRecoveryFlow::run(
    QString deviceId, QString typedCode, QString displayName, QString platform, QString userUid)
{
    HeldKeys held;

    // Phase A: the account key, restored once and stored with the recovery mark.
    auto asking = m.accountKeys.wasObtainedViaRecovery(userUid);
    if (co_await std::move(asking)) {
        auto reading = m.accountKeys.read(userUid);
        std::optional<AccountKeyRecord> record = co_await std::move(reading);
        if (!record)
            co_return quarantined(RecoveryRefusal::inconsistentState,
                QStringLiteral("local recovery state is inconsistent (provenance set, no key held) — this "
                               "device cannot resume; contact support"));
        held = {std::move(record->secretKey), record->version, record->publicKey};
    } else {
        auto restoring
            = m.escrow.restoreAccountPrivkeyViaRecoveryCode(std::move(typedCode), m.accountKeys, userUid);
        AccountPrivkeyRecoveryResult restored = co_await std::move(restoring);
        if (auto *refusal = std::get_if<AccountPrivkeyRecoveryQuarantined>(&restored))
            co_return quarantined(refusal->refusal, refusal->reason);
        auto &keys = std::get<AccountPrivkeyRecovered>(restored);
        held = {std::move(keys.accountPrivkey), keys.accountKeyVersion, {}};
        held.accountPublicKey = cloud::deriveAccountPublicKey(held.accountPrivkey);
        auto storing = m.accountKeys.write(
            held.accountKeyVersion, userUid, held.accountPublicKey, held.accountPrivkey);
        if (!co_await std::move(storing))
            co_return quarantined(RecoveryRefusal::otherKeyHeld,
                QStringLiteral("this device already holds a different account key at this or a newer version "
                               "— the recovered key was not stored"));
        // Both stores keep a version at least as new as the one held.
        if (keys.anchorKey) {
            auto storingAnchor
                = m.enrollment.anchorKeys().write(userUid, *keys.anchorKey, *keys.anchorKeyVersion);
            (void)co_await std::move(storingAnchor);
        }
        if (keys.cabinetKey) {
            auto storingCabinet
                = m.enrollment.cabinetKeys().write(userUid, *keys.cabinetKey, *keys.cabinetKeyVersion);
            (void)co_await std::move(storingCabinet);
        }
        auto marking = m.accountKeys.markObtainedViaRecovery(userUid);
        co_await std::move(marking);
    }

    // Phase B: this device in the ring, with the account key delivered to itself.
    auto enrolling = m.enrollment.selfEnroll(deviceId, displayName, platform, userUid);
    if (co_await std::move(enrolling) == SelfEnrollResult::identityMismatch)
        co_return AccountRecoveryFlowIdentityMismatch {};
    auto fetching = m.enrollment.transport().fetchDevice(deviceId, userUid);
    const std::optional<DeviceEnrollmentRecord> device = co_await std::move(fetching);
    if (!device || device->status != kActive) {
        DeviceKeyStore &deviceKeys = m.enrollment.deviceKeys();
        auto ensuringBox = deviceKeys.ensureKeyPair(userUid);
        const QByteArray boxPublic = (co_await std::move(ensuringBox)).publicKey;
        const QByteArray sealed = cloud::wrapAccountPrivkeyToDevice(
            std::uint32_t(held.accountKeyVersion), held.accountPrivkey, deviceId, boxPublic, userUid)
                                      .sealed;
        held.accountPrivkey = SecretBytes();
        auto ensuringSign = deviceKeys.ensureSignKeyPair(userUid);
        const DeviceSignKeyPair sign = co_await std::move(ensuringSign);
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
    held.accountPrivkey = SecretBytes();

    // Phase C: the open document's key; a document reason never fails the run.
    auto restoring = restoreDocumentKey(userUid);
    co_return co_await std::move(restoring);
}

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
    if (!anchor) {
        result.dekUnanchored = true;
    } else {
        auto fetching = m.anchors.fetchAnchorsDescending(kRecoveryBeaconsRead, userUid);
        const QList<cloud::AnchorBeacon> beacons = co_await std::move(fetching);
        const auto vouched = std::find_if(beacons.cbegin(), beacons.cend(),
            [&anchor](const cloud::AnchorBeacon &b) { return cloud::verifyAnchorBeaconMac(b, anchor->key); });
        std::optional<qint64> dekVersion;
        if (vouched != beacons.cend()) {
            for (const cloud::ManifestEntry &entry : vouched->floorSeed.entries)
                if (entry.documentUid == documentUid)
                    dekVersion = entry.dekVersion;
        }
        if (!dekVersion) {
            result.dekUnanchored = true;
        } else {
            auto restoringDek = m.escrow.restoreDekFromAccount(account->publicKey, account->secretKey,
                *dekVersion, documentUid, anchor->key, anchor->version, userUid);
            std::optional<AccountDekRestoreResult> dek = co_await std::move(restoringDek);
            if (dek) {
                if (auto *opened = std::get_if<cloud::AccountDekUnwrapped>(&*dek)) {
                    SyncDekProvisioner provisioner(userUid, documentUid, m.enrollment.deviceKeys(), m.store);
                    auto adopting = provisioner.adoptDek(opened->dek, opened->dekVersion);
                    co_await std::move(adopting);
                    result.restoredDocumentUid = documentUid;
                } else if (std::holds_alternative<AccountDekAnchorForged>(*dek)) {
                    result.dekAnchorForged = true;
                } else if (std::holds_alternative<AccountDekUnanchored>(*dek)) {
                    result.dekUnanchored = true;
                } else {
                    qCWarning(lcRecoveryFlow).noquote()
                        << QStringLiteral("the key escrow of document %1 did not open: %2")
                               .arg(documentUid, std::get<cloud::AccountDekQuarantined>(*dek).reason);
                }
            }
        }
    }
    if (result.dekAnchorForged || result.dekUnanchored) {
        SyncDekProvisioner provisioner(userUid, documentUid, m.enrollment.deviceKeys(), m.store);
        auto marking = provisioner.markRefused();
        co_await std::move(marking);
    }
    co_return result;
}

} // namespace tl::sync
