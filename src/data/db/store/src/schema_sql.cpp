/*
 * Answers questions about tables and columns from the in-memory table descriptions and turns those
 * descriptions into SQL text. Yes-or-no lookups use descriptionOf and treat an unknown name as
 * false, while the functions that return SQL or column lists use requireDescription, which throws.
 * tableExists and columnExists instead query the open connection, so their answers can differ from
 * the descriptions. The name lists and the scan indexes are static, built on the first call and
 * handed out by reference afterwards.
 */
#include "schema_sql.h"

#include "tl_schema/syncable_tables.h"
#include "tl_schema/table.h"
#include "tl_sql/connection.h"
#include "tl_sql/statement.h"

#include <stdexcept>

namespace tl::db::schema_sql {

namespace {

// The comparison is exact and case-sensitive, so "Transactions" does not find "transactions".
const TableDescription *descriptionOf(QStringView table)
{
    for (const TableDescription &description : tableDescriptions()) {
        if (description.sqlName == table)
            return &description;
    }
    return nullptr;
}

// Turns descriptionOf's null into an exception, so callers can use the reference without a check.
const TableDescription &requireDescription(QStringView table)
{
    const TableDescription *description = descriptionOf(table);
    if (!description)
        throw std::invalid_argument(
            "table: \"" + table.toString().toStdString() + "\" is not a table of the schema");
    return *description;
}

} // namespace

const QStringList &tableNames()
{
    static const QStringList names = [] {
        QStringList out;
        for (const TableDescription &description : tableDescriptions())
            out.append(description.sqlName);
        return out;
    }();
    return names;
}

bool isTable(QStringView table)
{
    return descriptionOf(table) != nullptr;
}

bool hasColumn(QStringView table, QStringView column)
{
    const TableDescription *description = descriptionOf(table);
    return description && description->indexOfSqlName(column) >= 0;
}

// An unknown table and a table without an "id" column both give false; neither throws.
bool idIsRowid(QStringView table)
{
    const TableDescription *description = descriptionOf(table);
    if (!description)
        return false;
    const int id = description->indexOfSqlName(u"id");
    // The sign is tested first because at() must not be given a negative index.
    return id >= 0 && description->columns.at(id).isAutoIncrementKey();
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
    // A temporary Table with a null second argument is enough here, since only its SQL text is
    // wanted.
    return Table(requireDescription(table), nullptr).createTableSql();
}

QString createTableSqlAs(QStringView table, const QString &name)
{
    return Table(requireDescription(table), nullptr, name).createTableSql();
}

QString columnDefinitionSql(QStringView table, QStringView column)
{
    const TableDescription &description = requireDescription(table);
    const int index = description.indexOfSqlName(column);
    // Must come before the subscript below, which a negative index would take out of bounds.
    if (index < 0)
        throw std::invalid_argument("column: \"" + column.toString().toStdString() + "\" is not a column of "
            + table.toString().toStdString());
    return description.columns[index].definitionSql();
}

QStringList columnNames(QStringView table)
{
    QStringList out;
    for (const ColumnDescription &column : requireDescription(table).columns)
        out.append(column.sqlName);
    return out;
}

void requireTable(QStringView table)
{
    (void)requireDescription(table);
}

// Unlike columnExists, this accepts any name, even one the schema does not list. The type test
// keeps an index or a view from counting as a table.
bool tableExists(Connection &connection, QStringView table)
{
    Statement statement = connection.prepare("SELECT 1 FROM sqlite_master WHERE type='table' AND name = ?1");
    statement.bind(1, table);
    return statement.step();
}

bool columnExists(Connection &connection, QStringView table, QStringView column)
{
    requireTable(table);
    Statement statement = connection.prepare("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
    statement.bind(1, table).bind(2, column);
    return statement.step();
}

QString quoted(QStringView name)
{
    QString out = name.toString();
    // An inner quote is doubled so that it cannot end the identifier early: a"b becomes "a""b".
    out.replace(u'"', QStringLiteral("\"\""));
    return u'"' + out + u'"';
}

namespace {

// Text alone can be opaque: 32 bytes, each a digit or a lower-case letter
// from a to f. ltrim reads the whole value, a NUL inside it too.
constexpr const char *kMaybeNotOpaque
    = "uid IS NOT NULL AND NOT (typeof(uid) = 'text' AND "
      "length(CAST(uid AS BLOB)) = 32 AND ltrim(uid, '0123456789abcdef') = '')";

} // namespace

// Dates before 1970 are negative and SQLite's remainder keeps the sign, so the days' condition
// adds 86400 and takes the remainder again: -50400 becomes 36000, ten o'clock on the last day of
// 1969, and that row stays out of the index.
const QList<ScanIndex> &scanIndexes()
{
    // The days' condition is the dates correction's count with its hour, ten
    // o'clock, in place of its parameter: the planner matches the two.
    static const QList<ScanIndex> indexes {
        {"idx_transactions_uid_unsettled", "transactions", "uid", kMaybeNotOpaque},
        {"idx_transaction_splits_uid_unsettled", "transaction_splits", "uid", kMaybeNotOpaque},
        {"idx_transactions_date_unsettled", "transactions", "date",
            "typeof(date) = 'integer' AND date BETWEEN -62135596800 AND 253402300799 AND ((date % 86400) + "
            "86400) % 86400 != 36000"},
    };
    return indexes;
}

// Where a uid index exists, its condition is repeated word for word, because SQLite uses a partial
// index only if the query's condition implies the index's own. Other tables have each non-null uid
// tested. The text calls tl_opaque_uid, so it runs only on a connection that has this function.
QString nonOpaqueUidCondition(QStringView table)
{
    QString condition = QStringLiteral("uid IS NOT NULL AND NOT tl_opaque_uid(uid)");
    // The column is compared too, since "transactions" also has an index on its date.
    for (const ScanIndex &index : scanIndexes())
        if (table == QLatin1String(index.table) && QLatin1String(index.column) == u"uid")
            condition = QLatin1String(index.where) + QStringLiteral(" AND NOT tl_opaque_uid(uid)");
    return condition;
}

} // namespace tl::db::schema_sql
