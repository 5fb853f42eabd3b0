// The document's key-value settings and the children-cleared marks.

#include "tl_store/app_database.h"
#include "tl_store/store_access.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

namespace tl::db {

namespace {

// Stores settings as text rows under unique names and builds the children-cleared marks on top of
// them. All marks share one setting, a JSON object from transaction uid to an array of kinds, so
// changing one mark means reading the whole object, altering it in memory and writing it back. The
// two methods that change marks do this inside a transaction, while the reader and writer they
// call open none of their own.
const QString childrenClearedKey = QStringLiteral("children.cleared");

} // namespace

std::optional<QString> AppDatabase::getSetting(const QString &key)
{
    // No row gives nullopt, so a caller can tell a missing setting from one stored as empty text.
    Statement statement = connection().prepare("SELECT \"value\" FROM settings WHERE \"key\" = ?1 LIMIT 1");
    statement.bind(1, key);
    if (!statement.step())
        return std::nullopt;
    return statement.columnText(0);
}

void AppDatabase::setSetting(const QString &key, const QString &value)
{
    // The upsert relies on "key" being unique in the table; SQLite rejects this conflict clause
    // otherwise.
    Statement statement
        = connection().prepare("INSERT INTO settings (\"key\", \"value\") VALUES (?1, ?2) "
                               "ON CONFLICT (\"key\") DO UPDATE SET \"value\" = excluded.\"value\"");
    statement.bind(1, key).bind(2, value).execute();
}

void AppDatabase::clearSetting(const QString &key)
{
    Statement statement = connection().prepare("DELETE FROM settings WHERE \"key\" = ?1");
    statement.bind(1, key).execute();
}

std::optional<qint64> AppDatabase::parseLastDowngradeValue(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    // Anchored only at the start: "v12.3" and "12" both give 12, while "x12" gives nothing.
    static const QRegularExpression pattern(QStringLiteral("^v?(\\d+)"));
    const QRegularExpressionMatch match = pattern.match(*text);
    if (!match.hasMatch())
        return std::nullopt;
    // The pattern sets no limit on digits, so a number above 9223372036854775807 matches but fails
    // here and gives nullopt.
    bool ok = false;
    const qint64 value = match.captured(1).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

QMap<QString, std::set<QString>> AppDatabase::childrenClearedMarks()
{
    QMap<QString, std::set<QString>> marks;
    const std::optional<QString> value = getSetting(childrenClearedKey);
    if (!value || value->isEmpty())
        return marks;
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(value->toUtf8(), &error);
    // Text that does not parse, or whose top level is not an object, reads as no marks.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return marks;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isArray())
            continue;
        std::set<QString> kinds;
        for (const QJsonValue &element : it.value().toArray()) {
            // A non-string element is kept as its JSON text: 5 is wrapped as [5], and cutting the
            // brackets leaves "5". The next write stores it as a string.
            if (element.isString())
                kinds.insert(element.toString());
            else
                kinds.insert(
                    QString::fromUtf8(QJsonDocument(QJsonArray {element}).toJson(QJsonDocument::Compact))
                        .mid(1)
                        .chopped(1));
        }
        marks.insert(it.key(), std::move(kinds));
    }
    return marks;
}

void AppDatabase::writeChildrenMarks(const QMap<QString, std::set<QString>> &marks)
{
    QJsonObject object;
    for (auto it = marks.begin(); it != marks.end(); ++it) {
        QJsonArray kinds;
        for (const QString &kind : it.value())
            kinds.append(kind);
        object.insert(it.key(), kinds);
    }
    setSetting(childrenClearedKey, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

void AppDatabase::markChildrenCleared(qint64 transactionId, const QString &kind)
{
    // The marks are one setting: read, change and write back under one
    // transaction so a mark made meanwhile is not written over.
    transaction([&] {
        Statement statement = connection().prepare("SELECT uid FROM transactions WHERE id = ?1");
        statement.bind(1, transactionId);
        if (!statement.step())
            return;
        const std::optional<QString> uid = statement.columnOptionalText(0);
        // The uid has to be read before this, since the reset gives up the current row.
        statement.reset();
        if (!uid)
            return;
        QMap<QString, std::set<QString>> marks = childrenClearedMarks();
        marks[*uid].insert(kind);
        writeChildrenMarks(marks);
    });
}

void AppDatabase::clearChildrenMarks(const QStringList &transactionUids)
{
    transaction([&] {
        QMap<QString, std::set<QString>> marks = childrenClearedMarks();
        // Removal drops whole entries, so an equal size proves that no uid was marked and the
        // write can be skipped.
        const qsizetype before = marks.size();
        for (const QString &uid : transactionUids)
            marks.remove(uid);
        if (marks.size() == before)
            return;
        // Dropping the row reads back the same as an empty object.
        if (marks.isEmpty())
            clearSetting(childrenClearedKey);
        else
            writeChildrenMarks(marks);
    });
}

} // namespace tl::db
