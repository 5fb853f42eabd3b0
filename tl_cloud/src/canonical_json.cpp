#include "tl_cloud/canonical_json.h"

#include <QJsonArray>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>

namespace tl::cloud {

namespace {

void writeText(QByteArray &out, QStringView text)
{
    static constexpr char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    out.append('"');
    // No byte of a multi-byte UTF-8 sequence is below 0x80, so escaping byte
    // by byte escapes exactly the characters named.
    qsizetype plainFrom = 0;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(utf8.constData() + plainFrom, i - plainFrom);
        plainFrom = i + 1;
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\t':
            out.append("\\t");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\r':
            out.append("\\r");
            break;
        default:
            out.append("\\u00");
            out.append(hex[c >> 4]);
            out.append(hex[c & 0xf]);
        }
    }
    out.append(utf8.constData() + plainFrom, utf8.size() - plainFrom);
    out.append('"');
}

void writeNumber(QByteArray &out, const QJsonValue &value)
{
    const double d = value.toDouble();
    if (!std::isfinite(d)) {
        out.append("null");
        return;
    }
    // An integer kept as one is written exactly, also beyond 2^53.
    constexpr double int64Bound = 9223372036854775808.0;
    if (std::trunc(d) == d && std::fabs(d) < int64Bound) {
        out.append(QByteArray::number(value.toInteger()));
        return;
    }
    out.append(QByteArray::number(d, 'g', QLocale::FloatingPointShortest));
}

void writeObject(QByteArray &out, const QJsonObject &object)
{
    QVarLengthArray<QJsonObject::const_iterator, 64> members;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        members.append(it);
    // QString's order is the order of UTF-16 code units.
    const auto byKey = [](const auto &a, const auto &b) { return a.key() < b.key(); };
    if (!std::is_sorted(members.begin(), members.end(), byKey))
        std::sort(members.begin(), members.end(), byKey);
    out.append('{');
    bool first = true;
    for (const auto &it : members) {
        if (!first)
            out.append(',');
        first = false;
        writeText(out, it.key());
        out.append(':');
        writeCanonicalJson(out, it.value());
    }
    out.append('}');
}

} // namespace

void writeCanonicalJson(QByteArray &out, const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Object:
        writeObject(out, value.toObject());
        break;
    case QJsonValue::Array: {
        out.append('[');
        bool first = true;
        for (const QJsonValue &element : value.toArray()) {
            if (!first)
                out.append(',');
            first = false;
            writeCanonicalJson(out, element);
        }
        out.append(']');
        break;
    }
    case QJsonValue::String:
        writeText(out, value.toString());
        break;
    case QJsonValue::Double:
        writeNumber(out, value);
        break;
    case QJsonValue::Bool:
        out.append(value.toBool() ? "true" : "false");
        break;
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out.append("null");
        break;
    }
}

QByteArray canonicalJson(const QJsonValue &value)
{
    QByteArray out;
    writeCanonicalJson(out, value);
    return out;
}

QByteArray canonicalJson(const QJsonObject &object)
{
    QByteArray out;
    out.reserve(256);
    writeObject(out, object);
    return out;
}

} // namespace tl::cloud
