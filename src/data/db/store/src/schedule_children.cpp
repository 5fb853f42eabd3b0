/*
 * Converts the children text of a schedule between JSON and typed lines and tags, and rewrites the
 * references inside them. Decoding is all or nothing: one malformed member rejects the whole text.
 * Encoding writes back the members that decoding knows, so other JSON keys do not survive a round
 * trip. Rewriting works on the decoded form and reports whether there is anything to store.
 */
#include "tl_store/schedule_children.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QVariant>

namespace tl::db {

namespace {

// A text member: absent stays absent; anything but a string is malformed.
bool readText(const QJsonObject &object, const QString &key, std::optional<QString> &out)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

} // namespace

// std::nullopt means malformed text, while absent or empty text is a valid schedule without
// children. Callers must keep the two apart, or a damaged text would pass for an empty one.
std::optional<WireChildren> decodeScheduleChildren(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return WireChildren {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    WireChildren out;
    const QJsonValue lines = root.value(QStringLiteral("s"));
    // A missing "s" and an explicit null both mean no lines; another type, such as an object, is
    // malformed. "t" follows the same rule below.
    if (!lines.isUndefined() && !lines.isNull()) {
        if (!lines.isArray())
            return std::nullopt;
        for (const QJsonValue &entry : lines.toArray()) {
            if (!entry.isObject())
                return std::nullopt;
            const QJsonObject object = entry.toObject();
            WireLine line;
            const QJsonValue amount = object.value(QStringLiteral("a"));
            // Amounts travel as exact decimal text; a JSON number would
            // already have been rounded by a double.
            if (!amount.isString())
                return std::nullopt;
            line.a = amount.toString();
            // The || chain stops at the first member of the wrong type. Absent members pass and
            // leave their optional empty, so encoding omits them again.
            if (!readText(object, QStringLiteral("k"), line.k)
                || !readText(object, QStringLiteral("x"), line.x)
                || !readText(object, QStringLiteral("c"), line.c)
                || !readText(object, QStringLiteral("f"), line.f)
                || !readText(object, QStringLiteral("g"), line.g))
                return std::nullopt;
            const QJsonValue updated = object.value(QStringLiteral("u"));
            if (!updated.isUndefined() && !updated.isNull()) {
                // Only a JSON integer within 64 bits is an update time; a
                // fraction or a number beyond that range would change.
                if (updated.toVariant().typeId() != QMetaType::LongLong)
                    return std::nullopt;
                line.u = updated.toInteger();
            }
            out.lines.append(line);
        }
    }
    const QJsonValue tags = root.value(QStringLiteral("t"));
    if (!tags.isUndefined() && !tags.isNull()) {
        if (!tags.isArray())
            return std::nullopt;
        for (const QJsonValue &tag : tags.toArray()) {
            if (!tag.isString())
                return std::nullopt;
            out.tags.append(tag.toString());
        }
    }
    return out;
}

// Empty children become std::nullopt rather than "{}", which decodes back to empty children. With
// tags but no lines the text holds just "t", for example {"t":["x"]}.
std::optional<QString> encodeScheduleChildren(const WireChildren &children)
{
    if (children.lines.isEmpty() && children.tags.isEmpty())
        return std::nullopt;
    QJsonObject root;
    if (!children.lines.isEmpty()) {
        QJsonArray lines;
        for (const WireLine &line : children.lines) {
            QJsonObject object;
            object.insert(QStringLiteral("a"), line.a);
            if (line.k)
                object.insert(QStringLiteral("k"), *line.k);
            if (line.x)
                object.insert(QStringLiteral("x"), *line.x);
            if (line.c)
                object.insert(QStringLiteral("c"), *line.c);
            // Written as a 64-bit integer, the one number form the decoder accepts for "u"; a
            // double could lose digits of a large value.
            if (line.u)
                object.insert(QStringLiteral("u"), static_cast<qint64>(*line.u));
            if (line.f)
                object.insert(QStringLiteral("f"), *line.f);
            if (line.g)
                object.insert(QStringLiteral("g"), *line.g);
            lines.append(object);
        }
        root.insert(QStringLiteral("s"), lines);
    }
    if (!children.tags.isEmpty())
        root.insert(QStringLiteral("t"), QJsonArray::fromStringList(children.tags));
    return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

// Applies the callbacks to a copy and returns std::nullopt when the result equals the input, so a
// caller can skip a needless write. A callback that is not set leaves its kind of reference as it
// is.
std::optional<WireChildren> rewriteScheduleChildren(
    const WireChildren &children, const ChildrenRewrite &rewrite)
{
    WireChildren out;
    out.lines.reserve(children.lines.size());
    for (const WireLine &line : children.lines) {
        WireLine copy = line;
        if (rewrite.category && copy.k)
            copy.k = rewrite.category(*copy.k);
        if (rewrite.account && copy.x)
            copy.x = rewrite.account(*copy.x);
        out.lines.append(copy);
    }
    for (const QString &tag : children.tags) {
        // keepTag is asked about the mapped uid, not the old one. If tag turns A into B, keepTag
        // sees B and decides whether B stays.
        const QString mapped = rewrite.tag ? rewrite.tag(tag) : tag;
        if (!rewrite.keepTag || rewrite.keepTag(mapped))
            out.tags.append(mapped);
    }
    // A dropped tag shortens the list and so counts as a change. Lines are copied one for one,
    // never dropped, so equal indexes name the same line, and k and x are the two members that can
    // differ.
    bool changed = out.tags != children.tags;
    for (qsizetype i = 0; !changed && i < out.lines.size(); ++i)
        changed = out.lines[i].k != children.lines[i].k || out.lines[i].x != children.lines[i].x;
    if (!changed)
        return std::nullopt;
    return out;
}

} // namespace tl::db
