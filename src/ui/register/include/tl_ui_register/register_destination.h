#pragma once

#include "tl_ui_destination/area_module.h"

namespace tl::ui {

// The Register: its page over the register's cells, Print and Find on the
// shell's keys, and its pictures.
[[nodiscard]] Destination registerDestination(const AreaContext &context);
// The register's area: its destination; what it opens of others goes through the door.
[[nodiscard]] AreaModule registerModule(const AreaContext &context);

} // namespace tl::ui
