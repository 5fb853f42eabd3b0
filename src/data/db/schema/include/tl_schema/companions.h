#pragma once

#include "tl_schema/column_kinds.h"
#include "tl_schema/column_map.h"
#include "tl_schema/rows.h"
#include "tl_schema/tables.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace tl::db {

class Table;

// Companions: the write-side value of a table. Each field is absent (not
// written: the column default on insert, unchanged on update), present with
// a value, or, for a nullable column, present with null (`setNull`). Build
// one with designated initializers; `std::nullopt` means absent.
//
// `insert` takes the columns an insert must carry as plain values (leaving
// one out does not compile); the plain form serves updates and the tables
// whose inserts name their columns one by one.

// The macros below only declare: the fields, the insert form's fields and
// the member functions. What the members do is written once, as templates
// over each companion's field table, in the library's sources.

// clang-format off
#define TL_COMPANION_FIELD(field, K, P, D, E) \
    ::tl::db::CompanionField<::tl::db::kinds::K, ::tl::db::presence::P> field {};
// A required field of an insert form has no default, so leaving it out fails
// to compile with a message that names it.
#define TL_INSERT_FIELD(field, K, P, D, E) \
    ::tl::db::InsertField<::tl::db::kinds::K, ::tl::db::presence::P, #field> field TL_INSERT_INIT_##P;
#define TL_INSERT_INIT_Key {}
#define TL_INSERT_INIT_Required
#define TL_INSERT_INIT_NotNull {}
#define TL_INSERT_INIT_Nullable {}
#define TL_INSERT_INIT_Sparse {}
#define TL_INSERT_INIT_Lean {}
#define TL_REPLACEMENT_FIELD(field) std::optional<decltype(Self::field)> field {};

#define TL_INSERT_FORM_InsertForm(Companion, COLUMNS, EXTRA) \
    struct Insert { \
        COLUMNS(TL_INSERT_FIELD) \
        EXTRA(TL_COMPANION_FIELD) \
    }; \
    [[nodiscard]] static Companion insert(Insert values);
#define TL_INSERT_FORM_PlainForm(Companion, COLUMNS, EXTRA)

#define TL_COPY_WITH_DECL(Companion, COPY) \
    struct Replacements { \
        COPY(TL_REPLACEMENT_FIELD) \
    }; \
    /* This companion with the given replacements; the rest is kept. */ \
    [[nodiscard]] Companion copyWith(const Replacements &replacements) const;
#define TL_COPY_WITH_TL_COPY_NONE(Companion, COPY)
#define TL_COPY_WITH_TL_COPY_STAMP(Companion, COPY) TL_COPY_WITH_DECL(Companion, COPY)
#define TL_COPY_WITH_TL_COPY_UID_STAMP_DELETED(Companion, COPY) TL_COPY_WITH_DECL(Companion, COPY)
#define TL_COPY_WITH_TL_COPY_TRIPS(Companion, COPY) TL_COPY_WITH_DECL(Companion, COPY)

#define TL_DECLARE_COMPANION_InsertForm(Plural, COLUMNS, COPY, EXTRA) \
    TL_COMPANION_BODY(Plural##Companion, InsertForm, COLUMNS, COPY, EXTRA)
#define TL_DECLARE_COMPANION_PlainForm(Plural, COLUMNS, COPY, EXTRA) \
    TL_COMPANION_BODY(Plural##Companion, PlainForm, COLUMNS, COPY, EXTRA)
#define TL_DECLARE_COMPANION_NoCompanion(Plural, COLUMNS, COPY, EXTRA)

#define TL_COMPANION_BODY(Companion, FORM, COLUMNS, COPY, EXTRA) \
    struct Companion { \
        using Self = Companion; \
        COLUMNS(TL_COMPANION_FIELD) \
        EXTRA(TL_COMPANION_FIELD) \
        TL_INSERT_FORM_##FORM(Companion, COLUMNS, EXTRA) \
        TL_COPY_WITH_##COPY(Companion, COPY) \
        /* The present fields under their SQL names, in stored form. */ \
        [[nodiscard]] ColumnMap toColumns() const; \
        /* Checks and inserts into `table` (this companion's table), binding */ \
        /* the fields straight into its cached insert; the new row's id. */ \
        std::int64_t insertInto(const Table &table) const; \
        [[nodiscard]] QString toString() const; \
        /* Field access by name: whether the companion has such a field, and */ \
        /* its value when present (null as std::monostate). */ \
        [[nodiscard]] bool hasField(QStringView fieldName) const; \
        [[nodiscard]] std::optional<FieldValue> presentValue(QStringView fieldName) const; \
        friend bool operator==(const Companion &, const Companion &) = default; \
    };

#define TL_DECLARE_COMPANION(Plural, Row, accessor, sqlName, COLUMNS, key, integrity, alias, FORM, COPY, EXTRA) \
    TL_DECLARE_COMPANION_##FORM(Plural, COLUMNS, COPY, EXTRA)
// clang-format on

TL_SCHEMA_TABLES(TL_DECLARE_COMPANION)

} // namespace tl::db
