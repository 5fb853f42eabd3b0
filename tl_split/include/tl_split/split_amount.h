#pragma once

#include "tl_core/money/decimal.h"
#include "tl_core/money/money.h"

#include <QString>

#include <optional>

namespace tl::split {

// How the split screens show an amount: at least the currency's digits and
// every digit the amount has ("0.125 USD" stays), the user's decimal mark,
// never a group mark, then the code: "12,50 EUR", "1000 JPY".
[[nodiscard]] QString formatSplitAmount(
    const Decimal &amount, const QString &currency, const NumberMarks &marks, int minorUnitDigits = 2);

// A typed amount. With a decimal comma the user's own reading rules apply
// (group marks and all); otherwise every "," is taken for the point, so
// "12,50" is 12.50 and a grouped "1,234.50" is no amount.
[[nodiscard]] std::optional<Decimal> readSplitAmount(const QString &text, const NumberMarks &marks);

// The text an amount field starts with: the plain exact digits in the
// user's decimal mark ("12,5").
[[nodiscard]] QString splitAmountEntryText(const Decimal &amount, const NumberMarks &marks);

} // namespace tl::split
