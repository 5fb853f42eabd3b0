/*
 * Turns typed amounts, with the user's decimal and group marks, into exact Decimal values. Plain
 * text goes through sanitizeAmountText, which rewrites it with a point as decimal mark, then a
 * pattern check, then Decimal::tryParse. Text that looks like arithmetic goes to the expression
 * evaluator, which gets a FieldTokenReader whose read leads back to that same path for a single
 * number. understoodAmount echoes the value that was read, and amountAmbiguity reports text with
 * two plausible readings. The patterns are function-local statics, built on first use and then
 * shared.
 */
#include "tl_core/money/amount_text.h"
#include "tl_core/money/typed_number.h"

#include "tl_core/money/world_currencies.h"

#include <QRegularExpression>

namespace tl {

namespace {

// Accepts "1.234.567" but neither "0.123" nor "1234.567", so a dot is dropped only where the
// digits really stand in groups of three.
const QRegularExpression &groupedDots()
{
    static const QRegularExpression re(QStringLiteral("^[-+]?[1-9]\\d{0,2}(?:\\.\\d{3})+$"));
    return re;
}

const QRegularExpression &groupedCommas()
{
    static const QRegularExpression re(QStringLiteral("^[-+]?[1-9]\\d{0,2}(?:,\\d{3})+$"));
    return re;
}

const QRegularExpression &commaGroup()
{
    static const QRegularExpression re(QStringLiteral("^[-+]?[1-9]\\d{0,2},\\d{3}$"));
    return re;
}

// The digits before the comma may be missing or many: "1234,567" and ",5000" both match. So does
// "1,234", which is why sanitizePointStrict also asks commaGroup.
const QRegularExpression &commaThreeOrMore()
{
    static const QRegularExpression re(QStringLiteral("^[-+]?\\d*,\\d{3,}$"));
    return re;
}

const QRegularExpression &commaOneOrTwoFinal()
{
    static const QRegularExpression re(QStringLiteral(",\\d{1,2}$"));
    return re;
}

// Space, no-break space, thin space and narrow no-break space.
#define TL_GROUP_SPACES u"[ \u00A0\u2009\u202F]"

const QRegularExpression &groupSpaces()
{
    static const QRegularExpression re(QString::fromUtf16(TL_GROUP_SPACES));
    return re;
}

// "1 234 567,89" matches and "12 34" does not, so blanks between unrelated numbers are not taken
// for grouping.
const QRegularExpression &spaceGrouped()
{
    static const QRegularExpression re(
        QString::fromUtf16(u"^[-+]?[1-9]\\d{0,2}(?:" TL_GROUP_SPACES u"\\d{3})+(?:[.,]\\d+)?$"));
    return re;
}

#undef TL_GROUP_SPACES

// One to three digits not starting with 0, the mark, exactly three digits.
const QRegularExpression &ambiguousWith(QChar mark)
{
    static const QRegularExpression dot(QStringLiteral("^[-+]?[1-9]\\d{0,2}\\.\\d{3}$"));
    static const QRegularExpression comma(QStringLiteral("^[-+]?[1-9]\\d{0,2},\\d{3}$"));
    return mark == u'.' ? dot : comma;
}

// match() searches anywhere in the text, so a pattern that must cover the whole text carries its
// own ^ and $.
bool matches(const QRegularExpression &re, const QString &text)
{
    return re.match(text).hasMatch();
}

// Both marks present: the one that comes last is the decimal mark.
QString lastMarkIsDecimal(const QString &text)
{
    QString out = text;
    // "1.234,56" loses its dots and becomes "1234.56"; "1,234.56" loses its commas. A repeated
    // last mark, as in "1.2,3,4", yields "12.3.4", which plainDecimal then rejects.
    if (text.lastIndexOf(u'.') < text.lastIndexOf(u','))
        return out.remove(u'.').replace(u',', u'.');
    return out.remove(u',');
}

// What the typed-number reader hands on: a sign, digits, one point and an
// optional exponent ("1e5" is 100000; one too large for a value is refused by
// the decimal reader itself).
const QRegularExpression &plainDecimal()
{
    // At least one digit is required on one side of the point: "5." and ".5" pass, "." and empty
    // text do not.
    static const QRegularExpression re(
        QStringLiteral("^[-+]?(?:\\d+(?:\\.\\d*)?|\\.\\d+)(?:[eE][-+]?\\d+)?$"));
    return re;
}

// Two minus signs in a row outside quoted text, blanks between them or not.
bool hasStackedMinus(const QString &text)
{
    bool quoted = false;
    bool afterMinus = false;
    for (const QChar c : text) {
        if (c == u'"')
            quoted = !quoted;
        // Blanks leave afterMinus as it was, so "5 - -3" is caught, while the bracket in "5-(-3)"
        // clears it. A closing quote has already reset quoted and clears it too.
        if (quoted || c == u' ')
            continue;
        const bool minus = c == u'-' || c == u'\u2212';
        if (minus && afterMinus)
            return true;
        afterMinus = minus;
    }
    return false;
}

} // namespace

// The sanitizers leave text they cannot make sense of as it is or with several points; the pattern
// check is what turns that into no value.
std::optional<Decimal> parseTypedNumber(const QString &text, const std::optional<NumberMarks> &marks)
{
    const QString plain = sanitizeAmountText(text.trimmed(), marks);
    if (!matches(plainDecimal(), plain))
        return std::nullopt;
    return Decimal::tryParse(plain);
}

// Counts the digits between the first and last nonzero ones: 0.0012 and 1200 both count 2, zero
// counts 0. Fifteen is the number of decimal digits a double is sure to keep.
bool fitsADouble(const Decimal &value)
{
    QString digits = value.toString();
    digits.remove(QLatin1Char('-')).remove(QLatin1Char('.'));
    qsizetype first = 0;
    while (first < digits.size() && digits.at(first) == QLatin1Char('0'))
        ++first;
    qsizetype last = digits.size();
    while (last > first && digits.at(last - 1) == QLatin1Char('0'))
        --last;
    return last - first <= 15;
}

// With a comma as decimal mark, "1,5" becomes "1.5" and "1.234" becomes "1234". A dot that does
// not group, as in "1.23", stays a decimal point, and "1,234,567" is read as grouped since a
// number has one decimal mark at most.
QString sanitizeCommaDecimal(const QString &text)
{
    const bool comma = text.contains(u',');
    const bool dot = text.contains(u'.');
    if (!comma && !dot)
        return text;
    if (comma && dot)
        return lastMarkIsDecimal(text);
    QString out = text;
    if (dot)
        return matches(groupedDots(), text) ? out.remove(u'.') : out;
    if (text.count(u',') == 1)
        return out.replace(u',', u'.');
    return matches(groupedCommas(), text) ? out.remove(u',') : out;
}

// A comma before one or two final digits is a decimal mark, so "12,5" becomes "12.5"; otherwise
// commas are grouping and "1,234" becomes "1234".
QString sanitizePointDecimal(const QString &text)
{
    if (!text.contains(u','))
        return text;
    if (text.contains(u'.'))
        return lastMarkIsDecimal(text);
    QString out = text;
    if (matches(commaOneOrTwoFinal(), text))
        return out.replace(u',', u'.');
    return out.remove(u',');
}

// Catches a lone comma that cannot be grouping: "1234,567" and "0,125" become "1234.567" and
// "0.125", where sanitizePointDecimal would drop the comma and give 1234567 and 0125.
QString sanitizePointStrict(const QString &text)
{
    if (!text.contains(u'.') && text.count(u',') == 1 && matches(commaThreeOrMore(), text)
        && !matches(commaGroup(), text))
        return QString(text).replace(u',', u'.');
    return sanitizePointDecimal(text);
}

QString sanitizeAmountText(const QString &text, const std::optional<NumberMarks> &marks)
{
    if (!marks)
        return sanitizePointDecimal(text);
    if (marks->decimal == u",")
        return sanitizeCommaDecimal(text);
    return sanitizePointStrict(text);
}

// Finds text such as "1.234" under a decimal comma, which may be a fraction or a grouped thousand.
// The result holds the typed text, then the reading with the user's decimal mark ("1,234"), then
// the one without any mark ("1234"). Unknown currency places still count as ambiguous; two or
// fewer do not, as three decimals would not fit the currency.
std::optional<AmountAmbiguity> amountAmbiguity(
    const QString &text, const std::optional<NumberMarks> &marks, std::optional<int> currencyPlaces)
{
    if (!marks || (currencyPlaces && *currencyPlaces <= 2))
        return std::nullopt;
    QChar mark;
    if (marks->decimal == u",")
        mark = u'.';
    else if (marks->group == u"'")
        mark = u',';
    else
        return std::nullopt;
    const QString typed = text.trimmed();
    if (!matches(ambiguousWith(mark), typed))
        return std::nullopt;
    const qsizetype at = typed.indexOf(mark);
    return AmountAmbiguity {
        typed, QString(typed).replace(at, 1, marks->decimal), QString(typed).remove(at, 1)};
}

std::optional<Decimal> FieldTokenReader::read(const QString &token) const
{
    return parseTypedNumber(token, m_marks);
}

std::optional<AmountAmbiguity> FieldTokenReader::ambiguity(const QString &token) const
{
    return amountAmbiguity(token, m_marks, m_decimalPlaces);
}

// A decimal comma cannot also separate function arguments, or "1,5" would read as two of them.
bool commaSeparatesArguments(const std::optional<NumberMarks> &marks)
{
    return !marks || marks->decimal != u",";
}

AmountExpressionResult evaluateTypedAmount(const QString &text, const std::optional<NumberMarks> &marks,
    AmountFunctionResolver *functions, std::optional<int> readerPlaces, std::optional<int> evaluationPlaces,
    const TypedAmountEvaluation &options)
{
    // "--5" is a slip of the finger, not minus minus five.
    if (hasStackedMinus(text))
        return {std::nullopt, AmountExpressionFault::notCalculable, std::monostate {}};
    // readerPlaces feeds the reader's ambiguity check, while evaluationPlaces goes to the
    // evaluator, so a caller can set them apart.
    const FieldTokenReader reader(marks, readerPlaces);
    return evaluateAmountExpression(
        text, reader, commaSeparatesArguments(marks), evaluationPlaces, functions, options.refuseAmbiguity);
}

// With options.expression off, "2+3" falls through to parseTypedNumber and gives no value.
// Ambiguous numbers are not refused on this path.
std::optional<Decimal> parseAmount(
    const QString &text, const std::optional<NumberMarks> &marks, const ParseAmountOptions &options)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    if (options.expression && looksLikeAmountExpression(trimmed))
        return evaluateTypedAmount(trimmed, marks, options.functions, options.decimalPlaces,
            options.decimalPlaces, {.refuseAmbiguity = false})
            .value;
    return parseTypedNumber(trimmed, marks);
}

