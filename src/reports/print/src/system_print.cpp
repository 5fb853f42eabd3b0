#include "tl_report_grid/grid_print.h"

#include <QCoro/QCoroSignal>
#include <QDialog>
#include <QPageSize>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QTimer>

#include <memory>

namespace {

class SystemPrintHandOff final : public tl::reports::PrintHandOff {
public:
    explicit SystemPrintHandOff(QWidget *parent)
        : m_parent(parent)
    {
    }

    QCoro::Task<void> present(
        QString documentName, bool landscape, tl::reports::GridLayoutStep layout) override
    {
        auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
        printer->setDocName(documentName);
        // The grid's own default format, whatever the system's printer prefers.
        const tl::reports::PageFormat format;
        printer->setPageSize(QPageSize(QPageSize::A4));
        printer->setPageMargins(format.margins, QPageLayout::Point);
        if (landscape)
            printer->setPageOrientation(QPageLayout::Landscape);
        QPointer<QPrintDialog> dialog = new QPrintDialog(printer.get(), m_parent.data());
        dialog->setObjectName(QStringLiteral("print-dialog"));
        // The dialog may still read the printer until it is gone.
        QObject::connect(dialog, &QObject::destroyed, [printer] {});
        // Resumes on a later turn when the dialog finishes or goes without
        // finishing (its window closed under it), so the frame never waits for
        // good. The relay tells by renaming itself, a signal every object has.
        auto result = std::make_shared<int>(QDialog::Rejected);
        const auto relay = std::make_unique<QObject>();
        const auto wake = [relay = relay.get()] {
            QTimer::singleShot(0, relay, [relay] { relay->setObjectName(QStringLiteral("ended")); });
        };
        QObject::connect(dialog, &QDialog::finished, relay.get(), [result, wake](int code) {
            *result = code;
            wake();
        });
        QObject::connect(dialog, &QObject::destroyed, relay.get(), wake);
        dialog->open();
        co_await qCoro(relay.get(), &QObject::objectNameChanged);
        if (dialog)
            dialog->deleteLater();
        if (*result == QDialog::Accepted)
            layout(*printer);
    }

private:
    QPointer<QWidget> m_parent;
};

} // namespace

// The one entry the grid's hand-off looks up; the caller owns the result.
extern "C" __attribute__((visibility("default"))) tl::reports::PrintHandOff *tl_print_hand_off(
    QWidget *parent)
{
    return new SystemPrintHandOff(parent);
}
