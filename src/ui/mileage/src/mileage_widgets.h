#pragma once

// Small pieces the mileage screens share.

#include "tl_core/async/life_guard.h"
#include "tl_design/feedback.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"

#include <QCoro/QCoroTask>
#include <QLabel>
#include <QString>

#include <exception>
#include <functional>

class QLineEdit;
class QToolButton;

namespace tl::ui::mileage_widgets {

QToolButton *iconButton(design::IconName icon, const QString &label, QWidget *parent, bool filled = false);
QLabel *iconLabel(design::IconName icon, QRgb colour, int size, QWidget *parent);
// A thin line between rows.
QWidget *divider(QWidget *parent);

// A failed save or deletion in the failure snack bar, in the mileage words.
void showWriteFailed(const QWidget *context, std::exception_ptr error);
void showDeleteFailed(const QWidget *context, std::exception_ptr error);
// Asks whether to delete (Cancel the default) and, on a yes with context
// still there (while alive holds), awaits the deletion; a failed one is shown.
QCoro::Task<void> deleteAfterAsking(QWidget *context, LifeGuard::Token alive, QString title, QString body,
    std::function<QCoro::Task<void>()> deletion);

} // namespace tl::ui::mileage_widgets
