#include "record_decoding.h"

#include "tl_cloud_rest/cloud_value.h"

#include <limits>

namespace tl::sync {

namespace {

std::optional<qint64> integerOf(const QVariantMap &fields, const QString &name)
{
    const QVariant value = fields.value(name);
    if (value.typeId() != QMetaType::LongLong)
        return std::nullopt;
    return value.toLongLong();
}

std::optional<qint64> inRange(std::optional<qint64> value, qint64 least, qint64 most)
{
    if (!value || *value < least || *value > most)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<qint64> serverMicrosOf(const QVariantMap &fields)
{
    const QVariant value = fields.value(QStringLiteral("serverUpdatedAt"));
    if (!value.canConvert<cloud::CloudInstant>() || value.typeId() != qMetaTypeId<cloud::CloudInstant>())
        return std::nullopt;
    return value.value<cloud::CloudInstant>().microsSinceEpoch;
}

std::optional<cloud::SyncRecordContainer> recordFromFields(const QVariantMap &fields)
{
    const std::optional<qint64> v = integerOf(fields, QStringLiteral("v"));
    const std::optional<qint64> keyVersion = inRange(
        integerOf(fields, QStringLiteral("keyVersion")), 0, std::numeric_limits<std::uint32_t>::max());
    const std::optional<qint64> bucketLen
        = inRange(integerOf(fields, QStringLiteral("bucketLen")), 0, std::numeric_limits<int>::max());
    const QVariant uid = fields.value(QStringLiteral("recordUid"));
    const QVariant updatedAt = fields.value(QStringLiteral("updatedAt"));
    const QVariant deletedAt = fields.value(QStringLiteral("deletedAt"));
    const QVariant nonce = fields.value(QStringLiteral("nonce"));
    const QVariant ct = fields.value(QStringLiteral("ct"));
    const bool updatedIsNumber
        = updatedAt.typeId() == QMetaType::LongLong || updatedAt.typeId() == QMetaType::Double;
    if (!v || !keyVersion || !bucketLen || uid.typeId() != QMetaType::QString || !updatedIsNumber
        || deletedAt.typeId() != QMetaType::Bool || nonce.typeId() != QMetaType::QByteArray
        || ct.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    cloud::SyncRecordContainer record;
    record.v = *v;
    record.recordUid = uid.toString();
    record.keyVersion = std::uint32_t(*keyVersion);
    record.updatedAtMillis
        = updatedAt.typeId() == QMetaType::Double ? qint64(updatedAt.toDouble()) : updatedAt.toLongLong();
    record.deletedAt = deletedAt.toBool();
    record.bucketLen = int(*bucketLen);
    record.nonce = nonce.toByteArray();
    record.ct = ct.toByteArray();
    record.serverUpdatedAtMicros = serverMicrosOf(fields);
    return record;
}

} // namespace tl::sync
