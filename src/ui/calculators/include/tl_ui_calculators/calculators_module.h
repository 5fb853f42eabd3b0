#pragma once

#include "tl_ui_destination/area_module.h"

namespace tl::ui {

// The calculators' area: the loan, mortgage and savings calculators, opened
// for the menu and for Settings.
[[nodiscard]] AreaModule calculatorsModule(const AreaContext &context);

} // namespace tl::ui
