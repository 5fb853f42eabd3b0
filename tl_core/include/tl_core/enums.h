/*
 * Maps each enumeration to the integer codes kept in the database and to its text name, through
 * one constexpr table per enumeration. Writing goes from a value through `code()`, which indexes
 * the table by position; reading goes through `fromCodeOrNull()`, which searches it by code, and
 * `fromCode()` adds the fallback for an unknown one. The text functions take the same positional
 * path as `code()`. Two concepts decide at compile time which enumerations each function accepts,
 * so a new enumeration joins by specialising `CodedEnum`.
 */
#pragma once

#include <QString>

#include <array>
#include <optional>
#include <string_view>

namespace tl {

// The enumerations that the document database stores as small integers. A
// value's position (its underlying value) and its stored code are different
// numbers: the database only ever holds the code.

enum class TransactionType { deposit, withdrawal, transfer };

enum class TransactionState { uncleared, cleared, reconciled, imported };

// Declaration order is not period order: `once` stands after `oneYear`.
enum class FrequencyType {
    oneDay,
    oneWeek,
    twoWeeks,
    oneMonth,
    twiceAMonth,
    quarter,
    oneYear,
    // Position 7 but code 8, as the table below gives it; a cast to int would therefore store the
    // code of `oneYear`.
    once,
    twoMonths,
    sixMonths,
    fourWeeks,
    fourMonths,
    twoYears,
    threeWeeks,
};

enum class InvestmentType {
    other,
    stock,
    mutualFund,
    bond,
    indexFund,
    commodity,
    currency,
    realEstate,
    trust,
    options,
    futures,
    internationalStock,
    internationalBond,
};

enum class InvestmentTransactionType {
    buy,
    sell,
    dividend,
    reinvest,
    add,
    remove,
    shortTermCapitalGain,
    longTermCapitalGain,
    reinvestShortTermCapitalGain,
    reinvestLongTermCapitalGain,
};

enum class AccountType { checking, savings, credit, cash, investment };

// One table row. The name is a view that owns nothing, so it must refer to text that lives as long
// as the program, as the string literals below do.
template<class E> struct CodedValue {
    E value;
    std::string_view name;
    int code;
};

// One table per enumeration, in declaration order. `fallback` is what an
// unknown stored code reads as; AccountType has none (it reads as no type).
template<class E> struct CodedEnum;

template<> struct CodedEnum<TransactionType> {
    using E = TransactionType;
    static constexpr std::string_view name = "TransactionType";
    // Not the value at position 0: a stored 0 or 4 matches no row and reads as a withdrawal, not a
    // deposit.
    static constexpr E fallback = E::withdrawal;
    static constexpr std::array<CodedValue<E>, 3> values {{
        {E::deposit, "deposit", 1},
        {E::withdrawal, "withdrawal", 2},
        {E::transfer, "transfer", 3},
    }};
};

template<> struct CodedEnum<TransactionState> {
    using E = TransactionState;
    static constexpr std::string_view name = "TransactionState";
    // Codes start at 0 here, so a stored 0 is a real match for `uncleared`; a stored 4 gives the
    // same value only through this fallback.
    static constexpr E fallback = E::uncleared;
    static constexpr std::array<CodedValue<E>, 4> values {{
        {E::uncleared, "uncleared", 0},
        {E::cleared, "cleared", 1},
        {E::reconciled, "reconciled", 2},
        {E::imported, "imported", 3},
    }};
};

template<> struct CodedEnum<FrequencyType> {
    using E = FrequencyType;
    static constexpr std::string_view name = "FrequencyType";
    static constexpr E fallback = E::oneMonth;
    // Row order must follow the enumerators, since lookups by value use the position as index. A
    // size larger than the number of rows still compiles and leaves zeroed entries at the end,
    // with an empty name and code 0; a size too small does not compile.
    static constexpr std::array<CodedValue<E>, 14> values {{
        {E::oneDay, "oneDay", 1},
        {E::oneWeek, "oneWeek", 2},
        {E::twoWeeks, "twoWeeks", 3},
        {E::oneMonth, "oneMonth", 4},
        {E::twiceAMonth, "twiceAMonth", 5},
        {E::quarter, "quarter", 6},
        {E::oneYear, "oneYear", 7},
        {E::once, "once", 8},
        {E::twoMonths, "twoMonths", 9},
        {E::sixMonths, "sixMonths", 10},
        {E::fourWeeks, "fourWeeks", 11},
        {E::fourMonths, "fourMonths", 12},
        {E::twoYears, "twoYears", 13},
        {E::threeWeeks, "threeWeeks", 14},
    }};
};

template<> struct CodedEnum<InvestmentType> {
    using E = InvestmentType;
    static constexpr std::string_view name = "InvestmentType";
    static constexpr E fallback = E::other;
    // Codes equal positions in this table, unlike `FrequencyType`, so a mix-up of the two would go
    // unnoticed here.
    static constexpr std::array<CodedValue<E>, 13> values {{
        {E::other, "other", 0},
        {E::stock, "stock", 1},
        {E::mutualFund, "mutualFund", 2},
        {E::bond, "bond", 3},
        {E::indexFund, "indexFund", 4},
        {E::commodity, "commodity", 5},
        {E::currency, "currency", 6},
        {E::realEstate, "realEstate", 7},
        {E::trust, "trust", 8},
        {E::options, "options", 9},
        {E::futures, "futures", 10},
        {E::internationalStock, "internationalStock", 11},
        {E::internationalBond, "internationalBond", 12},
    }};
};

template<> struct CodedEnum<InvestmentTransactionType> {
    using E = InvestmentTransactionType;
    static constexpr std::string_view name = "InvestmentTransactionType";
    static constexpr E fallback = E::buy;
    static constexpr std::array<CodedValue<E>, 10> values {{
        {E::buy, "buy", 1},
        {E::sell, "sell", 2},
        {E::dividend, "dividend", 3},
        {E::reinvest, "reinvest", 4},
        {E::add, "add", 5},
        {E::remove, "remove", 6},
        {E::shortTermCapitalGain, "shortTermCapitalGain", 7},
        {E::longTermCapitalGain, "longTermCapitalGain", 8},
        {E::reinvestShortTermCapitalGain, "reinvestShortTermCapitalGain", 9},
        {E::reinvestLongTermCapitalGain, "reinvestLongTermCapitalGain", 10},
    }};
};

// Without a `fallback` member, `fromCode<AccountType>` does not compile; readers have to use
// `fromCodeOrNull` and deal with an absent type.
template<> struct CodedEnum<AccountType> {
    using E = AccountType;
    static constexpr std::string_view name = "AccountType";
    static constexpr std::array<CodedValue<E>, 5> values {{
        {E::checking, "checking", 1},
        {E::savings, "savings", 2},
        {E::credit, "credit", 3},
        {E::cash, "cash", 4},
        {E::investment, "investment", 5},
    }};
};

// The primary `CodedEnum` is declared but never defined, so for an enumeration without a
// specialisation this is simply false and the call is rejected at its constraint.
template<class E>
concept CodedEnumeration = requires
{
    CodedEnum<E>::values;
};

template<class E>
concept CodedEnumerationWithFallback = CodedEnumeration<E> && requires
{
    CodedEnum<E>::fallback;
};

// The code written to the database.
template<CodedEnumeration E> [[nodiscard]] constexpr int code(E value)
{
    // No search and no bounds check: `value` must be a declared enumerator. `FrequencyType::once`
    // picks index 7 and gives 8.
    return CodedEnum<E>::values[static_cast<std::size_t>(value)].code;
}

// The value that carries `storedCode`, or absent when none does.
template<CodedEnumeration E>
[[nodiscard]] constexpr std::optional<E> fromCodeOrNull(std::optional<int> storedCode)
{
    // A database null arrives as an empty optional and stays absent, just like an unknown code.
    if (!storedCode)
        return std::nullopt;
    // Searches by code because codes need not match positions; should two rows share a code, the
    // earlier one wins.
    for (const auto &entry : CodedEnum<E>::values) {
        if (entry.code == *storedCode)
            return entry.value;
    }
    return std::nullopt;
}

// Never fails: a code that no value carries reads as the enumeration's default.
template<CodedEnumerationWithFallback E> [[nodiscard]] constexpr E fromCode(int storedCode)
{
    // For `FrequencyType`, 5 gives `twiceAMonth` and 99 gives `oneMonth`. The unknown code is lost
    // on the way: writing the result back stores 4, not 99.
    return fromCodeOrNull<E>(storedCode).value_or(CodedEnum<E>::fallback);
}

// The value's own name, e.g. "twiceAMonth".
template<CodedEnumeration E> [[nodiscard]] constexpr std::string_view valueName(E value)
{
    return CodedEnum<E>::values[static_cast<std::size_t>(value)].name;
}

// The value's own name as text.
template<CodedEnumeration E> [[nodiscard]] QString valueNameText(E value)
{
    const std::string_view name = valueName(value);
    // The length is passed along because a string view does not promise a terminating zero. Names
    // are read as Latin-1, so they should stay plain ASCII.
    return QLatin1String(name.data(), static_cast<qsizetype>(name.size()));
}

// "FrequencyType.twiceAMonth"
template<CodedEnumeration E> [[nodiscard]] QString toString(E value)
{
    const std::string_view enumName = CodedEnum<E>::name;
    const std::string_view name = valueName(value);
    return QLatin1String(enumName.data(), static_cast<qsizetype>(enumName.size())) + QLatin1Char('.')
        + QLatin1String(name.data(), static_cast<qsizetype>(name.size()));
}

} // namespace tl
