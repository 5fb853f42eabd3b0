#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

namespace tl::host {

// Origin and size in logical pixels scaled by dpi / 96, each product cut
// toward zero.
[[nodiscard]] QRect scaledWindowRect(QPoint origin, QSize size, double dpi);

// Whether the title bar is to be dark for the user's "apps use the light
// theme" value: dark for 0, light for anything else, unchanged when unread.
[[nodiscard]] std::optional<bool> darkTitleBarFor(std::optional<quint32> appsUseLightTheme);

} // namespace tl::host
