#pragma once

#include "tl_schema/table_classes.h"
#include "tl_sql/statement.h"

#include <QList>
#include <QString>

namespace tl::db {

// Every row of `table` that the clause ("WHERE ...", "ORDER BY ...") keeps,
// mapped to the table's row type. Throws FormatFailure for an unreadable row.
template<class T>
[[nodiscard]] QList<typename T::Row> selectRows(
    const T &table, const QString &clause = {}, const QList<Value> &args = {})
{
    Statement statement = table.prepareSelect(clause, args);
    const RowLayout layout = table.plainLayout();
    QList<typename T::Row> rows;
    while (statement.step())
        rows.append(table.map(statement, layout));
    return rows;
}

} // namespace tl::db
