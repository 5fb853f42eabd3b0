#pragma once

#include <QString>

#include <gmp.h>

#include <compare>
#include <concepts>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace tl {

class Fraction;
class FixedDigits;

// The most places an amount is ever written with. Shares and budget quotients
// carry 20, the most the program computes; a currency or caller asking for
// more (or for fewer than none) is held to this range.
inline constexpr int kMaxDecimalPlaces = 20;

// Decimal places from a document or a caller, held to 0..kMaxDecimalPlaces.
[[nodiscard]] constexpr int clampDecimalPlaces(long long places) noexcept
{
    return places < 0 ? 0 : (places > kMaxDecimalPlaces ? kMaxDecimalPlaces : int(places));
}

// An exact decimal number: the only type the program uses for money, rates,
// quantities and prices. Values with up to 18 significant digits live in a
// machine word; larger ones move to a GMP integer transparently.
//
// The value is coefficient × 10^-scale, always kept with trailing zeros
// dropped, so 1.50 and 1.5 are the same value with the same representation.
class Decimal {
public:
    // Bounds on parsed text. A real amount has a few dozen digits at most, and
    // every value the program computes and stores (amounts, 20-place shares,
    // their products) stays far inside these; anything beyond is not a number.
    // The digit bound holds for the text and for the value's plain text.
    static constexpr int kMaxParsedDigits = 1000;
    static constexpr int kMaxParsedExponent = 1000;

    Decimal() noexcept = default;
    template<std::integral T>
    Decimal(T value) // NOLINT(google-explicit-constructor): integers are exact decimals
    {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(long long))
            setUnsigned(static_cast<unsigned long long>(value));
        else
            setInteger(static_cast<long long>(value));
    }
    // Inline for the common machine-word value: hot loops copy, move and
    // drop many of them, and only a GMP coefficient needs the library.
    Decimal(const Decimal &other)
        : m_small(other.m_small)
        , m_scale(other.m_scale)
    {
        if (other.m_big)
            copyBig(other);
    }
    Decimal(Decimal &&other) noexcept
        : m_small(other.m_small)
        , m_big(other.m_big)
        , m_scale(other.m_scale)
    {
        other.m_big = nullptr;
        other.m_small = 0;
        other.m_scale = 0;
    }
    Decimal &operator=(const Decimal &other);
    Decimal &operator=(Decimal &&other) noexcept
    {
        if (this != &other) {
            if (m_big)
                release();
            m_small = other.m_small;
            m_big = other.m_big;
            m_scale = other.m_scale;
            other.m_big = nullptr;
            other.m_small = 0;
            other.m_scale = 0;
        }
        return *this;
    }
    ~Decimal()
    {
        if (m_big)
            release();
    }

    // Plain decimal text: optional sign, digits, optional "." and digits,
    // optional exponent. Nothing else (no spaces, no group marks).
    [[nodiscard]] static std::optional<Decimal> tryParse(QStringView text);
    [[nodiscard]] static std::optional<Decimal> tryParse(std::string_view utf8);
    // As tryParse, but text that is not a number throws FormatFailure.
    [[nodiscard]] static Decimal parse(QStringView text);
    [[nodiscard]] static Decimal parse(std::string_view utf8);

    [[nodiscard]] Decimal operator-() const;
    [[nodiscard]] Decimal abs() const;
    friend Decimal operator+(const Decimal &a, const Decimal &b);
    friend Decimal operator-(const Decimal &a, const Decimal &b);
    friend Decimal operator*(const Decimal &a, const Decimal &b);
    Decimal &operator+=(const Decimal &other);
    Decimal &operator-=(const Decimal &other);
    Decimal &operator*=(const Decimal &other);

    friend bool operator==(const Decimal &a, const Decimal &b) noexcept;
    friend std::strong_ordering operator<=>(const Decimal &a, const Decimal &b);

    // a / b exactly when the quotient has a finite decimal expansion, and
    // otherwise cut toward zero after `places` digits. Throws
    // std::domain_error when b is zero: callers decide what a zero divisor means.
    [[nodiscard]] Decimal dividedBy(const Decimal &divisor, int places) const;

    // Rounded to `places` digits, half away from zero.
    [[nodiscard]] Decimal rounded(int places) const;
    // Cut toward zero after `places` digits.
    [[nodiscard]] Decimal truncated(int places) const;

    [[nodiscard]] int signum() const noexcept
    {
        return m_big ? bigSignum() : (m_small > 0) - (m_small < 0);
    }
    [[nodiscard]] bool isZero() const noexcept { return !m_big && m_small == 0; }
    [[nodiscard]] bool isNegative() const noexcept { return signum() < 0; }
    [[nodiscard]] bool isInteger() const noexcept { return m_scale == 0; }
    // Digits after the point once trailing zeros are dropped.
    [[nodiscard]] int scale() const noexcept { return m_scale; }

    // Shortest exact text: 12.5, 0.05, 100, -3.
    [[nodiscard]] QString toString() const;
    // The same text as ASCII bytes, for writers that take bytes.
    [[nodiscard]] std::string toStdString() const;
    // Rounded half away from zero and written with exactly `places` digits,
    // `places` held to 0..kMaxDecimalPlaces.
    [[nodiscard]] QString toFixed(int places) const;
    // The whole part when it fits in 64 bits, cut toward zero.
    [[nodiscard]] std::optional<std::int64_t> toInt64() const;
    // Only for shown estimates (calculators, display fractions); never stored.
    [[nodiscard]] double toDouble() const;

    [[nodiscard]] std::size_t hash() const noexcept;

private:
    friend class Fraction;
    friend class FixedDigits;
    friend struct DecimalAccess;
    friend std::optional<std::int64_t> smallCoefficient(const Decimal &d) noexcept;
    friend void setToCoefficient(Decimal &d, std::int64_t coefficient, int scale);

    void setInteger(long long value);
    void setUnsigned(unsigned long long value);
    void release() noexcept;
    void copyBig(const Decimal &other);
    [[nodiscard]] int bigSignum() const noexcept;

    std::int64_t m_small = 0; // the coefficient while m_big is null
    mpz_ptr m_big = nullptr; // the coefficient once it outgrows 64 bits
    std::int32_t m_scale = 0;
};

// The plain text form, for diagnostics and test output.
std::ostream &operator<<(std::ostream &os, const Decimal &d);

} // namespace tl

// Its words point at nothing inside it, so a list grows by moving its bytes:
// a large document's rows are not each moved and destroyed again.
Q_DECLARE_TYPEINFO(tl::Decimal, Q_RELOCATABLE_TYPE);

template<> struct std::hash<tl::Decimal> {
    std::size_t operator()(const tl::Decimal &d) const noexcept { return d.hash(); }
};