std::optional<QString> understoodAmount(const QString &text, const std::optional<NumberMarks> &marks,
    std::optional<int> currencyPlaces, const UnderstoodAmountOptions &options)
{
    // The echo is written with the user's marks, so without them there is nothing to show.
    if (!marks)
        return std::nullopt;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;

    std::optional<Decimal> value;
    if (options.expression && looksLikeAmountExpression(trimmed)) {
        value = evaluateTypedAmount(trimmed, marks, options.functions, currencyPlaces, currencyPlaces,
            {.refuseAmbiguity = options.refusesAmbiguity})
                    .value;
    } else {
        value = parseAmount(trimmed, marks);
        // A plain number with two readings gets no echo when the caller refuses ambiguity; in an
        // expression the evaluator is given the same choice.
        if (value && options.refusesAmbiguity && amountAmbiguity(trimmed, marks, currencyPlaces))
            return std::nullopt;
    }
    if (!value)
        return std::nullopt;
    if (options.absolute)
        value = value->abs();
    // Typed digits beyond the currency's places are shown, never rounded
    // away; the parse bound already limits how many there are.
    return QStringLiteral("= ")
        + formatAmountWithEveryDigit(
            *value, {.symbol = QString(), .decimalPlaces = currencyPlaces.value_or(0), .marks = *marks});
}

std::optional<Decimal> parseAmountQuery(const QString &text, const NumberMarks &marks)
{
    if (marks.decimal != u",")
        return Decimal::tryParse(stripCurrencyMarks(text));
    QString rest = dropCurrencySigns(text);
    // Blanks are removed only from a properly grouped number: "1 234,56" becomes "1234,56" and
    // then 1234.56. Any other blank stays and makes tryParse return nothing.
    if (matches(spaceGrouped(), rest))
        rest.remove(groupSpaces());
    return Decimal::tryParse(sanitizeCommaDecimal(rest));
}

} // namespace tl
