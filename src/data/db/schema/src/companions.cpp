// The companions' column maps, text forms, insert forms and copyWith,
// expanded from the table descriptions.
#include "tl_schema/companions.h"

#include "stored_forms.h"
#include "tl_sql/statement.h"

namespace tl::db {

using namespace detail;

namespace {

template<class T> std::optional<T> fromInsert(Given<T> &&given)
{
    return std::optional<T>(std::move(given.value));
}
template<class T> T fromInsert(T &&field)
{
    return std::move(field);
}

const QString kRowid = QStringLiteral("rowid");

} // namespace

#define TL_PUT_FIELD(field, ...) putPresent(out, description.columns[column++].sqlName, this->field);
#define TL_PUT_EXTRA(field, ...) putPresent(out, kRowid, this->field);
#define TL_TEXT_FIELD(field, ...) appendCompanionText(text, QLatin1StringView(#field), this->field);
#define TL_FROM_INSERT(field, ...) c.field = fromInsert(std::move(values.field));
#define TL_REPLACE(field)                                                                                    \
    if (replacements.field)                                                                                  \
        c.field = *replacements.field;
#define TL_HAS_FIELD(field, ...)                                                                             \
    if (fieldName == QLatin1StringView(#field))                                                              \
        return true;
#define TL_PRESENT_FIELD(field, ...)                                                                         \
    if (fieldName == QLatin1StringView(#field))                                                              \
        return presentValueOf(this->field);

#define TL_DEFINE_INSERT_InsertForm(Companion, COLUMNS, EXTRA)                                               \
    Companion Companion::insert(Insert values)                                                               \
    {                                                                                                        \
        Companion c;                                                                                         \
        COLUMNS(TL_FROM_INSERT)                                                                              \
        EXTRA(TL_FROM_INSERT)                                                                                \
        return c;                                                                                            \
    }
#define TL_DEFINE_INSERT_PlainForm(Companion, COLUMNS, EXTRA)

#define TL_DEFINE_COPY_WITH(Companion, COPY)                                                                 \
    Companion Companion::copyWith(const Replacements &replacements) const                                    \
    {                                                                                                        \
        Companion c = *this;                                                                                 \
        COPY(TL_REPLACE)                                                                                     \
        return c;                                                                                            \
    }
#define TL_DEFINE_COPY_WITH_TL_COPY_NONE(Companion, COPY)
#define TL_DEFINE_COPY_WITH_TL_COPY_STAMP(Companion, COPY) TL_DEFINE_COPY_WITH(Companion, COPY)
#define TL_DEFINE_COPY_WITH_TL_COPY_UID_STAMP_DELETED(Companion, COPY) TL_DEFINE_COPY_WITH(Companion, COPY)
#define TL_DEFINE_COPY_WITH_TL_COPY_TRIPS(Companion, COPY) TL_DEFINE_COPY_WITH(Companion, COPY)

#define TL_CHECK_FIELD(field, ...) checkInsertField(check, column++, this->field);
#define TL_BIND_FIELD(field, ...) bindInsertField(bind, column++, this->field);
#define TL_CHECK_EXTRA(field, ...)                                                                           \
    if (this->field)                                                                                         \
        check.signature |= quint64(1) << 63;
#define TL_BIND_EXTRA(field, ...)                                                                            \
    if (this->field)                                                                                         \
        bind.statement.bind(bind.index++, *this->field);

#define TL_DEFINE_COMPANION_BODY(Plural, FORM, COLUMNS, COPY, EXTRA)                                         \
    std::int64_t Plural##Companion::insertInto(const Table &table) const                                     \
    {                                                                                                        \
        const TableDescription &description = table.description();                                           \
        InsertCheck check {.table = description,                                                             \
            .reportMissing = description.integrity == IntegrityMode::checked,                                \
            .checked = description.integrity != IntegrityMode::unchecked,                                    \
            .signature = 0,                                                                                  \
            .report = {}};                                                                                   \
        int column = 0;                                                                                      \
        COLUMNS(TL_CHECK_FIELD)                                                                              \
        EXTRA(TL_CHECK_EXTRA)                                                                                \
        if (!check.report.isEmpty())                                                                         \
            throw IntegrityFailure(toString(), std::move(check.report));                                     \
        Statement statement = table.prepareInsert(check.signature);                                          \
        InsertBind bind {.table = table, .statement = statement, .index = 1, .now = std::nullopt};           \
        column = 0;                                                                                          \
        COLUMNS(TL_BIND_FIELD)                                                                               \
        EXTRA(TL_BIND_EXTRA)                                                                                 \
        return table.runInsert(statement);                                                                   \
    }                                                                                                        \
    ColumnMap Plural##Companion::toColumns() const                                                           \
    {                                                                                                        \
        const TableDescription &description = descriptionOf(TableId::Plural);                                \
        ColumnMap out;                                                                                       \
        out.reserve(description.columns.size());                                                             \
        int column = 0;                                                                                      \
        COLUMNS(TL_PUT_FIELD)                                                                                \
        EXTRA(TL_PUT_EXTRA)                                                                                  \
        return out;                                                                                          \
    }                                                                                                        \
    QString Plural##Companion::toString() const                                                              \
    {                                                                                                        \
        QString text;                                                                                        \
        COLUMNS(TL_TEXT_FIELD)                                                                               \
        EXTRA(TL_TEXT_FIELD)                                                                                 \
        return textForm(QLatin1StringView(#Plural "Companion"), text);                                       \
    }                                                                                                        \
    bool Plural##Companion::hasField(QStringView fieldName) const                                            \
    {                                                                                                        \
        COLUMNS(TL_HAS_FIELD)                                                                                \
        EXTRA(TL_HAS_FIELD)                                                                                  \
        return false;                                                                                        \
    }                                                                                                        \
    std::optional<FieldValue> Plural##Companion::presentValue(QStringView fieldName) const                   \
    {                                                                                                        \
        COLUMNS(TL_PRESENT_FIELD)                                                                            \
        EXTRA(TL_PRESENT_FIELD)                                                                              \
        return std::nullopt;                                                                                 \
    }                                                                                                        \
    TL_DEFINE_INSERT_##FORM(Plural##Companion, COLUMNS, EXTRA)                                               \
        TL_DEFINE_COPY_WITH_##COPY(Plural##Companion, COPY)

#define TL_DEFINE_COMPANION_InsertForm(Plural, COLUMNS, COPY, EXTRA)                                         \
    TL_DEFINE_COMPANION_BODY(Plural, InsertForm, COLUMNS, COPY, EXTRA)
#define TL_DEFINE_COMPANION_PlainForm(Plural, COLUMNS, COPY, EXTRA)                                          \
    TL_DEFINE_COMPANION_BODY(Plural, PlainForm, COLUMNS, COPY, EXTRA)
#define TL_DEFINE_COMPANION_NoCompanion(Plural, COLUMNS, COPY, EXTRA)

#define TL_DEFINE_COMPANION(                                                                                 \
    Plural, Row, accessor, sqlName, COLUMNS, key, integrity, alias, FORM, COPY, EXTRA)                       \
    TL_DEFINE_COMPANION_##FORM(Plural, COLUMNS, COPY, EXTRA)

TL_SCHEMA_TABLES(TL_DEFINE_COMPANION)

} // namespace tl::db
