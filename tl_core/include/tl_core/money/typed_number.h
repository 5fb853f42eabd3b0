#pragma once

#include "tl_core/money/decimal.h"
#include "tl_core/money/money.h"

#include <QString>

#include <optional>

namespace tl {

// A number as a person types it, read with the marks: digits, the marks, one
// leading sign and an optional exponent ("1e5" is 100000). A second sign
// ("--5"), an exponent beyond what a value holds ("1e5000") or any other
// character gives no value: such a text is refused, never read as another
// number. The reader under every typed amount (parseAmount, Validate::amount).
[[nodiscard]] std::optional<Decimal> parseTypedNumber(
    const QString &text, const std::optional<NumberMarks> &marks);

// Whether a binary double holds the value exactly enough to give it back:
// at most 15 significant digits. A field worked with as a double refuses a
// typed number beyond that rather than work with another number.
[[nodiscard]] bool fitsADouble(const Decimal &value);

} // namespace tl
