#pragma once

#include "tl_cloud_rest/cloud_store_client.h"
#include "tl_sync_ring/ring_documents.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace tl::sync {

// An account-key delivery to write.
struct ApprovalWrapDocument {
    qint64 accountKeyVersion = 0;
    QByteArray sealed;
    QByteArray provenanceSig;
};

// An anchor-key or cabinet-key delivery to write.
struct ApprovalKeyDocument {
    qint64 keyVersion = 0;
    QByteArray sealed;
    QByteArray provenanceSig;
};

// An anchor-key or cabinet-key delivery as read back; the caller compares
// its version with the one it asked for.
struct WrappedKeyWire {
    qint64 keyVersion = 0;
    QByteArray sealed;
    QString approverDeviceId;
    QByteArray provenanceSig;
};

// The founding commit of a ring: the escrow public key, this device's own
// account-key delivery and its activation, all or none.
struct GenesisRootBatch {
    qint64 accountKeyVersion = 1;
    qint64 createdAt = 0;
    QString deviceId;
    QByteArray escrowProvenanceSig;
    QByteArray escrowPublicKey;
    QByteArray ownDeliverySig;
    QByteArray sealedAccountKey;
};

// won: committed. lost: the store refused it for permissions, which is how
// another device's founding shows. unknown: anything else.
enum class GenesisRootBatchResult { won, lost, unknown };

struct DeliveryWrites {
    std::optional<ApprovalWrapDocument> accountKey = std::nullopt;
    std::optional<ApprovalKeyDocument> anchorKey = std::nullopt;
    std::optional<ApprovalKeyDocument> cabinetKey = std::nullopt;
};

// The ring's documents under sync_docs/{uid}: device documents, key
// deliveries and the escrow public key. Bytes travel as base64 text, times
// as the caller's milliseconds; field updates require the document to exist
// and create nothing. Device ids must be uids (std::invalid_argument
// otherwise, before anything is sent).
class EnrollmentRingTransport {
public:
    virtual ~EnrollmentRingTransport() = default;

    // A malformed document fails with a format Failure.
    [[nodiscard]] virtual QCoro::Task<std::optional<DeviceEnrollmentRecord>> fetchDevice(
        QString deviceId, QString uid)
        = 0;
    [[nodiscard]] virtual QCoro::Task<RingDeviceFetch> fetchDeviceReporting(QString deviceId, QString uid)
        = 0;
    // Malformed documents left out.
    [[nodiscard]] virtual QCoro::Task<QList<DeviceEnrollmentRecord>> listDevices(QString uid) = 0;
    [[nodiscard]] virtual QCoro::Task<RingDeviceList> listDevicesReporting(QString uid) = 0;
    // Replaces any document there: status pending, a default name from the
    // model or OS when one is left after cleaning, this program's app kind.
    [[nodiscard]] virtual QCoro::Task<void> createPendingDevice(QString deviceId, qint64 enrolledAt,
        QString model, QString os, QByteArray boxPublicKey, QByteArray signPublicKey, QString uid)
        = 0;
    [[nodiscard]] virtual QCoro::Task<void> renameDevice(QString deviceId, QString name, QString uid) = 0;
    [[nodiscard]] virtual QCoro::Task<void> backfillAppKind(QString deviceId, QString uid) = 0;
    [[nodiscard]] virtual QCoro::Task<void> activateDevice(
        qint64 accountKeyVersion, QString deviceId, QString uid)
        = 0;
    [[nodiscard]] virtual QCoro::Task<void> revokeDevice(QString deviceId, QString uid) = 0;
    [[nodiscard]] virtual QCoro::Task<void> writeAccountPrivkeyAndActivate(qint64 accountKeyVersion,
        QString approverDeviceId, qint64 createdAt, QString deviceId, QByteArray provenanceSig, QString uid,
        QByteArray sealed)
        = 0;
    // std::invalid_argument when no delivery is given.
    [[nodiscard]] virtual QCoro::Task<void> writeApprovalKeys(
        DeliveryWrites deliveries, QString approverDeviceId, qint64 createdAt, QString deviceId, QString uid)
        = 0;
    // Never throws for a store failure: that is the result.
    [[nodiscard]] virtual QCoro::Task<GenesisRootBatchResult> writeGenesisRootBatch(
        GenesisRootBatch batch, QString uid)
        = 0;
    [[nodiscard]] virtual QCoro::Task<std::optional<WrappedKeyWire>> fetchWrappedAnchorKeyAtVersion(
        QString deviceId, qint64 keyVersion, QString uid)
        = 0;
    [[nodiscard]] virtual QCoro::Task<std::optional<WrappedKeyWire>> fetchWrappedCabinetKeyAtVersion(
        QString deviceId, qint64 keyVersion, QString uid)
        = 0;
    // The version in the id of the device's anchor-key delivery whose
    // "keyVersion" is highest; none without a delivery or for an id that is
    // no number. The caller fetches that version and checks it.
    [[nodiscard]] virtual QCoro::Task<std::optional<qint64>> newestWrappedAnchorKeyVersion(
        QString deviceId, QString uid)
        = 0;
};

