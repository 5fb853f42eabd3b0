#pragma once

#include "tl_ui_shell/destinations.h"

#include <vector>

namespace tl::ui {

// Below 600 logical pixels the shell trades its side rail for a bottom bar;
// exactly 600 is wide, and a width that is not a number counts as wide.
[[nodiscard]] bool isCompactShellWidth(double width);

// Indices of the destinations on the bar itself (Home, Register, Schedule
// and Reports), skipping a missing one.
[[nodiscard]] std::vector<int> compactBarIndices(const DestinationList &list);
// Every other index, ascending: the "More" sheet.
[[nodiscard]] std::vector<int> compactMoreIndices(const DestinationList &list);

} // namespace tl::ui
