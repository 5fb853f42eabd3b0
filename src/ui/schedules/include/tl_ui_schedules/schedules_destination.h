#pragma once

#include "tl_ui_destination/area_module.h"

namespace tl::ui {

// The Schedule: the schedules page, Print on the shell's key, and its pictures.
[[nodiscard]] Destination schedulesDestination(const AreaContext &context);
// The schedules' area: its destination, and for the others the schedule form
// (on a stored schedule or on values taken from elsewhere) and the question
// whether a schedule takes over what an entered occurrence changed.
[[nodiscard]] AreaModule schedulesModule(const AreaContext &context);

} // namespace tl::ui
