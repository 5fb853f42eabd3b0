/*
 * Alters stored sync records from the server's side, so that a client can be tested against a
 * store that misbehaves. Each control first checks the shape of its paths, then reads the fields
 * from the DocumentStore and writes them back through putStamped, which renews the server time. A
 * control that cannot apply returns false or nothing before it has written anything.
 */
#include "record_controls.h"

#include "document_store.h"

#include <QJsonObject>
#include <QStringList>

#include <algorithm>

namespace tl::standin {

namespace {

// The field the record transport has the server stamp on every write.
const QString kServerTime = QStringLiteral("serverUpdatedAt");

// Rejects the empty segments that a leading, trailing or doubled slash leaves after the split, as
// well as dot segments.
bool segmentsAreNames(const QStringList &segments)
{
    return std::none_of(segments.begin(), segments.end(),
        [](const QString &s) { return s.isEmpty() || s == QLatin1String(".") || s == QLatin1String(".."); });
}

// Collections and documents alternate in a path, so a document has an even number of segments.
// "sync_docs/u/documents/d/records/r" has six, with "records" next to last.
bool isRecordPath(const QString &path)
{
    const QStringList segments = path.split(QLatin1Char('/'));
    return segments.size() >= 2 && segments.size() % 2 == 0 && segmentsAreNames(segments)
        && segments[segments.size() - 2] == QLatin1String("records");
}

// Tests the form only, not whether the document exists. An empty path splits into one empty
// segment and fails on the odd count.
bool isDocumentFolder(const QString &path)
{
    const QStringList segments = path.split(QLatin1Char('/'));
    return segments.size() % 2 == 0 && segmentsAreNames(segments);
}

} // namespace

bool tamperRecord(DocumentStore &store, const QString &path)
{
    if (!isRecordPath(path))
        return false;
    std::optional<StoredDocument> current = store.get(path);
    if (!current)
        return false;
    const QJsonValue ct
        = current->fields.value(QLatin1String("ct")).toObject().value(QLatin1String("bytesValue"));
    QByteArray bytes = QByteArray::fromBase64(ct.toString().toLatin1());
    if (!ct.isString() || bytes.isEmpty())
        return false;
    // Flips the lowest bit of the middle byte, index 2 of 5 or index 0 of 1. The length stays the
    // same, and a second call restores the byte.
    const qsizetype at = bytes.size() / 2;
    bytes[at] = char(bytes[at] ^ 0x01);
    current->fields.insert(QStringLiteral("ct"),
        QJsonObject {{QStringLiteral("bytesValue"), QString::fromLatin1(bytes.toBase64())}});
    store.putStamped(path, current->fields, kServerTime);
    return true;
}

bool replayRecord(DocumentStore &store, const QString &path)
{
    if (!isRecordPath(path))
        return false;
    const std::optional<QJsonObject> earlier = store.earlierFields(path);
    if (!earlier)
        return false;
    store.putStamped(path, *earlier, kServerTime);
    return true;
}

std::optional<QString> moveRecord(DocumentStore &store, const QString &path, const QString &toFolder)
{
    if (!isRecordPath(path) || !isDocumentFolder(toFolder))
        return std::nullopt;
    const std::optional<StoredDocument> current = store.get(path);
    if (!current)
        return std::nullopt;
    // Keeps the record's id and changes only the folder. The source record is left where it is, so
    // this makes a copy.
    const QString copy = toFolder + QStringLiteral("/records/") + path.section(QLatin1Char('/'), -1);
    // Moving a record into its own folder would only stamp it again, so it counts as no move.
    if (copy == path)
        return std::nullopt;
    store.putStamped(copy, current->fields, kServerTime);
    return copy;
}

} // namespace tl::standin
