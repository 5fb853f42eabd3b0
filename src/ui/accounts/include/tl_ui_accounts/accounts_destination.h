#pragma once

#include "tl_ui_destination/destination.h"

namespace tl::ui {

// The Accounts list, Print on the shell's key, and its pictures.
[[nodiscard]] Destination accountsDestination(const DestinationContext &context);
// Home: for now the accounts card alone.
[[nodiscard]] Destination homeDestination(const DestinationContext &context);

} // namespace tl::ui
