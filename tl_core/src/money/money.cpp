#include "tl_core/money/money.h"


namespace tl {

namespace {

QString groupThousands(const QString &digits, const QString &group)
{
    const auto length = digits.size();
    if (length <= 3 || group.isEmpty())
        return digits;
    QString out;
    out.reserve(length + (length / 3) * group.size());
    for (qsizetype i = 0; i < length; ++i) {
        if (i > 0 && (length - i) % 3 == 0)
            out += group;
        out += digits[i];
    }
    return out;
}

bool endsWithLetter(const QString &symbol)
{
    if (symbol.isEmpty())
        return false;
    // The last code point, joining a trailing surrogate pair.
    char32_t last = symbol.back().unicode();
    if (QChar::isLowSurrogate(last) && symbol.size() > 1 && symbol[symbol.size() - 2].isHighSurrogate())
        last = QChar::surrogateToUcs4(symbol[symbol.size() - 2], symbol.back());
    return QChar::isLetter(last);
}

bool hasNonZeroDigit(const QString &text)
{
    for (const QChar c : text)
        if (c >= u'1' && c <= u'9')
            return true;
    return false;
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

QString formatAmount(const Decimal &amount, const FormatAmountOptions &options)
{
    const QString fixed = amount.abs().toFixed(options.decimalPlaces);
    const bool negative = amount.isNegative() && hasNonZeroDigit(fixed);

    const auto point = fixed.indexOf(u'.');
    const QString integerPart = point < 0 ? fixed : fixed.left(point);
    const QString fractionPart = point < 0 ? QString() : options.marks.decimal + fixed.mid(point + 1);

    QString out;
    if (negative)
        out += u'-';
    out += options.symbol;
    if (endsWithLetter(options.symbol))
        out += u' ';
    out += groupThousands(integerPart, options.marks.group);
    out += fractionPart;
    return out;
}

QString groupedInt(std::int64_t n, const NumberMarks &marks)
{
    // Digits of |n| without negating INT64_MIN.
    QString digits = QString::number(static_cast<unsigned long long>(n < 0 ? -(n + 1) : n) + (n < 0 ? 1u : 0u));
    const QString grouped = groupThousands(digits, marks.group);
    return n < 0 ? QStringLiteral("-") + grouped : grouped;
}

QString withDecimalMark(const QString &text, const NumberMarks &marks)
{
    if (marks.decimal == u".")
        return text;
    const auto point = text.indexOf(u'.');
    if (point < 0)
        return text;
    QString out = text;
    out.replace(point, 1, marks.decimal);
    return out;
}

QString amountEntryText(const Decimal &amount, const NumberMarks &marks, const AmountEntryOptions &options)
{
    const QString plain = options.decimalPlaces ? amount.toFixed(*options.decimalPlaces) : amount.toString();
    return withDecimalMark(plain, marks);
}

} // namespace tl
