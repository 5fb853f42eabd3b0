#include "tl_report_print/system_print.h"

#include <QCoro/QCoroSignal>
#include <QDialog>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>

namespace tl::reports {

namespace {

class SystemPrintHandOff final : public PrintHandOff {
public:
    explicit SystemPrintHandOff(QWidget *parent)
        : m_parent(parent)
    {
    }

    QCoro::Task<void> present(QString documentName, bool landscape, GridLayoutStep layout) override
    {
        auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
        printer->setDocName(documentName);
        if (landscape)
            printer->setPageOrientation(QPageLayout::Landscape);
        QPointer<QPrintDialog> dialog = new QPrintDialog(printer.get(), m_parent.data());
        // The dialog may still read the printer until it is gone.
        QObject::connect(dialog, &QObject::destroyed, [printer] {});
        dialog->open();
        const int result = co_await qCoro(dialog.data(), &QDialog::finished);
        if (dialog)
            dialog->deleteLater();
        if (result == QDialog::Accepted)
            layout(*printer);
    }

private:
    QPointer<QWidget> m_parent;
};

} // namespace

std::unique_ptr<PrintHandOff> systemPrintHandOff(QWidget *parent)
{
    return std::make_unique<SystemPrintHandOff>(parent);
}

} // namespace tl::reports
