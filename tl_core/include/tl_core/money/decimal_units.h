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
// d = coefficient × 10^-scale, scale >= 0: lists of results are written in
// place without a temporary for each.
inline void setToCoefficient(Decimal &d, std::int64_t coefficient, int scale)
{
    // Only the one value whose negation overflows needs the library.
    if (coefficient == INT64_MIN) {
        d = detail::decimalOfWideCoefficient(coefficient, scale);
        return;
    }
    while (scale > 0 && coefficient % 10 == 0) {
        coefficient /= 10;
        --scale;
    }
    if (d.m_big)
        d.release();
    d.m_small = coefficient;
    d.m_scale = coefficient == 0 ? 0 : scale;
}

} // namespace tl
