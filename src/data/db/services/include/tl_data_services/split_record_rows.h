#pragma once

#include "tl_split/split_book.h"

#include <QList>

namespace tl::db {

class AppDatabase;
class WatchedTable;

// The document's split_records as the split store reads and writes them:
// each row one record, its payload JSON text. On the database's thread.
class SplitRecordRows {
public:
    explicit SplitRecordRows(AppDatabase &db);

    // Every row, deleted ones too, in stored order.
    [[nodiscard]] QList<split::SplitRecord> all();
    [[nodiscard]] static QList<WatchedTable> tables();

    // One stamped write for the uid: inserts the row, or writes the payload
    // over the row that has the uid (its kind stays). The row's deleted_at is
    // the write's stamp when `deleted`, else cleared.
    void upsert(const QString &kind, const QString &uid, const QByteArray &payload, bool deleted);

private:
    AppDatabase &m_db;
};

} // namespace tl::db
