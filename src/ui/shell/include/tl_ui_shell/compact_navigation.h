#pragma once

#include "tl_ui_shell/destinations.h"

#include <vector>

namespace tl::ui {

// In a compact window (design::isCompact) the shell trades its side rail
// for a bottom bar holding these pages.
// Indices of the destinations on the bar itself (Home, Register, Schedule
// and Reports), skipping a missing one.
[[nodiscard]] std::vector<int> compactBarIndices(const DestinationList &list);
// Every other index, ascending: the "More" sheet.
[[nodiscard]] std::vector<int> compactMoreIndices(const DestinationList &list);

} // namespace tl::ui
