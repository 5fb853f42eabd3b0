#pragma once

#include <QProxyStyle>

namespace tl::design {

// The application style: the theme's controls (kit_style_controls.cpp),
// surfaces and text (kit_style_surfaces.cpp), lists and menus
// (kit_style_lists.cpp) over the base style. The base style draws a check
// box's square and a radio button's ring in a shade of the window
// colour, which vanishes on a dark surface and under a see-through
// background; this draws them from the palette's theme roles instead. The
// menu bar's and tool bars' extension buttons take the kit's vector chevron:
// the base style's bitmap would load every image format plugin at the first
// menu bar, on the way to the first frame.
class KitStyle : public QProxyStyle {
    Q_OBJECT
public:
    KitStyle();
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
        const QWidget *widget = nullptr) const override;
    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption *option = nullptr,
        const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
        const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
        const QWidget *widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
        const QWidget *widget = nullptr) const override;
    QRect subElementRect(
        SubElement element, const QStyleOption *option, const QWidget *widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &contents,
        const QWidget *widget) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
        const QWidget *widget = nullptr) const override;
    using QProxyStyle::polish;
    using QProxyStyle::unpolish;
    void polish(QWidget *widget) override;
    void unpolish(QWidget *widget) override;

private:
    void drawRadioIndicator(const QStyleOption *option, QPainter *painter) const;
};

} // namespace tl::design
