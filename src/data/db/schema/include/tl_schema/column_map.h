#pragma once

#include "tl_sql/value.h"

#include <QList>
#include <QString>
#include <QTypeInfo>

#include <variant>

namespace tl::db {

// SQL text written as a column's new value instead of a bound parameter
// (`"attempts" + 1`, `"excluded"."value"`). It is written as given and never
// checked, so it must be built by the program and never from outside input.
struct SqlExpression {
    QString sql;
    bool operator==(const SqlExpression &) const = default;
};

// One column of a write: its SQL name and the value as the database takes
// it (decimals as text, days and time stamps as Unix seconds, flags 1/0).
struct ColumnAssignment {
    QString column;
    std::variant<Value, SqlExpression> value;
    bool operator==(const ColumnAssignment &) const = default;
};

// The values of an insert or update, in column order: what a companion's
// column map gives and what the integrity check reads.
using ColumnMap = QList<ColumnAssignment>;

// "column: value, ..." for diagnostics.
[[nodiscard]] QString describeColumnMap(const ColumnMap &columns);

} // namespace tl::db

Q_DECLARE_TYPEINFO(tl::db::ColumnAssignment, Q_RELOCATABLE_TYPE);
