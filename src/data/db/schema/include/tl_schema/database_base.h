#pragma once

#include "tl_schema/table_classes.h"
#include "tl_schema/tables.h"

#include <QList>
#include <QStringView>

#include <memory>

namespace tl::db {

class Connection;

// The generated part of the document database: one table definition per
// document table, in declaration order, over the connection its opener
// chose. A definition is made on the first use of its accessor and the same
// object is returned for the database's life.
//
// Owns the connection and lives on its thread, like everything reached
// through it.
class AppDatabaseBase {
public:
    // Registers the 34 table names with the connection's change tracking.
    explicit AppDatabaseBase(std::unique_ptr<Connection> connection);
    ~AppDatabaseBase();
    AppDatabaseBase(const AppDatabaseBase &) = delete;
    AppDatabaseBase &operator=(const AppDatabaseBase &) = delete;

    [[nodiscard]] Connection &connection() const noexcept { return *m_connection; }

#define TL_TABLE_ACCESSOR(Plural, Row, accessor, ...) [[nodiscard]] const Plural##Table &accessor() const;
    TL_SCHEMA_TABLES(TL_TABLE_ACCESSOR)
#undef TL_TABLE_ACCESSOR

    // All 34 definitions in declaration order (making any not made yet).
    [[nodiscard]] QList<const Table *> allSchemaEntities() const;
    [[nodiscard]] QList<const Table *> allTables() const
    {
        return allSchemaEntities();
    }
    // nullptr when no document table has that SQL name.
    [[nodiscard]] const Table *tableBySqlName(QStringView sqlName) const;

    // Creates every table that is missing, in declaration order, in one
    // transaction.
    void createAllTables();
    // Tells the watched queries over `table` to run again after a plain SQL
    // write (inside a transaction: once it commits).
    void markUpdated(const Table &table);

private:
    std::unique_ptr<Connection> m_connection;
#define TL_TABLE_SLOT(Plural, ...) mutable std::unique_ptr<Plural##Table> m_##Plural;
    TL_SCHEMA_TABLES(TL_TABLE_SLOT)
#undef TL_TABLE_SLOT
};

} // namespace tl::db
