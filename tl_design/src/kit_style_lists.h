#pragma once

#include <QStyle>

#include <optional>

class QProxyStyle;

namespace tl::design::lists {

// The theme's look of lists and menus: the side rail's entries (radius 16,
// the chosen one on the secondary container, packed closer while the rail
// is "tight"), the reports catalog's, any other list's chosen and focused
// rows (no dotted outline), the in-window menu bar and its menus. The kit's
// style asks these first; false or no value leaves the case to the others.

bool drawPrimitive(const QProxyStyle &style, QStyle::PrimitiveElement element, const QStyleOption *option,
    QPainter *painter, const QWidget *widget);
bool drawControl(const QProxyStyle &style, QStyle::ControlElement element, const QStyleOption *option,
    QPainter *painter, const QWidget *widget);
std::optional<QRect> subElementRect(
    const QProxyStyle &style, QStyle::SubElement element, const QStyleOption *option, const QWidget *widget);
std::optional<QSize> sizeFromContents(const QProxyStyle &style, QStyle::ContentsType type,
    const QStyleOption *option, const QSize &contents, const QWidget *widget);
std::optional<int> pixelMetric(QStyle::PixelMetric metric, const QStyleOption *option, const QWidget *widget);
void polish(QWidget *widget);

} // namespace tl::design::lists
