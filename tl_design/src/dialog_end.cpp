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
    // Both resume on a later turn, never inside the dialog's own closing: the
    // dialog finishes its done() first, and a widget's destructor tells of its
    // end while guarded pointers to it still point at it, half gone. The code
    // is taken when it is told, so a dialog deleted meanwhile keeps its answer.
    // A turn that never comes abandons the wait, which resumes it all the same.
    const auto later = [result](int code) {
        QTimer::singleShot(0, QCoreApplication::instance(), [result, code] { result->set(code); });
    };
    QObject::connect(dialog, &QDialog::finished, dialog, later);
    QObject::connect(dialog, &QObject::destroyed, [later] { later(QDialog::Rejected); });
    return waiting;
}

} // namespace tl::design
