#pragma once

#include "tl_core/enums.h"
#include "tl_core/money/decimal.h"

#include <QString>

#include <optional>
#include <variant>

namespace tl {

// Why an amount expression has no value. The order is fixed.
enum class AmountExpressionFault {
    notCalculable, // not a valid expression, a broken limit, a zero divisor, an unworkable function
    ambiguous, // a typed number reads two ways
    unknownAccount, // no account has the name in a call
    ambiguousAccountName, // more than one account has that name
    otherCurrency, // the named account keeps another currency
    badDate, // a date or day of month that names no day
};

template<> struct CodedEnum<AmountExpressionFault> {
    using E = AmountExpressionFault;
    static constexpr std::string_view name = "AmountExpressionFault";
    static constexpr std::array<CodedValue<E>, 6> values {{
        {E::notCalculable, "notCalculable", 0},
        {E::ambiguous, "ambiguous", 1},
        {E::unknownAccount, "unknownAccount", 2},
        {E::ambiguousAccountName, "ambiguousAccountName", 3},
        {E::otherCurrency, "otherCurrency", 4},
        {E::badDate, "badDate", 5},
    }};
};

// A resolver's figure for a call.
struct FunctionValue {
    Decimal value;
    friend bool operator==(const FunctionValue &, const FunctionValue &) = default;
};

// A resolver's refusal; the detail is the account name or the date text.
struct FunctionFault {
    AmountExpressionFault fault = AmountExpressionFault::notCalculable;
    std::optional<QString> detail;
    friend bool operator==(const FunctionFault &, const FunctionFault &) = default;
};

using FunctionAnswer = std::variant<FunctionValue, FunctionFault>;

// Answers the account functions of amount expressions. Implementations may
// build their figures lazily, hence the non-const calls; they answer
// synchronously on the caller's thread.
class AmountFunctionResolver {
public:
    virtual ~AmountFunctionResolver() = default;

    // At most one of `date` (as the parse kept it; ISO in canonical text) and
    // `day` (a whole day of month, 1 to 31) is given; with neither, the
    // balance without a date.
    virtual FunctionAnswer balance(
        const QString &account, const std::optional<QString> &date, std::optional<int> day)
        = 0;
    virtual FunctionAnswer interest(const QString &account) = 0;
};

} // namespace tl
