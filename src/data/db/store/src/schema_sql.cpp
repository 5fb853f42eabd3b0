#include "schema_sql.h"

#include "tl_schema/syncable_tables.h"
#include "tl_schema/table.h"

#include <stdexcept>

namespace tl::db::schema_sql {

namespace {

const TableSpec *specOf(QStringView table)
{
    for (const TableSpec &spec : schemaSpecs()) {
        if (spec.sqlName == table)
            return &spec;
    }
    return nullptr;
}

const TableSpec &requireSpec(QStringView table)
{
    const TableSpec *spec = specOf(table);
    if (!spec)
        throw std::invalid_argument(
            "table: \"" + table.toString().toStdString() + "\" is not a table of the schema");
    return *spec;
}

} // namespace

const QStringList &tableNames()
{
    static const QStringList names = [] {
        QStringList out;
        for (const TableSpec &spec : schemaSpecs())
            out.append(spec.sqlName);
        return out;
    }();
    return names;
}

bool isTable(QStringView table)
{
    return specOf(table) != nullptr;
}

bool hasColumn(QStringView table, QStringView column)
{
    const TableSpec *spec = specOf(table);
    return spec && spec->indexOfSqlName(column) >= 0;
}

const QStringList &syncableTables()
{
    static const QStringList names = [] {
        QStringList out;
        for (const QString &name : syncableTableNames())
            out.append(name);
        return out;
    }();
    return names;
}

QString createTableSql(QStringView table)
{
    return Table(requireSpec(table), nullptr).createTableSql();
}

QString createTableSqlAs(QStringView table, const QString &name)
{
    return Table(requireSpec(table), nullptr, name).createTableSql();
}

QString columnDefinitionSql(QStringView table, QStringView column)
{
    const TableSpec &spec = requireSpec(table);
    const int index = spec.indexOfSqlName(column);
    if (index < 0)
        throw std::invalid_argument("column: \"" + column.toString().toStdString() + "\" is not a column of "
            + table.toString().toStdString());
    return spec.columns[index].definitionSql();
}

QStringList columnNames(QStringView table)
{
    QStringList out;
    for (const ColumnSpec &column : requireSpec(table).columns)
        out.append(column.sqlName);
    return out;
}

void requireTable(QStringView table)
{
    (void)requireSpec(table);
}

QString quoted(QStringView name)
{
    QString out = name.toString();
    out.replace(u'"', QStringLiteral("\"\""));
    return u'"' + out + u'"';
}

} // namespace tl::db::schema_sql
