#pragma once

#include "tl_ui_destination/area_module.h"

namespace tl::ui {

// The Cloud & Sync destination.
[[nodiscard]] AreaModule cloudModule(const AreaContext &context);

} // namespace tl::ui
