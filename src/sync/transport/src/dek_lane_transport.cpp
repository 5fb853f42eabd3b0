/*
 * Stores and reads one sealed document key per combination of user, document, target device, key
 * version and approver device, each as its own cloud document. Both directions build the path with
 * dekLanePath, so a fetch finds what a write stored only when all five values match. On the way
 * back, small typed readers check the field map, and the first field that is missing or of the
 * wrong type ends the fetch with std::invalid_argument. A document that is absent is not an error
 * and comes back as nullopt.
 */
#include "tl_sync_transport/dek_lane_transport.h"

#include "registry_wire_helpers.h"

#include <stdexcept>

namespace tl::sync {

namespace {

QString laneLabel(const char *operation)
{
    return QStringLiteral("RestDocumentDekLaneTransport.") + QLatin1String(operation);
}

[[noreturn]] void malformed(const char *member, const char *why)
{
    throw std::invalid_argument(std::string("dek lane ") + member + ": " + why);
}

QVariant member(const QVariantMap &fields, const char *name)
{
    const QVariant value = fields.value(QLatin1String(name));
    if (!value.isValid())
        malformed(name, "missing");
    return value;
}

qint64 integer(const QVariantMap &fields, const char *name)
{
    const QVariant value = member(fields, name);
    // The stored type is checked first because QVariant would convert quietly: the text "7" would
    // otherwise pass as the integer 7.
    if (value.typeId() != QMetaType::LongLong)
        malformed(name, "not an integer");
    return value.toLongLong();
}

QString text(const QVariantMap &fields, const char *name)
{
    const QVariant value = member(fields, name);
    if (value.typeId() != QMetaType::QString)
        malformed(name, "not text");
    return value.toString();
}

QByteArray base64(const QVariantMap &fields, const char *name)
{
    std::optional<QByteArray> bytes = fromEitherBase64(text(fields, name));
    if (!bytes)
        malformed(name, "not Base64 text");
    return std::move(*bytes);
}

} // namespace

// The approver is part of the path, so two devices sealing version 3 for the same target write to
// separate documents, ending in versions/3/from/ and their own ids.
QString dekLanePath(const QString &uid, const QString &documentUid, const QString &targetDeviceId,
    qint64 dekVersion, const QString &approverDeviceId)
{
    return pathUnderUser(uid,
        {QStringLiteral("documents"), documentUid, QStringLiteral("wrapped_deks"), targetDeviceId,
            QStringLiteral("versions"), QString::number(dekVersion), QStringLiteral("from"),
            approverDeviceId});
}

QCoro::Task<void> RestDocumentDekLaneTransport::writeDekLane(QString approverDeviceId, qint64 createdAt,
    qint64 dekVersion, QString documentUid, QByteArray provenanceSig, QByteArray sealedDek,
    QString targetDeviceId, QString uid, qint64 v)
{
    const QString path = dekLanePath(uid, documentUid, targetDeviceId, dekVersion, approverDeviceId);
    QVariantMap fields {{QStringLiteral("deviceId"), targetDeviceId},
        {QStringLiteral("documentUid"), documentUid}, {QStringLiteral("dekVersion"), dekVersion},
        {QStringLiteral("v"), v}, {QStringLiteral("sealedDek"), toBase64(sealedDek)},
        {QStringLiteral("createdAt"), createdAt}, {QStringLiteral("approverDeviceId"), approverDeviceId},
        {QStringLiteral("provenanceSig"), toBase64(provenanceSig)}};
    QList<cloud::CloudWrite> writes;
    writes.append(cloud::SetWrite {path, std::move(fields)});
    co_await m_ops.commit(laneLabel("writeDekLane"), std::move(writes));
}

QCoro::Task<std::optional<DocumentDekLaneWire>> RestDocumentDekLaneTransport::fetchDekLane(
    QString approverDeviceId, qint64 dekVersion, QString documentUid, QString targetDeviceId, QString uid)
{
    // The device and document ids are all QString, so arguments passed in the wrong order still
    // compile and simply name another lane.
    const QString path = dekLanePath(uid, documentUid, targetDeviceId, dekVersion, approverDeviceId);
    const std::optional<QVariantMap> fields = co_await m_ops.get(laneLabel("fetchDekLane"), path);
    if (!fields)
        co_return std::nullopt;
    // Read for their shape only: the signature and the sealed context are
    // what bind a lane to its document and version.
    text(*fields, "documentUid");
    integer(*fields, "dekVersion");
    // Either number type will do, since the value is checked and then dropped.
    const QVariant createdAt = member(*fields, "createdAt");
    if (createdAt.typeId() != QMetaType::LongLong && createdAt.typeId() != QMetaType::Double)
        malformed("createdAt", "not a number");
    // Braced initialisers run left to right, so with several bad fields the error names the first
    // in this order.
    co_return DocumentDekLaneWire {integer(*fields, "v"), base64(*fields, "sealedDek"),
        text(*fields, "approverDeviceId"), base64(*fields, "provenanceSig")};
}

} // namespace tl::sync
