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
    // Asked with the question mark, the confirming button filled as the default.
    bool question = false;
    // A notice: the information mark and the confirming button alone.
    bool notice = false;
    // Escape and closing the window answer nothing: a button must be pressed.
    bool mustChoose = false;
    // A check box under the text ("Do not ask again"); once answered, its
    // state is written to *checked when that is given.
    QString checkLabel = {};
    bool *checked = nullptr;
    // The question's name, where one must be told from the others; none: "confirm".
    QString name = {};
};

// Asks over parent, window-modal, and completes with true only for the
// confirming button; Cancel, Escape or closing give false. The question is
// a QMessageBox named "confirm" (or its name), its buttons "confirm-accept"
// and "confirm-cancel", its check box "confirm-check".
[[nodiscard]] QCoro::Task<bool> confirm(QWidget *parent, ConfirmOptions options);

} // namespace tl::design
