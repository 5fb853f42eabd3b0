#include "tl_split/split_amount.h"

#include "tl_core/money/amount_text.h"

#include <algorithm>

namespace tl::split {

QString formatSplitAmount(
    const Decimal &amount, const QString &currency, const NumberMarks &marks, int minorUnitDigits)
{
    const int digits = std::max(clampDecimalPlaces(minorUnitDigits), amount.scale());
    // toFixed holds its places to the widest a currency has; an amount with
    // more is written whole, which needs no padding then.
    const QString fixed = digits <= kMaxDecimalPlaces ? amount.toFixed(digits) : amount.toString();
    return withDecimalMark(fixed, marks) + QLatin1Char(' ') + currency;
}

std::optional<Decimal> readSplitAmount(const QString &text, const NumberMarks &marks)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    if (marks.decimal == QLatin1String(","))
        return parseAmount(trimmed, marks);
    QString plain = trimmed;
    plain.replace(QLatin1Char(','), QLatin1Char('.'));
    return Decimal::tryParse(QStringView(plain));
}

QString splitAmountEntryText(const Decimal &amount, const NumberMarks &marks)
{
    return amountEntryText(amount, marks);
}

} // namespace tl::split
