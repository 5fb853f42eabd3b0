#pragma once

#include "tl_core/time/period.h"

#include <QString>

#include <span>

namespace tl {
class AppLocalizations;
}

namespace tl::design {

// "This month", "Last 30 days", ...: a period as the drop-downs name it.
[[nodiscard]] QString periodLabel(const AppLocalizations &texts, PeriodType type);
// The eighteen periods a drop-down offers, in their order (custom dates are
// chosen another way).
[[nodiscard]] std::span<const PeriodType> periodChoices();

} // namespace tl::design