// The arm over the cloud store's REST client, which must outlive it. Its
// failures are RestTransportFailures labelled "RestEnrollmentRingTransport.<op>".
class RestEnrollmentRingTransport final : public EnrollmentRingTransport {
public:
    explicit RestEnrollmentRingTransport(
        cloud::CloudStoreRestClient &client, RingAppKind appKind = RingAppKind::atelioDesktop)
        : m_client(client)
        , m_appKind(appKind)
    {
    }

    QCoro::Task<std::optional<DeviceEnrollmentRecord>> fetchDevice(QString deviceId, QString uid) override;
    QCoro::Task<RingDeviceFetch> fetchDeviceReporting(QString deviceId, QString uid) override;
    QCoro::Task<QList<DeviceEnrollmentRecord>> listDevices(QString uid) override;
    QCoro::Task<RingDeviceList> listDevicesReporting(QString uid) override;
    QCoro::Task<void> createPendingDevice(QString deviceId, qint64 enrolledAt, QString model, QString os,
        QByteArray boxPublicKey, QByteArray signPublicKey, QString uid) override;
    QCoro::Task<void> renameDevice(QString deviceId, QString name, QString uid) override;
    QCoro::Task<void> backfillAppKind(QString deviceId, QString uid) override;
    QCoro::Task<void> activateDevice(qint64 accountKeyVersion, QString deviceId, QString uid) override;
    QCoro::Task<void> revokeDevice(QString deviceId, QString uid) override;
    QCoro::Task<void> writeAccountPrivkeyAndActivate(qint64 accountKeyVersion, QString approverDeviceId,
        qint64 createdAt, QString deviceId, QByteArray provenanceSig, QString uid,
        QByteArray sealed) override;
    QCoro::Task<void> writeApprovalKeys(DeliveryWrites deliveries, QString approverDeviceId, qint64 createdAt,
        QString deviceId, QString uid) override;
    QCoro::Task<GenesisRootBatchResult> writeGenesisRootBatch(GenesisRootBatch batch, QString uid) override;
    QCoro::Task<std::optional<WrappedKeyWire>> fetchWrappedAnchorKeyAtVersion(
        QString deviceId, qint64 keyVersion, QString uid) override;
    QCoro::Task<std::optional<WrappedKeyWire>> fetchWrappedCabinetKeyAtVersion(
        QString deviceId, qint64 keyVersion, QString uid) override;
    QCoro::Task<std::optional<qint64>> newestWrappedAnchorKeyVersion(QString deviceId, QString uid) override;

private:
    QCoro::Task<void> updateDevice(QString label, QString deviceId, QString uid, QVariantMap fields);
    QCoro::Task<std::optional<WrappedKeyWire>> fetchWrappedKey(
        QString label, QString collection, QString deviceId, qint64 keyVersion, QString uid);

    cloud::CloudStoreRestClient &m_client;
    RingAppKind m_appKind;
};

// The path of a ring document under the user's sync root; throws
// std::invalid_argument for a device id that is not a uid or a uid that is
// not one path segment.
[[nodiscard]] QString ringPath(const QString &uid, std::initializer_list<QString> under);
[[nodiscard]] QString ringDevicePath(const QString &uid, const QString &deviceId);

} // namespace tl::sync
