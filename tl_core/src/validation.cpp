/*
 * Checks typed field values and reports the outcome as ValidationResult values, and converts
 * amount formulas between typed, canonical and field spelling. The field checks return the shared
 * valid result or errors with a code, a sentence, an optional field and arguments, and an amount
 * check ends in the same sign and zero check whether the text was a formula or a plain number. The
 * formula functions share one path: parse the text into a node tree, inspect or rebuild the tree,
 * then print it again. Canonical text uses a decimal point and commas between arguments, so it
 * reads the same whatever number marks the user has. No mutable state is kept between calls.
 */
#include "tl_core/validation.h"

#include "tl_core/money/amount_text.h"
#include "tl_core/money/typed_number.h"

#include <QDate>
#include <QRegularExpression>

namespace tl {

namespace {

ValidationResult amountError(
    const QString &code, const QString &message, const AmountRules &rules, const TextArgs &args = {})
{
    return ValidationResult::error(code, message, rules.field, args);
}

// Zero places gets its own sentence, and one place is the only count without the plural "s": 1
// gives "1 decimal place." and 2 gives "2 decimal places."
QString tooManyDecimalsMessage(const QString &label, int places)
{
    if (places == 0)
        return label + QStringLiteral(" takes whole numbers only, with no decimals.");
    return label + QStringLiteral(" allows at most ") + QString::number(places)
        + QStringLiteral(" decimal place") + (places == 1 ? QString() : QStringLiteral("s")) + u'.';
}

// Worded here like the other sentences of these checks, which are shown as
// they stand.
QString ambiguousMessage(const AmountAmbiguity &ambiguity)
{
    return ambiguity.typed + QStringLiteral(" can be read two ways. Type ") + ambiguity.decimalReading
        + QStringLiteral(" or ") + ambiguity.wholeReading + u'.';
}

// Call this only with a result that has no value: the fault is dereferenced below and must be set
// for everything except notCalculable.
ValidationResult formulaFault(const AmountExpressionResult &result, const AmountRules &rules)
{
    // A doubtful number inside a formula gets the same code, sentence and arguments as a doubtful
    // plain number. Without the AmountAmbiguity detail it falls through to the general error, with
    // the fault named in the arguments.
    if (result.fault == AmountExpressionFault::ambiguous) {
        if (const auto *ambiguity = std::get_if<AmountAmbiguity>(&result.detail))
            return amountError(
                QStringLiteral("amount.ambiguous"), ambiguousMessage(*ambiguity), rules, ambiguity->args());
    }
    TextArgs args;
    // The sentence is the same for all the remaining faults, so the "fault" argument is what tells
    // them apart. It is left out for notCalculable, which adds nothing to "must be a valid
    // number".
    if (result.fault != AmountExpressionFault::notCalculable)
        args.emplace_back(QStringLiteral("fault"), valueNameText(*result.fault));
    if (const auto *text = std::get_if<QString>(&result.detail))
        args.emplace_back(QStringLiteral("text"), *text);
    return amountError(QStringLiteral("amount.notNumber"),
        rules.label + QStringLiteral(" must be a valid number."), rules, args);
}

// The two flags say that a comma separates arguments and that doubtful numbers are not refused;
// stored text has fixed marks, so nothing in it can be read two ways.
AmountFormulaParse parseCanonical(const QString &canonicalText)
{
    return parseAmountFormula(canonicalText, CanonicalAmountReader::instance(), true, false);
}

// Returns the trimmed day itself, so " 2024-01-31 " gives "2024-01-31", while "2024-1-31" fails
// because the pattern wants two digits for the month. It has the shape of a CanonicalDateFunction
// and is passed as one below.
std::optional<QString> isoDayOrNull(const QString &text)
{
    static const QRegularExpression isoDay(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
    const QString trimmed = text.trimmed();
    const auto m = isoDay.match(trimmed);
    if (!m.hasMatch())
        return std::nullopt;
    // QDate refuses 2024-02-30 rather than carrying it into March.
    if (!QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()).isValid())
        return std::nullopt;
    return trimmed;
}

// Declared ahead because Renamer::rebuild and this function call each other for every level of the
// tree.
AmountNodePtr renamed(
    const AmountNodePtr &node, const QString &oldLower, const QString &newName, bool &changed);

template<typename Kind> AmountNodePtr makeNode(Kind kind)
{
    return std::make_shared<const AmountNode>(AmountNode {std::move(kind)});
}

// Rebuilds the tree with the account renamed; numbers are shared, not copied.
struct Renamer {
    // The members are references, so a Renamer must not outlive the call that builds it. This one
    // is the shared pointer of the visited node, kept so that a number can be handed back without
    // making a new node.
    const AmountNodePtr &self;
    const QString &oldLower;
    const QString &newName;
    // Set to true on a match and never reset, so one renamed call anywhere in the tree is enough.
    bool &changed;

