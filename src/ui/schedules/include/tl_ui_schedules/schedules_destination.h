#pragma once

#include "tl_ui_destination/destination.h"

namespace tl::ui {

// The Schedule: the schedules page, Print on the shell's key, and its pictures.
[[nodiscard]] Destination schedulesDestination(const DestinationContext &context);

} // namespace tl::ui
