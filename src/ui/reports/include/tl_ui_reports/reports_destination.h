#pragma once

#include "tl_ui_destination/area_module.h"

namespace tl::ui {

// The Reports destination: its page and what the shell's keys ask of it.
[[nodiscard]] Destination reportsDestination(const AreaContext &context);
[[nodiscard]] AreaModule reportsModule(const AreaContext &context);

} // namespace tl::ui
