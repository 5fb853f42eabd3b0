#pragma once

#include "tl_core/money/decimal.h"

#include <cstdint>
#include <optional>

namespace tl {

// A decimal as a whole count of 10^-scale and back, for hot paths that
// compute in integers: the value × 10^d.scale() while it fits a machine word.
[[nodiscard]] std::optional<std::int64_t> smallCoefficient(const Decimal &d) noexcept;
// coefficient × 10^-scale, scale >= 0.
[[nodiscard]] Decimal decimalOfCoefficient(std::int64_t coefficient, int scale);

} // namespace tl
