#pragma once

#include <QStyle>

#include <optional>

class QProxyStyle;

namespace tl::design::controls {

// The theme's look of the controls (push and tool buttons, fields, drop-downs,
// check boxes, scroll bars and tab rows), drawn from the window's colour
// scheme. The kit's style asks these first; false or no value leaves the
// case to the base style.

bool drawPrimitive(const QProxyStyle &style, QStyle::PrimitiveElement element, const QStyleOption *option,
    QPainter *painter, const QWidget *widget);
bool drawControl(const QProxyStyle &style, QStyle::ControlElement element, const QStyleOption *option,
    QPainter *painter, const QWidget *widget);
bool drawComplexControl(const QProxyStyle &style, QStyle::ComplexControl control,
    const QStyleOptionComplex *option, QPainter *painter, const QWidget *widget);
std::optional<QRect> subControlRect(const QProxyStyle &style, QStyle::ComplexControl control,
    const QStyleOptionComplex *option, QStyle::SubControl sub, const QWidget *widget);
std::optional<QRect> subElementRect(
    const QProxyStyle &style, QStyle::SubElement element, const QStyleOption *option, const QWidget *widget);
std::optional<QSize> sizeFromContents(const QProxyStyle &style, QStyle::ContentsType type,
    const QStyleOption *option, const QSize &contents, const QWidget *widget);
std::optional<int> pixelMetric(QStyle::PixelMetric metric, const QStyleOption *option, const QWidget *widget);
void polish(QWidget *widget);

} // namespace tl::design::controls
