#pragma once

// The field table of every row type, companion, insert form and set of
// replacements: (name, member pointer, kind) in column order. The templates
// of this library that write JSON, text, hashes, column maps and inserts, or
// map a result row, iterate these tables; the tables themselves are the only
// thing expanded from the table lists here. Internal to tl_schema.

#include "tl_schema/column_kinds.h"
#include "tl_schema/companions.h"
#include "tl_schema/rows.h"
#include "tl_schema/tables.h"

#include <QLatin1StringView>

#include <cstddef>
#include <utility>

namespace tl::db::detail {

// One field of `S`.
template<class S, class T> struct FieldEntry {
    QLatin1StringView name;
    T S::*member;
    ColumnKind kind;
};

// A field of `S` and the field of `C` it goes to (an insert form's field
// into its companion, a replacement into the companion it replaces in).
template<class S, class T, class C, class U> struct FieldLink {
    QLatin1StringView name;
    T S::*member;
    U C::*target;
};

template<class S, class T> constexpr FieldEntry<S, T> entry(const char *name, T S::*member, ColumnKind kind)
{
    return {QLatin1StringView(name), member, kind};
}
template<class S, class T, class C, class U>
constexpr FieldLink<S, T, C, U> link(const char *name, T S::*member, U C::*target)
{
    return {QLatin1StringView(name), member, target};
}

// fields(visit): the declared columns, in column order; extras(visit): the
// companion fields beyond them (the row id of the tables keyed by text).
// Each calls `visit(entry)` per field until one gives true, and says whether
// one did: a table in the form the compiler walks cheaply.
template<class S> struct FieldTable;

template<class S, class F> constexpr void forEachField(F &&visit)
{
    FieldTable<S>::fields([&](const auto &field) {
        visit(field);
        return false;
    });
}
template<class S, class F> constexpr void forEachExtra(F &&visit)
{
    FieldTable<S>::extras([&](const auto &field) {
        visit(field);
        return false;
    });
}
// Visits the columns, then the extras, until `visit` gives true; whether it did.
template<class S, class F> constexpr bool anyField(F &&visit)
{
    return FieldTable<S>::fields(visit) || FieldTable<S>::extras(visit);
}

// clang-format off
#define TL_FIELD_ENTRY(field, K, ...) \
    visit(entry(#field, &Self::field, ::tl::db::kinds::K::kind)) ||
#define TL_FIELD_LINK(field, ...) \
    visit(link(#field, &Self::field, &Target::field)) ||
#define TL_COUNT_FIELD(...) +1
#define TL_NO_FIELDS template<class V> static constexpr bool extras(V &&) { return false; }

#define TL_ROW_FIELD_TABLE(Plural, Row, accessor, sqlName, COLUMNS, ...) \
    template<> struct FieldTable<Row> { \
        using Self = Row; \
        static constexpr int count = 0 COLUMNS(TL_COUNT_FIELD); \
        template<class V> static constexpr bool fields(V &&visit) { return COLUMNS(TL_FIELD_ENTRY) false; } \
        TL_NO_FIELDS \
    };

#define TL_COMPANION_FIELD_TABLE(Companion, COLUMNS, EXTRA) \
    template<> struct FieldTable<Companion> { \
        using Self = Companion; \
        template<class V> static constexpr bool fields(V &&visit) { return COLUMNS(TL_FIELD_ENTRY) false; } \
        template<class V> static constexpr bool extras([[maybe_unused]] V &&visit) \
        { \
            return EXTRA(TL_FIELD_ENTRY) false; \
        } \
    };
#define TL_INSERT_FIELD_TABLE(Companion, COLUMNS, EXTRA) \
    template<> struct FieldTable<Companion::Insert> { \
        using Self = Companion::Insert; \
        using Target = Companion; \
        template<class V> static constexpr bool fields(V &&visit) \
        { \
            return COLUMNS(TL_FIELD_LINK) EXTRA(TL_FIELD_LINK) false; \
        } \
        TL_NO_FIELDS \
    };
#define TL_REPLACEMENT_LINK(field) TL_FIELD_LINK(field)
#define TL_REPLACEMENTS_FIELD_TABLE(Companion, COPY) \
    template<> struct FieldTable<Companion::Replacements> { \
        using Self = Companion::Replacements; \
        using Target = Companion; \
        template<class V> static constexpr bool fields(V &&visit) { return COPY(TL_REPLACEMENT_LINK) false; } \
        TL_NO_FIELDS \
    };
#define TL_REPLACEMENTS_TABLE_TL_COPY_NONE(Companion, COPY)
#define TL_REPLACEMENTS_TABLE_TL_COPY_STAMP(Companion, COPY) TL_REPLACEMENTS_FIELD_TABLE(Companion, COPY)
#define TL_REPLACEMENTS_TABLE_TL_COPY_UID_STAMP_DELETED(Companion, COPY) TL_REPLACEMENTS_FIELD_TABLE(Companion, COPY)
#define TL_REPLACEMENTS_TABLE_TL_COPY_TRIPS(Companion, COPY) TL_REPLACEMENTS_FIELD_TABLE(Companion, COPY)

#define TL_COMPANION_TABLES_InsertForm(Companion, COLUMNS, COPY, EXTRA) \
    TL_COMPANION_FIELD_TABLE(Companion, COLUMNS, EXTRA) \
    TL_INSERT_FIELD_TABLE(Companion, COLUMNS, EXTRA) \
    TL_REPLACEMENTS_TABLE_##COPY(Companion, COPY)
#define TL_COMPANION_TABLES_PlainForm(Companion, COLUMNS, COPY, EXTRA) \
    TL_COMPANION_FIELD_TABLE(Companion, COLUMNS, EXTRA) \
    TL_REPLACEMENTS_TABLE_##COPY(Companion, COPY)
#define TL_COMPANION_TABLES_NoCompanion(Companion, COLUMNS, COPY, EXTRA)
#define TL_COMPANION_FIELD_TABLES(Plural, Row, accessor, sqlName, COLUMNS, key, integrity, alias, FORM, COPY, EXTRA) \
    TL_COMPANION_TABLES_##FORM(Plural##Companion, COLUMNS, COPY, EXTRA)
// clang-format on

TL_SCHEMA_TABLES(TL_ROW_FIELD_TABLE)
TL_SCHEMA_TABLES(TL_COMPANION_FIELD_TABLES)

} // namespace tl::db::detail
