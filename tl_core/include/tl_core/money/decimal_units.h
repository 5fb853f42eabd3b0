#pragma once

#include "tl_core/money/decimal.h"

#include <cstdint>
#include <optional>

namespace tl {

namespace detail {
[[nodiscard]] Decimal decimalOfWideCoefficient(std::int64_t coefficient, int scale);
}

// A decimal as a whole count of 10^-scale and back, for hot paths that
// compute in integers: the value × 10^d.scale() while it fits a machine word.
// Inline, as those paths read and write one per member.
[[nodiscard]] inline std::optional<std::int64_t> smallCoefficient(const Decimal &d) noexcept
{
    return d.m_big ? std::nullopt : std::optional<std::int64_t>(d.m_small);
}
// coefficient × 10^-scale, scale >= 0, made where it is returned to: lists
// of results build each value in its place, writing each field once.
[[nodiscard]] inline Decimal decimalOfCoefficient(std::int64_t coefficient, int scale)
{
    // Only the one value whose negation overflows needs the library.
    if (coefficient == INT64_MIN) [[unlikely]]
        return detail::decimalOfWideCoefficient(coefficient, scale);
    if (coefficient == 0)
        return Decimal();
    while (scale > 0 && coefficient % 10 == 0) {
        coefficient /= 10;
        --scale;
    }
    return Decimal(Decimal::SmallParts {coefficient, scale});
}

} // namespace tl
