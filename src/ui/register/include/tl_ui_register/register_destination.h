#pragma once

#include "tl_ui_destination/destination.h"

namespace tl::ui {

// The Register: its page over the register's cells, Print and Find on the
// shell's keys, and its pictures.
[[nodiscard]] Destination registerDestination(const DestinationContext &context);

} // namespace tl::ui
