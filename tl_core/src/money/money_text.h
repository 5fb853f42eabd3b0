#pragma once

#include "tl_core/money/money.h"

#include <QStringView>

namespace tl {

// formatAmount with the symbol and marks read where they are held, so a style
// writes its amounts without copying its strings for each one.
[[nodiscard]] QString formatAmountWith(
    const Decimal &amount, QStringView symbol, int decimalPlaces, const NumberMarks &marks);

} // namespace tl
