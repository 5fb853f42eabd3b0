/*
 * Works out the window's pixel rectangle and whether its title bar is dark.
 */
#include "tl_host/window_geometry.h"

namespace tl::host {

QRect scaledWindowRect(QPoint origin, QSize size, double dpi)
{
    const double scale = dpi / 96.0;
    // Cuts toward zero: 10 at 120 dpi is 12.5 and gives 12.
    const auto cut = [scale](int v) { return static_cast<int>(v * scale); };
    return {cut(origin.x()), cut(origin.y()), cut(size.width()), cut(size.height())};
}

std::optional<bool> darkTitleBarFor(std::optional<quint32> appsUseLightTheme)
{
    if (!appsUseLightTheme)
        return std::nullopt;
    return *appsUseLightTheme == 0;
}

} // namespace tl::host
