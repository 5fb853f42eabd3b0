/*
 * Owns the database connection and hands out one table object per described table. The constructor
 * registers the tables' SQL names with the connection; each accessor builds its table on first
 * call and returns the same object afterwards. Listing, lookup by name and creation all go through
 * those accessors, in declaration order.
 */
#include "tl_schema/table_registry.h"

#include "tl_sql/connection.h"

#include <vector>

namespace tl::db {

TableRegistry::TableRegistry(std::unique_ptr<Connection> connection, const Clock &clock)
    : m_connection(std::move(connection))
    , m_clock(clock)
{
    std::vector<QString> names;
    for (const TableDescription &description : tableDescriptions())
        names.push_back(description.sqlName);
    m_connection->registerTables(names);
}

TableRegistry::~TableRegistry() = default;

// The const_cast lets a const accessor give the new table the non-const registry pointer its
// constructor takes.
#define TL_DEFINE_ACCESSOR(Plural, Row, accessor, ...)                                                       \
    const Plural##Table &TableRegistry::accessor() const                                                     \
    {                                                                                                        \
        if (!m_##Plural)                                                                                     \
            m_##Plural = std::make_unique<Plural##Table>(const_cast<TableRegistry *>(this));                 \
        return *m_##Plural;                                                                                  \
    }
TL_SCHEMA_TABLES(TL_DEFINE_ACCESSOR)
#undef TL_DEFINE_ACCESSOR

QList<const Table *> TableRegistry::allTables() const
{
    QList<const Table *> out;
    out.reserve(34);
#define TL_LIST_TABLE(Plural, Row, accessor, ...) out.append(&accessor());
    TL_SCHEMA_TABLES(TL_LIST_TABLE)
#undef TL_LIST_TABLE
    return out;
}

// The index found among the descriptions is valid for allTables because both expand the same table
// list. An unknown name gives null.
const Table *TableRegistry::tableBySqlName(QStringView sqlName) const
{
    const QList<TableDescription> &descriptions = tableDescriptions();
    for (int i = 0; i < descriptions.size(); ++i) {
        if (descriptions[i].sqlName == sqlName)
            return allTables()[i];
    }
    return nullptr;
}

// Runs the statements in declaration order within one transaction. They say IF NOT EXISTS, so a
// repeated call leaves existing tables alone.
void TableRegistry::createAllTables()
{
    m_connection->transaction([&] {
        for (const Table *table : allTables())
            m_connection->exec(table->createTableSql().toStdString());
    });
}

} // namespace tl::db
