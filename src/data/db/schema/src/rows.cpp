// The row types' JSON form, text form, hash and field access: one template
// each over the row's field table.
#include "tl_schema/rows.h"

#include "field_tables.h"
#include "stored_forms.h"

namespace tl::db {

using namespace detail;

namespace {

// Null columns are kept as entries, so the form has one entry per declared column.
template<class Row> JsonForm jsonOfRow(const Row &row)
{
    JsonForm out;
    out.reserve(FieldTable<Row>::count);
    forEachField<Row>([&](const auto &field) { appendJson(out, field.name, row.*field.member); });
    return out;
}

// appendText starts its entries with a separator, and textForm cuts the first one off again.
template<class Row> QString textOfRow(const Row &row, QLatin1StringView typeName)
{
    QString text;
    forEachField<Row>([&](const auto &field) { appendText(text, field.name, row.*field.member); });
    return textForm(typeName, text);
}

// A column is mixed into the seed left by those before it, so the column order is part of the
// result, and swapping two values generally gives another hash.
template<class Row> std::size_t hashOfRow(const Row &row) noexcept
{
    std::size_t seed = 0;
    forEachField<Row>([&](const auto &field) { combineHash(seed, row.*field.member); });
    return seed;
}

// Nullopt means that no column has this name. A column that holds null gives an engaged optional
// with an empty FieldValue, so callers must test both levels.
template<class Row> std::optional<FieldValue> namedValueOfRow(const Row &row, QStringView name)
{
    std::optional<FieldValue> out;
    anyField<Row>([&](const auto &field) {
        if (name != field.name)
            return false;
        out = fieldValueOf(row.*field.member);
        return true;
    });
    return out;
}

} // namespace

// clang-format off
#define TL_DEFINE_ROW(Plural, Row, ...) \
    JsonForm Row::toJson() const { return jsonOfRow(*this); } \
    QString Row::toString() const { return textOfRow(*this, QLatin1StringView(#Row)); } \
    std::size_t Row::hash() const noexcept { return hashOfRow(*this); } \
    std::optional<FieldValue> Row::fieldValue(QStringView name) const { return namedValueOfRow(*this, name); }
// clang-format on

TL_SCHEMA_TABLES(TL_DEFINE_ROW)

} // namespace tl::db
