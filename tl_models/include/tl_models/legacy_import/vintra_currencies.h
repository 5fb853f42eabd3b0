#pragma once

#include <QStringView>

#include <cstdint>
#include <span>

namespace tl {

// The older product's built-in currency list: its data file stores only these
// ids, and its XML export may name them without listing them.
struct VintraCurrency {
    int id; // 1 to 183, equal to the row number
    QStringView symbol; // the code the older product uses
    QStringView name; // its display name, letter for letter
};

// The 183 rows, in id order.
[[nodiscard]] std::span<const VintraCurrency> vintraCurrencies();

// Whether the id means the same currency in every version of the older
// product, so that a bare reference to it can be taken at its word.
[[nodiscard]] constexpr bool isStableVintraCurrencyId(std::int64_t id) noexcept
{
    return (id >= 2 && id <= 138) || (id >= 140 && id <= 144);
}

} // namespace tl
