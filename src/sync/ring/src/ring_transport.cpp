/*
 * Reads and writes the device documents and wrapped key deliveries of one account under
 * sync_docs/<uid>. Each call checks its ids, builds a path, creates a RestOps on the shared
 * m_client and awaits one operation. Device reads are handed to the decoding helpers for ring
 * documents, and single-document changes run through updateDevice. Writes that belong together,
 * such as a key delivery and the activation it allows, are passed to one commit. Coroutine
 * parameters are taken by value, so they live in the frame across each suspension.
 */
#include "tl_sync_ring/ring_transport.h"

#include "entries.h"

#include "tl_cloud/ring_device_labels.h"
#include "tl_cloud_rest/rest_ops.h"
#include "tl_core/message_ids.h"

#include <stdexcept>

namespace tl::sync {

using cloud::RestOps;
using cloud::SetWrite;
using cloud::UpdateWrite;
using detail::base64Of;

namespace {

// The operation name handed to the client and to decoding failures: "fetchDevice" becomes
// "RestEnrollmentRingTransport.fetchDevice".
QString label(const char *operation)
{
    return QStringLiteral("RestEnrollmentRingTransport.") + QLatin1String(operation);
}

// Called before a request is made. Inside a coroutine the exception reaches the caller when the
// task is awaited.
void requireDeviceId(const QString &deviceId)
{
    if (!cloud::isUid(deviceId))
        throw std::invalid_argument("deviceId: not a device id");
}

// Gives the document id from a full resource name: "a/devices/d1" yields "d1".
QString lastSegment(const QString &name)
{
    return name.section(QLatin1Char('/'), -1);
}

} // namespace

// For uid "u1" and {"devices", "d1"} the result is "sync_docs/u1/devices/d1"; an empty list gives
// "sync_docs/u1", the parent for queries. Throws invalid_argument on a bad segment.
QString ringPath(const QString &uid, std::initializer_list<QString> under)
{
    QStringList segments {QStringLiteral("sync_docs"), uid};
    segments.append(QList<QString>(under));
    for (const QString &segment : std::as_const(segments)) {
        // The uid is checked along with the rest, because join adds only slashes and a segment
        // with one inside would point to another level.
        if (!cloud::isPathSegment(segment))
            throw std::invalid_argument("ring path: not a path segment");
    }
    return segments.join(QLatin1Char('/'));
}

QString ringDevicePath(const QString &uid, const QString &deviceId)
{
    requireDeviceId(deviceId);
    return ringPath(uid, {QStringLiteral("devices"), deviceId});
}

// The strict form of fetchDeviceReporting: an absent document gives nullopt, an undecodable one
// throws, so a caller cannot take a damaged device for a missing one.
QCoro::Task<std::optional<DeviceEnrollmentRecord>> RestEnrollmentRingTransport::fetchDevice(
    QString deviceId, QString uid)
{
    auto fetching = fetchDeviceReporting(deviceId, uid);
    const RingDeviceFetch fetch = co_await std::move(fetching);
    if (fetch.undecodable)
        throw detail::cloudDocumentFailure(label("fetchDevice"), QStringLiteral("device document"));
    co_return fetch.record;
}

// Does not throw on an undecodable document but returns it in the result, with its id and whether
// it accepts a revoke.
QCoro::Task<RingDeviceFetch> RestEnrollmentRingTransport::fetchDeviceReporting(QString deviceId, QString uid)
{
    const QString path = ringDevicePath(uid, deviceId);
    RestOps ops(m_client);
    auto reading = ops.get(label("fetchDevice"), path);
    const std::optional<QVariantMap> fields = co_await std::move(reading);
    co_return ringDeviceFetchFrom(fields, deviceId);
}

// Undecodable documents are dropped here without a sign, unlike in fetchDevice. Callers that must
// see them use listDevicesReporting.
QCoro::Task<QList<DeviceEnrollmentRecord>> RestEnrollmentRingTransport::listDevices(QString uid)
{
    auto listing = listDevicesReporting(std::move(uid));
    co_return (co_await std::move(listing)).records;
}

QCoro::Task<RingDeviceList> RestEnrollmentRingTransport::listDevicesReporting(QString uid)
{
    const QString parent = ringPath(uid, {});
    RestOps ops(m_client);
    auto querying = ops.query(label("listDevices"), QStringLiteral("devices"), parent);
    const QList<cloud::CloudQueryDocument> documents = co_await std::move(querying);
    QList<std::pair<QVariantMap, QString>> pairs;
    pairs.reserve(documents.size());
    // The id is taken from the document's name rather than its fields, so splitRingDeviceDocs can
    // compare the two.
    for (const cloud::CloudQueryDocument &document : documents)
        pairs.append({document.fields, lastSegment(document.name)});
    co_return splitRingDeviceDocs(pairs);
}

// The document starts as pending and without accountKeyVersion, which activation adds later. The
// fields written here all belong to the set that ringDocAcceptsRevoke allows; a new field must be
// added there too, or a document carrying it is refused.
QCoro::Task<void> RestEnrollmentRingTransport::createPendingDevice(QString deviceId, qint64 enrolledAt,
    QString model, QString os, QByteArray boxPublicKey, QByteArray signPublicKey, QString uid)
{
    QVariantMap fields {{QStringLiteral("deviceId"), deviceId},
        {QStringLiteral("pubkey"), base64Of(boxPublicKey)},
        {QStringLiteral("signPubkey"), base64Of(signPublicKey)}, {QStringLiteral("model"), model},
        {QStringLiteral("os"), os}, {QStringLiteral("enrolledAt"), enrolledAt},
        {QStringLiteral("status"), ringStatusPending},
        {QStringLiteral("appKind"), ringAppKindWire(m_appKind)}};
    // Without a default name the field is left out rather than written empty, since an empty name
    // fails ringDocAcceptsRevoke.
    if (const std::optional<QString> name = cloud::defaultRingDeviceName(model, os))
        fields.insert(QStringLiteral("name"), *name);
    const QString path = ringDevicePath(uid, deviceId);
    RestOps ops(m_client);
    auto committing = ops.commit(label("createPendingDevice"), {SetWrite {path, fields}});
    co_await std::move(committing);
}

// The shared path of the methods that change one device document. It takes the caller's operation
// label, so the client is given the name of the public method, and it sends only the fields passed
// in.
QCoro::Task<void> RestEnrollmentRingTransport::updateDevice(
    QString operation, QString deviceId, QString uid, QVariantMap fields)
{
    const QString path = ringDevicePath(uid, deviceId);
    RestOps ops(m_client);
    auto committing = ops.commit(std::move(operation), {UpdateWrite {path, std::move(fields), true}});
    co_await std::move(committing);
}

QCoro::Task<void> RestEnrollmentRingTransport::renameDevice(QString deviceId, QString name, QString uid)
{
    auto updating = updateDevice(label("renameDevice"), deviceId, uid, {{QStringLiteral("name"), name}});
    co_await std::move(updating);
}

// The kind comes from m_appKind and not from an argument, so calling this with another device's id
// would stamp this app's kind on that device.
QCoro::Task<void> RestEnrollmentRingTransport::backfillAppKind(QString deviceId, QString uid)
{
    auto updating = updateDevice(
        label("backfillAppKind"), deviceId, uid, {{QStringLiteral("appKind"), ringAppKindWire(m_appKind)}});
    co_await std::move(updating);
}

// Status and key version travel in the same update, so the device is not marked active without a
// version. The key delivery is not part of it; writeAccountPrivkeyAndActivate sends both.
QCoro::Task<void> RestEnrollmentRingTransport::activateDevice(
    qint64 accountKeyVersion, QString deviceId, QString uid)
{
    auto updating = updateDevice(label("activateDevice"), deviceId, uid,
        {{QStringLiteral("status"), ringStatusActive},
            {QStringLiteral("accountKeyVersion"), accountKeyVersion}});
    co_await std::move(updating);
}

// Only the status is sent. That lets it work on a document that does not decode but passed
// ringDocAcceptsRevoke.
QCoro::Task<void> RestEnrollmentRingTransport::revokeDevice(QString deviceId, QString uid)
{
    auto updating
        = updateDevice(label("revokeDevice"), deviceId, uid, {{QStringLiteral("status"), ringStatusRevoked}});
    co_await std::move(updating);
}

namespace {

// The version appears twice, as the last path segment and as a number in the fields. Version 3 for
// device d1 goes to wrapped_privkeys/d1/versions/3 below the account. Each version has its own
// path, so a later one does not replace an earlier one.
SetWrite accountDelivery(const QString &uid, const QString &deviceId, qint64 version,
    const QByteArray &sealed, qint64 createdAt, const QString &approverDeviceId, const QByteArray &signature)
{
    return SetWrite {ringPath(uid,
                         {QStringLiteral("wrapped_privkeys"), deviceId, QStringLiteral("versions"),
                             QString::number(version)}),
        {{QStringLiteral("deviceId"), deviceId}, {QStringLiteral("accountKeyVersion"), version},
            {QStringLiteral("sealed"), base64Of(sealed)}, {QStringLiteral("createdAt"), createdAt},
            {QStringLiteral("approverDeviceId"), approverDeviceId},
            {QStringLiteral("provenanceSig"), base64Of(signature)}}};
}

// Same layout as accountDelivery, but the number is stored as keyVersion. fetchWrappedKey reads
// that field and newestWrappedAnchorKeyVersion queries by it, so the name must stay the same in
// all three.
SetWrite keyDelivery(const QString &uid, const QString &collection, const QString &deviceId,
    const ApprovalKeyDocument &delivery, qint64 createdAt, const QString &approverDeviceId)
{
    return SetWrite {
        ringPath(
            uid, {collection, deviceId, QStringLiteral("versions"), QString::number(delivery.keyVersion)}),
        {{QStringLiteral("deviceId"), deviceId}, {QStringLiteral("keyVersion"), delivery.keyVersion},
            {QStringLiteral("sealed"), base64Of(delivery.sealed)}, {QStringLiteral("createdAt"), createdAt},
            {QStringLiteral("approverDeviceId"), approverDeviceId},
            {QStringLiteral("provenanceSig"), base64Of(delivery.provenanceSig)}}};
}

// The same two fields as activateDevice, as a write that can join a larger commit.
UpdateWrite activation(const QString &uid, const QString &deviceId, qint64 version)
{
    return UpdateWrite {ringDevicePath(uid, deviceId),
        {{QStringLiteral("status"), ringStatusActive}, {QStringLiteral("accountKeyVersion"), version}}, true};
}

} // namespace

// Delivery and activation share one commit. Sent as two, a failure between them could leave an
// active device without its key, or a delivered key for a device still pending.
QCoro::Task<void> RestEnrollmentRingTransport::writeAccountPrivkeyAndActivate(qint64 accountKeyVersion,
    QString approverDeviceId, qint64 createdAt, QString deviceId, QByteArray provenanceSig, QString uid,
    QByteArray sealed)
{
    // The delivery path only asks for a valid path segment; this asks for a device id before any
    // write is built.
    requireDeviceId(deviceId);
    QList<cloud::CloudWrite> writes {
        accountDelivery(uid, deviceId, accountKeyVersion, sealed, createdAt, approverDeviceId, provenanceSig),
        activation(uid, deviceId, accountKeyVersion)};
    RestOps ops(m_client);
    auto committing = ops.commit(label("writeAccountPrivkeyAndActivate"), std::move(writes));
    co_await std::move(committing);
}

// Delivers any combination of the three keys in one commit and leaves the device's status alone.
// With an account key and a cabinet key but no anchor key, two writes are sent.
QCoro::Task<void> RestEnrollmentRingTransport::writeApprovalKeys(
    DeliveryWrites deliveries, QString approverDeviceId, qint64 createdAt, QString deviceId, QString uid)
{
    // Refused up front, so that an approval carrying nothing cannot look like a success.
    if (!deliveries.accountKey && !deliveries.anchorKey && !deliveries.cabinetKey)
        throw std::invalid_argument("writeApprovalKeys needs at least one document");
    requireDeviceId(deviceId);
    QList<cloud::CloudWrite> writes;
    if (const auto &account = deliveries.accountKey)
        writes.append(accountDelivery(uid, deviceId, account->accountKeyVersion, account->sealed, createdAt,
            approverDeviceId, account->provenanceSig));
    if (const auto &anchor = deliveries.anchorKey)
        writes.append(keyDelivery(
            uid, QStringLiteral("wrapped_anchor_keys"), deviceId, *anchor, createdAt, approverDeviceId));
    if (const auto &cabinet = deliveries.cabinetKey)
        writes.append(keyDelivery(
            uid, QStringLiteral("wrapped_cabinet_keys"), deviceId, *cabinet, createdAt, approverDeviceId));
    RestOps ops(m_client);
    auto committing = ops.commit(label("writeApprovalKeys"), std::move(writes));
    co_await std::move(committing);
}

// Writes the first key root: the escrow public key, the device's delivery to itself and its
// activation. The device is signer, approver and recipient at once, so batch.deviceId fills all
// those fields.
QCoro::Task<GenesisRootBatchResult> RestEnrollmentRingTransport::writeGenesisRootBatch(
    GenesisRootBatch batch, QString uid)
{
    requireDeviceId(batch.deviceId);
    const QString version = QString::number(batch.accountKeyVersion);
    QList<cloud::CloudWrite> writes {
        SetWrite {ringPath(uid, {QStringLiteral("escrowPublicKey"), version}),
            {{QStringLiteral("escrowPublicKey"), base64Of(batch.escrowPublicKey)},
                {QStringLiteral("accountKeyVersion"), batch.accountKeyVersion},
                {QStringLiteral("createdAt"), batch.createdAt},
                {QStringLiteral("signerDeviceId"), batch.deviceId},
                {QStringLiteral("provenanceSig"), base64Of(batch.escrowProvenanceSig)}}},
        accountDelivery(uid, batch.deviceId, batch.accountKeyVersion, batch.sealedAccountKey, batch.createdAt,
            batch.deviceId, batch.ownDeliverySig),
        activation(uid, batch.deviceId, batch.accountKeyVersion)};
    RestOps ops(m_client);
    // tryCommit hands a transport failure back as a value, which lets the outcome be sorted into
    // won, lost or unknown below.
    auto committing = ops.tryCommit(label("writeGenesisRootBatch"), std::move(writes));
    const std::optional<cloud::RestTransportFailure> failure = co_await std::move(committing);
    if (!failure)
        co_return GenesisRootBatchResult::won;
    // Only a refusal counts as lost. Another failure, such as a dropped connection, does not tell
    // whether the batch was stored, so it is reported as unknown and must not be read as a loss.
    co_return failure->kind() == cloud::CloudStoreFailureKind::permissionDenied
        ? GenesisRootBatchResult::lost
        : GenesisRootBatchResult::unknown;
}

// Reads one delivery for the anchor and cabinet variants, which differ only in collection and
// label. An absent document gives nullopt; a malformed one throws, so damage is not mistaken for a
// key that was never delivered.
QCoro::Task<std::optional<WrappedKeyWire>> RestEnrollmentRingTransport::fetchWrappedKey(
    QString operation, QString collection, QString deviceId, qint64 keyVersion, QString uid)
{
    requireDeviceId(deviceId);
    const QString path
        = ringPath(uid, {collection, deviceId, QStringLiteral("versions"), QString::number(keyVersion)});
    RestOps ops(m_client);
    // The label is copied, not moved, because the failure thrown further down needs it again.
    auto reading = ops.get(operation, path);
    const std::optional<QVariantMap> fields = co_await std::move(reading);
    if (!fields)
        co_return std::nullopt;
    const QVariant version = fields->value(QStringLiteral("keyVersion"));
    const QVariant sealed = fields->value(QStringLiteral("sealed"));
    const QVariant approver = fields->value(QStringLiteral("approverDeviceId"));
    const QVariant signature = fields->value(QStringLiteral("provenanceSig"));
    // The type is tested first because toString also converts numbers: a stored 1234 would become
    // "1234", which is valid base64.
    const auto sealedBytes
        = sealed.typeId() == QMetaType::QString ? detail::bytesOfBase64(sealed.toString()) : std::nullopt;
    const auto signatureBytes = signature.typeId() == QMetaType::QString
        ? detail::bytesOfBase64(signature.toString())
        : std::nullopt;
    // The version must be a LongLong; no conversion from text or double is tried.
    if (version.typeId() != QMetaType::LongLong || !sealedBytes || approver.typeId() != QMetaType::QString
        || !signatureBytes)
        throw detail::cloudDocumentFailure(operation, QStringLiteral("key delivery"));
    co_return WrappedKeyWire {version.toLongLong(), *sealedBytes, approver.toString(), *signatureBytes};
}

QCoro::Task<std::optional<WrappedKeyWire>> RestEnrollmentRingTransport::fetchWrappedAnchorKeyAtVersion(
    QString deviceId, qint64 keyVersion, QString uid)
{
    auto reading = fetchWrappedKey(label("fetchWrappedAnchorKeyAtVersion"),
        QStringLiteral("wrapped_anchor_keys"), std::move(deviceId), keyVersion, std::move(uid));
    co_return co_await std::move(reading);
}

QCoro::Task<std::optional<WrappedKeyWire>> RestEnrollmentRingTransport::fetchWrappedCabinetKeyAtVersion(
    QString deviceId, qint64 keyVersion, QString uid)
{
    auto reading = fetchWrappedKey(label("fetchWrappedCabinetKeyAtVersion"),
        QStringLiteral("wrapped_cabinet_keys"), std::move(deviceId), keyVersion, std::move(uid));
    co_return co_await std::move(reading);
}

// Finds the document with the highest keyVersion field, then takes the version from its id, the
// segment fetchWrappedKey uses to address it.
QCoro::Task<std::optional<qint64>> RestEnrollmentRingTransport::newestWrappedAnchorKeyVersion(
    QString deviceId, QString uid)
{
    requireDeviceId(deviceId);
    const QString parent = ringPath(uid, {QStringLiteral("wrapped_anchor_keys"), deviceId});
    RestOps ops(m_client);
    auto probing = ops.highest(label("newestWrappedAnchorKeyVersion"), QStringLiteral("versions"), parent,
        QStringLiteral("keyVersion"));
    const std::optional<cloud::CloudQueryDocument> hit = co_await std::move(probing);
    if (!hit)
        co_return std::nullopt;
    bool isNumber = false;
    const qint64 version = lastSegment(hit->name).toLongLong(&isNumber);
    // An id of "7" gives 7, while "abc" or "0" gives nullopt, the same answer as no delivery at
    // all. No lower version is tried in that case.
    if (!isNumber || version < 1)
        co_return std::nullopt;
    co_return version;
}

} // namespace tl::sync
