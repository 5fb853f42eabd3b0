#pragma once

#include "tl_core/money/decimal.h"

#include <cstddef>
#include <span>

namespace tl {

// Decimal::toStdString's bytes written into `out` when the coefficient fits
// 64 bits and the text fits `out`, for a writer of many values (every stored
// amount); the number of bytes written, or 0 when the caller needs
// toStdString.
[[nodiscard]] std::size_t writeDecimalText(const Decimal &value, std::span<char> out) noexcept;

} // namespace tl
