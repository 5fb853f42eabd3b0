/*
 * Packs a Decimal into one 64-bit word: the coefficient in the high bits, five bits of scale, and
 * a low bit set to 1. Values that do not fit are boxed instead. wordOf chooses the form, unpack
 * reverses the inline one, and unitsAt reads either.
 */
#include "tl_core/money/compact_decimal.h"

#include "decimal_access.h"

namespace tl {
namespace {

// The coefficient gets 58 bits with its sign, from -2^57 to 2^57 - 1; with five scale bits and the
// low bit that fills 64.
constexpr std::int64_t kMostCoefficient = (std::int64_t(1) << 57) - 1;
constexpr int kMostScale = 31;

} // namespace

std::int64_t CompactDecimal::wordOf(const Decimal &value)
{
    const std::optional<std::int64_t> coefficient = DecimalAccess::smallCoefficient(value);
    if (!coefficient || *coefficient > kMostCoefficient || *coefficient < -kMostCoefficient - 1
        || value.scale() > kMostScale)
        return box(value);
    // Shifted as unsigned: a negative coefficient keeps its bits.
    return std::int64_t(
        (std::uint64_t(*coefficient) << kPayloadShift) | (std::uint64_t(value.scale()) << 1) | 1u);
}

std::optional<std::int64_t> CompactDecimal::unitsAt(int places) const
{
    const int own = scale();
    // Fewer places would lose digits, and 10^18 is the largest power of ten in 64 bits. 1.25 at 4
    // places gives 12500, at 1 place nothing.
    if (places < own || places - own > 18)
        return std::nullopt;
    std::int64_t unit = 1;
    for (int i = own; i < places; ++i)
        unit *= 10;
    if (isBoxed()) {
        // A boxed value fits no word once scaled, unless its scale alone was large.
        const std::optional<std::int64_t> coefficient = DecimalAccess::smallCoefficient(*boxed());
        if (!coefficient)
            return std::nullopt;
        std::int64_t out = 0;
        return __builtin_mul_overflow(*coefficient, unit, &out) ? std::nullopt : std::optional(out);
    }
    std::int64_t out = 0;
    return __builtin_mul_overflow(m_word >> kPayloadShift, unit, &out) ? std::nullopt : std::optional(out);
}

Decimal CompactDecimal::unpack(std::int64_t word)
{
    return DecimalAccess::makeSmall(word >> kPayloadShift, int((word >> 1) & 31));
}

} // namespace tl
