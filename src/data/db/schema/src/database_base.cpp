/*
 * Holds the connection and the table objects of the schema. The constructor registers the SQL
 * names with the connection; the accessors build a table object on first use and keep it, so
 * listing the tables, or finding one by name, also creates those not yet built. Creating the
 * schema and reporting a changed table both go through the connection.
 */
#include "tl_schema/database_base.h"

#include "tl_sql/connection.h"

#include <vector>

namespace tl::db {

AppDatabaseBase::AppDatabaseBase(std::unique_ptr<Connection> connection)
    : m_connection(std::move(connection))
{
    std::vector<QString> names;
    for (const TableSpec &spec : schemaSpecs())
        names.push_back(spec.sqlName);
    m_connection->registerTables(names);
}

AppDatabaseBase::~AppDatabaseBase() = default;

// The cache is filled from a const accessor, and the const_cast gives the table a mutable database
// to work on.
#define TL_DEFINE_ACCESSOR(Plural, Row, accessor, ...)                                                       \
    const Plural##Table &AppDatabaseBase::accessor() const                                                   \
    {                                                                                                        \
        if (!m_##Plural)                                                                                     \
            m_##Plural = std::make_unique<Plural##Table>(const_cast<AppDatabaseBase *>(this));               \
        return *m_##Plural;                                                                                  \
    }
TL_SCHEMA_TABLES(TL_DEFINE_ACCESSOR)
#undef TL_DEFINE_ACCESSOR

QList<const Table *> AppDatabaseBase::allSchemaEntities() const
{
    QList<const Table *> out;
    out.reserve(34);
#define TL_LIST_TABLE(Plural, Row, accessor, ...) out.append(&accessor());
    TL_SCHEMA_TABLES(TL_LIST_TABLE)
#undef TL_LIST_TABLE
    return out;
}

const Table *AppDatabaseBase::tableBySqlName(QStringView sqlName) const
{
    const QList<TableSpec> &specs = schemaSpecs();
    // The position in the specs picks the table from the list, so schemaSpecs() must keep the
    // order of TL_SCHEMA_TABLES.
    for (int i = 0; i < specs.size(); ++i) {
        if (specs[i].sqlName == sqlName)
            return allSchemaEntities()[i];
    }
    return nullptr;
}

void AppDatabaseBase::createAllTables()
{
    m_connection->transaction([&] {
        for (const Table *table : allSchemaEntities())
            m_connection->exec(table->createTableSql().toStdString());
    });
}

void AppDatabaseBase::markUpdated(const Table &table)
{
    m_connection->markUpdated(table.sqlName());
}

} // namespace tl::db
