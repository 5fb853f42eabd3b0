#pragma once

#include "tl_core/money/money.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tl {

// The longest term the calculators work out: 100 years. No real loan or plan
// runs longer, and one row per month must stay a small table.
inline constexpr std::int64_t maxCalcMonths = 1200;
inline constexpr std::int64_t maxCalcYears = maxCalcMonths / 12;

// A calculator field as a number: empty text is 0; text that is no amount in
// these marks, or whose value is not finite, gives nothing.
[[nodiscard]] std::optional<double> parseCalcNumber(const QString &text, const NumberMarks &marks);

// A whole-number field: empty text is 0; otherwise an optional sign and ASCII
// digits that fit in 64 bits, or nothing.
[[nodiscard]] std::optional<std::int64_t> parseCalcInt(const QString &text);

} // namespace tl
