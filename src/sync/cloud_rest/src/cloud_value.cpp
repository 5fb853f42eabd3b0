/*
 * Turns QVariant values, field maps and document writes into the cloud store's typed JSON, and
 * values and field maps back again. Encoding appends text to one QByteArray handed down through
 * the recursion: a write appends its fields, each field appends its value, and nested lists and
 * maps repeat the pattern. The functions that return a QJsonObject build that same text and parse
 * it, so there is a single encoder to change. Decoding runs Qt's compact text through ReplyReader.
 */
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

QString timestampText(CloudInstant instant)
{
    return utcMicrosText(instant.microsSinceEpoch);
}

// An unreadable text gives no instant at all, which keeps it apart from the epoch, a valid zero.
std::optional<CloudInstant> parseTimestamp(const QString &text)
{
    const std::optional<qint64> micros = parseUtcMicros(text);
    if (!micros)
        return std::nullopt;
    return CloudInstant {*micros};
}

namespace {

// Qt's compact text of one value, for what the plain writer below leaves to it.
void appendQtText(QByteArray &out, const QJsonValue &value)
{
    // A QJsonDocument holds only an array or an object, so the value travels in a one-element
    // array whose brackets are then cut off: [1.5] leaves 1.5.
    const QByteArray array = QJsonDocument(QJsonArray {value}).toJson(QJsonDocument::Compact);
    out.append(QByteArrayView(array).sliced(1, array.size() - 2));
}

} // namespace

// Printable ASCII goes in with the quotation mark and the backslash escaped;
// a text with anything else is rare here and left to Qt.
void appendJsonString(QByteArray &out, QStringView text)
{
    // The first pass counts escapes and hands over to Qt before out has been touched, so no
    // half-written string stays behind.
    qsizetype escapes = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u > 0x7e) {
            appendQtText(out, QJsonValue(text.toString()));
            return;
        }
        escapes += qsizetype(u == u'"' || u == u'\\');
    }
    const qsizetype at = out.size();
    // Sized once for the text, its escapes and two quotation marks: a"b takes 3 + 1 + 2 = 6 bytes.
    // The write pointer is taken after the resize, which may move the buffer.
    out.resize(at + text.size() + escapes + 2);
    char *to = out.data() + at;
    *to++ = '"';
    for (const QChar c : text) {
        const char u = char(c.unicode());
        if (u == '"' || u == '\\')
            *to++ = '\\';
        *to++ = u;
    }
    *to = '"';
}

namespace {

// An ASCII text that needs no escape: numbers, instants, base64.
void appendPlain(QByteArray &out, QByteArrayView ascii)
{
    out += '"';
    out += ascii;
    out += '"';
}

// Replaces a trailing comma by the closing character, or appends it.
void close(QByteArray &out, char closing)
{
    // Writers put a comma after each element, so a filled list ends in one while an empty list
    // ends in its opening bracket: [1, becomes [1] and [ becomes []. The buffer must not be empty,
    // since back() reads its last byte.
    if (out.back() == ',')
        out.back() = closing;
    else
        out += closing;
}

void appendFieldsText(QByteArray &out, const QVariantMap &fields)
{
    out += '{';
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        appendJsonString(out, it.key());
        out += ':';
        appendValueText(out, it.value());
        out += ',';
    }
    close(out, '}');
}

QJsonObject parsed(const QByteArray &text)
{
    // Text that does not parse to an object gives an empty object.
    return QJsonDocument::fromJson(text).object();
}

} // namespace

void appendValueText(QByteArray &out, const QVariant &value)
{
    const int id = value.metaType().id();
    // A null QString or QByteArray is still a text or a byte string.
    if (!value.isValid() || (value.isNull() && id != QMetaType::QString && id != QMetaType::QByteArray)) {
        out += R"({"nullValue":null})";
        return;
    }
    switch (id) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        // Integers travel as quoted text, so a reader that keeps JSON numbers as doubles loses no
        // digits. Unsigned 64-bit values have no case here and reach the throw.
        out += R"({"integerValue":)";
        appendPlain(out, QByteArray::number(value.toLongLong()));
        out += '}';
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        // The member name carries the type, so 3.0 may be written as 3 and still be read back as a
        // double.
        out += R"({"doubleValue":)";
        appendQtText(out, QJsonValue(value.toDouble()));
        out += '}';
        return;
    case QMetaType::Bool:
        out += value.toBool() ? R"({"booleanValue":true})" : R"({"booleanValue":false})";
        return;
    case QMetaType::QString:
        out += R"({"stringValue":)";
        appendJsonString(out, value.toString());
        out += '}';
        return;
    case QMetaType::QByteArray:
        out += R"({"bytesValue":)";
        appendPlain(out, value.toByteArray().toBase64(QByteArray::Base64UrlEncoding));
        out += '}';
        return;
    case QMetaType::QDateTime: {
        // Milliseconds become microseconds, 1500 giving 1500000. An invalid date has no instant
        // and leaves the switch for the throw.
        const QDateTime at = value.toDateTime();
        if (!at.isValid())
            break;
        out += R"({"timestampValue":)";
        appendPlain(out, timestampText({at.toMSecsSinceEpoch() * 1000}).toLatin1());
        out += '}';
        return;
    }
    case QMetaType::QVariantList:
        out += R"({"arrayValue":{"values":[)";
        for (const QVariant &element : value.toList()) {
            appendValueText(out, element);
            out += ',';
        }
        close(out, ']');
        out += "}}";
        return;
    case QMetaType::QVariantMap:
        out += R"({"mapValue":{"fields":)";
        appendFieldsText(out, value.toMap());
        out += "}}";
        return;
    default:
        // CloudInstant gets its metatype id at run time, so it cannot be a case label.
        if (value.metaType() == QMetaType::fromType<CloudInstant>()) {
            out += R"({"timestampValue":)";
            appendPlain(out, timestampText(value.value<CloudInstant>()).toLatin1());
            out += '}';
            return;
        }
        break;
    }
    // An unsupported type deep in a list or map throws after its surroundings were appended, so a
    // caller that catches this has to discard what out gained.
    throw std::invalid_argument("value: no cloud store wire encoding for this type");
}

