#include "tl_design/dialog_end.h"

#include <QCoreApplication>
#include <QDialog>
#include <QTimer>

#include <memory>

namespace tl::design {

OneShot<int>::Awaiter dialogEnd(QDialog *dialog)
{
    auto result = std::make_shared<OneShot<int>>();
    OneShot<int>::Awaiter waiting = result->wait();
    QObject::connect(dialog, &QDialog::finished, dialog, [result](int code) { result->set(code); });
    // Resumed on the next turn: the widget's destructor tells of its end
    // while guarded pointers to the dialog still point at it, half gone. A
    // turn that never comes abandons the wait, which resumes it all the same.
    QObject::connect(dialog, &QObject::destroyed, [result] {
        QTimer::singleShot(0, QCoreApplication::instance(), [result] { result->set(QDialog::Rejected); });
    });
    return waiting;
}

} // namespace tl::design
