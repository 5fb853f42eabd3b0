#pragma once

#include "tl_ui_destination/destination.h"

#include <functional>

class QWidget;

namespace tl {
class NavigationCells;
}

namespace tl::ui {

// The shell's print key for a page that prints: its destination's Print
// raises the page's counter in the shell's navigation, and the page prints
// at every raise after it was built, for as long as it lives.
void requestPrintOf(NavigationCells &navigation, DestinationId id);
void onPrintKey(QWidget *page, NavigationCells &navigation, DestinationId id, std::function<void()> print);

} // namespace tl::ui