QJsonObject encodeValue(const QVariant &value)
{
    QByteArray text;
    appendValueText(text, value);
    return parsed(text);
}

QJsonObject encodeFields(const QVariantMap &fields)
{
    QByteArray text;
    appendFieldsText(text, fields);
    return parsed(text);
}

// Qt's JSON goes through its text, so one reader decodes every wire value.
QVariant decodeValue(const QJsonValue &wire)
{
    // The reader only views this text, which therefore has to outlive it. The array's opening
    // token is read and dropped, leaving the value's own first token for value().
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

// A dot inside a name must not read as a path separator, so a.b comes back in backticks while a_b
// stays bare.
QString fieldPathSegment(const QString &name)
{
    static const QRegularExpression bare(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    if (bare.match(name).hasMatch())
        return name;
    QString quoted = name;
    // Backslashes are doubled first; the other way round, the backslash added for a backtick would
    // be doubled too. The name a`b becomes `a\`b`.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('`'), QStringLiteral("\\`"));
    return QLatin1Char('`') + quoted + QLatin1Char('`');
}

namespace {

// Lists the leaves, joined by dots: {a: {b: 1, c: {}}, d: 2} gives a.b, a.c and d. An empty map
// counts as a leaf, since descending into it would yield no path and leave its field out of the
// mask.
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

void appendWriteText(QByteArray &out, const CloudWrite &write, const QString &resourcePrefix)
{
    const QString name = resourcePrefix + QLatin1Char('/') + writePath(write);
    if (std::holds_alternative<DeleteWrite>(write)) {
        out += R"({"delete":)";
        appendJsonString(out, name);
        out += '}';
        return;
    }
    // Members in the order of their keys, as Qt writes an object.
    auto appendUpdate = [&out, &name](const QVariantMap &fields) {
        out += R"("update":{"fields":)";
        appendFieldsText(out, fields);
        out += R"(,"name":)";
        appendJsonString(out, name);
        out += '}';
    };
    if (const auto *set = std::get_if<SetWrite>(&write)) {
        out += '{';
        appendUpdate(set->fields);
        // Paths go in as given, without fieldPathSegment, so a name that needs backticks must
        // arrive with them.
        if (!set->serverTimeFields.isEmpty()) {
            out += R"(,"updateTransforms":[)";
            for (const QString &path : set->serverTimeFields) {
                out += R"({"fieldPath":)";
                appendJsonString(out, path);
                out += R"(,"setToServerValue":"REQUEST_TIME"},)";
            }
            close(out, ']');
        }
        out += '}';
        return;
    }
    const auto &update = std::get<UpdateWrite>(write);
    out += '{';
    // An unset exists sends no precondition. A set one can end in a comma because the update
    // member follows in either case.
    if (update.exists)
        out += *update.exists ? R"("currentDocument":{"exists":true},)"
                              : R"("currentDocument":{"exists":false},)";
    appendUpdate(update.fields);
    out += R"(,"updateMask":{"fieldPaths":[)";
    // The mask is derived from the same map as the fields, so the two stay in step; an empty map
    // gives an empty fieldPaths list.
    for (const QString &path : updateMaskPaths(update.fields)) {
        appendJsonString(out, path);
        out += ',';
    }
    close(out, ']');
    out += "}}";
}

QJsonObject writeWireForm(const CloudWrite &write, const QString &resourcePrefix)
{
    QByteArray text;
    appendWriteText(text, write, resourcePrefix);
    return parsed(text);
}

} // namespace tl::cloud
