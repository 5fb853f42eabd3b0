#pragma once

#include "tl_ui_destination/destination.h"

namespace tl::ui {

// Settings: its tabs over this attempt's document services, and its pictures.
[[nodiscard]] Destination settingsDestination(const DestinationContext &context);

} // namespace tl::ui
