/*
 * Gives widgets looks by setting dynamic properties that the kit's style draws from. Each public
 * function that sets a look passes it to setLook, which takes off whatever look was there and
 * restyles the widget only if something changed. Looks therefore do not add up: fillBox followed
 * by outlineBox leaves the outline and no fill.
 */
#include "tl_design/widget_looks.h"

#include "tl_design/theme.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <array>

namespace tl::design {

namespace {

// Each look is a property the kit's style reads (kit_style_surfaces.h says
// what each means); a widget polished already is restyled at once, one not
// yet takes it when it is polished. Nothing is redone when nothing changed.
constexpr std::array kLooks {"tlInk", "tlSemiBold", "tlMonospace", "tlFill", "tlFillRadius", "tlOutline",
    "tlChip", "tlChipText", "tlSeeThrough", "tlTextLeading", "tlNoPadding", "tlNoDropArrow", "tlTightField"};

void setLook(QWidget *widget, std::initializer_list<std::pair<const char *, QVariant>> looks)
{
    installKitStyle();
    bool changed = false;
    // A look replaces the one the widget wore before.
    for (const char *name : kLooks) {
        // Only names in kLooks are taken off, so a look missing there would stay on beside the
        // next one.
        const bool kept
            = std::ranges::any_of(looks, [name](const auto &look) { return qstrcmp(look.first, name) == 0; });
        if (!kept && ownProperty(widget, name).isValid()) {
            widget->setProperty(name, QVariant());
            changed = true;
        }
    }
    for (const auto &[name, value] : looks) {
        if (ownProperty(widget, name) != value) {
            widget->setProperty(name, value);
            changed = true;
        }
    }
    if (!changed || !widget->testAttribute(Qt::WA_WState_Polished))
        return;
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

QVariant colorValue(QRgb color)
{
    return QVariant::fromValue(static_cast<uint>(color));
}

// False gives an invalid QVariant, and setting that removes a dynamic property; a plain false
// would leave the property present and valid.
QVariant on(bool set)
{
    return set ? QVariant(true) : QVariant();
}

} // namespace

void paintText(QWidget *widget, QRgb color, bool semiBold)
{
    setLook(widget, {{"tlInk", colorValue(color)}, {"tlSemiBold", on(semiBold)}});
}

void setSemiBold(QWidget *widget)
{
    // This drops a colour set by paintText; for both, call paintText with semiBold set.
    setLook(widget, {{"tlSemiBold", true}});
}

void setMonospace(QWidget *widget)
{
    setLook(widget, {{"tlMonospace", true}});
}

void fillBox(QWidget *widget, QRgb color, int radius)
{
    setLook(widget, {{"tlFill", colorValue(color)}, {"tlFillRadius", radius}});
}

void outlineBox(QWidget *widget, QRgb color)
{
    setLook(widget, {{"tlOutline", colorValue(color)}});
}

void paintChip(QLabel *label, QRgb background, QRgb text)
{
    setLook(label, {{"tlChip", colorValue(background)}, {"tlChipText", colorValue(text)}});
}

void seeThrough(QWidget *widget)
{
    setLook(widget, {{"tlSeeThrough", true}});
}

void alignTextLeading(QPushButton *button)
{
    setLook(button, {{"tlTextLeading", true}});
}

void dropPadding(QPushButton *button, bool dropped)
{
    // With dropped false nothing is set, and any other look the button wore goes as well.
    setLook(button, {{"tlNoPadding", on(dropped)}});
}

void showDropArrow(QComboBox *box, bool shown)
{
    setLook(box, {{"tlNoDropArrow", on(!shown)}});
}

void tightenField(QLineEdit *field)
{
    setLook(field, {{"tlTightField", true}});
}

// property() alone would also answer for a property the class declares. A name not set at run time
// gives an invalid QVariant.
QVariant ownProperty(const QObject *object, const char *name)
{
    const QList<QByteArray> names = object->dynamicPropertyNames();
    for (const QByteArray &n : names)
        if (n == name)
            return object->property(name);
    return {};
}

} // namespace tl::design
