#pragma once

#include "tl_cloud_rest/rest_ops.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace tl::sync {

// A document key lane as read back: the DEK sealed to the target device and
// the approving device's signature over it. Nothing here is checked beyond
// its shape; the reader verifies the signature and the sealed context.
struct DocumentDekLaneWire {
    qint64 v = 0;
    QByteArray sealedDek;
    QString approverDeviceId;
    QByteArray provenanceSig;
};

// The lanes of a synced document, one cloud document per (target device,
// DEK version, approving device) under
// sync_docs/{uid}/documents/{doc}/wrapped_deks/{target}/versions/{v}/from/{approver}.
// Ids that are not path segments fail with std::invalid_argument before
// anything is sent.
class DocumentDekLaneTransport {
public:
    virtual ~DocumentDekLaneTransport() = default;
    // Replaces any lane at the same path.
    [[nodiscard]] virtual QCoro::Task<void> writeDekLane(QString approverDeviceId, qint64 createdAt,
        qint64 dekVersion, QString documentUid, QByteArray provenanceSig, QByteArray sealedDek,
        QString targetDeviceId, QString uid, qint64 v)
        = 0;
    // None when no lane is there; a lane with a missing or mistyped member
    // fails with a format Failure.
    [[nodiscard]] virtual QCoro::Task<std::optional<DocumentDekLaneWire>> fetchDekLane(
        QString approverDeviceId, qint64 dekVersion, QString documentUid, QString targetDeviceId, QString uid)
        = 0;
};

// The arm over the cloud store's REST client, which must outlive it; its
// failures are RestTransportFailures labelled "RestDocumentDekLaneTransport.<op>".
class RestDocumentDekLaneTransport final : public DocumentDekLaneTransport {
public:
    explicit RestDocumentDekLaneTransport(cloud::CloudStoreRestClient &client)
        : m_ops(client)
    {
    }
    QCoro::Task<void> writeDekLane(QString approverDeviceId, qint64 createdAt, qint64 dekVersion,
        QString documentUid, QByteArray provenanceSig, QByteArray sealedDek, QString targetDeviceId,
        QString uid, qint64 v) override;
    QCoro::Task<std::optional<DocumentDekLaneWire>> fetchDekLane(QString approverDeviceId, qint64 dekVersion,
        QString documentUid, QString targetDeviceId, QString uid) override;

private:
    cloud::RestOps m_ops;
};

[[nodiscard]] QString dekLanePath(const QString &uid, const QString &documentUid,
    const QString &targetDeviceId, qint64 dekVersion, const QString &approverDeviceId);

} // namespace tl::sync
