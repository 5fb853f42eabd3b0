/*
 * Finds pending sync records whose compact JSON is over the size limit, and names for each its
 * longest text field and, for a transaction, its local id.
 */
#include "tl_document/pending_pushes.h"

#include "tl_sql/connection.h"
#include "tl_store/app_database.h"

#include <QJsonDocument>

namespace tl::document {

namespace {

const QString childrenKey = QStringLiteral("$children");

QString longestTextField(const QJsonObject &row)
{
    QString key;
    // Starts below zero so that an empty text still counts. On a tie the first key wins; a row
    // without text gives an empty name.
    qsizetype longest = -1;
    for (auto it = row.begin(); it != row.end(); ++it) {
        if (!it.value().isString())
            continue;
        const qsizetype length = it.value().toString().size();
        if (length > longest) {
            longest = length;
            key = it.key();
        }
    }
    return key;
}

std::optional<std::int64_t> transactionIdOf(db::AppDatabase &database, const QString &uid)
{
    db::Statement statement = database.connection().prepare("SELECT id FROM transactions WHERE uid = ?1");
    statement.bind(1, uid);
    if (!statement.step())
        return std::nullopt;
    return statement.columnInt64(0);
}

} // namespace

qsizetype syncRecordPayloadBytes(const QString &recordType, const QJsonObject &row)
{
    // Measured with the wrapper and in UTF-8 bytes, so accented text weighs more than its
    // character count.
    const QJsonObject record {{QStringLiteral("recordType"), recordType}, {QStringLiteral("row"), row}};
    return QJsonDocument(record).toJson(QJsonDocument::Compact).size();
}

QList<OversizeSyncRecord> findOversizeSyncRecords(db::AppDatabase &database, const PendingPushReader &reader)
{
    QList<OversizeSyncRecord> found;
    for (const PendingPush &push : reader.pendingPushes(database)) {
        // A copy, as the children may be removed for measuring.
        QJsonObject row = push.row;
        // The push sends a large record without its lines and tags, so
        // only its own fields can make it too large.
        if (row.contains(childrenKey)
            && syncRecordPayloadBytes(push.recordType, row) + 4 > maxPayloadWithChildrenBytes)
            row.remove(childrenKey);
        // A record exactly at the limit passes.
        if (syncRecordPayloadBytes(push.recordType, row) <= maxSyncRecordPayloadBytes)
            continue;
        OversizeSyncRecord record {push.recordType, longestTextField(row), std::nullopt};
        // The id stays empty if no transaction has that uid.
        if (push.recordType == QStringLiteral("Transaction"))
            record.transactionId = transactionIdOf(database, push.recordUid);
        found.append(record);
    }
    return found;
}

} // namespace tl::document
