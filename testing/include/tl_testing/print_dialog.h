#pragma once

#include "tl_testing/spin_until.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>

namespace tl::test_support {

// The system print dialog once it is shown, or null after the deadline.
// Found by its name and base class, so no caller links the print library.
inline QDialog *waitForPrintDialog()
{
    QDialog *dialog = nullptr;
    (void)spinUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("print-dialog") && w->isVisible())
                dialog = qobject_cast<QDialog *>(w);
        return dialog != nullptr;
    });
    return dialog;
}

// Chooses the dialog's file printer, names the PDF and prints, as a user
// would; false when the dialog has no file printer.
inline bool printDialogToFile(QDialog &dialog, const QString &path)
{
    auto *printers = dialog.findChild<QComboBox *>(QStringLiteral("printers"));
    auto *file = dialog.findChild<QLineEdit *>(QStringLiteral("filename"));
    if (!printers || !file || printers->count() == 0)
        return false;
    printers->setCurrentIndex(printers->count() - 1);
    file->setText(path);
    dialog.accept();
    return true;
}

} // namespace tl::test_support
