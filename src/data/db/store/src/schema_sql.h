#pragma once

// What the store's own SQL text takes from the schema's table descriptions.
// Every table or column name that this library pastes into a statement is
// one of these.

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace tl::db {
class Connection;
}

namespace tl::db::schema_sql {

// The 34 table names in declaration order.
[[nodiscard]] const QStringList &tableNames();
[[nodiscard]] bool isTable(QStringView table);
[[nodiscard]] bool hasColumn(QStringView table, QStringView column);
// Whether the table's "id" is its rowid (an INTEGER PRIMARY KEY).
[[nodiscard]] bool idIsRowid(QStringView table);
// The 26 syncable tables in the sync engine's order.
[[nodiscard]] const QStringList &syncableTables();

// CREATE TABLE IF NOT EXISTS of the current definition.
[[nodiscard]] QString createTableSql(QStringView table);
// The same definition under another name (a rebuild's copy).
[[nodiscard]] QString createTableSqlAs(QStringView table, const QString &name);
// The current definition of one column, as ALTER TABLE ... ADD COLUMN takes it.
[[nodiscard]] QString columnDefinitionSql(QStringView table, QStringView column);
// The current column names of a table, in order.
[[nodiscard]] QStringList columnNames(QStringView table);

// What the open file holds, which may be an older schema than the current one.
[[nodiscard]] bool tableExists(Connection &connection, QStringView table);
// std::invalid_argument when the table is not one of the schema.
[[nodiscard]] bool columnExists(Connection &connection, QStringView table, QStringView column);

// std::invalid_argument naming the table when it is not one of the schema.
void requireTable(QStringView table);
// A name quoted as an SQL identifier.
[[nodiscard]] QString quoted(QStringView name);

// The partial indexes of the rows the open-time scans look for: uids that
// may not be opaque and days not stored at ten o'clock, in the tables that
// grow large. SQLite keeps them whatever writes the rows, so in a document
// with none of them each scan reads an empty index, not the whole table.
struct ScanIndex {
    const char *name;
    const char *table;
    const char *column;
    const char *where;
};
[[nodiscard]] const QList<ScanIndex> &scanIndexes();
// What the uid repair's scan of the table looks at: with a scan index, the
// rows the index holds (a superset the uid function then narrows).
[[nodiscard]] QString nonOpaqueUidCondition(QStringView table);

} // namespace tl::db::schema_sql
