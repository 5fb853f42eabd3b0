/*
 * Fetches one version of a document key from a named approver, taking the approver's signing key
 * from this device's trusted map and leaving verification and storage to claimAndAdoptDek.
 */
#include "tl_sync_ring/dek_version_fetch.h"

namespace tl::sync {

QCoro::Task<DekVersionFetchResult> DekVersionFetchService::fetchVersion(
    QString approverDeviceId, qint64 dekVersion, QString documentUid, QString thisDeviceId, QString uid)
{
    auto listing = m_enrollment.registry().trustedDevices(uid);
    const QMap<QString, QByteArray> trusted = co_await std::move(listing);
    const auto approver = trusted.constFind(approverDeviceId);
    if (approver == trusted.constEnd())
        co_return DekVersionFetchApproverNotVerified {approverDeviceId};
    auto claiming = m_enrollment.claimAndAdoptDek(approverDeviceId, dekVersion, std::move(thisDeviceId),
        m_provisioner, std::move(documentUid), *approver, uid);
    const std::optional<SecretBytes> dek = co_await std::move(claiming);
    // A lane that was malformed or failed verification ends here too, not only one still
    // unwritten.
    if (!dek)
        co_return DekVersionFetchNoLaneYet {approverDeviceId};
    co_return DekVersionFetchSucceeded {};
}

} // namespace tl::sync
