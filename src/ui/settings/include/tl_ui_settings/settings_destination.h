#pragma once

#include "tl_ui_destination/area_module.h"

namespace tl::ui {

// Settings: its tabs over this attempt's document services, and its pictures.
[[nodiscard]] Destination settingsDestination(const AreaContext &context);
// The settings' area: its destination, and the updater's section for About.
[[nodiscard]] AreaModule settingsModule(const AreaContext &context);

} // namespace tl::ui
