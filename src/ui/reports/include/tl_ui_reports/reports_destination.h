#pragma once

#include "tl_ui_destination/destination.h"

namespace tl::ui {

// The Reports destination: its page and what the shell's keys ask of it.
[[nodiscard]] Destination reportsDestination(const DestinationContext &context);

} // namespace tl::ui
