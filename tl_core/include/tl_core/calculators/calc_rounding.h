#pragma once

#include <QString>

namespace tl {

// Fixed notation with exactly two decimals and "." as the mark: the exact
// binary value rounded to the nearest cent, an exact half away from zero.
// Never "-0.00". Not-a-number and infinities are "NaN", "Infinity", "-Infinity".
[[nodiscard]] QString calcFixed2(double value);

} // namespace tl
