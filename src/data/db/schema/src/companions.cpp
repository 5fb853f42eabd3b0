// The companions' column maps, text forms, inserts, insert forms and
// copyWith: one template each over the companion's field table.
#include "tl_schema/companions.h"

#include "field_tables.h"
#include "stored_forms.h"
#include "tl_sql/statement.h"

namespace tl::db {

using namespace detail;

namespace {

const QString kCompanionRowid = QStringLiteral("rowid");

// Holds an entry for each present field; an absent field leaves no trace, while a present null
// stays in the map as a column to set. The field table and the description must list the columns
// in the same order, since they are paired by position alone.
template<class Companion> ColumnMap columnsOf(const Companion &values, const TableDescription &description)
{
    ColumnMap out;
    out.reserve(description.columns.size());
    int column = 0;
    forEachField<Companion>([&](const auto &field) {
        putPresent(out, description.columns[column++].sqlName, values.*field.member);
    });
    forEachExtra<Companion>(
        [&](const auto &field) { putPresent(out, kCompanionRowid, values.*field.member); });
    return out;
}

// Which columns the insert writes comes from the fields present and the
// table's client defaults; only a row that may be wrong (a required field
// absent, a bounded text present) walks the named check. Then one pass binds
// each written column.
template<class Companion> std::int64_t insertCompanion(const Companion &values, const Table &table)
{
    const TableDescription &description = table.description();
    // Bit n stands for the n-th column, counted from 0: with columns 0 and 2 given, present is 1 |
    // 4 = 5. Bit 63 marks the row id below, so a table can have at most 63 columns.
    quint64 present = 0;
    int column = 0;
    forEachField<Companion>(
        [&](const auto &field) { present |= quint64((values.*field.member).has_value()) << column++; });
    if (description.integrity != IntegrityMode::unchecked) {
        const bool reportMissing = description.integrity == IntegrityMode::checked;
        // With present = 5 and requiredColumns = 3, 3 & ~5 = 2: column 1 is missing, which makes
        // the row suspect when missing fields are reported.
        const quint64 suspect = (present & description.lengthBoundColumns)
            | (reportMissing ? description.requiredColumns & ~present : 0);
        if (suspect) {
            InsertCheck check {.table = description, .reportMissing = reportMissing, .report = {}};
            column = 0;
            // The walk covers the whole row, so one failure can name several columns. A suspect
            // row may still pass, for instance when a bounded text keeps its bounds, and then the
            // insert goes on.
            forEachField<Companion>(
                [&](const auto &field) { checkInsertField(check, column++, values.*field.member); });
            if (!check.report.isEmpty())
                throw IntegrityFailure(values.toString(), std::move(check.report));
        }
    }
    // Names the columns the statement writes, whether the value comes from the companion or from a
    // client default. A column with both counts once, and the companion's value wins in the bind
    // pass.
    quint64 signature = present | description.clientDefaultColumns;
    forEachExtra<Companion>([&](const auto &field) {
        if (values.*field.member)
            signature |= quint64(1) << 63;
    });
    Statement &statement = table.heldInsert(signature);
    try {
        // Parameters count from 1 in column order, and a column that is not written uses up no
        // number. With column 0 present, column 1 absent and column 2 defaulted, they take 1, none
        // and 2.
        InsertBind bind {.table = table, .statement = statement, .index = 1, .now = std::nullopt};
        column = 0;
        forEachField<Companion>([&](const auto &field) {
            if (const auto &value = values.*field.member)
                bindStoredField(statement, bind.index++, *value);
            else if (description.clientDefaultColumns & (quint64(1) << column))
                bindClientDefault(bind, column);
            ++column;
        });
        // The row id takes the next free number after the column parameters.
        forEachExtra<Companion>([&](const auto &field) {
            if (values.*field.member)
                statement.bind(bind.index++, *(values.*field.member));
        });
        return table.runInsert(statement);
    } catch (...) {
        // A step that failed leaves the statement unreset, a bind that
        // failed leaves it half bound: the next insert leases it afresh.
        table.dropHeldInsert();
        throw;
    }
}

// Absent fields are printed too, as "absent", which keeps them apart from present nulls, printed
// as "null".
template<class Companion> QString textOfCompanion(const Companion &values, QLatin1StringView typeName)
{
    QString text;
    const auto append
        = [&](const auto &field) { appendCompanionText(text, field.name, values.*field.member); };
    forEachField<Companion>(append);
    forEachExtra<Companion>(append);
    return textForm(typeName, text);
}

// Asks about the companion type, not about a value: a name counts even where its field is absent,
// and the extras count too.
template<class Companion> bool hasNamedField(QStringView name)
{
    return anyField<Companion>([&](const auto &field) { return name == field.name; });
}

// An unknown name and an absent field both give nullopt; hasField tells them apart. A present null
// gives an engaged optional around an empty FieldValue.
template<class Companion>
std::optional<FieldValue> presentValueOfNamed(const Companion &values, QStringView name)
{
    std::optional<FieldValue> out;
    anyField<Companion>([&](const auto &field) {
        if (name != field.name)
            return false;
        out = presentValueOf(values.*field.member);
        return true;
    });
    return out;
}

// The more specialised overload unwraps a Given into a present field; the one below passes other
// fields on as they are.
template<class T, FieldName Name> std::optional<T> fromInsert(Given<T, Name> &&given)
{
    return std::optional<T>(std::move(given.value));
}
// T deduces to a plain type only because the caller hands in an rvalue; the result is then a moved
// value, not a reference.
template<class T> T fromInsert(T &&field)
{
    return std::move(field);
}

template<class Companion> Companion companionOfInsert(typename Companion::Insert &&values)
{
    Companion out;
    forEachField<typename Companion::Insert>(
        [&](const auto &field) { out.*field.target = fromInsert(std::move(values.*field.member)); });
    return out;
}

template<class Companion>
Companion replaced(const Companion &values, const typename Companion::Replacements &replacements)
{
    Companion out = values;
    forEachField<typename Companion::Replacements>([&](const auto &field) {
        if (replacements.*field.member)
            out.*field.target = *(replacements.*field.member);
    });
    return out;
}

} // namespace

// clang-format off
#define TL_DEFINE_INSERT_InsertForm(Companion) \
    Companion Companion::insert(Insert values) { return companionOfInsert<Companion>(std::move(values)); }
#define TL_DEFINE_INSERT_PlainForm(Companion)

#define TL_DEFINE_COPY_WITH(Companion) \
    Companion Companion::copyWith(const Replacements &replacements) const { return replaced(*this, replacements); }
#define TL_DEFINE_COPY_WITH_TL_COPY_NONE(Companion)
// The macro name is pasted together from the name of the copy list, so a new list needs its own
// line here and a matching one in field_tables.h.
#define TL_DEFINE_COPY_WITH_TL_COPY_STAMP(Companion) TL_DEFINE_COPY_WITH(Companion)
#define TL_DEFINE_COPY_WITH_TL_COPY_UID_STAMP_DELETED(Companion) TL_DEFINE_COPY_WITH(Companion)
#define TL_DEFINE_COPY_WITH_TL_COPY_TRIPS(Companion) TL_DEFINE_COPY_WITH(Companion)

#define TL_DEFINE_COMPANION_BODY(Plural, FORM, COPY) \
    std::int64_t Plural##Companion::insertInto(const Table &table) const { return insertCompanion(*this, table); } \
    ColumnMap Plural##Companion::toColumns() const { return columnsOf(*this, descriptionOf(TableId::Plural)); } \
    QString Plural##Companion::toString() const \
    { \
        return textOfCompanion(*this, QLatin1StringView(#Plural "Companion")); \
    } \
    bool Plural##Companion::hasField(QStringView fieldName) const \
    { \
        return hasNamedField<Plural##Companion>(fieldName); \
    } \
    std::optional<FieldValue> Plural##Companion::presentValue(QStringView fieldName) const \
    { \
        return presentValueOfNamed(*this, fieldName); \
    } \
    TL_DEFINE_INSERT_##FORM(Plural##Companion) \
    TL_DEFINE_COPY_WITH_##COPY(Plural##Companion)

#define TL_DEFINE_COMPANION_InsertForm(Plural, COPY) TL_DEFINE_COMPANION_BODY(Plural, InsertForm, COPY)
#define TL_DEFINE_COMPANION_PlainForm(Plural, COPY) TL_DEFINE_COMPANION_BODY(Plural, PlainForm, COPY)
#define TL_DEFINE_COMPANION_NoCompanion(Plural, COPY)

#define TL_DEFINE_COMPANION(Plural, Row, accessor, sqlName, COLUMNS, key, integrity, alias, FORM, COPY, EXTRA) \
    TL_DEFINE_COMPANION_##FORM(Plural, COPY)
// clang-format on

TL_SCHEMA_TABLES(TL_DEFINE_COMPANION)

} // namespace tl::db
