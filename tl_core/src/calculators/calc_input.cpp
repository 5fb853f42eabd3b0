/*
 * Turns typed calculator text into numbers. Blank text counts as 0 and unreadable text gives
 * nullopt, so a caller can tell the two apart.
 */
#include "tl_core/calculators/calc_input.h"

#include "tl_core/money/amount_text.h"

#include <QRegularExpression>

#include <cmath>

namespace tl {

std::optional<double> parseCalcNumber(const QString &text, const NumberMarks &marks)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return 0.0;
    const auto amount = parseAmount(trimmed, marks);
    if (!amount)
        return std::nullopt;
    const double value = amount->toDouble();
    // An amount beyond a double's range is refused rather than passed on as infinity.
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> parseCalcInt(const QString &text)
{
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return 0;
    if (!integer.match(trimmed).hasMatch())
        return std::nullopt;
    if (trimmed.startsWith(QLatin1Char('+')))
        trimmed.remove(0, 1);
    bool ok = false;
    const qlonglong value = trimmed.toLongLong(&ok, 10);
    // The pattern does not bound the size: 9223372036854775808 matches it but overflows qlonglong.
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace tl
