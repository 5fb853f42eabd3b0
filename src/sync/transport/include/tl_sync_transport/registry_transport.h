#pragma once

#include "tl_cloud/document_manifest.h"
#include "tl_cloud_rest/rest_ops.h"
#include "tl_sync_transport/record_transport.h"

#include <QCoro/QCoroTask>
#include <QVariantMap>

#include <optional>
#include <stdexcept>

namespace tl::sync {

// The map forms of a manifest and a beacon as the registry stores them.
[[nodiscard]] QVariantMap documentManifestToMap(const cloud::DocumentManifest &manifest);
[[nodiscard]] QVariantMap anchorBeaconToMap(const cloud::AnchorBeacon &beacon);
// std::invalid_argument naming the member that is missing, of another type
// or not Base64.
[[nodiscard]] cloud::DocumentManifest documentManifestFromMap(const QVariantMap &map);
// The floor seed's entries come back sorted by document uid.
[[nodiscard]] cloud::AnchorBeacon anchorBeaconFromMap(const QVariantMap &map);

struct DocumentRegistryCounter {
    qint64 count = 0;
};

// The counter as read inside a read-write transaction of the cloud store,
// with the registry's pointer to the manifest chain in the same read set: a
// commit under the transaction fails as aborted when another device
// registered a document or appended a manifest in between.
struct DocumentRegistryEnablingRead {
    std::optional<QString> transaction; // none: the counter was read plainly
    std::optional<DocumentRegistryCounter> counter;
};

struct ManifestVersionRead {
    bool exists = false;
    std::optional<cloud::DocumentManifest> manifest; // none when missing or unreadable
};

// What turning sync on for one document stores, in one commit.
struct DocumentSyncEnabling {
    QString userUid;
    QString documentUid;
    qint64 createdAtMillis = 0;
    QString creatorDeviceId;
    qint64 newDocumentCount = 0;
    qint64 dekVersion = 1;
    QByteArray sealedDek;
    QByteArray anchorMac;
    qint64 anchorKeyVersion = 0;
    cloud::DocumentManifest manifest;
    cloud::AnchorBeacon beacon;
    RecordToWrite documentUidKeyRecord;
    // The transaction of the counter's read; the commit then holds only
    // while nothing it read has changed.
    std::optional<QString> transaction = std::nullopt;
};

// The account-level documents of sync: the document counter, each document's
// folder and escrowed key, the manifest chain and the anchor beacons. It moves
// data only; signatures and MACs are checked above it. Every change is one commit.
class DocumentRegistryTransport {
public:
    virtual ~DocumentRegistryTransport() = default;

    [[nodiscard]] virtual QCoro::Task<std::optional<DocumentRegistryCounter>> fetchDocumentCounter(
        QString userUid)
        = 0;
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> fetchCreatorDeviceId(
        QString documentUid, QString userUid)
        = 0;
    [[nodiscard]] virtual QCoro::Task<void> enableDocumentSync(DocumentSyncEnabling enabling) = 0;
    // An arm without transactions reads the counter plainly.
    [[nodiscard]] virtual QCoro::Task<DocumentRegistryEnablingRead> beginDocumentEnabling(QString userUid);
    // Ends a transaction whose enabling is not committed; never throws.
    [[nodiscard]] virtual QCoro::Task<void> abandonDocumentEnabling(QString transaction);
    [[nodiscard]] virtual QCoro::Task<std::optional<cloud::AnchorBeacon>> fetchBeacon(
        qint64 counter, QString userUid)
        = 0;
    [[nodiscard]] virtual QCoro::Task<void> writeReAnchorRootBatch(
        cloud::AnchorBeacon beacon, cloud::DocumentManifest manifest, QString userUid)
        = 0;
    [[nodiscard]] virtual QCoro::Task<void> writeDeviceRemovalBatch(cloud::AnchorBeacon beacon,
        cloud::DocumentManifest manifest, QString removedDeviceId, QString userUid)
        = 0;
    [[nodiscard]] virtual QCoro::Task<void> appendManifestVersion(
        cloud::AnchorBeacon beacon, cloud::DocumentManifest manifest, QString userUid)
        = 0;
    [[nodiscard]] virtual QCoro::Task<qint64> fetchHighestBeaconCounter(QString userUid) = 0;
    [[nodiscard]] virtual QCoro::Task<ManifestVersionRead> fetchManifestVersion(
        qint64 manifestVersion, QString userUid)
        = 0;
    [[nodiscard]] virtual QCoro::Task<std::optional<qint64>> fetchHighestManifestVersionNumber(
        QString userUid)
        = 0;
};

// The registry over the cloud store's REST interface. Failures of the store
// are thrown as RestTransportFailure; a manifest or beacon that does not
// decode is read as unverifiable and logged, never thrown.
class RestDocumentRegistryTransport final : public DocumentRegistryTransport {
public:
    // The client must outlive the transport and its calls.
    explicit RestDocumentRegistryTransport(cloud::CloudStoreRestClient &client);

    // The writes of the enabling commit, in the order they are sent.
    [[nodiscard]] static QList<cloud::CloudWrite> enablingWrites(const DocumentSyncEnabling &enabling);

    QCoro::Task<std::optional<DocumentRegistryCounter>> fetchDocumentCounter(QString userUid) override;
    QCoro::Task<std::optional<QString>> fetchCreatorDeviceId(QString documentUid, QString userUid) override;
    QCoro::Task<void> enableDocumentSync(DocumentSyncEnabling enabling) override;
    QCoro::Task<DocumentRegistryEnablingRead> beginDocumentEnabling(QString userUid) override;
    QCoro::Task<void> abandonDocumentEnabling(QString transaction) override;
    QCoro::Task<std::optional<cloud::AnchorBeacon>> fetchBeacon(qint64 counter, QString userUid) override;
    QCoro::Task<void> writeReAnchorRootBatch(
        cloud::AnchorBeacon beacon, cloud::DocumentManifest manifest, QString userUid) override;
    QCoro::Task<void> writeDeviceRemovalBatch(cloud::AnchorBeacon beacon, cloud::DocumentManifest manifest,
        QString removedDeviceId, QString userUid) override;
    QCoro::Task<void> appendManifestVersion(
        cloud::AnchorBeacon beacon, cloud::DocumentManifest manifest, QString userUid) override;
    QCoro::Task<qint64> fetchHighestBeaconCounter(QString userUid) override;
    QCoro::Task<ManifestVersionRead> fetchManifestVersion(qint64 manifestVersion, QString userUid) override;
    QCoro::Task<std::optional<qint64>> fetchHighestManifestVersionNumber(QString userUid) override;

private:
    cloud::RestOps m_ops;
};

// "sync_docs/{uid}"; std::invalid_argument when the uid is not a path segment.
[[nodiscard]] QString userFolder(const QString &userUid);

} // namespace tl::sync
