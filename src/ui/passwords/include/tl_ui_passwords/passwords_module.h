#pragma once

#include "tl_ui_destination/area_module.h"

namespace tl::ui {

// The passwords' area: turning encryption on and changing the password, for
// Settings, and the start's question for a protected file's password.
[[nodiscard]] AreaModule passwordsModule(const AreaContext &context);

} // namespace tl::ui
