#pragma once

#include "tl_core/money/decimal.h"

#include <gmp.h>

#include <compare>
#include <cstdint>

namespace tl {

// An exact fraction, for intermediate results that must not be cut (an
// expression such as 1/3*3, a budget share summed over months). It becomes a
// Decimal only at the end, exactly when it can be and cut or rounded where the
// caller says.
class Fraction {
public:
    Fraction();
    Fraction(const Decimal &value); // NOLINT(google-explicit-constructor): every decimal is a fraction
    Fraction(std::int64_t numerator, std::int64_t denominator); // denominator != 0
    Fraction(const Fraction &other);
    Fraction(Fraction &&other) noexcept;
    Fraction &operator=(const Fraction &other);
    Fraction &operator=(Fraction &&other) noexcept;
    ~Fraction();

    [[nodiscard]] Fraction operator-() const;
    [[nodiscard]] Fraction abs() const;
    friend Fraction operator+(const Fraction &a, const Fraction &b);
    friend Fraction operator-(const Fraction &a, const Fraction &b);
    friend Fraction operator*(const Fraction &a, const Fraction &b);
    // Throws std::domain_error when b is zero.
    friend Fraction operator/(const Fraction &a, const Fraction &b);
    Fraction &operator+=(const Fraction &other);
    Fraction &operator-=(const Fraction &other);
    Fraction &operator*=(const Fraction &other);
    Fraction &operator/=(const Fraction &other);

    friend bool operator==(const Fraction &a, const Fraction &b) noexcept;
    friend std::strong_ordering operator<=>(const Fraction &a, const Fraction &b) noexcept;

    [[nodiscard]] int signum() const noexcept;
    [[nodiscard]] bool isZero() const noexcept { return signum() == 0; }
    [[nodiscard]] bool isInteger() const noexcept;
    // True when the value has a finite decimal expansion.
    [[nodiscard]] bool isFiniteDecimal() const;

    // Exactly when the expansion is finite, otherwise cut toward zero at `places`.
    [[nodiscard]] Decimal toDecimal(int places) const;
    // Rounded half away from zero at `places`.
    [[nodiscard]] Decimal rounded(int places) const;
    // Cut toward zero at `places`.
    [[nodiscard]] Decimal truncated(int places) const;
    // Only for shown ratios; never stored.
    [[nodiscard]] double toDouble() const;

private:
    mpq_t m_value;
};

} // namespace tl
