/*
 * Exact arithmetic on fractions that stay within 64 bits. Each arithmetic operator widens its
 * operands to 128 bits, where the products and sums of one step cannot overflow, and hands the raw
 * result to reduced. That step fixes the sign, divides by the greatest common divisor and narrows
 * back, or throws SmallFractionOverflow. Comparison and floor rely on the positive denominator
 * this leaves.
 */
#include "small_fraction.h"

#include <limits>
#include <utility>

namespace tl::split::detail {

namespace {

using U128 = unsigned __int128;

U128 magnitude(__int128 v)
{
    // Negating after the cast to unsigned keeps the lowest 128-bit value defined: its magnitude,
    // 2^127, has no signed form.
    return v < 0 ? U128(0) - U128(v) : U128(v);
}

std::uint64_t gcd64(std::uint64_t a, std::uint64_t b)
{
    // Binary: shifts and subtractions instead of 128-bit divisions.
    if (a == 0)
        return b;
    if (b == 0)
        return a;
    // The zero tests above must come first, since __builtin_ctzll is undefined for 0. Factors of
    // two common to both are set aside here and put back at the end: 12 and 18 give shift 1 and
    // odd parts 3 and 9, the loop ends with 3, and 3 << 1 is 6.
    const int shift = __builtin_ctzll(a | b);
    a >>= __builtin_ctzll(a);
    do {
        b >>= __builtin_ctzll(b);
        if (a > b)
            std::swap(a, b);
        b -= a;
    } while (b != 0);
    return a << shift;
}

U128 gcd(U128 a, U128 b)
{
    if (a <= std::numeric_limits<std::uint64_t>::max() && b <= std::numeric_limits<std::uint64_t>::max())
        return gcd64(std::uint64_t(a), std::uint64_t(b));
    while (b != 0) {
        const U128 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

bool fits(__int128 v)
{
    return v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max();
}

} // namespace

SmallFraction SmallFraction::reduced(__int128 numerator, __int128 denominator)
{
    // A negative divisor in operator/ arrives here as a negative denominator: 1/2 over -3/4 gives
    // 4/-6, turned into -4/6 and reduced to -2/3.
    if (denominator < 0) {
        numerator = -numerator;
        denominator = -denominator;
    }
    const U128 g = gcd(magnitude(numerator), U128(denominator));
    if (g > 1) {
        // The quotients are the same in both branches; this one avoids 128-bit division.
        if (fits(numerator) && fits(denominator)) {
            numerator = std::int64_t(numerator) / std::int64_t(g);
            denominator = std::int64_t(denominator) / std::int64_t(g);
        } else {
            numerator /= __int128(g);
            denominator /= __int128(g);
        }
    }
    if (!fits(numerator) || !fits(denominator))
        throw SmallFractionOverflow {};
    SmallFraction out;
    out.m_num = std::int64_t(numerator);
    out.m_den = numerator == 0 ? 1 : std::int64_t(denominator);
    return out;
}

SmallFraction::SmallFraction(std::int64_t numerator, std::int64_t denominator)
    : SmallFraction(reduced(numerator, denominator))
{
}

SmallFraction::SmallFraction(const Decimal &value)
{
    // 10^18 is the widest scale whose power fits.
    if (value.scale() > 18)
        throw SmallFractionOverflow {};
    // 12.34 has scale 2, so power becomes 100, the coefficient 1234 and the reduced fraction
    // 617/50.
    std::int64_t power = 1;
    for (int i = 0; i < value.scale(); ++i)
        power *= 10;
    const std::optional<std::int64_t> coefficient = (value * Decimal(power)).toInt64();
    if (!coefficient || *coefficient == std::numeric_limits<std::int64_t>::min())
        throw SmallFractionOverflow {};
    *this = reduced(*coefficient, power);
}

SmallFraction operator+(const SmallFraction &a, const SmallFraction &b)
{
    if (a.m_den == b.m_den)
        return SmallFraction::reduced(__int128(a.m_num) + b.m_num, a.m_den);
    return SmallFraction::reduced(
        __int128(a.m_num) * b.m_den + __int128(b.m_num) * a.m_den, __int128(a.m_den) * b.m_den);
}

SmallFraction operator-(const SmallFraction &a, const SmallFraction &b)
{
    return SmallFraction::reduced(
        __int128(a.m_num) * b.m_den - __int128(b.m_num) * a.m_den, __int128(a.m_den) * b.m_den);
}

SmallFraction operator*(const SmallFraction &a, const SmallFraction &b)
{
    return SmallFraction::reduced(__int128(a.m_num) * b.m_num, __int128(a.m_den) * b.m_den);
}

SmallFraction operator/(const SmallFraction &a, const SmallFraction &b)
{
    if (b.m_num == 0)
        throw SmallFractionOverflow {}; // the exact path says what a zero divisor means
    return SmallFraction::reduced(__int128(a.m_num) * b.m_den, __int128(a.m_den) * b.m_num);
}

std::strong_ordering operator<=>(const SmallFraction &a, const SmallFraction &b)
{
    return __int128(a.m_num) * b.m_den <=> __int128(b.m_num) * a.m_den;
}

std::int64_t SmallFraction::floor() const noexcept
{
    // Integer division truncates toward zero, so a negative value with a remainder comes out one
    // too high: -7/2 gives -3, corrected to -4.
    const std::int64_t q = m_num / m_den;
    return (m_num % m_den != 0 && m_num < 0) ? q - 1 : q;
}

} // namespace tl::split::detail
