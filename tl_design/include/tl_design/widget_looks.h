#pragma once

#include <QRgb>
#include <QVariant>

class QComboBox;
class QLabel;
class QLineEdit;
class QObject;
class QPushButton;
class QWidget;

namespace tl::design {

// Looks that no role of the theme gives: a colour chosen at
// run time (a figure's sign, a confidence, a previewed theme), or a face
// only one control wears. Each is the widget's own, set again only when it
// changes, and replaces any look given to the widget before.

// Text in a colour that no tone names, optionally semibold.
void paintText(QWidget *widget, QRgb color, bool semiBold = false);
// Semibold text in the colour the theme gives it.
void setSemiBold(QWidget *widget);
// Text in the monospace family: a path, a code.
void setMonospace(QWidget *widget);
// A filled box with rounded corners; a named widget fills only itself,
// never the controls inside it.
void fillBox(QWidget *widget, QRgb color, int radius);
// Draws a one-pixel border round the widget, not round the controls inside it.
void outlineBox(QWidget *widget, QRgb color);
// A chip of text: filled, rounded and padded.
void paintChip(QLabel *label, QRgb background, QRgb text);
// No background of its own: what is behind shows through. A named widget
// keeps the backgrounds of the controls inside it.
void seeThrough(QWidget *widget);
// A button whose text starts at its leading edge, as a row of a list does.
void alignTextLeading(QPushButton *button);
// A button with no padding, for a mark alone; false gives the theme's back.
void dropPadding(QPushButton *button, bool dropped);
// A field a little tighter than the theme's, for a short entry in a line of text.
void tightenField(QLineEdit *field);
// An editable drop-down with nothing to choose from yet shows as a plain
// field, without the arrow that would open an empty list.
void showDropArrow(QComboBox *box, bool shown);

// A property set on `object` at run time (a look, a screen's own mark);
// none when it has no such property. Found among the object's own few,
// where a look-up by name searches every class's declared ones first.
[[nodiscard]] QVariant ownProperty(const QObject *object, const char *name);

} // namespace tl::design
