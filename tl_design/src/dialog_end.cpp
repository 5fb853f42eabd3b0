#include "tl_design/dialog_end.h"

#include <QDialog>

#include <memory>

namespace tl::design {

OneShot<int>::Awaiter dialogEnd(QDialog *dialog)
{
    auto result = std::make_shared<OneShot<int>>();
    OneShot<int>::Awaiter waiting = result->wait();
    QObject::connect(dialog, &QDialog::finished, dialog, [result](int code) { result->set(code); });
    QObject::connect(dialog, &QObject::destroyed, [result] { result->set(QDialog::Rejected); });
    return waiting;
}

} // namespace tl::design
