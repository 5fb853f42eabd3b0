#pragma once

#include "tl_core/money/decimal.h"
#include "tl_schema/lean_optional.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

namespace tl::db {

// What a column holds, which fixes its SQL type, its stored form and the
// type of its row field.
enum class ColumnKind : std::uint8_t {
    integer, // INTEGER, a 64-bit integer (keys, references, counts, codes)
    text, // TEXT (plain text and JSON texts)
    real, // REAL
    flag, // INTEGER 1/0 with a CHECK, read back as "not 0"
    timestamp, // INTEGER whole Unix seconds, read back as a local date-time
    decimal, // TEXT, the shortest exact text of a tl::Decimal
    day, // INTEGER Unix seconds of 10:00 UTC of a calendar day
};

// Tag types naming a kind in the table descriptions; each carries the C++
// type of a row field of that kind.
namespace kinds {
struct Integer {
    using type = std::int64_t;
    static constexpr ColumnKind kind = ColumnKind::integer;
};
struct Text {
    using type = QString;
    static constexpr ColumnKind kind = ColumnKind::text;
};
struct Real {
    using type = double;
    static constexpr ColumnKind kind = ColumnKind::real;
};
struct Flag {
    using type = bool;
    static constexpr ColumnKind kind = ColumnKind::flag;
};
struct Timestamp {
    using type = QDateTime;
    static constexpr ColumnKind kind = ColumnKind::timestamp;
};
struct Decimal {
    using type = tl::Decimal;
    static constexpr ColumnKind kind = ColumnKind::decimal;
};
struct Day {
    using type = QDate;
    static constexpr ColumnKind kind = ColumnKind::day;
};
} // namespace kinds

// How a column may be empty, in the table descriptions.
enum class Presence : std::uint8_t {
    key, // the auto-increment `id`: never NULL, assigned by SQLite
    required, // NOT NULL without any default: an insert must carry it
    notNull, // NOT NULL with an SQL or client default
    nullable, // NULL may be stored (sparse and lean columns too)
};

namespace presence {
struct Key {
    static constexpr Presence value = Presence::key;
    static constexpr bool nullable = false;
    static constexpr bool sparse = false;
    static constexpr bool lean = false;
};
struct Required {
    static constexpr Presence value = Presence::required;
    static constexpr bool nullable = false;
    static constexpr bool sparse = false;
    static constexpr bool lean = false;
};
struct NotNull {
    static constexpr Presence value = Presence::notNull;
    static constexpr bool nullable = false;
    static constexpr bool sparse = false;
    static constexpr bool lean = false;
};
struct Nullable {
    static constexpr Presence value = Presence::nullable;
    static constexpr bool nullable = true;
    static constexpr bool sparse = false;
    static constexpr bool lean = false;
};
// Nullable, and null in nearly every row: the row holds it out of line.
struct Sparse {
    static constexpr Presence value = Presence::nullable;
    static constexpr bool nullable = true;
    static constexpr bool sparse = true;
    static constexpr bool lean = false;
};
// Nullable text or time stamp in a large table: null is the value's own null
// state, so the row spends no flag on it.
struct Lean {
    static constexpr Presence value = Presence::nullable;
    static constexpr bool nullable = true;
    static constexpr bool sparse = false;
    static constexpr bool lean = true;
};
} // namespace presence

// A value of a column: the kind's type, optional where the column is nullable.
template<class K, class P>
using ColumnValue = std::conditional_t<P::nullable, std::optional<typename K::type>, typename K::type>;

// A row field: a column's value, held out of line for a sparse column, with
// null as the value's own null state for a lean one.
template<class K, class P>
using RowField = std::conditional_t<P::sparse, OutOfLine<typename K::type>,
    std::conditional_t<P::lean, InlineOptional<typename K::type>, ColumnValue<K, P>>>;

// A companion field: absent (outer nullopt), present with a value, or, for a
// nullable column, present with null (inner nullopt), which writes NULL.
template<class K, class P> using CompanionField = std::optional<ColumnValue<K, P>>;

// A field's name as a template argument, so that a compiler message about
// the field spells it out.
template<std::size_t N> struct FieldName {
    constexpr FieldName(const char (&name)[N]) // NOLINT(google-explicit-constructor)
    {
        for (std::size_t i = 0; i < N; ++i)
            text[i] = name[i];
    }
    char text[N] {};
};

template<class T, FieldName Name> struct Given;
template<class T> inline constexpr bool isGiven = false;
template<class T, FieldName Name> inline constexpr bool isGiven<Given<T, Name>> = true;
// What a given field may be initialised from: anything its type is made
// from, except another given field.
template<class U, class T>
concept GivenValue = std::is_constructible_v<T, U &&> && !isGiven<std::remove_cvref_t<U>>;

// A field that an insert form must be given: it has no default constructor,
// so leaving it out of a designated initializer does not compile, and the
// message names the field (`Given<long, FieldName<7>{"amount"}>`).
template<class T, FieldName Name> struct Given {
    Given(T v) // NOLINT(google-explicit-constructor)
        : value(std::move(v))
    {
    }
    template<GivenValue<T> U>
    Given(U &&v) // NOLINT(google-explicit-constructor)
        : value(std::forward<U>(v))
    {
    }
    T value;
};

template<class K, class P, FieldName Name>
using InsertField
    = std::conditional_t<P::value == Presence::required, Given<typename K::type, Name>, CompanionField<K, P>>;

// The present-null value of a nullable companion field: `.deletedAt = setNull`.
struct SetNull {
    template<class T> operator std::optional<std::optional<T>>() const // NOLINT(google-explicit-constructor)
    {
        return std::optional<std::optional<T>>(std::in_place, std::nullopt);
    }
};
inline constexpr SetNull setNull {};

} // namespace tl::db
