#pragma once

#include "tl_core/money/decimal.h"

#include <compare>
#include <cstdint>

namespace tl::split::detail {

// Raised when a value leaves 64 bits; the allocation then starts again with
// GMP's fractions, so the result is the same either way.
struct SmallFractionOverflow { };

// An exact fraction in 64-bit numerator and denominator, reduced, the
// denominator positive: the handful of members, shares and percentages of
// an expense almost always fit, and then no step allocates.
class SmallFraction {
public:
    SmallFraction() = default;
    SmallFraction(std::int64_t numerator, std::int64_t denominator); // denominator != 0
    explicit SmallFraction(const Decimal &value);

    friend SmallFraction operator+(const SmallFraction &a, const SmallFraction &b);
    friend SmallFraction operator-(const SmallFraction &a, const SmallFraction &b);
    friend SmallFraction operator*(const SmallFraction &a, const SmallFraction &b);
    friend SmallFraction operator/(const SmallFraction &a, const SmallFraction &b);
    SmallFraction &operator+=(const SmallFraction &other) { return *this = *this + other; }

    friend bool operator==(const SmallFraction &, const SmallFraction &) = default;
    friend std::strong_ordering operator<=>(const SmallFraction &a, const SmallFraction &b);

    [[nodiscard]] int signum() const noexcept { return m_num > 0 ? 1 : (m_num < 0 ? -1 : 0); }
    [[nodiscard]] bool isZero() const noexcept { return m_num == 0; }
    [[nodiscard]] std::int64_t numerator() const noexcept { return m_num; }
    [[nodiscard]] std::int64_t denominator() const noexcept { return m_den; }
    // Rounded toward negative infinity.
    [[nodiscard]] std::int64_t floor() const noexcept;

private:
    static SmallFraction reduced(__int128 numerator, __int128 denominator);

    std::int64_t m_num = 0;
    std::int64_t m_den = 1;
};

} // namespace tl::split::detail
