#pragma once

#include "tl_core/money/decimal.h"

namespace tl {

// The amount as releases that read amounts through a binary double stored
// it: the nearest double, read back from its shortest round-trip text
// (12.345678901234567890 gives 12.345678901234567; 0.1 and 100 stay).
// Corrections compare what those releases stored through this rule.
[[nodiscard]] Decimal byTheImportRule(const Decimal &amount);

} // namespace tl
