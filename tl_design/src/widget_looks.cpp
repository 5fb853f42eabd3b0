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
        const bool kept
            = std::ranges::any_of(looks, [name](const auto &look) { return qstrcmp(look.first, name) == 0; });
        if (!kept && widget->property(name).isValid()) {
            widget->setProperty(name, QVariant());
            changed = true;
        }
    }
    for (const auto &[name, value] : looks) {
        if (widget->property(name) != value) {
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

// While the theme's sheet still draws a kind of control, a look of that
// control is given by a sheet of its own too, which the theme's rules yield to.
bool themeSheetDraws(const QString &kind)
{
    static const QString sheet
        = AppTheme::fromAccent(themePresets().front().accent, Brightness::light).styleSheet();
    const QString rule = kind + QStringLiteral(" {");
    return sheet.startsWith(rule) || sheet.contains(QLatin1Char('\n') + rule);
}

void setControlSheet(QWidget *widget, const QString &kind, const QString &sheet)
{
    if (themeSheetDraws(kind) && widget->styleSheet() != sheet)
        widget->setStyleSheet(sheet);
}

QVariant colorValue(QRgb color)
{
    return QVariant::fromValue(static_cast<uint>(color));
}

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
    setControlSheet(button, QStringLiteral("QPushButton"), QStringLiteral("text-align: left;"));
}

void dropPadding(QPushButton *button, bool dropped)
{
    setLook(button, {{"tlNoPadding", on(dropped)}});
    setControlSheet(
        button, QStringLiteral("QPushButton"), dropped ? QStringLiteral("padding: 0px;") : QString());
}

void showDropArrow(QComboBox *box, bool shown)
{
    setLook(box, {{"tlNoDropArrow", on(!shown)}});
    setControlSheet(box, QStringLiteral("QComboBox"),
        shown
            ? QString()
            : QStringLiteral(
                // A width of 0 would read as none given, and bring back the arrow's room.
                "QComboBox::drop-down { width: 1px; border: none; } QComboBox::down-arrow { image: none; }"));
}

void tightenField(QLineEdit *field)
{
    setLook(field, {{"tlTightField", true}});
    setControlSheet(field, QStringLiteral("QLineEdit"),
        QStringLiteral("QLineEdit { padding: 3px 8px; } QLineEdit:focus { padding: 2px 7px; }"));
}

} // namespace tl::design
