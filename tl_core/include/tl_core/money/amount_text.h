#pragma once

#include "tl_core/formula/amount_expression.h"
#include "tl_core/money/decimal.h"
#include "tl_core/money/money.h"

#include <QString>

#include <optional>

namespace tl {

// Reading amounts as users type them: a decimal comma or point, group marks,
// and small formulas. Unreadable text gives no value; nothing is thrown.
// Absent marks read with point-decimal habits.

struct ParseAmountOptions {
    std::optional<int> decimalPlaces = std::nullopt; // places of a formula's value (10 when absent)
    bool expression = false; // accept formulas such as 12.50*3
    AmountFunctionResolver *functions = nullptr; // answers Balance and Interest; may be null
};

// Null and blank text give no value. Formulas need marks to read their numbers.
[[nodiscard]] std::optional<Decimal> parseAmount(
    const QString &text, const std::optional<NumberMarks> &marks, const ParseAmountOptions &options = {});

struct UnderstoodAmountOptions {
    bool absolute = false;
    bool expression = false;
    AmountFunctionResolver *functions = nullptr;
    bool refusesAmbiguity = true;
};

// The echo under an amount field: "= 1,234.50", with at least the currency's
// places and never fewer digits than were typed. Absent: show nothing.
[[nodiscard]] std::optional<QString> understoodAmount(const QString &text,
    const std::optional<NumberMarks> &marks, std::optional<int> currencyPlaces,
    const UnderstoodAmountOptions &options = {});

// A text such as 1.234 that, with these marks, reads as a fraction or as a
// whole number. Only currencies with unknown places or more than 2 make a
// text ambiguous.
[[nodiscard]] std::optional<AmountAmbiguity> amountAmbiguity(
    const QString &text, const std::optional<NumberMarks> &marks, std::optional<int> currencyPlaces);

// An amount typed into a search box, with currency signs and codes around it.
[[nodiscard]] std::optional<Decimal> parseAmountQuery(const QString &text, const NumberMarks &marks);

// The text made plain decimal text for the marks: only "," and "." are
// removed or swapped; anything else stays and makes the parse fail.
[[nodiscard]] QString sanitizeAmountText(const QString &text, const std::optional<NumberMarks> &marks);
// Decimal comma: 1.234,56 and 1,234.56 give 1234.56; 1.234 gives 1234; 12,5 gives 12.5.
[[nodiscard]] QString sanitizeCommaDecimal(const QString &text);
// No marks known: 12,5 gives 12.5; 1,234 gives 1234.
[[nodiscard]] QString sanitizePointDecimal(const QString &text);
// Decimal point: a lone comma before three or more digits that cannot be a
// group mark (1234,567, 0,123) is the decimal point; else as point-decimal.
[[nodiscard]] QString sanitizePointStrict(const QString &text);

// Reads the number tokens of a typed formula in the user's marks.
class FieldTokenReader final : public AmountTokenReader {
public:
    FieldTokenReader(std::optional<NumberMarks> marks, std::optional<int> decimalPlaces)
        : m_marks(std::move(marks))
        , m_decimalPlaces(decimalPlaces)
    {
    }
    [[nodiscard]] std::optional<Decimal> read(const QString &token) const override;
    [[nodiscard]] std::optional<AmountAmbiguity> ambiguity(const QString &token) const override;

private:
    std::optional<NumberMarks> m_marks;
    std::optional<int> m_decimalPlaces;
};

// True when a comma may separate function arguments in typed text: the
// decimal mark is not the comma. A semicolon always separates.
[[nodiscard]] bool commaSeparatesArguments(const std::optional<NumberMarks> &marks);

struct TypedAmountEvaluation {
    bool refuseAmbiguity = true;
};

// Evaluates a typed formula: numbers read in the marks with `readerPlaces`
// deciding ambiguity, the value rounded to `evaluationPlaces`.
[[nodiscard]] AmountExpressionResult evaluateTypedAmount(const QString &text,
    const std::optional<NumberMarks> &marks, AmountFunctionResolver *functions,
    std::optional<int> readerPlaces, std::optional<int> evaluationPlaces,
    const TypedAmountEvaluation &options = {});

} // namespace tl
