#include "tl_design/confirm.h"
#include "tl_design/dialog_end.h"

#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <QCoro/QCoroSignal>

namespace tl::design {

QCoro::Task<bool> confirm(QWidget *parent, ConfirmOptions options)
{
    const AppLocalizations &texts = l10n(parent);
    QPointer<QMessageBox> box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("confirm"));
    if (options.dangerous)
        box->setIcon(QMessageBox::Warning);
    if (!options.title.isEmpty())
        box->setWindowTitle(options.title);
    box->setText(options.text);
    QPushButton *cancel = box->addButton(
        options.cancelLabel.isEmpty() ? texts.widgetsCancel() : options.cancelLabel, QMessageBox::RejectRole);
    QPushButton *yes = box->addButton(
        options.confirmLabel.isEmpty() ? texts.widgetsOk() : options.confirmLabel, QMessageBox::AcceptRole);
    yes->setObjectName(QStringLiteral("confirm-accept"));
    if (options.dangerous)
        yes->setProperty("buttonStyle", QStringLiteral("filled"));
    box->setDefaultButton(options.dangerous ? cancel : yes);
    box->setEscapeButton(cancel);
    box->setWindowModality(Qt::WindowModal);
    box->open();
    // Not deleted on close: it is read after it finished, then goes.
    (void)co_await dialogEnd(box.data());
    const bool confirmed = box && box->clickedButton() == yes;
    if (box)
        box->deleteLater();
    co_return confirmed;
}

} // namespace tl::design
