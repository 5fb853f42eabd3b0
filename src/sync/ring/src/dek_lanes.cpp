// Document key lanes: a document key handed from this device to one other
// device of the ring, and taken from one addressed to this device.
#include "tl_sync_ring/device_enrollment_service.h"

#include "enrollment_support.h"

#include "tl_cloud/wrapped_dek.h"

namespace tl::sync {

using detail::isMalformedDocument;

// Every refusal comes before anything is sealed or written. The ring document only supplies the
// target's keys; whether they are believed is decided by this device's own registry, so a document
// changed on the server cannot by itself obtain a document key.
QCoro::Task<DekLaneGrantResult> DeviceEnrollmentService::grantDocumentDekLane(QString thisDeviceId,
    qint64 dekVersion, SyncDekProvisioner &provisioner, QString documentUid, QString targetDeviceId,
    QString uid)
{
    // The key of the version the lane is labelled with, so that a lane
    // never carries one version's key under another's number.
    auto reading = provisioner.dekForVersion(dekVersion);
    const std::optional<SecretBytes> dek = co_await std::move(reading);
    if (!dek)
        co_return DekLaneGrantResult::notHolder;
    auto fetching = m_ring.fetchDevice(targetDeviceId, uid);
    const std::optional<DeviceEnrollmentRecord> target = co_await std::move(fetching);
    if (!target)
        co_return DekLaneGrantResult::targetNotFound;
    if (target->status != ringStatusPending && target->status != ringStatusActive)
        co_return DekLaneGrantResult::targetNotEligible;
    auto trusting = m_registry.isTrusted(uid, targetDeviceId, target->signPubkey);
    if (!co_await std::move(trusting))
        co_return DekLaneGrantResult::targetNotOobVerified;
    // isTrusted speaks for the signing key alone, but the lane is sealed to the box key, so that
    // key needs its own match. One that was never recorded is treated as unverified rather than
    // accepted on first sight.
    auto checking = m_registry.checkBoxKey(uid, targetDeviceId, target->pubkey);
    switch (co_await std::move(checking)) {
    case BoxKeyCheck::mismatch:
        co_return DekLaneGrantResult::targetKeyChanged;
    case BoxKeyCheck::notRecorded:
        co_return DekLaneGrantResult::targetNotOobVerified;
    case BoxKeyCheck::matches:
        break;
    }
    const cloud::WrappedDek lane
        = cloud::wrapDekForEnrollment(*dek, dekVersion, targetDeviceId, target->pubkey, documentUid, uid);
    QByteArray signature;
    {
        // The signing pair lives only in this block, so it is gone before the network write is
        // awaited.
        auto ensuring = m_deviceKeys.ensureSignKeyPair(uid);
        const DeviceSignKeyPair signer = co_await std::move(ensuring);
        signature = cloud::signDekProvenance(
            thisDeviceId, signer.secretKey, dekVersion, documentUid, targetDeviceId, uid, lane)
                        .signature;
    }
    auto writing = m_lanes.writeDekLane(thisDeviceId, m_clock.now().toMSecsSinceEpoch(), dekVersion,
        documentUid, signature, lane.sealed, targetDeviceId, uid, lane.v);
    co_await std::move(writing);
    co_return DekLaneGrantResult::success;
}

// A lane that is absent, malformed, from another approver or wrongly signed gives nullopt, while
// other fetch failures are thrown on. The signature is checked against the key the caller passes,
// so that key has to come from the trusted map and not from the ring.
QCoro::Task<std::optional<SecretBytes>> DeviceEnrollmentService::claimApprovedDek(QString approverDeviceId,
    qint64 dekVersion, QString thisDeviceId, QString documentUid, QByteArray approverSigningKey, QString uid)
{
    std::optional<DocumentDekLaneWire> lane;
    try {
        auto fetching = m_lanes.fetchDekLane(approverDeviceId, dekVersion, documentUid, thisDeviceId, uid);
        lane = co_await std::move(fetching);
    } catch (const std::exception &e) {
        if (!isMalformedDocument(e))
            throw;
        co_return std::nullopt;
    }
    if (!lane || lane->approverDeviceId != approverDeviceId)
        co_return std::nullopt;
    auto ensuring = m_deviceKeys.ensureKeyPair(uid);
    const DeviceBoxKeyPair box = co_await std::move(ensuring);
    // Only the format number and the sealed bytes come from the lane; the recipient key is this
    // device's own. Verification comes before unwrapping, so an unsigned lane is never opened.
    const cloud::WrappedDek wrapped {lane->v, box.publicKey, lane->sealedDek};
    if (!cloud::verifyDekProvenance({lane->approverDeviceId, lane->provenanceSig}, dekVersion, documentUid,
            thisDeviceId, approverSigningKey, uid, wrapped))
        co_return std::nullopt;
    co_return cloud::unwrapDekForEnrollment(
        box.secretKey, dekVersion, thisDeviceId, documentUid, uid, wrapped);
}

QCoro::Task<std::optional<SecretBytes>> DeviceEnrollmentService::claimAndAdoptDek(QString approverDeviceId,
    qint64 dekVersion, QString thisDeviceId, SyncDekProvisioner &provisioner, QString documentUid,
    QByteArray approverSigningKey, QString uid)
{
    auto claiming = claimApprovedDek(std::move(approverDeviceId), dekVersion, std::move(thisDeviceId),
        documentUid, approverSigningKey, uid);
    std::optional<SecretBytes> dek = co_await std::move(claiming);
    // Without a verified key the provisioner is not touched, and whatever it already holds stays
    // as it was.
    if (dek) {
        auto adopting = provisioner.adoptDek(*dek, dekVersion);
        co_await std::move(adopting);
    }
    co_return dek;
}

// Asks for a lane from each trusted device in turn and stops at the first one found. Presence is
// the whole test here; signatures are checked when the target claims.
QCoro::Task<bool> DeviceEnrollmentService::targetHoldsKnownLane(
    qint64 dekVersion, QString documentUid, QString targetDeviceId, QString uid)
{
    auto listing = m_registry.trustedDevices(uid);
    const QMap<QString, QByteArray> trusted = co_await std::move(listing);
    for (auto it = trusted.begin(); it != trusted.end(); ++it) {
        try {
            auto fetching = m_lanes.fetchDekLane(it.key(), dekVersion, documentUid, targetDeviceId, uid);
            if (co_await std::move(fetching))
                co_return true;
        } catch (const std::exception &e) {
            // One unreadable lane must not hide a good one from another approver, so the search
            // goes on. Any other failure is thrown, since answering false would then be a guess.
            if (!isMalformedDocument(e))
                throw;
        }
    }
    co_return false;
}

} // namespace tl::sync
