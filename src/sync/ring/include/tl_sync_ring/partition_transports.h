#pragma once

#include "tl_cloud_rest/cloud_store_client.h"
#include "tl_core/time/clock.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>

namespace tl::sync {

// One of the user's own devices taking part in a capture partition.
struct OwnerDeviceMarker {
    QString deviceId;
    qint64 joinedAtMillis = 0;
    friend bool operator==(const OwnerDeviceMarker &, const OwnerDeviceMarker &) = default;
};

// A capture device's answer to an invite. All of it is outside data.
struct JoinRequestEntry {
    QString requestId; // the requesting capture account's uid
    QByteArray devicePubKey;
    std::optional<QString> deviceName;
    std::optional<QString> email;
    friend bool operator==(const JoinRequestEntry &, const JoinRequestEntry &) = default;
};

// The owner-device markers of one partition and the push token under a
// ring device; this program only lists and deletes them. Deletes carry no
// precondition, so deleting what is gone succeeds.
class OwnerDevicesTransport {
public:
    virtual ~OwnerDevicesTransport() = default;
    // One malformed marker fails the whole listing.
    [[nodiscard]] virtual QCoro::Task<QList<OwnerDeviceMarker>> listOwnerDevices(
        QString documentUid, QString ownerUid, QString partitionId)
        = 0;
    [[nodiscard]] virtual QCoro::Task<void> deleteOwnerDevice(
        QString deviceId, QString documentUid, QString ownerUid, QString partitionId)
        = 0;
    [[nodiscard]] virtual QCoro::Task<void> deleteDevicePushToken(QString deviceId, QString ownerUid) = 0;
};

// A partition's join invites (at most one once minting returns) and the
// join requests left in answer.
class JoinInviteTransport {
public:
    virtual ~JoinInviteTransport() = default;
    // Withdraws every earlier invite in the same commit; the new id.
    [[nodiscard]] virtual QCoro::Task<QString> mintFreshInvite(
        QString documentUid, QString ownerUid, QString partitionId)
        = 0;
    // One malformed request fails the whole listing.
    [[nodiscard]] virtual QCoro::Task<QList<JoinRequestEntry>> listJoinRequests(
        QString documentUid, QString ownerUid, QString partitionId)
        = 0;
    [[nodiscard]] virtual QCoro::Task<void> deleteJoinRequest(
        QString documentUid, QString requestId, QString ownerUid, QString partitionId)
        = 0;
};

// The REST arms; the client (and the clock) must outlive them. Failures are
// RestTransportFailures labelled by class and operation.
class RestOwnerDevicesTransport final : public OwnerDevicesTransport {
public:
    explicit RestOwnerDevicesTransport(cloud::CloudStoreRestClient &client)
        : m_client(client)
    {
    }
    QCoro::Task<QList<OwnerDeviceMarker>> listOwnerDevices(
        QString documentUid, QString ownerUid, QString partitionId) override;
    QCoro::Task<void> deleteOwnerDevice(
        QString deviceId, QString documentUid, QString ownerUid, QString partitionId) override;
    QCoro::Task<void> deleteDevicePushToken(QString deviceId, QString ownerUid) override;

private:
    cloud::CloudStoreRestClient &m_client;
};

inline constexpr qint64 kJoinInviteLifetimeMs = 30 * 60 * 1000;

class RestJoinInviteTransport final : public JoinInviteTransport {
public:
    RestJoinInviteTransport(cloud::CloudStoreRestClient &client, const Clock &clock)
        : m_client(client)
        , m_clock(clock)
    {
    }
    QCoro::Task<QString> mintFreshInvite(QString documentUid, QString ownerUid, QString partitionId) override;
    QCoro::Task<QList<JoinRequestEntry>> listJoinRequests(
        QString documentUid, QString ownerUid, QString partitionId) override;
    QCoro::Task<void> deleteJoinRequest(
        QString documentUid, QString requestId, QString ownerUid, QString partitionId) override;

private:
    cloud::CloudStoreRestClient &m_client;
    const Clock &m_clock;
};

// 16 secure random bytes as unpadded URL-safe base64: 22 characters.
[[nodiscard]] QString generateJoinInviteId();

} // namespace tl::sync
