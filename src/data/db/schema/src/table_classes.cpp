// The table classes' construction and row mapping, expanded from the table
// descriptions.
#include "tl_schema/table_classes.h"

#include "stored_forms.h"
#include "tl_sql/connection.h"
#include "tl_sql/statement.h"

namespace tl::db {

using namespace detail;

#define TL_READ_FIELD(field, ...) readField(statement, description(), layout, column++, row.field);

#define TL_DEFINE_TABLE_CLASS(Plural, Row_, accessor, sqlName_, COLUMNS, ...)                                \
    Plural##Table::Plural##Table(TableRegistry *registry, std::optional<QString> alias)                      \
        : Table(descriptionOf(TableId::Plural), registry, std::move(alias))                                  \
    {                                                                                                        \
    }                                                                                                        \
    Plural##Table Plural##Table::createAlias(const QString &alias) const                                     \
    {                                                                                                        \
        return Plural##Table(registry(), alias);                                                             \
    }                                                                                                        \
    Row_ Plural##Table::map(const Statement &statement, const RowLayout &layout) const                       \
    {                                                                                                        \
        Row_ row;                                                                                            \
        int column = 0;                                                                                      \
        COLUMNS(TL_READ_FIELD)                                                                               \
        return row;                                                                                          \
    }

TL_SCHEMA_TABLES(TL_DEFINE_TABLE_CLASS)

} // namespace tl::db
