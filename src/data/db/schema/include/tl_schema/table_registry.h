#pragma once

#include "tl_schema/table_classes.h"
#include "tl_schema/tables.h"

#include <QList>
#include <QStringView>

#include <memory>

namespace tl {
class Clock;
}

namespace tl::db {

class Connection;

// The registry of a document's tables: one definition per table of
// tables.h, in declaration order, bound to the connection its opener chose
// and registered with that connection's change tracking. A definition is made
// on the first use of its accessor and the same object is returned for the
// registry's life.
//
// Owns the connection and lives on its thread, like everything reached
// through it.
class TableRegistry {
public:
    // Registers the 34 table names with the connection's change tracking.
    // `clock` gives the time of the `now` client defaults and must outlive
    // the registry.
    TableRegistry(std::unique_ptr<Connection> connection, const Clock &clock);
    ~TableRegistry();
    TableRegistry(const TableRegistry &) = delete;
    TableRegistry &operator=(const TableRegistry &) = delete;

    [[nodiscard]] Connection &connection() const noexcept { return *m_connection; }
    [[nodiscard]] const Clock &clock() const noexcept { return m_clock; }

#define TL_TABLE_ACCESSOR(Plural, Row, accessor, ...) [[nodiscard]] const Plural##Table &accessor() const;
    TL_SCHEMA_TABLES(TL_TABLE_ACCESSOR)
#undef TL_TABLE_ACCESSOR

    // All 34 definitions in declaration order (making any not made yet).
    [[nodiscard]] QList<const Table *> allTables() const;
    // nullptr when no document table has that SQL name.
    [[nodiscard]] const Table *tableBySqlName(QStringView sqlName) const;

    // Creates every table that is missing, in declaration order, in one
    // transaction.
    void createAllTables();

private:
    std::unique_ptr<Connection> m_connection;
    const Clock &m_clock;
#define TL_TABLE_SLOT(Plural, ...) mutable std::unique_ptr<Plural##Table> m_##Plural;
    TL_SCHEMA_TABLES(TL_TABLE_SLOT)
#undef TL_TABLE_SLOT
};

} // namespace tl::db
