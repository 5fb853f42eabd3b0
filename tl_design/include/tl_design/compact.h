#pragma once

class QWidget;

namespace tl::design {

// The window's width below which screens take their compact form; exactly
// this is wide.
inline constexpr int compactBelow = 600;

// Whether the window a widget shows in is narrower than compactBelow. A
// dialog counts as the window it stands over: its own width says nothing of
// the room the person has.
[[nodiscard]] bool isCompact(const QWidget *widget);

} // namespace tl::design
