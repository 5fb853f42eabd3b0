#pragma once

#include <QStyle>

#include <optional>

class QPainter;
class QPalette;
class QStyleOption;
class QWidget;

namespace tl::design {
struct ColorScheme;
}

// The surfaces and the text of the kit's style: what the window, labels,
// cards, notices, bars, lists and menus wear. The kit's style calls each of
// these first; a function that answers false (or nothing) leaves the case to
// the base style.
//
// Properties read here (set by the screens or the kit's looks):
//   textStyle  (QLabel) a size of the type scale: headlineLarge 28pt,
//              headlineSmall 18pt, titleLarge 16pt, titleMedium 12pt semibold,
//              bodyMedium 10pt, bodySmall 9pt, labelLarge 10pt semibold,
//              labelSmall 8pt.
//   tone       (QLabel) the text's colour: muted (outline), variant
//              (onSurfaceVariant), error, primary. Inside a notice or a snack
//              bar, that surface's text colour wins.
//   card       (QFrame, true) a rounded panel on surfaceContainerLow with a
//              hairline outlineVariant border; its contents sit 1px in.
//   notice     (QFrame, "info" or "error") a rounded panel on the tertiary or
//              error container, its labels in that container's text colour.
//   divider    (QFrame, true) a hairline filled with outlineVariant.
//   objectName snackBar (QFrame) the inverse surface, rounded; compactBar
//              (QWidget) filled with surfaceContainer.
// Properties the kit's looks set, for the control drawing to read:
//   tlTextLeading (QPushButton, true) the text starts at the leading edge.
//   tlNoPadding   (QPushButton, true) no padding round the label or mark.
//   tlTightField  (QLineEdit, true) 3px top and bottom padding in place of
//                 the field's 6px (2px in place of 5px when ringed).
//   tlNoDropArrow (QComboBox, true) the drop-down takes 1px and draws no
//                 arrow, reading as a plain field.
// and these, that this file draws itself:
//   tlFill, tlFillRadius (any widget) a filled rounded box in that colour,
//                 the widget's own, never its children's.
//   tlOutline     (any widget) a 1px border in that colour round the widget.
//   tlChip, tlChipText (QLabel) a chip: filled, 8px round, 4px 10px padding.
namespace tl::design::kit_surfaces {

// The palette every widget under a theme wears: surface behind, onSurface
// ink, the primary colour for selections.
[[nodiscard]] QPalette themePalette(const ColorScheme &scheme);

void polish(QWidget *widget);
void unpolish(QWidget *widget);

bool drawPrimitive(
    QStyle::PrimitiveElement element, const QStyleOption *option, QPainter *painter, const QWidget *widget);
bool drawControl(
    QStyle::ControlElement element, const QStyleOption *option, QPainter *painter, const QWidget *widget);
[[nodiscard]] std::optional<QRect> subElementRect(
    QStyle::SubElement element, const QStyleOption *option, const QWidget *widget);
[[nodiscard]] std::optional<int> pixelMetric(
    QStyle::PixelMetric metric, const QStyleOption *option, const QWidget *widget);

} // namespace tl::design::kit_surfaces
