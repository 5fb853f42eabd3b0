/*
 * Keeps the list of recently opened documents as a JSON array on disk and as a value in memory.
 * The free functions are pure steps: they decode or encode the list and derive a new one from an
 * old one. RecentDocuments joins them in edit, which reads the file, applies a rule, writes the
 * result and then publishes it. Reading for the list is forgiving, so a missing or damaged file
 * gives an empty list, while a failed write is left to reach the caller.
 */
#include "tl_document/recent_documents.h"

#include "tl_core/failure.h"
#include "tl_core/io/atomic_write.h"
#include "tl_core/message_ids.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace tl::document {
namespace {

// Stands for "opening time not known"; an entry without a usable time gets it, so lastOpened is
// valid for each entry that fromEntry returns.
QDateTime zeroTime()
{
    return QDateTime::fromMSecsSinceEpoch(0, Qt::LocalTime);
}

QString nameOf(const QString &path)
{
    return documentDisplayName(path);
}

QList<DocumentMeta> readQuietly(const QString &filePath)
{
    try {
        return readRecentDocuments(filePath);
    } catch (const Failure &) {
        return {};
    }
}

// The time as toJson writes it, yyyy-MM-ddTHH:mm:ss.zzz in local time or
// with Z for UTC, read here because the toolkit's reader works out the
// milliseconds with a power: a start reads this list, and nothing else it
// does needs the maths library's tables mapped. Any other form, and any
// field out of range, is the toolkit's to read.
QDateTime lastOpenedFrom(const QString &text)
{
    // 23 characters are the form without a zone, 24 the form with Z. The check also keeps text[i]
    // below within bounds.
    const bool utc = text.size() == 24 && text.back() == u'Z';
    if (text.size() != 23 && !utc)
        return QDateTime::fromString(text, Qt::ISODateWithMs);
    // Where a digit stands, a 0; anything else stands for itself.
    constexpr QStringView form = u"0000-00-00T00:00:00.000";
    // Year, month, day, hour, minute, second, millisecond. "2025-03-05T10:00:00.250" fills {2025,
    // 3, 5, 10, 0, 0, 250}, each separator moving on to the next field.
    int fields[7] = {};
    int field = 0;
    for (qsizetype i = 0; i < form.size(); ++i) {
        const QChar c = text[i];
        if (form[i] != u'0') {
            if (c != form[i])
                return QDateTime::fromString(text, Qt::ISODateWithMs);
            ++field;
        } else if (c >= u'0' && c <= u'9') {
            fields[field] = fields[field] * 10 + (c.unicode() - u'0');
        } else {
            return QDateTime::fromString(text, Qt::ISODateWithMs);
        }
    }
    if (!QDate::isValid(fields[0], fields[1], fields[2])
        || !QTime::isValid(fields[3], fields[4], fields[5], fields[6]))
        return QDateTime::fromString(text, Qt::ISODateWithMs);
    return QDateTime(QDate(fields[0], fields[1], fields[2]),
        QTime(fields[3], fields[4], fields[5], fields[6]), utc ? Qt::UTC : Qt::LocalTime);
}

// A field that is present with the wrong type spoils the whole file.
FormatFailure wrongType()
{
    return FormatFailure(msg::documentRecentsUnreadable());
}

} // namespace

QJsonObject DocumentMeta::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("path"), path);
    o.insert(QStringLiteral("name"), name);
    o.insert(QStringLiteral("lastOpened"), lastOpened.toString(Qt::ISODateWithMs));
    // An absent count or uid is left out rather than written as null, because fromEntry takes only
    // a missing key as "no value" and null as a wrong type.
    if (accounts)
        o.insert(QStringLiteral("accounts"), *accounts);
    if (transactions)
        o.insert(QStringLiteral("transactions"), *transactions);
    if (documentUid)
        o.insert(QStringLiteral("documentUid"), *documentUid);
    return o;
}

// Accepts a bare path string or an object. An entry without a usable path is skipped by returning
// nothing, while an optional field of the wrong type throws and so costs the caller the whole
// list.
std::optional<DocumentMeta> DocumentMeta::fromEntry(const QJsonValue &value)
{
    if (value.isString()) {
        const QString path = value.toString();
        if (path.isEmpty())
            return std::nullopt;
        return DocumentMeta {path, nameOf(path), zeroTime(), std::nullopt, std::nullopt, std::nullopt};
    }
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue path = o.value(QStringLiteral("path"));
    if (!path.isString() || path.toString().isEmpty())
        return std::nullopt;
    const auto text = [&](const char *key) -> std::optional<QString> {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined())
            return std::nullopt;
        if (!v.isString())
            throw wrongType();
        return v.toString();
    };
    const auto count = [&](const char *key) -> std::optional<qint64> {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined())
            return std::nullopt;
        if (!v.isDouble())
            throw wrongType();
        // Integers come exactly as written (a double rounds those past 2^53);
        // fractions are cut toward zero; a number no integer can hold is
        // refused rather than cast.
        if (const qint64 exact = v.toInteger(0); exact != 0 || v.toInteger(1) != 1)
            return exact;
        // Reached for 2.5, where both calls above return their defaults, 0 and 1, and the result
        // is 2. A stored 0 has already returned, since it gives 0 whatever the default.
        const double d = v.toDouble();
        // The bounds differ because -2^63 fits in a qint64 and 2^63 does not; the cast below would
        // be undefined outside them.
        if (!std::isfinite(d) || d < -0x1p63 || d >= 0x1p63)
            throw wrongType();
        return qint64(d);
    };
    DocumentMeta meta;
    meta.path = path.toString();
    meta.name = text("name").value_or(nameOf(meta.path));
    meta.lastOpened = zeroTime();
    // A string that is no date keeps the zero time; only a value that is not a string throws.
    if (const auto opened = text("lastOpened")) {
        const QDateTime parsed = lastOpenedFrom(*opened);
        if (parsed.isValid())
            meta.lastOpened = parsed;
    }
    meta.accounts = count("accounts");
    meta.transactions = count("transactions");
    meta.documentUid = text("documentUid");
    return meta;
}

