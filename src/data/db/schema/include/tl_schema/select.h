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
    // Sized first: rows are large and a list that grows while it fills
    // holds two copies at its peak. Counting costs a fraction of the read.
    QList<typename T::Row> rows;
    rows.reserve(static_cast<qsizetype>(table.countSelect(clause, args)));
    Statement statement = table.prepareSelect(clause, args);
    const RowLayout layout = table.plainLayout();
    while (statement.step())
        rows.append(table.map(statement, layout));
    return rows;
}

} // namespace tl::db
