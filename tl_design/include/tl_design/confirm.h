#pragma once

#include <QString>

#include <QCoro/QCoroTask>

class QWidget;

namespace tl::design {

struct ConfirmOptions {
    QString text;
    QString title = {};
    // The button that goes ahead ("Delete"); none: "OK".
    QString confirmLabel = {};
    // Warned with the warning icon and the confirming button filled; Cancel
    // is then the default, so Return alone does not go ahead.
    bool dangerous = false;
    // The button that does not go ahead, when it is no plain "Cancel".
    QString cancelLabel = {};
};

// Asks over parent, window-modal, and completes with true only for the
// confirming button; Cancel, Escape or closing give false. The question is
// a QMessageBox named "confirm", its confirming button "confirm-accept".
[[nodiscard]] QCoro::Task<bool> confirm(QWidget *parent, ConfirmOptions options);

} // namespace tl::design
