#pragma once

#include "tl_ui_destination/destination.h"

namespace tl::ui {

// The pages of the document's named lists, exporting through the system's
// save dialog and printing through the context's hand-off.
[[nodiscard]] Destination categoriesDestination(const DestinationContext &context);
[[nodiscard]] Destination payeesDestination(const DestinationContext &context);
[[nodiscard]] Destination tagsDestination(const DestinationContext &context);
[[nodiscard]] Destination banksDestination(const DestinationContext &context);

} // namespace tl::ui
