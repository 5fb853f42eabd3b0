#include "tl_cloud_rest/cloud_value.h"

#include "tl_cloud_rest/reply_reader.h"
#include "tl_core/time/utc_micros.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>

#include <cmath>
#include <stdexcept>

namespace tl::cloud {

namespace {

QJsonObject one(const char *kind, QJsonValue value)
{
    return QJsonObject {{QLatin1String(kind), std::move(value)}};
}

} // namespace

QString timestampText(CloudInstant instant)
{
    return utcMicrosText(instant.microsSinceEpoch);
}

std::optional<CloudInstant> parseTimestamp(const QString &text)
{
    const std::optional<qint64> micros = parseUtcMicros(text);
    if (!micros)
        return std::nullopt;
    return CloudInstant {*micros};
}

QJsonObject encodeValue(const QVariant &value)
{
    const int id = value.metaType().id();
    // A null QString or QByteArray is still a text or a byte string.
    if (!value.isValid() || (value.isNull() && id != QMetaType::QString && id != QMetaType::QByteArray))
        return one("nullValue", QJsonValue::Null);
    switch (id) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return one("integerValue", QString::number(value.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return one("doubleValue", value.toDouble());
    case QMetaType::Bool:
        return one("booleanValue", value.toBool());
    case QMetaType::QString:
        return one("stringValue", value.toString());
    case QMetaType::QByteArray:
        return one(
            "bytesValue", QString::fromLatin1(value.toByteArray().toBase64(QByteArray::Base64UrlEncoding)));
    case QMetaType::QDateTime: {
        const QDateTime at = value.toDateTime();
        if (!at.isValid())
            break;
        return one("timestampValue", timestampText({at.toMSecsSinceEpoch() * 1000}));
    }
    case QMetaType::QVariantList: {
        QJsonArray values;
        for (const QVariant &element : value.toList())
            values.append(encodeValue(element));
        return one("arrayValue", QJsonObject {{QStringLiteral("values"), values}});
    }
    case QMetaType::QVariantMap:
        return one("mapValue", QJsonObject {{QStringLiteral("fields"), encodeFields(value.toMap())}});
    default:
        if (value.metaType() == QMetaType::fromType<CloudInstant>())
            return one("timestampValue", timestampText(value.value<CloudInstant>()));
        break;
    }
    throw std::invalid_argument("value: no cloud store wire encoding for this type");
}

QJsonObject encodeFields(const QVariantMap &fields)
{
    QJsonObject wire;
    for (auto it = fields.begin(); it != fields.end(); ++it)
        wire.insert(it.key(), encodeValue(it.value()));
    return wire;
}

// Qt's JSON goes through its text, so one reader decodes every wire value.
QVariant decodeValue(const QJsonValue &wire)
{
    const QByteArray text = QJsonDocument(QJsonArray {wire}).toJson(QJsonDocument::Compact);
    ReplyReader reader(text);
    (void)reader.json().next();
    return reader.value(reader.json().next());
}

QVariantMap decodeFields(const QJsonObject &wire)
{
    const QByteArray text = QJsonDocument(wire).toJson(QJsonDocument::Compact);
    ReplyReader reader(text);
    return reader.fields(reader.json().next());
}

QString fieldPathSegment(const QString &name)
{
    static const QRegularExpression bare(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    if (bare.match(name).hasMatch())
        return name;
    QString quoted = name;
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('`'), QStringLiteral("\\`"));
    return QLatin1Char('`') + quoted + QLatin1Char('`');
}

namespace {

void collectMask(const QVariantMap &fields, const QString &prefix, QStringList &out)
{
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        const QString path = prefix + fieldPathSegment(it.key());
        if (it.value().metaType().id() == QMetaType::QVariantMap && !it.value().toMap().isEmpty())
            collectMask(it.value().toMap(), path + QLatin1Char('.'), out);
        else
            out.append(path);
    }
}

} // namespace

QStringList updateMaskPaths(const QVariantMap &fields)
{
    QStringList out;
    collectMask(fields, {}, out);
    return out;
}

QString writePath(const CloudWrite &write)
{
    return std::visit([](const auto &w) { return w.path; }, write);
}

QJsonObject writeWireForm(const CloudWrite &write, const QString &resourcePrefix)
{
    const QString name = resourcePrefix + QLatin1Char('/') + writePath(write);
    if (std::holds_alternative<DeleteWrite>(write))
        return QJsonObject {{QStringLiteral("delete"), name}};
    if (const auto *set = std::get_if<SetWrite>(&write)) {
        QJsonObject wire {{QStringLiteral("update"),
            QJsonObject {
                {QStringLiteral("name"), name}, {QStringLiteral("fields"), encodeFields(set->fields)}}}};
        if (!set->serverTimeFields.isEmpty()) {
            QJsonArray transforms;
            for (const QString &path : set->serverTimeFields)
                transforms.append(QJsonObject {{QStringLiteral("fieldPath"), path},
                    {QStringLiteral("setToServerValue"), QStringLiteral("REQUEST_TIME")}});
            wire.insert(QStringLiteral("updateTransforms"), transforms);
        }
        return wire;
    }
    const auto &update = std::get<UpdateWrite>(write);
    QJsonObject wire {{QStringLiteral("update"),
                          QJsonObject {{QStringLiteral("name"), name},
                              {QStringLiteral("fields"), encodeFields(update.fields)}}},
        {QStringLiteral("updateMask"),
            QJsonObject {
                {QStringLiteral("fieldPaths"), QJsonArray::fromStringList(updateMaskPaths(update.fields))}}}};
    if (update.exists)
        wire.insert(
            QStringLiteral("currentDocument"), QJsonObject {{QStringLiteral("exists"), *update.exists}});
    return wire;
}

} // namespace tl::cloud
