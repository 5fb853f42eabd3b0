#pragma once

class QWidget;

namespace tl::ui {

// Whether something stands over the screen: a modal dialog, a popup, or
// another dialog window or sheet shown over its window.
[[nodiscard]] bool screenIsCovered(const QWidget *screen);
// Whether the keyboard focus is in a field the user types into.
[[nodiscard]] bool focusInTextField();

} // namespace tl::ui
