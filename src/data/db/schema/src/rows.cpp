// The row types' JSON form, text form, hash and field access, expanded from
// the table descriptions.
#include "tl_schema/rows.h"

#include "stored_forms.h"

namespace tl::db {

using namespace detail;

#define TL_JSON_FIELD(field, ...) appendJson(out, QLatin1StringView(#field), this->field);
#define TL_TEXT_FIELD(field, ...) appendText(text, QLatin1StringView(#field), this->field);
#define TL_HASH_FIELD(field, ...) combineHash(seed, this->field);
#define TL_NAMED_FIELD(field, ...)                                                                           \
    if (fieldName == QLatin1StringView(#field))                                                              \
        return fieldValueOf(this->field);
#define TL_COUNT_FIELD(...) +1

#define TL_DEFINE_ROW(Plural, Row, accessor, sqlName, COLUMNS, ...)                                          \
    JsonForm Row::toJson() const                                                                             \
    {                                                                                                        \
        JsonForm out;                                                                                        \
        out.reserve(0 COLUMNS(TL_COUNT_FIELD));                                                              \
        COLUMNS(TL_JSON_FIELD)                                                                               \
        return out;                                                                                          \
    }                                                                                                        \
    QString Row::toString() const                                                                            \
    {                                                                                                        \
        QString text;                                                                                        \
        COLUMNS(TL_TEXT_FIELD)                                                                               \
        return textForm(QLatin1StringView(#Row), text);                                                      \
    }                                                                                                        \
    std::size_t Row::hash() const noexcept                                                                   \
    {                                                                                                        \
        std::size_t seed = 0;                                                                                \
        COLUMNS(TL_HASH_FIELD)                                                                               \
        return seed;                                                                                         \
    }                                                                                                        \
    std::optional<FieldValue> Row::fieldValue(QStringView fieldName) const                                   \
    {                                                                                                        \
        COLUMNS(TL_NAMED_FIELD)                                                                              \
        return std::nullopt;                                                                                 \
    }

TL_SCHEMA_TABLES(TL_DEFINE_ROW)

} // namespace tl::db
