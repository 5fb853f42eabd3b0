#pragma once

#include "tl_core/formula/amount_expression.h"
#include "tl_core/money/decimal.h"
#include "tl_core/money/money.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tl {

// ---- validation results ------------------------------------------------------

// One failed check: a stable code for code to test, an English sentence to
// show, the form field it belongs to and values for a screen's own wording.
struct ValidationError {
    QString code; // "amount.required", "text.tooLong", ...
    QString message; // shown as it stands
    std::optional<QString> field; // absent: no single field
    TextArgs args;

    // The arguments are not compared.
    friend bool operator==(const ValidationError &a, const ValidationError &b)
    {
        return a.code == b.code && a.message == b.message && a.field == b.field;
    }

    // "amount — amount.zero: Amount must not be zero."
    [[nodiscard]] QString toString() const;
};

// The errors of one or more checks, in the order found. Empty means valid.
class ValidationResult {
public:
    ValidationResult() = default;

    [[nodiscard]] static const ValidationResult &valid();
    [[nodiscard]] static ValidationResult error(const QString &code, const QString &message,
        const std::optional<QString> &field, const TextArgs &args = {});

    [[nodiscard]] bool isValid() const { return m_errors.empty(); }
    [[nodiscard]] std::optional<ValidationError> first() const;
    [[nodiscard]] const std::vector<ValidationError> &errors() const { return m_errors; }
    // This result's errors followed by the other's.
    [[nodiscard]] ValidationResult merge(const ValidationResult &other) const;
    // The message of the first error on `field`, to show under that field.
    [[nodiscard]] std::optional<QString> messageFor(QStringView field) const;

private:
    std::vector<ValidationError> m_errors;
};

// ---- field checks ------------------------------------------------------------

struct AmountRules {
    bool allowNegative = true;
    bool allowZero = true;
    std::optional<int> ambiguityDecimalPlaces = std::nullopt; // the currency's places, for ambiguity
    bool expression = false; // accept formulas
    std::optional<QString> field = std::nullopt;
    AmountFunctionResolver *functions = nullptr; // answers Balance and Interest in formulas
    QString label = QStringLiteral("Amount");
    // The most decimal places the value may have; a formula's value is
    // rounded to them instead.
    std::optional<int> maxDecimalPlaces = std::nullopt;
    bool required = true;
};

struct TextRules {
    int max = 200; // UTF-16 code units of the trimmed text
    bool required = true;
};

// The checks of forms and save paths. Pure; never throw for bad input.
struct Validate {
    Validate() = delete;

    // Null text counts as empty. The decimal places checked are those of the
    // value that was read (12.500 has one, 1e-5 has five), so exponents
    // cannot slip digits past the check.
    [[nodiscard]] static ValidationResult amount(
        const QString &text, const NumberMarks &marks, const AmountRules &rules = {});
    [[nodiscard]] static ValidationResult decimal(const Decimal &value, bool allowNegative, bool allowZero,
        const std::optional<QString> &field, const QString &label);
    [[nodiscard]] static ValidationResult text(const QString &text, const std::optional<QString> &field,
        const QString &label, const TextRules &rules = {});
    [[nodiscard]] static ValidationResult transfer(
        std::optional<std::int64_t> destinationId, std::int64_t sourceId);
    // The split lines, with their signs, must add up to the parent's absolute amount.
    [[nodiscard]] static ValidationResult splitsSumToParent(
        const Decimal &parentAmount, std::span<const Decimal> splitAmounts);
};

// ---- canonical amount formulas -----------------------------------------------

// Typed text turned into a stored formula. All absent: no formula (empty, or
// no function call), and the field holds a plain amount.
struct CanonicalFormula {
    std::optional<AmountExpressionFault> fault = std::nullopt;
    std::optional<QString> canonicalText = std::nullopt;
    std::optional<QString> detail = std::nullopt;

    friend bool operator==(const CanonicalFormula &, const CanonicalFormula &) = default;
    [[nodiscard]] bool isFormula() const { return canonicalText.has_value(); }
};

// Works out a stored formula; `scale` is the places of the amount's currency.
[[nodiscard]] AmountExpressionResult evaluateCanonicalFormula(
    const QString &canonicalText, int scale, AmountFunctionResolver *functions);

struct CanonicalFormulaOptions {
    std::optional<int> decimalPlaces = std::nullopt;
};

// `date` reads a quoted date as the user typed it and gives the ISO day, or
// absent to refuse it. A canonical text over the length limit is not
// calculable, so every stored formula can be read again.
[[nodiscard]] CanonicalFormula canonicalAmountFormula(const QString &typed, const CanonicalDateFunction &date,
    const NumberMarks &marks, const CanonicalFormulaOptions &options = {});

// The canonical text of a formula from the older product's documents, whose
// numbers use a decimal comma when a semicolon separates arguments. Absent
// when the numbers could be read two ways or the formula fails.
[[nodiscard]] std::optional<QString> canonicalFormulaOfVintraText(const QString &text);

enum class FormulaRenameOutcome {
    renamed, // canonicalText holds the rewritten formula
    unchanged, // no call names the account, the formula does not parse, or the new name holds a double quote
    tooLong, // the rewritten formula would pass the length limit; the stored one stays as it is
};

struct FormulaRename {
    FormulaRenameOutcome outcome = FormulaRenameOutcome::unchanged;
    QString canonicalText = QString(); // only when renamed

    [[nodiscard]] bool changed() const { return outcome == FormulaRenameOutcome::renamed; }
};

// Points every call naming `oldName` (in any case) at `newName`. A rewrite
// longer than the length limit of every later parse is refused as tooLong,
// so a rename never leaves a formula that cannot be read, shown or renamed
// again; the caller keeps the old text and can tell the user.
[[nodiscard]] FormulaRename renameAccountInFormula(
    const QString &canonicalText, const QString &oldName, const QString &newName);

// The stored formula in the user's marks, for the schedule form: a decimal
// comma goes with ";" between arguments. Dates stay ISO.
[[nodiscard]] std::optional<QString> formulaTextForField(
    const QString &canonicalText, const NumberMarks &marks);

struct ExpressionResultOptions {
    bool absolute = false;
    std::optional<int> decimalPlaces = std::nullopt;
    AmountFunctionResolver *functions = nullptr;
};

// What an amount field shows once the user leaves it: the value of a
// formula (or, with `absolute`, a negative number made positive) in entry
// form. Absent leaves the typed text alone.
[[nodiscard]] std::optional<QString> expressionResultText(
    const QString &typed, const NumberMarks &marks, const ExpressionResultOptions &options = {});

} // namespace tl
