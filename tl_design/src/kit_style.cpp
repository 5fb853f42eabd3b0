/*
 * Routes the application's drawing, measuring and polishing calls through three groups of
 * handlers, for surfaces, lists and controls, and falls back on Fusion for what they leave. A
 * drawing handler answers whether it took the element, and a measuring handler answers an
 * optional, so the first one that takes a request ends the search. Check box, switch and radio
 * indicators are drawn here after the handlers have passed on them, from the colours of the
 * option's palette. installKitStyle puts one instance in place for the whole application.
 */
#include "kit_style.h"

#include "kit_style_controls.h"
#include "kit_style_lists.h"
#include "kit_style_surfaces.h"

#include "tl_design/icons.h"
#include "tl_design/theme.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStyleFactory>
#include <QStyleOption>

namespace tl::design {

KitStyle::KitStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

QIcon KitStyle::standardIcon(
    StandardPixmap standardIcon, const QStyleOption *option, const QWidget *widget) const
{
    if (standardIcon != SP_ToolBarHorizontalExtensionButton
        && standardIcon != SP_ToolBarVerticalExtensionButton)
        return QProxyStyle::standardIcon(standardIcon, option, widget);
    // Either pointer may be null, so the palette comes from the option, else the widget, else the
    // application.
    const QPalette palette = option ? option->palette : widget ? widget->palette() : QApplication::palette();
    return icon(
        standardIcon == SP_ToolBarHorizontalExtensionButton ? IconName::chevronRight : IconName::arrowDown,
        palette.color(QPalette::ButtonText));
}

void KitStyle::drawPrimitive(
    PrimitiveElement element, const QStyleOption *option, QPainter *painter, const QWidget *widget) const
{
    // The first handler to return true ends the drawing, even where it painted nothing: that is
    // how a handler suppresses a frame of the base style.
    if (kit_surfaces::drawPrimitive(element, option, painter, widget)
        || lists::drawPrimitive(*this, element, option, painter, widget)
        || controls::drawPrimitive(*this, element, option, painter, widget))
        return;
    if (element == PE_IndicatorRadioButton) {
        drawRadioIndicator(option, painter);
        return;
    }
    if (element != PE_IndicatorCheckBox) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // An enabled box takes the Normal colours in an inactive window too, so it does not change
    // when the window loses focus.
    const QPalette::ColorGroup group
        = (option->state & State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    const QPalette &p = option->palette;
    const bool on = option->state & State_On;
    const bool partly = option->state & State_NoChange;
    // One pixel in on each side leaves room for the outer half of the 1.5 wide outline.
    const QRectF box = QRectF(option->rect).adjusted(1.0, 1.0, -1.0, -1.0);
    const qreal radius = box.width() / 6.0;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (widget && widget->property("checkStyle").toString() == QLatin1String("switch")) {
        // The track, filled when on; the thumb at the end the state names.
        const qreal round = box.height() / 2.0;
        painter->setPen(on ? Qt::NoPen : QPen(p.color(group, QPalette::Dark), 1.5));
        painter->setBrush(on
                ? p.color(group, group == QPalette::Disabled ? QPalette::Dark : QPalette::Highlight)
                : p.color(group, QPalette::Base));
        painter->drawRoundedRect(box, round, round);
        // A 34 by 18 indicator leaves a 32 by 16 track: the thumb is 12 across and 2 from the end
        // when on, 10 across and 3 from the end when off, so its gap is the same above, below and
        // at the end.
        const qreal thumb = box.height() - (on ? 4.0 : 6.0);
        const qreal x = on ? box.right() - 2.0 - thumb : box.left() + 3.0;
        painter->setPen(Qt::NoPen);
        painter->setBrush(p.color(group, on ? QPalette::HighlightedText : QPalette::Dark));
        painter->drawEllipse(QRectF(x, box.center().y() - thumb / 2.0, thumb, thumb));
        painter->restore();
        return;
    }
    if (on || partly) {
        painter->setPen(Qt::NoPen);
        // Disabled boxes are filled with the outline's grey, so a checked one still shows its mark
        // but not the highlight.
        painter->setBrush(p.color(group, group == QPalette::Disabled ? QPalette::Dark : QPalette::Highlight));
        painter->drawRoundedRect(box, radius, radius);
        // The mark grows with the box: 16 wide gives a stroke of about 2.3, and small boxes keep
        // at least 1.5.
        QPen mark(p.color(group, QPalette::HighlightedText), std::max<qreal>(1.5, box.width() / 7.0));
        mark.setCapStyle(Qt::RoundCap);
        mark.setJoinStyle(Qt::RoundJoin);
        painter->setPen(mark);
        painter->setBrush(Qt::NoBrush);
        const qreal w = box.width();
        const qreal h = box.height();
        if (partly) {
            // The partly checked state is a bar across the middle half of the box.
            painter->drawLine(QPointF(box.left() + w * 0.25, box.center().y()),
                QPointF(box.right() - w * 0.25, box.center().y()));
        } else {
            QPainterPath tick;
            // The tick's three points are fractions of the box, so it keeps its shape at any
            // indicator size.
            tick.moveTo(box.left() + w * 0.22, box.top() + h * 0.52);
            tick.lineTo(box.left() + w * 0.42, box.top() + h * 0.72);
            tick.lineTo(box.left() + w * 0.78, box.top() + h * 0.30);
            painter->drawPath(tick);
        }
    } else {
        painter->setPen(QPen(p.color(group, QPalette::Dark), 1.5));
        // While pressed, an empty box is tinted as feedback before its state changes.
        painter->setBrush((option->state & State_Sunken) ? p.color(group, QPalette::Midlight)
                                                         : p.color(group, QPalette::Base));
        painter->drawRoundedRect(box, radius, radius);
    }
    painter->restore();
}

// The ring in the outline colour as the check box's square is, so a see-through
// background (which leaves the base style a transparent window to shade
// from) never hides it; the chosen one filled with a dot.
void KitStyle::drawRadioIndicator(const QStyleOption *option, QPainter *painter) const
{
    const QPalette::ColorGroup group
        = (option->state & State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    const QPalette &p = option->palette;
    const bool on = option->state & State_On;
    // The shorter side less 2 keeps the ring a circle in an oblong rectangle: 18 by 20 gives a
    // ring 16 across.
    const qreal side = std::min(option->rect.width(), option->rect.height()) - 2.0;
    const QRectF ring(QPointF(option->rect.center()) - QPointF(side / 2.0, side / 2.0), QSizeF(side, side));
    const QColor tone
        = p.color(group, on && group != QPalette::Disabled ? QPalette::Highlight : QPalette::Dark);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(tone, 1.5));
    painter->setBrush(
        (option->state & State_Sunken) ? p.color(group, QPalette::Midlight) : p.color(group, QPalette::Base));
    painter->drawEllipse(ring);
    if (on) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(tone);
        // An inset of 27% on each side leaves a dot 46% of the ring: about 7.4 across in a ring of
        // 16.
        painter->drawEllipse(ring.adjusted(side * 0.27, side * 0.27, -side * 0.27, -side * 0.27));
    }
    painter->restore();
}

void KitStyle::drawControl(
    ControlElement element, const QStyleOption *option, QPainter *painter, const QWidget *widget) const
{
    // The handlers run in turn by short circuit; the base style draws only when all three return
    // false.
    if (!kit_surfaces::drawControl(element, option, painter, widget)
        && !lists::drawControl(*this, element, option, painter, widget)
        && !controls::drawControl(*this, element, option, painter, widget))
        QProxyStyle::drawControl(element, option, painter, widget);
}

void KitStyle::drawComplexControl(
    ComplexControl control, const QStyleOptionComplex *option, QPainter *painter, const QWidget *widget) const
{
    if (!controls::drawComplexControl(*this, control, option, painter, widget))
        QProxyStyle::drawComplexControl(control, option, painter, widget);
}

QRect KitStyle::subControlRect(
    ComplexControl control, const QStyleOptionComplex *option, SubControl sub, const QWidget *widget) const
{
    // An engaged optional is final even when the rectangle in it is empty, which is how the scroll
    // bar's arrows are removed.
    if (const auto rect = controls::subControlRect(*this, control, option, sub, widget))
        return *rect;
    return QProxyStyle::subControlRect(control, option, sub, widget);
}

QRect KitStyle::subElementRect(SubElement element, const QStyleOption *option, const QWidget *widget) const
{
    // The order decides between handlers that answer the same element, so it is part of the
    // result.
    if (const auto rect = kit_surfaces::subElementRect(element, option, widget))
        return *rect;
    if (const auto rect = lists::subElementRect(*this, element, option, widget))
        return *rect;
    if (const auto rect = controls::subElementRect(*this, element, option, widget))
        return *rect;
    return QProxyStyle::subElementRect(element, option, widget);
}

QSize KitStyle::sizeFromContents(
    ContentsType type, const QStyleOption *option, const QSize &contents, const QWidget *widget) const
{
    if (const auto size = controls::sizeFromContents(*this, type, option, contents, widget))
        return *size;
    if (const auto size = lists::sizeFromContents(*this, type, option, contents, widget))
        return *size;
    return QProxyStyle::sizeFromContents(type, option, contents, widget);
}

int KitStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    // The test is whether there is an answer, not whether it is non-zero: a metric of 0, as for
    // the tab spacing, must not fall through to the base style.
    if (const auto value = kit_surfaces::pixelMetric(metric, option, widget))
        return *value;
    if (const auto value = controls::pixelMetric(metric, option, widget))
        return *value;
    if (const auto value = lists::pixelMetric(metric, option, widget))
        return *value;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

void KitStyle::polish(QWidget *widget)
{
    // The base style goes first, so what the handlers set on the widget afterwards stands.
    QProxyStyle::polish(widget);
    // The controls' palettes (a drop-down's list) over the surfaces'.
    kit_surfaces::polish(widget);
    controls::polish(widget);
    lists::polish(widget);
}

void KitStyle::unpolish(QWidget *widget)
{
    // The reverse of polish: the surfaces' changes are undone before the base style's.
    kit_surfaces::unpolish(widget);
    QProxyStyle::unpolish(widget);
}

void installKitStyle()
{
    // Under an application style sheet the application's style is the
    // sheet's, with the kit's beneath it: the kit's own is what tells.
    static QPointer<KitStyle> installed;
    if (installed || qobject_cast<KitStyle *>(QApplication::style()))
        return;
    installed = new KitStyle;
    // The application takes ownership and deletes the style when another replaces it. The QPointer
    // then turns null, so a later call can install a new one.
    QApplication::setStyle(installed);
}

} // namespace tl::design
