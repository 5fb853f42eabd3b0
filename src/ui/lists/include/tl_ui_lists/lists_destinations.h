#pragma once

#include "tl_ui_destination/area_module.h"

namespace tl::ui {

// The pages of the document's named lists, exporting through the system's
// save dialog and printing through the context's hand-off.
[[nodiscard]] Destination categoriesDestination(const AreaContext &context);
[[nodiscard]] Destination payeesDestination(const AreaContext &context);
[[nodiscard]] Destination tagsDestination(const AreaContext &context);
[[nodiscard]] Destination banksDestination(const AreaContext &context);
// The lists' area: their four destinations.
[[nodiscard]] AreaModule listsModule(const AreaContext &context);

} // namespace tl::ui