    AmountNodePtr rebuild(const AmountNodePtr &child) const
    {
        return renamed(child, oldLower, newName, changed);
    }

    AmountNodePtr operator()(const AmountNumber &) const { return self; }
    AmountNodePtr operator()(const AmountBinary &n) const
    {
        return makeNode(AmountBinary {n.op, rebuild(n.left), rebuild(n.right)});
    }
    AmountNodePtr operator()(const AmountNegation &n) const
    {
        return makeNode(AmountNegation {rebuild(n.operand)});
    }
    AmountNodePtr operator()(const AmountGroup &n) const { return makeNode(AmountGroup {rebuild(n.inner)}); }
    AmountNodePtr operator()(const AmountCall &n) const
    {
        // Nodes are const and may be shared, so the change is made on a copy and the source tree
        // stays as it was.
        AmountCall call = n;
        // The day is optional and may be a whole expression of its own, so it is walked too when
        // present.
        if (call.dayExpression)
            call.dayExpression = rebuild(call.dayExpression);
        // The whole name is compared without regard to case, which needs oldLower in lower case
        // already: "bank" matches "Bank" and "BANK" but not "Bank 2". A match counts as a change
        // even if the new name is equal to the old one.
        if (call.account.toLower() == oldLower) {
            call.account = newName;
            changed = true;
        }
        return makeNode(std::move(call));
    }
};

AmountNodePtr renamed(
    const AmountNodePtr &node, const QString &oldLower, const QString &newName, bool &changed)
{
    return std::visit(Renamer {node, oldLower, newName, changed}, node->kind);
}

} // namespace

// ---- validation results ------------------------------------------------------

QString ValidationError::toString() const
{
    // With a field the text reads, for example, "dest — transfer.noDestination: Choose an account
    // to transfer to."; without one the part up to the dash is missing.
    const QString text = code + QStringLiteral(": ") + message;
    return field ? *field + QStringLiteral(" \u2014 ") + text : text;
}

const ValidationResult &ValidationResult::valid()
{
    // One empty result serves all callers. Functions that return a ValidationResult by value hand
    // out a copy of it.
    static const ValidationResult result;
    return result;
}

ValidationResult ValidationResult::error(
    const QString &code, const QString &message, const std::optional<QString> &field, const TextArgs &args)
{
    ValidationResult result;
    result.m_errors.push_back({code, message, field, args});
    return result;
}

std::optional<ValidationError> ValidationResult::first() const
{
    if (m_errors.empty())
        return std::nullopt;
    return m_errors.front();
}

// Keeps the errors of this result ahead of the other's, so first() and messageFor() prefer this
// side. Neither operand is changed.
ValidationResult ValidationResult::merge(const ValidationResult &other) const
{
    if (other.isValid())
        return *this;
    ValidationResult result = *this;
    result.m_errors.insert(result.m_errors.end(), other.m_errors.begin(), other.m_errors.end());
    return result;
}

// Gives the earliest message for the field. Errors without a field, such as the split sum
// mismatch, are never found here and have to be read through first() or the whole list.
std::optional<QString> ValidationResult::messageFor(QStringView field) const
{
    for (const auto &error : m_errors)
        if (error.field && *error.field == field)
            return error.message;
    return std::nullopt;
}

// ---- field checks ------------------------------------------------------------

ValidationResult Validate::amount(const QString &text, const NumberMarks &marks, const AmountRules &rules)
{
    const QString trimmed = text.trimmed();
    // Blank text is settled before any parsing, so an optional field left empty is valid even
    // where zero is not allowed.
    if (trimmed.isEmpty()) {
        if (!rules.required)
            return ValidationResult::valid();
        return amountError(
            QStringLiteral("amount.required"), rules.label + QStringLiteral(" is required."), rules);
    }

    if (rules.expression && looksLikeAmountExpression(trimmed)) {
        // Reading and evaluating use separate place counts, each falling back to the other when
        // unset. With ambiguityDecimalPlaces 3 and maxDecimalPlaces 2, the reader judges doubtful
        // numbers by 3 places while the result is evaluated to 2.
        const auto readerPlaces
            = rules.ambiguityDecimalPlaces ? rules.ambiguityDecimalPlaces : rules.maxDecimalPlaces;
        const auto evaluationPlaces
            = rules.maxDecimalPlaces ? rules.maxDecimalPlaces : rules.ambiguityDecimalPlaces;
        const auto result
            = evaluateTypedAmount(trimmed, marks, rules.functions, readerPlaces, evaluationPlaces);
        if (!result.value)
            return formulaFault(result, rules);
        // A formula's result is checked for sign and zero only. The check for too many decimals
        // applies to plain numbers, whose digits the user typed, while a formula is evaluated to
        // the wanted places, as 10/3 becomes 3.33 for two.
        return decimal(*result.value, rules.allowNegative, rules.allowZero, rules.field, rules.label);
    }

    // Reading comes before the ambiguity check, so text that is no number at all is reported as
    // such.
    const auto value = parseTypedNumber(trimmed, marks);
    if (!value)
        return amountError(QStringLiteral("amount.notNumber"),
            rules.label + QStringLiteral(" must be a valid number."), rules);

    // Three or more places, or no known count, leave both readings open: with a decimal comma
    // "1.234" may mean 1,234 or 1234. With two places only the whole reading remains and the text
    // is accepted.
    const auto ambiguityPlaces
        = rules.ambiguityDecimalPlaces ? rules.ambiguityDecimalPlaces : rules.maxDecimalPlaces;
    if (const auto ambiguity = amountAmbiguity(trimmed, marks, ambiguityPlaces))
        return amountError(
            QStringLiteral("amount.ambiguous"), ambiguousMessage(*ambiguity), rules, ambiguity->args());

    // Both faults can be reported at once, the sign or zero error first. With a decimal point, two
    // places and no negatives, "-1.234" gives amount.negative followed by amount.tooManyDecimals.
    const ValidationResult sign
        = decimal(*value, rules.allowNegative, rules.allowZero, rules.field, rules.label);
    if (rules.maxDecimalPlaces && value->scale() > *rules.maxDecimalPlaces)
        return sign.merge(amountError(QStringLiteral("amount.tooManyDecimals"),
            tooManyDecimalsMessage(rules.label, *rules.maxDecimalPlaces), rules));
    return sign;
}

// Reports at most one error, and zero is tested before the sign. The value itself is not changed
// or rounded.
ValidationResult Validate::decimal(const Decimal &value, bool allowNegative, bool allowZero,
    const std::optional<QString> &field, const QString &label)
{
    if (!allowZero && value.isZero())
        return ValidationResult::error(
            QStringLiteral("amount.zero"), label + QStringLiteral(" must not be zero."), field);
    if (!allowNegative && value.isNegative())
        return ValidationResult::error(
            QStringLiteral("amount.negative"), label + QStringLiteral(" must not be negative."), field);
    return ValidationResult::valid();
}

ValidationResult Validate::text(
    const QString &text, const std::optional<QString> &field, const QString &label, const TextRules &rules)
{
    // The length is that of the trimmed text in UTF-16 units, so outer blanks are free and a
    // character outside the basic plane counts as two. Text of exactly rules.max units passes.
    const qsizetype length = text.trimmed().size();
    if (length == 0) {
        if (!rules.required)
            return ValidationResult::valid();
        return ValidationResult::error(
            QStringLiteral("text.required"), label + QStringLiteral(" is required."), field);
    }
    if (length > rules.max)
        return ValidationResult::error(QStringLiteral("text.tooLong"),
            label + QStringLiteral(" must be at most ") + QString::number(rules.max)
                + QStringLiteral(" characters."),
            field);
    return ValidationResult::valid();
}

// Both errors belong to the "dest" field, since only the destination can be missing here. The
// missing case must come first because the comparison dereferences the id.
ValidationResult Validate::transfer(std::optional<std::int64_t> destinationId, std::int64_t sourceId)
{
    if (!destinationId)
        return ValidationResult::error(QStringLiteral("transfer.noDestination"),
            QStringLiteral("Choose an account to transfer to."), QStringLiteral("dest"));
    if (*destinationId == sourceId)
        return ValidationResult::error(QStringLiteral("transfer.selfTransfer"),
            QStringLiteral("A transfer must go to a different account."), QStringLiteral("dest"));
    return ValidationResult::valid();
}

ValidationResult Validate::splitsSumToParent(
    const Decimal &parentAmount, std::span<const Decimal> splitAmounts)
{
    Decimal sum;
    for (const Decimal &amount : splitAmounts)
        sum += amount;
    const Decimal parent = parentAmount.abs();
    if (sum == parent)
        return ValidationResult::valid();
    // The mismatch concerns the lines together, so the error names no field.
    return ValidationResult::error(QStringLiteral("splits.sumMismatch"),
        QStringLiteral("Split lines must add up to the transaction amount (") + parent.toString()
            + QStringLiteral("), but total ") + sum.toString() + u'.',
        std::nullopt);
}

// ---- canonical amount formulas -----------------------------------------------

AmountExpressionResult evaluateCanonicalFormula(
    const QString &canonicalText, int scale, AmountFunctionResolver *functions)
{
    return evaluateAmountExpression(
        canonicalText, CanonicalAmountReader::instance(), true, scale, functions, false);
}

// Returns one of three things: canonical text for a formula with a function call, a fault, or
// neither for blank text and for arithmetic without a call. With a decimal comma,
// Balance("Checking"; 15) * 2,5 becomes Balance("Checking",15)*2.5.
CanonicalFormula canonicalAmountFormula(const QString &typed, const CanonicalDateFunction &date,
    const NumberMarks &marks, const CanonicalFormulaOptions &options)
{
    if (typed.trimmed().isEmpty())
        return {};
    const FieldTokenReader reader(marks, options.decimalPlaces);
    const auto parse
        = parseAmountFormula(typed, reader, commaSeparatesArguments(marks), true, {.canonicalDate = date});
    // Faults are returned before the search for a call, so broken arithmetic reports its fault
    // too. Only a text detail is passed on; for a doubtful number the fault alone remains.
    if (!parse.ok()) {
        CanonicalFormula formula {.fault = parse.fault};
        if (const auto *text = std::get_if<QString>(&parse.detail))
            formula.detail = *text;
        return formula;
    }
    if (!amountNodeHasCall(*parse.node))
        return {};
    QString canonical = printAmountNode(*parse.node);
    // Printing can change the length, for example when a date is rewritten, so the limit is
    // checked on the printed text. Longer text could not be parsed again later.
    if (canonical.size() > kMaxAmountExpressionLength)
        return {.fault = AmountExpressionFault::notCalculable};
    return {.canonicalText = std::move(canonical)};
}

// Works out the number marks from the text itself. A semicolon outside quotes means a decimal
// comma, so Balance("Bank";15)*2,5 gives Balance("Bank",15)*2.5. Without one a decimal point is
// assumed, and text that might contradict this, such as 1,5 or 1.234, is given up. The comma in
// Balance("Bank",15) does no harm, as a quote and not a digit stands before it.
std::optional<QString> canonicalFormulaOfVintraText(const QString &text)
{
    static const QRegularExpression quotedPart(QStringLiteral("\"[^\"]*\""));
    static const QRegularExpression commaBetweenDigits(QStringLiteral("\\d,\\d"));
    static const QRegularExpression groupedThousand(QStringLiteral("\\d\\.\\d{3}(?!\\d)"));

    // Account names and dates must not count as numbers.
    const QString unquoted = QString(text).replace(quotedPart, QStringLiteral("\"\""));
    const bool semicolons = unquoted.contains(u';');
    if (!semicolons
        && (commaBetweenDigits.match(unquoted).hasMatch() || groupedThousand.match(unquoted).hasMatch()))
        return std::nullopt;
    const NumberMarks marks = semicolons
        ? NumberMarks {.decimal = QStringLiteral(","), .group = QStringLiteral(".")}
        : NumberMarks {.decimal = QStringLiteral("."), .group = QStringLiteral(",")};
    // Only the text is kept, so a fault and a formula without a call both come back as no value.
    return canonicalAmountFormula(text, isoDayOrNull, marks).canonicalText;
}

// Renames the account in each matching call and prints the tree anew: Balance("Bank",15) with
// "bank" renamed to "Checking" gives Balance("Checking",15). The default result stands for nothing
// done, which covers a refused name, text that does not parse and a name that does not occur.
FormulaRename renameAccountInFormula(
    const QString &canonicalText, const QString &oldName, const QString &newName)
{
    // A quote in the name would end the quoted account name early in the printed formula.
    if (newName.contains(u'"'))
        return {};
    const auto parse = parseCanonical(canonicalText);
    if (!parse.ok())
        return {};
    bool changed = false;
    const AmountNodePtr rebuilt = renamed(parse.node, oldName.toLower(), newName, changed);
    if (!changed)
        return {};
    QString printed = printAmountNode(*rebuilt);
    // A longer name can push the formula over the limit. This has its own outcome so that the
    // caller can tell it from a formula that does not use the account.
    if (printed.size() > kMaxAmountExpressionLength)
        return {.outcome = FormulaRenameOutcome::tooLong};
    return {.outcome = FormulaRenameOutcome::renamed, .canonicalText = std::move(printed)};
}

std::optional<QString> formulaTextForField(const QString &canonicalText, const NumberMarks &marks)
{
    const auto parse = parseCanonical(canonicalText);
    if (!parse.ok())
        return std::nullopt;
    // With a decimal comma the arguments need a semicolon, since the comma then belongs to
    // numbers: Balance("Bank",15)*2.5 is shown as Balance("Bank";15)*2,5. For other marks the
    // canonical spelling can be typed as it is.
    if (marks.decimal == u",")
        return printAmountNode(
            *parse.node, {.decimalMark = QStringLiteral(","), .argumentSeparator = QStringLiteral(";")});
    return printAmountNode(*parse.node);
}

// Gives a text to put in place of what was typed, or no value when the typed text can stay: a
// plain number that needs no change, or input that cannot be read.
std::optional<QString> expressionResultText(
    const QString &typed, const NumberMarks &marks, const ExpressionResultOptions &options)
{
    const bool expression = looksLikeAmountExpression(typed);
    const QString trimmed = typed.trimmed();
    // A leading minus alone does not make an expression, so "-5" needs this separate case when
    // only the size is wanted. Both the hyphen and the typographic minus count.
    const bool negativePlain = options.absolute && !expression
        && (trimmed.startsWith(u'-') || trimmed.startsWith(QChar(u'\u2212')));
    if (!expression && !negativePlain)
        return std::nullopt;

    std::optional<Decimal> value;
    if (expression)
        value = evaluateTypedAmount(
            trimmed, marks, options.functions, options.decimalPlaces, options.decimalPlaces)
                    .value;
    else
        value = parseAmount(QString(trimmed).replace(QChar(u'\u2212'), u'-'), marks);
    if (!value)
        return std::nullopt;
    // The sign is dropped after evaluation, so 5-10 gives 5 when the absolute value is asked for.
    if (options.absolute)
        value = value->abs();
    return amountEntryText(*value, marks, {.decimalPlaces = options.decimalPlaces});
}

} // namespace tl
