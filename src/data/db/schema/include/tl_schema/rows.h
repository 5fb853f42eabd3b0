#pragma once

#include "tl_schema/column_kinds.h"
#include "tl_schema/tables.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

namespace tl::db {

// A field's value read by its name, by code that does not know the row's
// type; std::monostate is null.
using FieldValue
    = std::variant<std::monostate, std::int64_t, double, bool, QString, tl::Decimal, QDate, QDateTime>;

// A value of a row's JSON form: time stamps and days are already the
// milliseconds of the instant they hold; a decimal stays a decimal and is
// written as a JSON string of its exact text.
using JsonValue = std::variant<std::monostate, std::int64_t, double, bool, QString, tl::Decimal>;

// The JSON form of a row: field names and values in field order.
using JsonForm = QList<std::pair<QString, JsonValue>>;

// Compact JSON text of a JSON form, keys in their order.
[[nodiscard]] QByteArray toJsonText(const JsonForm &form);

// Row types: one immutable value per stored row, fields in column order.
// Rows are read-side values; writes go through companions. The macros only
// declare the fields and members; what the members do is written once, as
// templates over each row's field table, in the library's sources.
// clang-format off
#define TL_ROW_FIELD(field, K, P, D, E) \
    ::tl::db::RowField<::tl::db::kinds::K, ::tl::db::presence::P> field {};

#define TL_DECLARE_ROW(Plural, Row, accessor, sqlName, COLUMNS, ...) \
    struct Row { \
        COLUMNS(TL_ROW_FIELD) \
        [[nodiscard]] JsonForm toJson() const; \
        [[nodiscard]] QString toString() const; \
        [[nodiscard]] std::size_t hash() const noexcept; \
        /* std::nullopt when the row type has no field of that name. */ \
        [[nodiscard]] std::optional<FieldValue> fieldValue(QStringView name) const; \
        friend bool operator==(const Row &, const Row &) = default; \
    };
// clang-format on

TL_SCHEMA_TABLES(TL_DECLARE_ROW)

#undef TL_DECLARE_ROW
#undef TL_ROW_FIELD

} // namespace tl::db

// clang-format off
#define TL_ROW_HASH(Plural, Row, ...) \
    template<> struct std::hash<tl::db::Row> { \
        std::size_t operator()(const tl::db::Row &row) const noexcept { return row.hash(); } \
    };
// clang-format on
TL_SCHEMA_TABLES(TL_ROW_HASH)
#undef TL_ROW_HASH
