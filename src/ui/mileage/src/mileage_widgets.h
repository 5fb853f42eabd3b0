#pragma once

// Small pieces the mileage screens share.

#include "tl_design/icons.h"
#include "tl_design/theme.h"

#include <QLabel>
#include <QString>

class QLineEdit;
class QToolButton;

namespace tl::ui::mileage_widgets {

QLabel *errorLine(QWidget *parent);
QLabel *smallMuted(const QString &text, QWidget *parent);
void say(QLabel *label, const QString &text);
QToolButton *iconButton(design::IconName icon, const QString &label, QWidget *parent, bool filled = false);
QLabel *iconLabel(design::IconName icon, QRgb colour, int size, QWidget *parent);
// A thin line between rows.
QWidget *divider(QWidget *parent);

} // namespace tl::ui::mileage_widgets
