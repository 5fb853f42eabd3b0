#pragma once

#include "tl_sync_ring/ring_transport.h"
#include "tl_sync_transport/escrow_transport.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace tl::sync {

class AccountKeyStore;
class DeviceEnrollmentService;

// How an active ring device came to be trusted, seen from this device.
// checkedHere: this device trusts its current signing key, or a chain of
// valid account-key deliveries leads to it from one that this device
// trusts. checkedViaGenesisSigner: such a chain leads to it from the device
// that founded the account, which this device has not checked itself.
// genesisSigner: it is that founder, verifiably. selfSetUp: it delivered the
// account key to itself without being the founder (a restore looks so).
// unexplained: none of these.
enum class DeviceTrustOutcome { checkedHere, checkedViaGenesisSigner, genesisSigner, selfSetUp, unexplained };

struct DeviceTrustFinding {
    // For a document that does not decode: its id, status ("unknown" when it
    // has none) and name, the rest empty.
    DeviceEnrollmentRecord record;
    DeviceTrustOutcome outcome = DeviceTrustOutcome::unexplained;
    // checkedViaGenesisSigner: the device that approved this one, when the ring has it.
    std::optional<DeviceEnrollmentRecord> approver;
    // The device the user should verify by its words to settle the finding.
    std::optional<QString> checkTargetId;
    bool acceptsRevoke = true;
};

struct DeviceTrustReport {
    QList<DeviceTrustFinding> findings; // in the order of the walk
    int activeCount = 0; // every active device, before the limit
    // The findings that are not checkedHere.
    [[nodiscard]] QList<DeviceTrustFinding> notices() const;
};

inline constexpr int kTrustWalkMaxDevices = 32;
inline constexpr int kTrustWalkMaxLinks = 8;

// Explains every active device of the ring by chains of signed account-key
// deliveries of key version 1. A walk reads the ring once, the root once
// and each device's delivery at most once, and verifies each device's link
// once; at most 32 devices are explained and chains are cut at 8 links.
// The transports must outlive the walker.
class DeviceTrustWalker {
public:
    DeviceTrustWalker(EnrollmentRingTransport &ring, AccountEscrowTransport &escrow)
        : m_ring(ring)
        , m_escrow(escrow)
    {
    }
    // trustedKeys: this device's trusted map with its own signing key under
    // its own id. None for a key version other than 1 (without a read) and
    // when anything but a malformed document fails on the way.
    [[nodiscard]] QCoro::Task<std::optional<DeviceTrustReport>> walk(QByteArray accountPublicKey,
        qint64 accountKeyVersion, QMap<QString, QByteArray> trustedKeys, QString thisDeviceId, QString uid);

private:
    EnrollmentRingTransport &m_ring;
    AccountEscrowTransport &m_escrow;
};

// The signed-in user's report as the unexplained-device notices read it:
// walked with the public half of the account key held here and this
// device's trusted map, its own signing key (when it has one) added. None
// while no account key is held.
[[nodiscard]] QCoro::Task<std::optional<DeviceTrustReport>> deviceTrustReportFor(
    DeviceEnrollmentService &enrollment, AccountKeyStore &accountKeys, QString thisDeviceId, QString uid);

} // namespace tl::sync
