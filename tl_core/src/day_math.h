#pragma once

#include <cstdint>

namespace tl::detail {

// Division and remainder that round toward negative infinity, so that days
// before 1970 behave like all others.
constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

constexpr std::int64_t floorMod(std::int64_t a, std::int64_t b)
{
    return a - floorDiv(a, b) * b;
}

inline constexpr std::int64_t kSecondsPerDay = 86400;
inline constexpr std::int64_t kJulianDayOf1970 = 2440588;

} // namespace tl::detail
