#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <stdexcept>

namespace tl {
class Clock;
}
namespace tl::sync {
class DeviceEnrollmentService;
}

namespace tl::app {

class SyncWiring;

// A step the ring refused, with what stopped it.
struct RingStepRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A device as another one checks it: its ring id and the twelve words of its keys.
struct RingDeviceWords {
    QString deviceId;
    QString words;
};

// The approver as the new device types it: the approver's id and words and
// the words of the account's escrow key.
struct RingApprover {
    RingDeviceWords device;
    QString escrowWords;
};

// The ring's service calls of one device for the signed-in user, as a second
// device is added by hand: it enrols, the first approves it and grants it the
// document's key, and it claims what was delivered. Every refusal throws
// RingStepRefused. Construction throws it too while there is no cloud for
// the user. The wiring and clock must outlive it.
class RingSteps {
public:
    RingSteps(SyncWiring &wiring, const Clock &clock, QString uid);
    ~RingSteps();
    RingSteps(const RingSteps &) = delete;
    RingSteps &operator=(const RingSteps &) = delete;

    // This device, enrolled as pending when it is not in the ring yet.
    [[nodiscard]] QCoro::Task<RingDeviceWords> enrol();
    // The words of the account's escrow key held here.
    [[nodiscard]] QCoro::Task<QString> escrowWords();
    // The pending device gets the account's keys and a lane of the
    // document's key; the key's version.
    [[nodiscard]] QCoro::Task<qint64> approve(RingDeviceWords device, QString documentUid);
    // The account key, the anchor key and the document's key from the
    // approver, stored here; the account key's version.
    [[nodiscard]] QCoro::Task<qint64> claim(RingApprover approver, QString documentUid, qint64 dekVersion);

private:
    SyncWiring &m_wiring;
    QString m_uid;
    std::unique_ptr<sync::DeviceEnrollmentService> m_ring;
};

} // namespace tl::app
