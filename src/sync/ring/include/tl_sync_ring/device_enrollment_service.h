#pragma once

#include "tl_cloud/key_delivery.h"
#include "tl_core/time/clock.h"
#include "tl_sync_ring/key_stores.h"
#include "tl_sync_ring/ring_transport.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace tl::sync {

// registered: no ring document yet, a pending one was written.
// alreadyEnrolled: the document carries exactly this device's public keys.
// identityMismatch: a document under this id holds other keys; left alone.
enum class SelfEnrollResult { registered, alreadyEnrolled, identityMismatch };

// This device's place in the ring of the signed-in user's devices. It
// touches the cloud only through the ring transport; both must outlive it.
// Secrets it ensures are disposed on every path; transport and credential
// store failures reach the caller.
class DeviceEnrollmentService {
public:
    DeviceEnrollmentService(
        EnrollmentRingTransport &transport, DeviceKeyStore &deviceKeys, const Clock &clock)
        : m_transport(transport)
        , m_deviceKeys(deviceKeys)
        , m_clock(clock)
    {
    }

    [[nodiscard]] EnrollmentRingTransport &transport() const noexcept { return m_transport; }
    [[nodiscard]] DeviceKeyStore &deviceKeys() const noexcept { return m_deviceKeys; }

    // A device that enrolled before app kinds were recorded gets its kind
    // written (unless revoked); that write failing never fails the enrolment.
    [[nodiscard]] QCoro::Task<SelfEnrollResult> selfEnroll(
        QString deviceId, QString model, QString os, QString uid);
    // The ring's pending devices other than this one, in listing order.
    [[nodiscard]] QCoro::Task<QList<DeviceEnrollmentRecord>> pendingDevices(
        QString thisDeviceId, QString uid);
    // The typed name cleaned and clamped; a Failure when nothing is left.
    [[nodiscard]] QCoro::Task<void> renameDevice(QString deviceId, QString typedName, QString uid);
    // The twelve words of this device's two public keys.
    [[nodiscard]] QCoro::Task<QString> myFingerprint(QString uid);
    [[nodiscard]] static QString accountEscrowFingerprint(
        const QByteArray &escrowPublicKey, std::uint32_t version);

private:
    EnrollmentRingTransport &m_transport;
    DeviceKeyStore &m_deviceKeys;
    const Clock &m_clock;
};

// Trimmed; none for nothing, an empty text, or a placeholder such as
// "unknown model" in any case.
[[nodiscard]] std::optional<QString> usableDeviceModelName(const std::optional<QString> &raw);
// The machine's model as the firmware names it (the product name on
// Linux), or none where it cannot be read.
[[nodiscard]] std::optional<QString> readThisMachineModel();
// The model to enrol with: the reader's usable answer, else the OS name.
[[nodiscard]] QString deviceModelName(
    const std::function<std::optional<QString>()> &reader = readThisMachineModel);
// "linux", "windows", or the kernel's own name elsewhere.
[[nodiscard]] QString thisDeviceOsName();

// The provenance signature of an account-key delivery, signed with this
// device's signing key as the approver.
[[nodiscard]] QCoro::Task<QByteArray> signAccountPrivkeyWrapAsThisDevice(
    DeviceKeyStore &deviceKeys, cloud::AccountPrivkeyProvenance provenance, QString uid);

} // namespace tl::sync
