// What the sync engine keeps in the document: skipped server stamps, the
// count of integrity repairs and this device's protection row.

#include "tl_store/app_database.h"
#include "tl_store/store_access.h"

#include "tl_core/ids/uid.h"

#include <algorithm>

namespace tl::db {

namespace {

// A remembered stamp binds two values, so a full chunk of 200 uses 400 placeholders; forgetting
// binds one value per key and can take 500.
constexpr qsizetype rememberChunk = 200;
constexpr qsizetype forgetChunk = 500;

} // namespace

// Keeps the highest stamp for each uid: with 1000 stored, 900 changes nothing and 1100 replaces
// it. The values are stored as text, so the casts are what make 900 lower than 1000; compared as
// strings it would be higher.
void AppDatabase::rememberSkippedRecordStamps(const QList<std::pair<QString, qint64>> &stampMillisByUid)
{
    Connection &c = connection();
    for (qsizetype start = 0; start < stampMillisByUid.size(); start += rememberChunk) {
        // The last chunk takes the remainder: 450 stamps go out as 200, 200 and 50. An empty list
        // never enters the loop, so no VALUES clause without rows is built.
        const qsizetype count = std::min(rememberChunk, stampMillisByUid.size() - start);
        std::string sql = "INSERT INTO settings (\"key\", \"value\") VALUES ";
        for (qsizetype i = 0; i < count; ++i)
            sql += i == 0 ? "(?, ?)" : ", (?, ?)";
        // A stored value that is not a number casts to 0 and is replaced.
        sql += " ON CONFLICT (\"key\") DO UPDATE SET \"value\" = excluded.\"value\" "
               "WHERE CAST(excluded.\"value\" AS INTEGER) > CAST(settings.\"value\" AS INTEGER)";
        Statement statement = c.prepare(sql);
        for (qsizetype i = 0; i < count; ++i) {
            const auto &[uid, millis] = stampMillisByUid[start + i];
            statement.bind(static_cast<int>(2 * i + 1), skippedRecordStampKey(uid));
            statement.bind(static_cast<int>(2 * i + 2), QString::number(millis));
        }
        statement.execute();
    }
}

void AppDatabase::forgetSkippedRecordStamps(const QStringList &recordUids)
{
    Connection &c = connection();
    for (qsizetype start = 0; start < recordUids.size(); start += forgetChunk) {
        const qsizetype count = std::min(forgetChunk, recordUids.size() - start);
        std::string sql = "DELETE FROM settings WHERE \"key\" IN (";
        for (qsizetype i = 0; i < count; ++i)
            sql += i == 0 ? "?" : ", ?";
        sql += ")";
        Statement statement = c.prepare(sql);
        for (qsizetype i = 0; i < count; ++i)
            statement.bind(static_cast<int>(i + 1), skippedRecordStampKey(recordUids[start + i]));
        statement.execute();
    }
}

// Clears by key range: '/' is the character right after '.', so the half-open range holds exactly
// the keys that start with "sync.skippedStamp.". That prefix must stay the one
// skippedRecordStampKey puts before a uid.
void AppDatabase::clearSkippedRecordStamps()
{
    Connection &c = connection();
    c.prepare("DELETE FROM settings WHERE \"key\" >= ?1 AND \"key\" < ?2")
        .bind(1, QStringLiteral("sync.skippedStamp."))
        .bind(2, QStringLiteral("sync.skippedStamp/"))
        .execute();
}

// A setting that is unset or not a number counts as 0.
qint64 AppDatabase::integrityRepairCount()
{
    return detail::parseInteger(getSetting(QStringLiteral("sync.integrityRepairs"))).value_or(0);
}

void AppDatabase::addIntegrityRepairs(qint64 count)
{
    // Reading and writing in one transaction keeps another add from slipping in between and
    // getting lost: 3 stored and 2 added must give 5.
    transaction([&] {
        setSetting(QStringLiteral("sync.integrityRepairs"), QString::number(integrityRepairCount() + count));
    });
}

// Returns false when this device already has a live row with protected set, true when a row was
// inserted or changed. The uid is derived from the device id, so repeated calls find the same row
// instead of adding another.
bool AppDatabase::setDocumentProtected(const QString &deviceId)
{
    return transaction([&] {
        const QString uid = derivedUid(QStringLiteral("docprotection"), {deviceId});
        std::optional<qint64> id;
        bool live = false;
        bool isProtected = false;
        {
            Statement statement = connection().prepare(
                "SELECT id, deleted_at, protected FROM document_protections WHERE uid = ?1");
            statement.bind(1, uid);
            if (statement.step()) {
                id = statement.columnInt64(0);
                live = statement.isNull(1);
                isProtected = statement.columnInt64(2) != 0;
            }
        }
        if (id && live && isProtected)
            return false;
        writeStamped(u"document_protections", {.uids = {uid}}, [&](const QDateTime &stamp) {
            if (!id) {
                // The insert does not name protected, so a new row takes that column's default
                // from the schema.
                connection()
                    .prepare(
                        "INSERT INTO document_protections (device_id, uid, updated_at) VALUES (?1, ?2, ?3)")
                    .bind(1, deviceId)
                    .bind(2, uid)
                    .bind(3, stamp.toSecsSinceEpoch())
                    .execute();
            } else {
                // Revives the row in place, so its id and uid stay as they were.
                connection()
                    .prepare(
                        "UPDATE document_protections SET protected = 1, deleted_at = NULL, updated_at = ?1 "
                        "WHERE id = ?2")
                    .bind(1, stamp.toSecsSinceEpoch())
                    .bind(2, *id)
                    .execute();
            }
        });
        return true;
    });
}

} // namespace tl::db
