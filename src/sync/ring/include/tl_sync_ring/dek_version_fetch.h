#pragma once

#include "tl_sync_ring/device_enrollment_service.h"

#include <variant>

namespace tl::sync {

// The lane was found, verified and its DEK adopted.
struct DekVersionFetchSucceeded { };
// No lane from that approver for this device, document and version, or one
// that did not verify or open.
struct DekVersionFetchNoLaneYet {
    QString approverDeviceId;
};
// The approver is not in this device's trusted-device registry.
struct DekVersionFetchApproverNotVerified {
    QString approverDeviceId;
};
using DekVersionFetchResult
    = std::variant<DekVersionFetchSucceeded, DekVersionFetchNoLaneYet, DekVersionFetchApproverNotVerified>;

// A DEK version this device lacks, fetched from a lane that a named,
// trusted approver wrote for it. Both collaborators must outlive it.
class DekVersionFetchService {
public:
    DekVersionFetchService(DeviceEnrollmentService &enrollment, SyncDekProvisioner &provisioner)
        : m_enrollment(enrollment)
        , m_provisioner(provisioner)
    {
    }
    [[nodiscard]] QCoro::Task<DekVersionFetchResult> fetchVersion(
        QString approverDeviceId, qint64 dekVersion, QString documentUid, QString thisDeviceId, QString uid);

private:
    DeviceEnrollmentService &m_enrollment;
    SyncDekProvisioner &m_provisioner;
};

} // namespace tl::sync
