// The table classes' construction and row mapping.
#include "tl_schema/table_classes.h"

#include "field_tables.h"
#include "stored_forms.h"
#include "tl_sql/connection.h"
#include "tl_sql/statement.h"

namespace tl::db {

using namespace detail;

namespace {

// The row at the statement's current step, field by field in column order.
template<class Row>
Row mapRow(const TableDescription &description, const Statement &statement, const RowLayout &layout)
{
    Row row;
    int column = 0;
    forEachField<Row>(
        [&](const auto &field) { readField(statement, description, layout, column++, row.*field.member); });
    return row;
}

} // namespace

// clang-format off
#define TL_DEFINE_TABLE_CLASS(Plural, Row_, ...) \
    Plural##Table::Plural##Table(TableRegistry *registry, std::optional<QString> alias) \
        : Base(descriptionOf(TableId::Plural), registry, std::move(alias)) \
    { \
    } \
    Plural##Table Plural##Table::createAlias(const QString &alias) const \
    { \
        return Plural##Table(registry(), alias); \
    } \
    Row_ Plural##Table::map(const Statement &statement, const RowLayout &layout) const \
    { \
        return mapRow<Row_>(description(), statement, layout); \
    }
// clang-format on

TL_SCHEMA_TABLES(TL_DEFINE_TABLE_CLASS)

} // namespace tl::db
