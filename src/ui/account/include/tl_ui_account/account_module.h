#pragma once

#include "tl_ui_destination/area_module.h"

namespace tl::ui {

// The account area: the Account tab as a card for the settings page.
[[nodiscard]] AreaModule accountModule(const AreaContext &context);

} // namespace tl::ui
