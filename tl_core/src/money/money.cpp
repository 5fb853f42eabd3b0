/*
 * Writes amounts and integers as display text. The amount formatters first turn a Decimal into
 * FixedDigits, then formatFixed adds the sign and symbol rules and numberText lays out the
 * characters; groupedInt and amountEntryText go to numberText directly. The digits travel as
 * views, so the buffer or FixedDigits behind them must live until numberText returns.
 * withDecimalMark stands apart: it swaps the mark in text that is already written.
 */
#include "tl_core/money/money.h"

#include "decimal_access.h"
#include "money_text.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace tl {

namespace {

// Decides whether a space follows the symbol: "CHF" gives "CHF 5.00", while "CA$" ends in a sign
// and gives "CA$5.00". An empty symbol gets no space.
bool endsWithLetter(QStringView symbol)
{
    if (symbol.isEmpty())
        return false;
    // The last code point, joining a trailing surrogate pair.
    char32_t last = symbol.back().unicode();
    // A lone surrogate is not a letter, so a letter beyond the 16-bit range would lose its space
    // without this join.
    if (QChar::isLowSurrogate(last) && symbol.size() > 1 && symbol[symbol.size() - 2].isHighSurrogate())
        last = QChar::surrogateToUcs4(symbol[symbol.size() - 2], symbol.back());
    return QChar::isLetter(last);
}

// Returns the position after the last character written, so calls can be chained. The caller must
// have reserved the room.
QChar *put(QChar *p, QStringView text)
{
    return std::copy(text.begin(), text.end(), p);
}

QChar *put(QChar *p, std::string_view latin1)
{
    for (const char c : latin1)
        *p++ = QLatin1Char(c);
    return p;
}

// Holds borrowed views only; nothing here keeps the text alive.
struct NumberParts {
    bool minus = false;
    QStringView symbol = {};
    bool gap = false; // one space after the symbol
    std::string_view whole;
    std::string_view fraction = {}; // empty: no decimal mark
};

// The one writer of money and number text: sign, symbol, integer digits
// grouped by thousands, then the decimal mark and the fraction. The result is
// sized exactly and written in place, so it costs one allocation.
QString numberText(const NumberParts &parts, QStringView group, QStringView decimal = {})
{
    const auto length = qsizetype(parts.whole.size());
    // A run of three digits or fewer is never grouped.
    const qsizetype groupMarks = group.isEmpty() || length <= 3 ? 0 : (length - 1) / 3;
    // Must count exactly what is written below, since the buffer starts uninitialised and the
    // writes are unchecked. "-$1,234.56" takes 1 + 1 + 0 + 4 + 1 + 3 = 10. A new part needs a
    // change in both places.
    const qsizetype size = qsizetype(parts.minus) + parts.symbol.size() + qsizetype(parts.gap) + length
        + groupMarks * group.size()
        + (parts.fraction.empty() ? 0 : decimal.size() + qsizetype(parts.fraction.size()));
    QString out(size, Qt::Uninitialized);
    QChar *p = out.data();
    if (parts.minus)
        *p++ = u'-';
    p = put(p, parts.symbol);
    if (parts.gap)
        *p++ = u' ';
    for (qsizetype i = 0; i < length; ++i) {
        // Counts digits from the right: with seven digits, marks go before indexes 1 and 4, as in
        // 1,234,567. The test on i keeps a mark from leading the number.
        if (groupMarks > 0 && i > 0 && (length - i) % 3 == 0)
            p = put(p, group);
        *p++ = QLatin1Char(parts.whole[std::size_t(i)]);
    }
    if (!parts.fraction.empty())
        put(put(p, decimal), parts.fraction);
    return out;
}

} // namespace

QString NumberMarks::toString() const
{
    return QStringLiteral("NumberMarks(decimal: \"%1\", group: \"%2\")").arg(decimal, group);
}

QString NumberMarks::sample() const
{
    return groupedInt(1234, *this) + decimal + QStringLiteral("56");
}

namespace {

QString formatFixed(
    const Decimal &amount, const FixedDigits &fixed, QStringView symbol, const NumberMarks &marks)
{
    return numberText(
        {
            // An amount that rounds to zero shows no minus sign.
            .minus = amount.isNegative() && fixed.isNonZero(),
            .symbol = symbol,
            .gap = endsWithLetter(symbol),
            .whole = fixed.integerPart(),
            .fraction = fixed.fractionPart(),
        },
        marks.group, marks.decimal);
}

} // namespace

QString formatAmount(const Decimal &amount, const FormatAmountOptions &options)
{
    return formatFixed(amount, FixedDigits(amount, options.decimalPlaces), options.symbol, options.marks);
}

QString formatAmountWith(
    const Decimal &amount, QStringView symbol, int decimalPlaces, const NumberMarks &marks)
{
    return formatFixed(amount, FixedDigits(amount, decimalPlaces), symbol, marks);
}

QString formatAmountWithEveryDigit(const Decimal &amount, const FormatAmountOptions &options)
{
    return formatFixed(
        amount, FixedDigits(amount, options.decimalPlaces, true), options.symbol, options.marks);
}

QString groupedInt(std::int64_t n, const NumberMarks &marks)
{
    // Digits of |n| without negating INT64_MIN.
    const std::uint64_t magnitude = n < 0 ? std::uint64_t(0) - std::uint64_t(n) : std::uint64_t(n);
    // The largest 64-bit magnitude has 20 digits, so to_chars cannot run out of room. It writes no
    // terminator, hence the view built from the end pointer.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
    return numberText(
        {.minus = n < 0, .whole = std::string_view(digits, std::size_t(end - digits))}, marks.group);
}

// Replaces the first point only and adds no grouping: "12.5" with a comma mark becomes "12,5".
// Text without a point comes back unchanged.
QString withDecimalMark(const QString &text, const NumberMarks &marks)
{
    if (marks.decimal == u".")
        return text;
    const auto point = text.indexOf(u'.');
    if (point < 0)
        return text;
    const QStringView all = text;
    QString out(text.size() - 1 + marks.decimal.size(), Qt::Uninitialized);
    put(put(put(out.data(), all.left(point)), marks.decimal), all.mid(point + 1));
    return out;
}

// Without set places the amount keeps the digits of its own toString. Both paths leave out symbol
// and group marks; the empty group view is what turns grouping off in numberText.
QString amountEntryText(const Decimal &amount, const NumberMarks &marks, const AmountEntryOptions &options)
{
    if (!options.decimalPlaces)
        return withDecimalMark(amount.toString(), marks);
    const FixedDigits fixed(amount, *options.decimalPlaces);
    return numberText({.minus = amount.isNegative() && fixed.isNonZero(),
                          .whole = fixed.integerPart(),
                          .fraction = fixed.fractionPart()},
        {}, marks.decimal);
}

} // namespace tl
