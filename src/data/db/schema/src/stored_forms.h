#pragma once

// Per-field operations that the row, companion and table class templates
// call for each entry of a field table. Internal to tl_schema.
//
// Every operation is an out-of-line overload on the field's C++ type (one
// type per column kind, plain or optional), so that a template's step per
// field is a single call: this keeps the library quick to compile.

#include "tl_schema/column_kinds.h"
#include "tl_schema/column_map.h"
#include "tl_schema/rows.h"
#include "tl_schema/table.h"

#include <QLatin1StringView>

#include <cstddef>
#include <optional>

namespace tl::db {
class Statement;
}

namespace tl::db::detail {

// Positions of the tables in declaration order.
#define TL_TABLE_ID(Plural, ...) Plural,
enum class TableId : int { TL_SCHEMA_TABLES(TL_TABLE_ID) count };
#undef TL_TABLE_ID

[[nodiscard]] inline const TableDescription &descriptionOf(TableId id)
{
    return tableDescriptions()[static_cast<int>(id)];
}

// Applies a macro to every field type: plain, then optional.
#define TL_FIELD_TYPES(X)                                                                                    \
    X(std::int64_t)                                                                                          \
    X(QString)                                                                                               \
    X(double)                                                                                                \
    X(bool)                                                                                                  \
    X(QDateTime)                                                                                             \
    X(tl::Decimal)                                                                                           \
    X(QDate)                                                                                                 \
    X(std::optional<std::int64_t>)                                                                           \
    X(std::optional<QString>)                                                                                \
    X(std::optional<double>)                                                                                 \
    X(std::optional<bool>)                                                                                   \
    X(std::optional<QDateTime>)                                                                              \
    X(std::optional<tl::Decimal>)                                                                            \
    X(std::optional<QDate>)

// Applies a macro to the field types only rows have.
#define TL_OUT_OF_LINE_FIELD_TYPES(X)                                                                        \
    X(OutOfLine<std::int64_t>)                                                                               \
    X(OutOfLine<QString>)                                                                                    \
    X(OutOfLine<double>)                                                                                     \
    X(OutOfLine<bool>)                                                                                       \
    X(OutOfLine<QDateTime>)                                                                                  \
    X(OutOfLine<tl::Decimal>)                                                                                \
    X(OutOfLine<QDate>)                                                                                      \
    X(InlineOptional<QString>)                                                                               \
    X(InlineOptional<QDateTime>)

// The direct insert of a companion. Its columns, and whether any needs a
// check, come from bit masks over the fields; only a row the masks flag
// walks the check below, which names each wrong field.
struct InsertCheck {
    const TableDescription &table;
    bool reportMissing = false; // checked tables report absent required fields
    IntegrityReport report;
};
struct InsertBind {
    const Table &table;
    Statement &statement;
    int index = 1;
    std::optional<std::int64_t> now; // read once per row
};
// Binds the client default of an absent column (a new uid, the time now).
void bindClientDefault(InsertBind &bind, int column);

#define TL_DECLARE_FIELD_OPS(T)                                                                              \
    /* Reads one column of the current result row; throws FormatFailure. */                                  \
    void readField(                                                                                          \
        const Statement &st, const TableDescription &table, const RowLayout &layout, int column, T &out);    \
    void appendJson(JsonForm &out, QLatin1StringView name, const T &value);                                  \
    void appendText(QString &out, QLatin1StringView name, const T &value);                                   \
    void combineHash(std::size_t &seed, const T &value);                                                     \
    [[nodiscard]] FieldValue fieldValueOf(const T &value);                                                   \
    /* Companion fields: absent, or present (with null for optional T). */                                   \
    void putPresent(ColumnMap &out, const QString &column, const std::optional<T> &field);                   \
    void appendCompanionText(QString &out, QLatin1StringView name, const std::optional<T> &field);           \
    [[nodiscard]] std::optional<FieldValue> presentValueOf(const std::optional<T> &field);                   \
    void checkInsertField(InsertCheck &check, int column, const std::optional<T> &field);                    \
    /* Binds the stored form of a value: NULL for an empty optional. */                                      \
    void bindStoredField(Statement &st, int index, const T &value);

TL_FIELD_TYPES(TL_DECLARE_FIELD_OPS)

// Fields only rows have: a companion's are std::optional.
#define TL_DECLARE_ROW_FIELD_OPS(T)                                                                          \
    void readField(                                                                                          \
        const Statement &st, const TableDescription &table, const RowLayout &layout, int column, T &out);    \
    void appendJson(JsonForm &out, QLatin1StringView name, const T &value);                                  \
    void appendText(QString &out, QLatin1StringView name, const T &value);                                   \
    void combineHash(std::size_t &seed, const T &value);                                                     \
    [[nodiscard]] FieldValue fieldValueOf(const T &value);

TL_OUT_OF_LINE_FIELD_TYPES(TL_DECLARE_ROW_FIELD_OPS)
#undef TL_DECLARE_ROW_FIELD_OPS

// "Type(name: value, ...)" from the entries that appendText and
// appendCompanionText wrote.
[[nodiscard]] QString textForm(QLatin1StringView typeName, const QString &entries);
#undef TL_DECLARE_FIELD_OPS

} // namespace tl::db::detail