QString recentsFilePath(const QString &applicationSupport)
{
    return QDir(QDir(applicationSupport).filePath(QStringLiteral("Tillora")))
        .filePath(QStringLiteral("recent_documents.json"));
}

// Text that is not a JSON array gives an empty list. Entries decoded before a FormatFailure are
// dropped too, so the result is never a part of a spoiled file.
QList<DocumentMeta> decodeRecents(const QByteArray &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text);
    if (!document.isArray())
        return {};
    QList<DocumentMeta> entries;
    try {
        for (const QJsonValue &element : document.array())
            if (auto meta = DocumentMeta::fromEntry(element))
                entries.append(*meta);
    } catch (const FormatFailure &) {
        return {};
    }
    return entries;
}

QList<DocumentMeta> readRecentDocuments(const QString &filePath)
{
    QFile file(filePath);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(FailureReason::io, msg::documentRecentsUnreadable());
    return decodeRecents(file.readAll());
}

QString documentDisplayName(const QString &path)
{
    // Paths written on Windows: both separators end a folder.
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const QString file = path.mid(cut + 1);
    const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
    // A dot in first place is part of the name, so ".tldb" stays whole, while
    // "C:\docs\home.v2.tldb" gives "home.v2".
    return dot > 0 ? file.left(dot) : file;
}

// Puts meta first and keeps the order of the rest, without their entry for the same path. With a
// limit of 3, pushing b onto a, b, c gives b, a, c, and pushing d gives d, a, b.
QList<DocumentMeta> mergeRecent(const QList<DocumentMeta> &list, const DocumentMeta &meta)
{
    QList<DocumentMeta> out {meta};
    for (const auto &entry : list) {
        if (out.size() >= recentDocumentsLimit)
            break;
        if (entry.path != meta.path)
            out << entry;
    }
    return out;
}

QList<DocumentMeta> removeRecent(const QList<DocumentMeta> &list, const QString &path)
{
    QList<DocumentMeta> out;
    for (const auto &entry : list)
        if (entry.path != path)
            out << entry;
    return out;
}

QList<DocumentMeta> withoutRecentDocumentUid(const QList<DocumentMeta> &list, const QString &path)
{
    QList<DocumentMeta> out = list;
    for (auto &entry : out)
        if (entry.path == path)
            entry.documentUid.reset();
    return out;
}

QString encodeRecents(const QList<DocumentMeta> &list)
{
    QJsonArray array;
    for (const auto &entry : list)
        array.append(entry.toJson());
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
}

// m_list is loaded from m_filePath, so the class has to declare m_filePath before it: members are
// initialised in the order of declaration.
RecentDocuments::RecentDocuments(QString filePath, AtomicFileWriter &writer)
    : m_filePath(std::move(filePath))
    , m_writer(writer)
    , m_list(readQuietly(m_filePath))
{
}

void RecentDocuments::reload()
{
    m_list.set(readQuietly(m_filePath));
}

// Shared path of the three edits. The rule gets the list as it stands in the file, not m_list, so
// entries written there since the last load are kept.
template<class Rule> QCoro::Task<void> RecentDocuments::edit(Rule rule, bool onlyWhenChanged)
{
    auto job = m_edits.enqueue(0, [this, rule = std::move(rule), onlyWhenChanged]() -> QCoro::Task<void> {
        QDir().mkpath(QFileInfo(m_filePath).absolutePath());
        const QList<DocumentMeta> before = readQuietly(m_filePath);
        const QList<DocumentMeta> after = rule(before);
        // Leaves both the file and m_list untouched, so m_list may still differ from the file
        // after such an edit.
        if (onlyWhenChanged && after == before)
            co_return;
        auto write = m_writer.atomicWriteString(m_filePath, encodeRecents(after));
        co_await write;
        // Comes after the awaited write, so that a write that throws leaves m_list at its earlier
        // value.
        m_list.set(after);
    });
    co_await job;
}

QCoro::Task<void> RecentDocuments::push(DocumentMeta meta)
{
    auto job = edit(
        [meta = std::move(meta)](const QList<DocumentMeta> &list) { return mergeRecent(list, meta); }, false);
    co_await job;
}

QCoro::Task<void> RecentDocuments::remove(QString path)
{
    auto job
        = edit([path = std::move(path)](const QList<DocumentMeta> &list) { return removeRecent(list, path); },
            false);
    co_await job;
}

// Passes true so that a path that is not listed, or has no uid, causes no write.
QCoro::Task<void> RecentDocuments::clearDocumentUid(QString path)
{
    auto job = edit([path = std::move(path)](
                        const QList<DocumentMeta> &list) { return withoutRecentDocumentUid(list, path); },
        true);
    co_await job;
}

} // namespace tl::document
