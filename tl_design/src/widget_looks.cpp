#include "tl_design/widget_looks.h"

#include <QColor>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace tl::design {

namespace {

QString colorText(QRgb color)
{
    return QColor::fromRgba(color).name(QColor::HexArgb);
}

// Setting a sheet polishes the widget again: skipped when nothing changed.
void setLook(QWidget *widget, const QString &sheet)
{
    if (widget->styleSheet() != sheet)
        widget->setStyleSheet(sheet);
}

// The rule that reaches the widget and none inside it: by name, else by class.
QString ownSelector(const QWidget *widget)
{
    if (!widget->objectName().isEmpty())
        return QStringLiteral("QWidget#") + widget->objectName();
    return QString::fromLatin1(widget->metaObject()->className())
        .replace(QStringLiteral("::"), QStringLiteral("--"));
}

} // namespace

void paintText(QWidget *widget, QRgb color, bool semiBold)
{
    setLook(widget,
        QStringLiteral("color: %1;%2")
            .arg(colorText(color), semiBold ? QStringLiteral(" font-weight: 600;") : QString()));
}

void setSemiBold(QWidget *widget)
{
    setLook(widget, QStringLiteral("font-weight: 600;"));
}

void setMonospace(QWidget *widget)
{
    setLook(widget, QStringLiteral("font-family: monospace;"));
}

void fillBox(QWidget *widget, QRgb color, int radius)
{
    const QString look
        = QStringLiteral("background-color: %1; border-radius: %2px;").arg(colorText(color)).arg(radius);
    setLook(widget,
        widget->objectName().isEmpty()
            ? look
            : ownSelector(widget) + QStringLiteral(" { ") + look + QStringLiteral(" }"));
}

void outlineBox(QWidget *widget, QRgb color)
{
    setLook(widget, ownSelector(widget) + QStringLiteral(" { border: 1px solid %1; }").arg(colorText(color)));
}

void paintChip(QLabel *label, QRgb background, QRgb text)
{
    setLook(label,
        QStringLiteral("background-color: %1; color: %2; border-radius: 8px; padding: 4px 10px;")
            .arg(colorText(background), colorText(text)));
}

void seeThrough(QWidget *widget)
{
    const QString look = QStringLiteral("background: transparent;");
    setLook(widget,
        widget->objectName().isEmpty()
            ? look
            : ownSelector(widget) + QStringLiteral(" { ") + look + QStringLiteral(" }"));
}

void alignTextLeading(QPushButton *button)
{
    setLook(button, QStringLiteral("text-align: left;"));
}

void dropPadding(QPushButton *button, bool dropped)
{
    setLook(button, dropped ? QStringLiteral("padding: 0px;") : QString());
}

void showDropArrow(QComboBox *box, bool shown)
{
    // Drawn by the kit's style, which keeps a sliver of room where the arrow was.
    if (box->property("dropArrow").toBool() == shown && box->property("dropArrow").isValid())
        return;
    box->setProperty("dropArrow", shown);
    box->update();
}

void tightenField(QLineEdit *field)
{
    setLook(field, QStringLiteral("QLineEdit { padding: 3px 8px; } QLineEdit:focus { padding: 2px 7px; }"));
}

} // namespace tl::design
