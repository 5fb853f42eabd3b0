/*
 * Keeps a user's registry of synced documents, numbered manifests and anchor beacons in the cloud
 * store. Each change is first built as a list of writes and then sent in a single commit, with
 * manifestAndBeacon supplying the part that the enabling, removal and re-anchoring paths share.
 * Enabling a document takes two steps: beginDocumentEnabling opens a transaction and reads the
 * counter in it, and the transaction then travels in the enabling to enableDocumentSync, or to
 * abandonDocumentEnabling for a rollback. The reads check the stored type of a field before using
 * it and don't convert between types.
 */
#include "tl_sync_transport/registry_transport.h"

#include "registry_wire_helpers.h"

#include <QLoggingCategory>

namespace tl::sync {

Q_LOGGING_CATEGORY(lcRegistry, "RestDocumentRegistryTransport")

using cloud::AnchorBeacon;
using cloud::CloudWrite;
using cloud::DocumentManifest;
using cloud::SetWrite;
using cloud::UpdateWrite;

namespace {

// Names the operation for the store helpers and for RestTransportFailure, for example
// "RestDocumentRegistryTransport.fetchBeacon".
QString registryLabel(const char *operation)
{
    return QStringLiteral("RestDocumentRegistryTransport.") + QLatin1String(operation);
}

// A first document is created whole; a later one must find its counterpart
// in place, so a lost document is never silently recreated.
CloudWrite setOrUpdate(const QString &path, QVariantMap fields, bool first)
{
    if (first)
        return SetWrite {path, std::move(fields)};
    return UpdateWrite {path, std::move(fields), true};
}

// Moves a user's manifest and beacon on together. For uid u1, manifest version 7 and counter 3,
// the writes go to sync_docs/u1/manifest/7, sync_docs/u1/meta/recovery_anchor and
// sync_docs/u1/recovery_anchor/3. A uid that is not a path segment throws here, before a commit is
// attempted.
QList<CloudWrite> manifestAndBeacon(
    const QString &userUid, const AnchorBeacon &beacon, const DocumentManifest &manifest)
{
    QList<CloudWrite> writes;
    writes.append(SetWrite {
        pathUnderUser(userUid, {QStringLiteral("manifest"), QString::number(manifest.manifestVersion)}),
        documentManifestToMap(manifest)});
    // This head document has a fixed path and is overwritten in place. Counter 1 creates it, while
    // counter 2 or higher demands that it already exists, so a user's beacon counters have to
    // start at 1.
    writes.append(
        setOrUpdate(pathUnderUser(userUid, {QStringLiteral("meta"), QStringLiteral("recovery_anchor")}),
            {{QStringLiteral("counter"), beacon.counter},
                {QStringLiteral("manifestVersion"), manifest.manifestVersion}},
            beacon.counter == 1));
    // The counter is part of the path, so a new beacon lands beside the earlier ones instead of
    // replacing them.
    writes.append(SetWrite {
        pathUnderUser(userUid, {QStringLiteral("recovery_anchor"), QString::number(beacon.counter)}),
        anchorBeaconToMap(beacon)});
    return writes;
}

} // namespace

RestDocumentRegistryTransport::RestDocumentRegistryTransport(cloud::CloudStoreRestClient &client)
    : m_ops(client)
{
}

// Collects everything that turning on sync for one document has to store, so that
// enableDocumentSync can send it as one commit. It performs no requests itself; the only failure
// it raises on its own account is for an id that cannot be a path segment.
QList<CloudWrite> RestDocumentRegistryTransport::enablingWrites(const DocumentSyncEnabling &e)
{
    const QString doc = e.documentUid;
    const QString documentFolder = pathUnderUser(e.userUid, {QStringLiteral("documents"), doc});
    QList<CloudWrite> writes;
    writes.append(SetWrite {documentFolder,
        {{QStringLiteral("documentUid"), doc}, {QStringLiteral("createdAt"), e.createdAtMillis},
            {QStringLiteral("creatorDeviceId"), e.creatorDeviceId}}});
    // The caller supplies the count already raised by one. A new count of 1 means no counter
    // document exists yet and creates it; a new count of 5 updates the existing one.
    writes.append(setOrUpdate(pathUnderUser(e.userUid, {QStringLiteral("meta"), QStringLiteral("documents")}),
        {{QStringLiteral("count"), e.newDocumentCount}, {QStringLiteral("lastDocumentUid"), doc}},
        e.newDocumentCount == 1));
    // The folder path was checked segment by segment above and the version is a plain number, so
    // this path can be joined directly, giving for example sync_docs/u1/documents/d1/dek_escrow/1.
    writes.append(SetWrite {documentFolder + QStringLiteral("/dek_escrow/") + QString::number(e.dekVersion),
        {{QStringLiteral("dekVersion"), e.dekVersion}, {QStringLiteral("documentUid"), doc},
            {QStringLiteral("sealed"), toBase64(e.sealedDek)},
            {QStringLiteral("createdAt"), e.createdAtMillis},
            {QStringLiteral("anchorMac"), toBase64(e.anchorMac)},
            {QStringLiteral("anchorKeyVersion"), e.anchorKeyVersion}}});
    writes.append(manifestAndBeacon(e.userUid, e.beacon, e.manifest));
    // The key record is stored below the document's own folder, in the form RestRecordTransport
    // gives to records.
    writes.append(RestRecordTransport::recordWrite(documentFolder, e.documentUidKeyRecord));
    return writes;
}

// Gives nothing when no counter document exists, which is the state before the first document. A
// counter document that exists but has a missing or mistyped member throws instead, so it can't be
// mistaken for that state.
QCoro::Task<std::optional<DocumentRegistryCounter>> RestDocumentRegistryTransport::fetchDocumentCounter(
    QString userUid)
{
    const QString path = pathUnderUser(userUid, {QStringLiteral("meta"), QStringLiteral("documents")});
    const std::optional<QVariantMap> fields = co_await m_ops.get(registryLabel("fetchDocumentCounter"), path);
    if (!fields)
        co_return std::nullopt;
    // A missing member yields an invalid QVariant, whose type matches neither check, so absence is
    // refused in the same way as a wrong type.
    if (fields->value(QStringLiteral("count")).typeId() != QMetaType::LongLong
        || fields->value(QStringLiteral("lastDocumentUid")).typeId() != QMetaType::QString)
        throw std::invalid_argument("fetchDocumentCounter: count or lastDocumentUid of another type");
    co_return DocumentRegistryCounter {fields->value(QStringLiteral("count")).toLongLong()};
}

// A missing document and a document without the member both give nothing; only a member of another
// type throws.
QCoro::Task<std::optional<QString>> RestDocumentRegistryTransport::fetchCreatorDeviceId(
    QString documentUid, QString userUid)
{
    const QString path = pathUnderUser(userUid, {QStringLiteral("documents"), documentUid});
    const std::optional<QVariantMap> fields = co_await m_ops.get(registryLabel("fetchCreatorDeviceId"), path);
    if (!fields || !fields->contains(QStringLiteral("creatorDeviceId")))
        co_return std::nullopt;
    const QVariant creator = fields->value(QStringLiteral("creatorDeviceId"));
    if (creator.typeId() != QMetaType::QString)
        throw std::invalid_argument("fetchCreatorDeviceId: creatorDeviceId is not a text");
    co_return creator.toString();
}

// Default for registries without transactions: the answer carries the counter but no transaction,
// which leads enableDocumentSync to an ordinary commit.
QCoro::Task<DocumentRegistryEnablingRead> DocumentRegistryTransport::beginDocumentEnabling(QString userUid)
{
    QCoro::Task<std::optional<DocumentRegistryCounter>> reading = fetchDocumentCounter(std::move(userUid));
    co_return DocumentRegistryEnablingRead {std::nullopt, co_await std::move(reading)};
}

// Nothing was opened by the default begin, so there is nothing to roll back.
QCoro::Task<void> DocumentRegistryTransport::abandonDocumentEnabling(QString)
{
    co_return;
}

// Commits the same writes either way. With a transaction from beginDocumentEnabling they are
// committed under it, tying them to the reads made there; without one they go through the shared
// commit helper. A failed transactional commit surfaces as RestTransportFailure.
QCoro::Task<void> RestDocumentRegistryTransport::enableDocumentSync(DocumentSyncEnabling enabling)
{
    const std::optional<QString> transaction = enabling.transaction;
    QList<CloudWrite> writes = enablingWrites(enabling);
    if (!transaction) {
        co_await m_ops.commit(registryLabel("enableDocumentSync"), std::move(writes));
        co_return;
    }
    QCoro::Task<cloud::CloudStoreResult<void>> committing
        = m_ops.client().commit(std::move(writes), *transaction);
    const cloud::CloudStoreResult<void> committed = co_await std::move(committing);
    if (!committed)
        throw cloud::RestTransportFailure(registryLabel("enableDocumentSync"), committed.error());
}

// Opens a transaction and reads the counter within it. When this returns, the transaction is still
// open and belongs to the caller, who ends it with enableDocumentSync or abandonDocumentEnabling.
// When it throws after the transaction has begun, the rollback has already been attempted here.
QCoro::Task<DocumentRegistryEnablingRead> RestDocumentRegistryTransport::beginDocumentEnabling(
    QString userUid)
{
    const QString label = registryLabel("beginDocumentEnabling");
    const QString counterPath = pathUnderUser(userUid, {QStringLiteral("meta"), QStringLiteral("documents")});
    const QString chainPath
        = pathUnderUser(userUid, {QStringLiteral("meta"), QStringLiteral("recovery_anchor")});
    cloud::CloudStoreRestClient &client = m_ops.client();
    QCoro::Task<cloud::CloudStoreResult<QString>> beginning = client.beginTransaction();
    const cloud::CloudStoreResult<QString> begun = co_await std::move(beginning);
    if (!begun)
        throw cloud::RestTransportFailure(label, begun.error());
    const QString transaction = begun.value();
    // Both meta documents that the enabling will later write are read in the transaction, although
    // only the counter's content goes into the answer.
    QCoro::Task<cloud::CloudStoreResult<cloud::CloudStoreRestClient::BatchRead>> reading
        = client.batchGetInTransaction(transaction, {counterPath, chainPath});
    const cloud::CloudStoreResult<cloud::CloudStoreRestClient::BatchRead> read = co_await std::move(reading);
    if (!read) {
        // The rollback is awaited before the throw, because the caller never receives the
        // transaction id and could not end it.
        QCoro::Task<void> ending = abandonDocumentEnabling(transaction);
        co_await std::move(ending);
        throw cloud::RestTransportFailure(label, read.error());
    }
    DocumentRegistryEnablingRead answer {transaction, std::nullopt};
    // Results are matched by path, not by position. An absent counter document is skipped, leaving
    // the counter empty, which stands for no documents so far.
    for (const auto &[path, document] : read.value()) {
        if (path != counterPath || !document)
            continue;
        const QVariant count = document->fields.value(QStringLiteral("count"));
        if (count.typeId() != QMetaType::LongLong) {
            QCoro::Task<void> ending = abandonDocumentEnabling(transaction);
            co_await std::move(ending);
            throw std::invalid_argument("beginDocumentEnabling: count of another type");
        }
        answer.counter = DocumentRegistryCounter {count.toLongLong()};
    }
    co_return answer;
}

// A failed rollback is only logged, so callers that are already handling an error can go on to
// throw that one.
QCoro::Task<void> RestDocumentRegistryTransport::abandonDocumentEnabling(QString transaction)
{
    QCoro::Task<cloud::CloudStoreResult<void>> rolling = m_ops.client().rollback(std::move(transaction));
    const cloud::CloudStoreResult<void> rolled = co_await std::move(rolling);
    if (!rolled)
        qCDebug(lcRegistry) << "abandoning an enabling transaction failed:"
                            << cloud::failureKindText(rolled.error().kind);
}

// Gives nothing both for a beacon that is absent and for one that cannot be decoded; the second
// case also logs a warning. The path is built outside the try block, so an unusable uid still
// throws.
QCoro::Task<std::optional<AnchorBeacon>> RestDocumentRegistryTransport::fetchBeacon(
    qint64 counter, QString userUid)
{
    const QString path
        = pathUnderUser(userUid, {QStringLiteral("recovery_anchor"), QString::number(counter)});
    const std::optional<QVariantMap> fields = co_await m_ops.get(registryLabel("fetchBeacon"), path);
    if (!fields)
        co_return std::nullopt;
    try {
        co_return anchorBeaconFromMap(*fields);
    } catch (const std::invalid_argument &error) {
        qCWarning(lcRegistry).noquote() << QStringLiteral("beacon %1/%2 failed to decode (%3) — treating as "
                                                          "unverifiable, not crashing.")
                                               .arg(userUid)
                                               .arg(counter)
                                               .arg(QString::fromUtf8(error.what()));
        co_return std::nullopt;
    }
}

QCoro::Task<void> RestDocumentRegistryTransport::writeReAnchorRootBatch(
    AnchorBeacon beacon, DocumentManifest manifest, QString userUid)
{
    QList<CloudWrite> writes = manifestAndBeacon(userUid, beacon, manifest);
    co_await m_ops.commit(registryLabel("writeReAnchorRootBatch"), std::move(writes));
}

// Marks the device revoked in the same commit as the new manifest and beacon. The device document
// is updated rather than set, so only its status is sent and the document has to exist already.
QCoro::Task<void> RestDocumentRegistryTransport::writeDeviceRemovalBatch(
    AnchorBeacon beacon, DocumentManifest manifest, QString removedDeviceId, QString userUid)
{
    QList<CloudWrite> writes;
    writes.append(UpdateWrite {pathUnderUser(userUid, {QStringLiteral("devices"), removedDeviceId}),
        {{QStringLiteral("status"), QStringLiteral("revoked")}}, true});
    writes.append(manifestAndBeacon(userUid, beacon, manifest));
    co_await m_ops.commit(registryLabel("writeDeviceRemovalBatch"), std::move(writes));
}

QCoro::Task<void> RestDocumentRegistryTransport::appendManifestVersion(
    AnchorBeacon beacon, DocumentManifest manifest, QString userUid)
{
    QList<CloudWrite> writes = manifestAndBeacon(userUid, beacon, manifest);
    co_await m_ops.commit(registryLabel("appendManifestVersion"), std::move(writes));
}

// Returns 0 when there is no beacon or its counter is not an integer. Since the first beacon has
// counter 1, 0 is never the number of a real one.
QCoro::Task<qint64> RestDocumentRegistryTransport::fetchHighestBeaconCounter(QString userUid)
{
    const QString parent = userFolder(userUid);
    const std::optional<cloud::CloudQueryDocument> hit
        = co_await m_ops.highest(registryLabel("fetchHighestBeaconCounter"),
            QStringLiteral("recovery_anchor"), parent, QStringLiteral("counter"));
    if (!hit)
        co_return 0;
    const QVariant counter = hit->fields.value(QStringLiteral("counter"));
    co_return counter.typeId() == QMetaType::LongLong ? counter.toLongLong() : 0;
}

// Keeps three outcomes apart: a default result for an absent manifest, true with a manifest for a
// decoded one, and true without a manifest for one that is stored but cannot be decoded.
QCoro::Task<ManifestVersionRead> RestDocumentRegistryTransport::fetchManifestVersion(
    qint64 manifestVersion, QString userUid)
{
    const QString path
        = pathUnderUser(userUid, {QStringLiteral("manifest"), QString::number(manifestVersion)});
    const std::optional<QVariantMap> fields = co_await m_ops.get(registryLabel("fetchManifestVersion"), path);
    if (!fields)
        co_return ManifestVersionRead {};
    try {
        co_return ManifestVersionRead {true, documentManifestFromMap(*fields)};
    } catch (const std::invalid_argument &error) {
        qCWarning(lcRegistry).noquote()
            << QStringLiteral("manifest %1/%2 failed to decode (%3) — treating as "
                              "unverifiable, not crashing.")
                   .arg(userUid)
                   .arg(manifestVersion)
                   .arg(QString::fromUtf8(error.what()));
        co_return ManifestVersionRead {true, std::nullopt};
    }
}

// Unlike the beacon counter's 0, an empty result stands for no usable version here, whether the
// manifest is absent or its number has another type.
QCoro::Task<std::optional<qint64>> RestDocumentRegistryTransport::fetchHighestManifestVersionNumber(
    QString userUid)
{
    const QString parent = userFolder(userUid);
    const std::optional<cloud::CloudQueryDocument> hit
        = co_await m_ops.highest(registryLabel("fetchHighestManifestVersionNumber"),
            QStringLiteral("manifest"), parent, QStringLiteral("manifestVersion"));
    if (!hit)
        co_return std::nullopt;
    const QVariant version = hit->fields.value(QStringLiteral("manifestVersion"));
    if (version.typeId() != QMetaType::LongLong)
        co_return std::nullopt;
    co_return version.toLongLong();
}

} // namespace tl::sync
