/*
 * Lists, creates and deletes the cloud documents below a partition: owner-device markers, join
 * invites and join requests, plus a device's push token under the ring. Reads go through listUnder
 * and are then checked field by field, and one malformed document fails the whole listing. Writes
 * are gathered as DeleteWrite and SetWrite values and handed to RestOps::commit. Partition paths
 * come from partitionPath, which throws before a request is made if a segment is unfit.
 */
#include "tl_sync_ring/partition_transports.h"

#include "entries.h"

#include "tl_cloud_rest/rest_ops.h"
#include "tl_core/message_ids.h"
#include "tl_sync_ring/ring_transport.h"

#include <sodium.h>

#include <stdexcept>

namespace tl::sync {

using cloud::DeleteWrite;
using cloud::RestOps;
using cloud::SetWrite;

namespace {

QString ownerLabel(const char *operation)
{
    return QStringLiteral("RestOwnerDevicesTransport.") + QLatin1String(operation);
}

QString inviteLabel(const char *operation)
{
    return QStringLiteral("RestJoinInviteTransport.") + QLatin1String(operation);
}

// Appends each segment to the owner's ring path after checking it. Document D, partition P and
// under {owner_devices, X} yield the ring path followed by
// /documents/D/partitions/P/owner_devices/X. An id that fails isPathSegment throws, so it cannot
// redirect the path to another document.
QString partitionPath(const QString &ownerUid, const QString &documentUid, const QString &partitionId,
    std::initializer_list<QString> under = {})
{
    QList<QString> segments {
        QStringLiteral("documents"), documentUid, QStringLiteral("partitions"), partitionId};
    segments.append(QList<QString>(under));
    QString path = ringPath(ownerUid, {});
    for (const QString &segment : std::as_const(segments)) {
        if (!cloud::isPathSegment(segment))
            throw std::invalid_argument("partition path: not a path segment");
        path += QLatin1Char('/') + segment;
    }
    return path;
}

// The id a listed document has in its collection; an id that could not be
// a single segment fails the listing.
QString documentIdOf(const QString &operation, const QString &resourceName)
{
    // Takes the text after the last slash, so a name ending in /join_requests/abc gives abc.
    const QString id = resourceName.section(QLatin1Char('/'), -1);
    if (!cloud::isPathSegment(id))
        throw FormatFailure(
            msg::syncRingDeviceUnreadable(), operation + QStringLiteral(": a malformed document name"));
    return id;
}

// Awaits the query here instead of returning its task, which keeps ops alive in this coroutine's
// frame until the result arrives. The client is held by reference and must outlive the task.
QCoro::Task<QList<cloud::CloudQueryDocument>> listUnder(
    cloud::CloudStoreRestClient &client, QString label, QString collection, QString parent)
{
    RestOps ops(client);
    auto querying = ops.query(std::move(label), std::move(collection), std::move(parent));
    co_return co_await std::move(querying);
}

// Treats a missing field, a value that is not a string and an empty string alike, so callers see a
// single absent case.
std::optional<QString> nonEmptyText(const QVariant &value)
{
    if (value.typeId() != QMetaType::QString || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

} // namespace

QCoro::Task<QList<OwnerDeviceMarker>> RestOwnerDevicesTransport::listOwnerDevices(
    QString documentUid, QString ownerUid, QString partitionId)
{
    const QString label = ownerLabel("listOwnerDevices");
    auto listing = listUnder(
        m_client, label, QStringLiteral("owner_devices"), partitionPath(ownerUid, documentUid, partitionId));
    const QList<cloud::CloudQueryDocument> documents = co_await std::move(listing);
    QList<OwnerDeviceMarker> markers;
    for (const cloud::CloudQueryDocument &document : documents) {
        const QVariant deviceId = document.fields.value(QStringLiteral("deviceId"));
        const std::optional<qint64> joined
            = detail::truncatedNumberOf(document.fields.value(QStringLiteral("joinedAtMillis")));
        // Throws instead of skipping the marker, so a caller never takes a shortened list for the
        // full set of owner devices.
        if (deviceId.typeId() != QMetaType::QString || !joined)
            throw detail::cloudDocumentFailure(label, QStringLiteral("owner-device marker"));
        markers.append({deviceId.toString(), *joined});
    }
    co_return markers;
}

QCoro::Task<void> RestOwnerDevicesTransport::deleteOwnerDevice(
    QString deviceId, QString documentUid, QString ownerUid, QString partitionId)
{
    // Stricter than the segment check in partitionPath: the id must also pass isUid before a
    // delete is built from it.
    if (!cloud::isUid(deviceId))
        throw std::invalid_argument("deviceId: not a device id");
    const QString path
        = partitionPath(ownerUid, documentUid, partitionId, {QStringLiteral("owner_devices"), deviceId});
    RestOps ops(m_client);
    auto committing = ops.commit(ownerLabel("deleteOwnerDevice"), {DeleteWrite {path}});
    co_await std::move(committing);
}

// The token sits under the device's ring path, not under a partition, so no document or partition
// id is needed.
QCoro::Task<void> RestOwnerDevicesTransport::deleteDevicePushToken(QString deviceId, QString ownerUid)
{
    const QString path = ringDevicePath(ownerUid, deviceId) + QStringLiteral("/push/fcm");
    RestOps ops(m_client);
    auto committing = ops.commit(ownerLabel("deleteDevicePushToken"), {DeleteWrite {path}});
    co_await std::move(committing);
}

// The 16 random bytes encode to 24 base64 characters, two of them padding, which leaves a
// 22-character id. The URL-safe alphabet has no slash, so the id stays one path segment.
QString generateJoinInviteId()
{
    QByteArray bytes(16, Qt::Uninitialized);
    randombytes_buf(bytes.data(), std::size_t(bytes.size()));
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Replaces whatever invites the partition has with a single new one and returns its id. The id is
// returned only after the commit has finished; if listing or commit throws, the caller gets none.
QCoro::Task<QString> RestJoinInviteTransport::mintFreshInvite(
    QString documentUid, QString ownerUid, QString partitionId)
{
    const QString label = inviteLabel("mintFreshInvite");
    const QString parent = partitionPath(ownerUid, documentUid, partitionId);
    auto listing = listUnder(m_client, label, QStringLiteral("join_invites"), parent);
    const QList<cloud::CloudQueryDocument> earlier = co_await std::move(listing);
    QList<cloud::CloudWrite> writes;
    // The old invites are named from their ids under this partition, never
    // from the whole name the server sent.
    for (const cloud::CloudQueryDocument &invite : earlier)
        writes.append(
            DeleteWrite {parent + QStringLiteral("/join_invites/") + documentIdOf(label, invite.name)});
    const QString id = generateJoinInviteId();
    const qint64 now = m_clock.now().toMSecsSinceEpoch();
    // Joins the deletes in one commit call, with no separate request for the old invites. Both
    // times derive from the same now, so they differ by exactly kJoinInviteLifetimeMs.
    writes.append(SetWrite {parent + QStringLiteral("/join_invites/") + id,
        {{QStringLiteral("v"), qint64(1)}, {QStringLiteral("createdAtMillis"), now},
            {QStringLiteral("expiresAtMillis"), now + kJoinInviteLifetimeMs},
            {QStringLiteral("requestCount"), qint64(0)}}});
    RestOps ops(m_client);
    auto committing = ops.commit(label, std::move(writes));
    co_await std::move(committing);
    co_return id;
}

QCoro::Task<QList<JoinRequestEntry>> RestJoinInviteTransport::listJoinRequests(
    QString documentUid, QString ownerUid, QString partitionId)
{
    const QString label = inviteLabel("listJoinRequests");
    auto listing = listUnder(
        m_client, label, QStringLiteral("join_requests"), partitionPath(ownerUid, documentUid, partitionId));
    const QList<cloud::CloudQueryDocument> documents = co_await std::move(listing);
    QList<JoinRequestEntry> requests;
    for (const cloud::CloudQueryDocument &document : documents) {
        const QVariant key = document.fields.value(QStringLiteral("devicePubKey"));
        // The key is the one required field: a value that is not a string, or text that does not
        // decode, fails the listing. deviceName and email may be absent.
        const std::optional<QByteArray> bytes
            = key.typeId() == QMetaType::QString ? detail::bytesOfBase64(key.toString()) : std::nullopt;
        if (!bytes)
            throw detail::cloudDocumentFailure(label, QStringLiteral("join request"));
        requests.append({documentIdOf(label, document.name), *bytes,
            nonEmptyText(document.fields.value(QStringLiteral("deviceName"))),
            nonEmptyText(document.fields.value(QStringLiteral("email")))});
    }
    co_return requests;
}

// requestId is checked as a path segment by partitionPath, the same test documentIdOf applied when
// the request was listed.
QCoro::Task<void> RestJoinInviteTransport::deleteJoinRequest(
    QString documentUid, QString requestId, QString ownerUid, QString partitionId)
{
    const QString path
        = partitionPath(ownerUid, documentUid, partitionId, {QStringLiteral("join_requests"), requestId});
    RestOps ops(m_client);
    auto committing = ops.commit(inviteLabel("deleteJoinRequest"), {DeleteWrite {path}});
    co_await std::move(committing);
}

} // namespace tl::sync
