#pragma once

#include "tl_core/formula/amount_function.h"
#include "tl_core/message.h"
#include "tl_core/money/decimal.h"

#include <QChar>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace tl {

// Named values for a screen's own wording, in the order they were added.
using TextArgs = std::vector<std::pair<QString, QString>>;

// A typed amount that reads two ways, such as 1.234 with a decimal comma.
struct AmountAmbiguity {
    QString typed; // what was typed, trimmed
    QString decimalReading; // the first ambiguous mark made the decimal mark
    QString wholeReading; // the first ambiguous mark removed

    friend bool operator==(const AmountAmbiguity &, const AmountAmbiguity &) = default;

    // typed, decimalReading, wholeReading
    [[nodiscard]] TextArgs args() const;
    // "1.234 can be read two ways. Type 1,234 or 1234.", to render where it
    // is shown.
    [[nodiscard]] Message message() const;
};

// What comes with a fault: nothing, a text, or for `ambiguous` the two readings.
using AmountFaultDetail = std::variant<std::monostate, QString, AmountAmbiguity>;

// ---- the tree ----------------------------------------------------------------

struct AmountNode;
// Nodes are immutable, so a rebuilt tree shares the subtrees it leaves alone.
using AmountNodePtr = std::shared_ptr<const AmountNode>;

struct AmountNumber {
    Decimal value; // never negative: a minus is a negation
};

struct AmountBinary {
    QChar op; // '+', '-', '*' or '/'; a typed U+2212 is kept as '-'
    AmountNodePtr left;
    AmountNodePtr right;
};

struct AmountNegation {
    AmountNodePtr operand;
};

// Parentheses as typed, so that printing gives them back.
struct AmountGroup {
    AmountNodePtr inner;
};

struct AmountCall {
    QString function; // "Balance" or "Interest"
    QString account; // as written between the quotes
    // Only for Balance, and at most one of the two.
    std::optional<QString> date;
    AmountNodePtr dayExpression; // null when absent
    std::optional<QString> dayText; // the day expression's source, trimmed
};

struct AmountNode {
    std::variant<AmountNumber, AmountBinary, AmountNegation, AmountGroup, AmountCall> kind;
};

// ---- reading number tokens ---------------------------------------------------

class AmountTokenReader {
public:
    virtual ~AmountTokenReader() = default;
    // Absent: the token is not a number.
    [[nodiscard]] virtual std::optional<Decimal> read(const QString &token) const = 0;
    // Asked only when ambiguity is refused.
    [[nodiscard]] virtual std::optional<AmountAmbiguity> ambiguity(const QString &token) const = 0;
};

// Numbers of stored formulas: digits with at most one full stop, no commas.
class CanonicalAmountReader final : public AmountTokenReader {
public:
    [[nodiscard]] static const CanonicalAmountReader &instance();
    [[nodiscard]] std::optional<Decimal> read(const QString &token) const override;
    [[nodiscard]] std::optional<AmountAmbiguity> ambiguity(const QString &) const override
    {
        return std::nullopt;
    }
};

// ---- parsing, printing, evaluating -------------------------------------------

// Longer texts (after trimming) are not calculable; so is nesting beyond
// kMaxAmountExpressionDepth, where the whole text already counts one level
// and every group, day expression and unary minus one more.
inline constexpr int kMaxAmountExpressionLength = 256;
inline constexpr int kMaxAmountExpressionDepth = 32;

// Exactly one of node and fault is set.
struct AmountFormulaParse {
    AmountNodePtr node;
    std::optional<AmountExpressionFault> fault;
    AmountFaultDetail detail;

    [[nodiscard]] bool ok() const { return node != nullptr; }
};

// Turns a quoted Balance date into the form the tree keeps; absent refuses
// it as a bad date.
using CanonicalDateFunction = std::function<std::optional<QString>(const QString &)>;

struct AmountFormulaParseOptions {
    CanonicalDateFunction canonicalDate = {}; // none: the quoted text is kept
};

// Never throws for bad text; a reader or date function that throws lets its
// exception through.
[[nodiscard]] AmountFormulaParse parseAmountFormula(const QString &text, const AmountTokenReader &reader,
    bool commaSeparatesArguments, bool refuseAmbiguity, const AmountFormulaParseOptions &options = {});

struct AmountPrintOptions {
    QString decimalMark = QStringLiteral(".");
    QString argumentSeparator = QStringLiteral(",");
};

// With the defaults, the canonical text: Balance("Checking",15)*2.5
[[nodiscard]] QString printAmountNode(const AmountNode &node, const AmountPrintOptions &options = {});

// True when the tree calls a function anywhere.
[[nodiscard]] bool amountNodeHasCall(const AmountNode &node);

// True when the trimmed text holds an operator or a parenthesis; a leading
// minus alone marks a negative number, not an expression.
[[nodiscard]] bool looksLikeAmountExpression(QStringView text);

// Exactly one of value and fault is set.
struct AmountExpressionResult {
    std::optional<Decimal> value;
    std::optional<AmountExpressionFault> fault;
    AmountFaultDetail detail;
};

inline constexpr int kDefaultAmountExpressionScale = 10;

// Exact on fractions throughout; only the result is rounded, half away from
// zero, to `scale` places. `functions` may be null: a call is then not
// calculable. Nothing is thrown except what the resolver throws.
[[nodiscard]] AmountExpressionResult evaluateAmountNode(
    const AmountNode &node, std::optional<int> scale, AmountFunctionResolver *functions);

// Parses and evaluates; a parse fault comes back with its detail.
[[nodiscard]] AmountExpressionResult evaluateAmountExpression(const QString &text,
    const AmountTokenReader &reader, bool commaSeparatesArguments, std::optional<int> scale,
    AmountFunctionResolver *functions, bool refuseAmbiguity);

} // namespace tl
