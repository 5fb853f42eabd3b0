/*
 * Reads and writes the split_records table, whose rows are identified by uid and carry a JSON
 * payload. Deleted records stay in the table with a deletion time, and all() returns them too, in
 * id order.
 */
#include "tl_data_services/split_record_rows.h"

#include "tl_store/database_thread.h"
#include "tl_store/store_access.h"

namespace tl::db {

using namespace detail;

SplitRecordRows::SplitRecordRows(AppDatabase &db)
    : m_db(db)
{
}

QList<split::SplitRecord> SplitRecordRows::all()
{
    QList<split::SplitRecord> out;
    const auto rows = selectRows(m_db.tables().splitRecords(), QStringLiteral("ORDER BY \"id\""));
    out.reserve(rows.size());
    for (const auto &row : rows)
        out.append({row.uid, row.kind, row.payloadJson.toUtf8(), row.deletedAt});
    return out;
}

QList<WatchedTable> SplitRecordRows::tables()
{
    return {&TableRegistry::splitRecords};
}

// Inserts the record or updates the row that already has this uid. On an update the stored kind is
// kept and the argument ignored.
void SplitRecordRows::upsert(const QString &kind, const QString &uid, const QByteArray &payload, bool deleted)
{
    const auto &table = m_db.tables().splitRecords();
    stamped(m_db, table, {.uids = {uid}}, [&](const QDateTime &stamp) {
        SplitRecordsCompanion c;
        c.payloadJson = QString::fromUtf8(payload);
        c.updatedAt = present(std::optional<QDateTime>(stamp));
        // A deletion gets the same stamp as the update time; saving the record as not deleted
        // passes an empty deletion time.
        c.deletedAt = present(deleted ? std::optional<QDateTime>(stamp) : std::nullopt);
        if (const auto id
            = selectInt(m_db, QStringLiteral("SELECT id FROM split_records WHERE uid = ?"), {uid})) {
            table.update(c, QStringLiteral("\"id\" = ?"), {*id});
        } else {
            c.uid = uid;
            c.kind = kind;
            table.insert(c);
        }
    });
}

} // namespace tl::db
