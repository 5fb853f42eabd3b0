#pragma once

#include "tl_core/money/decimal.h"
#include "tl_core/money/money.h"

#include <QString>

#include <optional>

namespace tl {

// A number as a person types it, read with the marks: digits, the marks and
// one leading sign. An exponent ("1e5"), a second sign ("--5") or any other
// character gives no value: such a text is refused, never read as another
// number. The reader under every typed amount (parseAmount, Validate::amount).
[[nodiscard]] std::optional<Decimal> parseTypedNumber(const QString &text, const std::optional<NumberMarks> &marks);

} // namespace tl
