#pragma once

#include "tl_core/money/decimal.h"

#include <compare>
#include <cstdint>
#include <optional>
#include <utility>

namespace tl {

// A Decimal held in one word, for values kept by the ten thousand (a
// register's rows): the coefficient and the scale sit in the word while the
// coefficient fits 58 bits and the scale 31 places, which every amount a
// person enters does; any other value is held whole on the heap. Exact
// either way: it reads back as the very Decimal it was given. Computations
// take the Decimal; this is only how it is stored.
class CompactDecimal {
public:
    CompactDecimal() noexcept = default;
    CompactDecimal(const Decimal &value) // NOLINT(google-explicit-constructor): the same value
        : m_word(wordOf(value))
    {
    }
    template<std::integral T>
    CompactDecimal(T value) // NOLINT(google-explicit-constructor): integers are exact decimals
        : CompactDecimal(Decimal(value))
    {
    }
    CompactDecimal(const CompactDecimal &other)
        : m_word(other.isBoxed() ? box(*other.boxed()) : other.m_word)
    {
    }
    CompactDecimal(CompactDecimal &&other) noexcept
        : m_word(std::exchange(other.m_word, kZero))
    {
    }
    CompactDecimal &operator=(const CompactDecimal &other)
    {
        if (this != &other)
            *this = CompactDecimal(other);
        return *this;
    }
    CompactDecimal &operator=(CompactDecimal &&other) noexcept
    {
        std::swap(m_word, other.m_word);
        return *this;
    }
    ~CompactDecimal()
    {
        if (isBoxed())
            delete boxed();
    }

    // The value, exact.
    [[nodiscard]] Decimal value() const { return isBoxed() ? *boxed() : unpack(m_word); }
    operator Decimal() const { return value(); } // NOLINT(google-explicit-constructor)

    [[nodiscard]] bool isZero() const noexcept { return m_word == kZero; }
    [[nodiscard]] int signum() const noexcept
    {
        if (isBoxed())
            return boxed()->signum();
        return m_word < 0 ? -1 : (m_word == kZero ? 0 : 1);
    }
    [[nodiscard]] bool isNegative() const noexcept { return signum() < 0; }
    // Digits after the point, as Decimal::scale().
    [[nodiscard]] int scale() const noexcept { return isBoxed() ? boxed()->scale() : wordScale(); }
    // The value as a whole count of 10^-places, when that is exact and fits 64 bits.
    [[nodiscard]] std::optional<std::int64_t> unitsAt(int places) const;

    // Sums and differences are Decimals: the value is computed, not stored.
    [[nodiscard]] Decimal operator-() const { return -value(); }
    friend Decimal operator+(const CompactDecimal &a, const CompactDecimal &b)
    {
        return a.value() + b.value();
    }
    friend Decimal operator+(const CompactDecimal &a, const Decimal &b) { return a.value() + b; }
    friend Decimal operator+(const Decimal &a, const CompactDecimal &b) { return a + b.value(); }
    friend Decimal operator-(const CompactDecimal &a, const CompactDecimal &b)
    {
        return a.value() - b.value();
    }
    friend Decimal operator-(const CompactDecimal &a, const Decimal &b) { return a.value() - b; }
    friend Decimal operator-(const Decimal &a, const CompactDecimal &b) { return a - b.value(); }

    // Values are held in one form each, so a word compares as the value.
    friend bool operator==(const CompactDecimal &a, const CompactDecimal &b) noexcept
    {
        if (!a.isBoxed() || !b.isBoxed())
            return a.m_word == b.m_word;
        return *a.boxed() == *b.boxed();
    }
    friend bool operator==(const CompactDecimal &a, const Decimal &b) { return a == CompactDecimal(b); }
    friend std::strong_ordering operator<=>(const CompactDecimal &a, const CompactDecimal &b)
    {
        if (!a.isBoxed() && !b.isBoxed() && a.wordScale() == b.wordScale())
            return (a.m_word >> kPayloadShift) <=> (b.m_word >> kPayloadShift);
        return a.value() <=> b.value();
    }
    friend std::strong_ordering operator<=>(const CompactDecimal &a, const Decimal &b)
    {
        return a.value() <=> b;
    }

private:
    // Bit 0 set: bits 1-5 the scale and the bits above the coefficient.
    // Clear: a pointer to the whole Decimal.
    static constexpr int kPayloadShift = 6;
    static constexpr std::int64_t kZero = 1;
    [[nodiscard]] bool isBoxed() const noexcept { return (m_word & 1) == 0; }
    [[nodiscard]] int wordScale() const noexcept { return int((m_word >> 1) & 31); }
    [[nodiscard]] const Decimal *boxed() const noexcept
    {
        return reinterpret_cast<const Decimal *>(static_cast<std::uintptr_t>(m_word));
    }
    [[nodiscard]] static std::int64_t box(const Decimal &value)
    {
        return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(new Decimal(value)));
    }
    [[nodiscard]] static std::int64_t wordOf(const Decimal &value);
    [[nodiscard]] static Decimal unpack(std::int64_t word);

    std::int64_t m_word = kZero;
};

} // namespace tl

// One word that owns what it points at: a list grows by moving its bytes.
Q_DECLARE_TYPEINFO(tl::CompactDecimal, Q_RELOCATABLE_TYPE);
