#pragma once

// Library-internal access to a Decimal's coefficient, for the types that
// compute with GMP directly (Fraction).

#include "tl_core/money/decimal.h"

#include <gmpxx.h>

#include <cstdint>
#include <optional>

#include <string>
#include <string_view>

namespace tl {

// |d| rounded half away from zero to `places` (held to 0..kMaxDecimalPlaces),
// as digits without a point: at least places + 1 of them, the last `places`
// being the fraction. With `everyDigit`, places fewer than d's own (even past
// the bound) widen to them, so nothing is rounded. A value that fits a
// machine word is written into the inline buffer, without allocating; the
// text forms of money build on this.
class FixedDigits {
public:
    FixedDigits(const Decimal &d, int places, bool everyDigit = false);
    FixedDigits(const FixedDigits &) = delete;
    FixedDigits &operator=(const FixedDigits &) = delete;

    [[nodiscard]] std::string_view digits() const { return m_digits; }
    [[nodiscard]] int places() const { return m_places; }
    // Whether the rounded value is not zero: only then does a minus sign show.
    [[nodiscard]] bool isNonZero() const { return m_nonZero; }
    [[nodiscard]] std::string_view integerPart() const
    {
        return m_digits.substr(0, m_digits.size() - m_places);
    }
    [[nodiscard]] std::string_view fractionPart() const
    {
        return m_digits.substr(m_digits.size() - m_places);
    }

private:
    void setDigits(std::string_view magnitude, int scale);

    // 20 digits of a word, 20 places of padding, or places + 1 leading zeros.
    char m_inline[48];
    std::string m_heap;
    std::string_view m_digits;
    int m_places = 0;
    bool m_nonZero = false;
};

struct DecimalAccess {
    [[nodiscard]] static mpz_class coefficient(const Decimal &d);
    // coefficient × 10^-scale, normalised; scale >= 0.
    [[nodiscard]] static Decimal make(mpz_class coefficient, int scale);
    [[nodiscard]] static Decimal makeSmall(std::int64_t coefficient, int scale);
    [[nodiscard]] static std::optional<std::int64_t> smallCoefficient(const Decimal &d) noexcept
    {
        return d.m_big ? std::nullopt : std::optional<std::int64_t>(d.m_small);
    }
    // numerator / denominator: exact when finite, else cut toward zero at `places`.
    [[nodiscard]] static Decimal fromQuotient(
        const mpz_class &numerator, const mpz_class &denominator, int places);
    // numerator / denominator rounded half away from zero at `places`.
    [[nodiscard]] static Decimal roundedQuotient(
        const mpz_class &numerator, const mpz_class &denominator, int places);
};

} // namespace tl
