/*
 * Reads and writes schedule children while keeping each line as its complete JSON object, so
 * members unknown to this code survive an edit. Decoding checks the outer shape, the amount and
 * the tags, and leaves a line's other members unchecked until text() reads them.
 */
#include "schedule_lines.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tl::db::entity {

// A missing key, a null and a non-string value all give std::nullopt, so the caller cannot tell
// them apart here.
std::optional<QString> ScheduleLine::text(const QString &key) const
{
    const QJsonValue value = fields.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<ScheduleChildren> decodeScheduleChildren(const std::optional<QString> &text)
{
    ScheduleChildren children;
    if (!text || text->isEmpty())
        return children;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject object = doc.object();
    // contains() is also true for an explicit null, which then fails the array test: {"s":null} is
    // malformed here, whereas {} gives empty children.
    if (object.contains(QStringLiteral("s"))) {
        if (!object.value(QStringLiteral("s")).isArray())
            return std::nullopt;
        for (const QJsonValue &line : object.value(QStringLiteral("s")).toArray()) {
            // toObject() on a non-object would yield an empty object, so the type is tested first.
            if (!line.isObject() || !line.toObject().value(QStringLiteral("a")).isString())
                return std::nullopt;
            children.lines.append({line.toObject()});
        }
    }
    if (object.contains(QStringLiteral("t"))) {
        if (!object.value(QStringLiteral("t")).isArray())
            return std::nullopt;
        for (const QJsonValue &tag : object.value(QStringLiteral("t")).toArray()) {
            if (!tag.isString())
                return std::nullopt;
            children.tags.append(tag.toString());
        }
    }
    return children;
}

std::optional<QString> encodeScheduleChildren(const ScheduleChildren &children)
{
    if (children.lines.isEmpty() && children.tags.isEmpty())
        return std::nullopt;
    QJsonObject object;
    if (!children.lines.isEmpty()) {
        QJsonArray lines;
        // The stored objects go back whole, including members that were never looked at.
        for (const ScheduleLine &line : children.lines)
            lines.append(line.fields);
        object.insert(QStringLiteral("s"), lines);
    }
    if (!children.tags.isEmpty())
        object.insert(QStringLiteral("t"), QJsonArray::fromStringList(children.tags));
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace tl::db::entity
