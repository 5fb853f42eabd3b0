#include "mileage_widgets.h"

#include <QFrame>
#include <QToolButton>

namespace tl::ui::mileage_widgets {

QLabel *errorLine(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setProperty("tone", QStringLiteral("error"));
    label->setProperty("textStyle", QStringLiteral("bodySmall"));
    label->setWordWrap(true);
    label->hide();
    return label;
}

QLabel *smallMuted(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setProperty("textStyle", QStringLiteral("bodySmall"));
    label->setProperty("tone", QStringLiteral("variant"));
    label->setWordWrap(true);
    return label;
}

void say(QLabel *label, const QString &text)
{
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

QToolButton *iconButton(design::IconName icon, const QString &label, QWidget *parent, bool filled)
{
    auto *button = new QToolButton(parent);
    const design::ColorScheme scheme = design::schemeOf(parent);
    button->setIcon(design::icon(icon, QColor::fromRgba(filled ? scheme.primary : scheme.onSurfaceVariant), filled));
    button->setIconSize(QSize(20, 20));
    button->setToolTip(label);
    button->setAccessibleName(label);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

QLabel *iconLabel(design::IconName icon, QRgb colour, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(design::icon(icon, QColor::fromRgba(colour)).pixmap(size, size));
    label->setFixedSize(size, size);
    return label;
}

QWidget *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setProperty("divider", true);
    line->setFixedHeight(1);
    return line;
}

} // namespace tl::ui::mileage_widgets
