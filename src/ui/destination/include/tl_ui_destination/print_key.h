#pragma once

#include "tl_ui_destination/destination.h"

#include <functional>

class QWidget;

namespace tl {
class NavigationCells;
} // namespace tl

namespace tl::ui {

// The shell's print key for a page that prints: its destination's Print
// raises the page's counter in the state's navigation, and the page prints
// at every raise after it was built, for as long as it lives.
void requestPrintOf(AppState &state, DestinationId id);
void onPrintKey(QWidget *page, AppState &state, DestinationId id, std::function<void()> print);
// The same for a page that takes its area: the counters are the navigation's.
void onPrintKey(QWidget *page, NavigationCells &navigation, DestinationId id, std::function<void()> print);

} // namespace tl::ui
