#include "tl_cloud_rest/cloud_value.h"

#include "tl_core/time/utc_micros.h"

#include <QDateTime>
#include <QJsonArray>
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

QVariant decodeValue(const QJsonValue &wire)
{
    if (!wire.isObject())
        return {};
    const QJsonObject o = wire.toObject();
    if (o.isEmpty())
        return {};
    // A wire value has one member; its name says the kind. With more than
    // one, the kinds are tried in the order the codec fixes.
    if (o.size() > 1) {
        static const char *const order[] = {"nullValue", "booleanValue", "integerValue", "doubleValue",
            "stringValue", "timestampValue", "bytesValue", "arrayValue", "mapValue"};
        for (const char *kind : order) {
            const QJsonValue v = o.value(QLatin1String(kind));
            if (v.isUndefined())
                continue;
            QVariant decoded = decodeValue(QJsonObject {{QLatin1String(kind), v}});
            if (decoded.isValid() || QLatin1String(kind) == QLatin1String("nullValue"))
                return decoded;
        }
        return {};
    }
    const auto member = o.begin();
    const QString kind = member.key();
    const QJsonValue v = member.value();
    if (kind == QLatin1String("booleanValue"))
        return v.isBool() ? QVariant(v.toBool()) : QVariant();
    if (kind == QLatin1String("integerValue")) {
        if (v.isDouble()) {
            const double d = v.toDouble();
            if (d != std::floor(d) || std::abs(d) > 9.0e15)
                return {};
            return qint64(d);
        }
        if (!v.isString())
            return {};
        const QString text = v.toString();
        const bool digits = !text.isEmpty()
            && std::all_of(text.begin() + (text[0] == u'-' || text[0] == u'+'), text.end(),
                [](QChar c) { return c.isDigit() && c.unicode() < 128; });
        bool ok = false;
        const qint64 n = text.toLongLong(&ok);
        return digits && ok ? QVariant(n) : QVariant();
    }
    if (kind == QLatin1String("doubleValue"))
        return v.isDouble() ? QVariant(v.toDouble()) : QVariant();
    if (kind == QLatin1String("stringValue"))
        return v.isString() ? QVariant(v.toString()) : QVariant();
    if (kind == QLatin1String("timestampValue")) {
        const std::optional<CloudInstant> at = v.isString() ? parseTimestamp(v.toString()) : std::nullopt;
        return at ? QVariant::fromValue(*at) : QVariant();
    }
    if (kind == QLatin1String("bytesValue")) {
        if (!v.isString())
            return {};
        // Either alphabet, with or without padding.
        QByteArray text = v.toString().toLatin1();
        if (text.contains('+') || text.contains('/'))
            text.replace('+', '-').replace('/', '_');
        QByteArray::FromBase64Result bytes = QByteArray::fromBase64Encoding(
            text, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
        if (!bytes)
            return {};
        return QVariant(bytes.decoded.isNull() ? QByteArray("") : bytes.decoded);
    }
    if (kind == QLatin1String("arrayValue")) {
        if (!v.isObject())
            return {};
        QVariantList list;
        const QJsonArray values = v.toObject().value(QLatin1String("values")).toArray();
        list.reserve(values.size());
        for (const QJsonValue &element : values)
            list.append(decodeValue(element));
        return list;
    }
    if (kind == QLatin1String("mapValue"))
        return v.isObject() ? QVariant(decodeFields(v.toObject().value(QLatin1String("fields")).toObject()))
                            : QVariant();
    return {}; // nullValue, references, points and anything unknown
}

QVariantMap decodeFields(const QJsonObject &wire)
{
    QVariantMap fields;
    for (auto it = wire.begin(); it != wire.end(); ++it)
        fields.insert(it.key(), decodeValue(it.value()));
    return fields;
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
