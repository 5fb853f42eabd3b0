/*
 * Asks a question or shows a notice in a window-modal message box and hands the answer back
 * through a coroutine. The options are turned into an icon, labels and buttons, the box is opened
 * without blocking, and the coroutine sleeps until dialogEnd reports the end. The box may be
 * destroyed during that wait, so it is held by a QPointer and tested again before it is read.
 */
#include "tl_design/confirm.h"
#include "tl_design/dialog_end.h"

#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <QCoro/QCoroSignal>

namespace tl::design {

QCoro::Task<bool> confirm(QWidget *parent, ConfirmOptions options)
{
    const AppLocalizations &texts = l10n(parent);
    QPointer<QMessageBox> box = new QMessageBox(parent);
    box->setObjectName(options.name.isEmpty() ? QStringLiteral("confirm") : options.name);
    if (options.dangerous)
        box->setIcon(QMessageBox::Warning);
    else if (options.question)
        box->setIcon(QMessageBox::Question);
    else if (options.notice)
        box->setIcon(QMessageBox::Information);
    if (!options.title.isEmpty())
        box->setWindowTitle(options.title);
    box->setText(options.text);
    // Action roles alone leave Escape and the window's close nothing to answer with.
    QPushButton *cancel = nullptr;
    // A notice gets one button, so cancel stays null here.
    if (!options.notice) {
        cancel = box->addButton(options.cancelLabel.isEmpty() ? texts.widgetsCancel() : options.cancelLabel,
            options.mustChoose ? QMessageBox::ActionRole : QMessageBox::RejectRole);
        cancel->setObjectName(QStringLiteral("confirm-cancel"));
    }
    QPushButton *yes
        = box->addButton(options.confirmLabel.isEmpty() ? texts.widgetsOk() : options.confirmLabel,
            options.mustChoose ? QMessageBox::ActionRole : QMessageBox::AcceptRole);
    yes->setObjectName(QStringLiteral("confirm-accept"));
    if (options.dangerous || options.question)
        yes->setProperty("buttonStyle", QStringLiteral("filled"));
    QCheckBox *check = nullptr;
    if (!options.checkLabel.isEmpty()) {
        check = new QCheckBox(options.checkLabel, box);
        check->setObjectName(QStringLiteral("confirm-check"));
        box->setCheckBox(check);
    }
    // Enter lands on cancel for a dangerous question, so a hasty key press does not confirm it.
    box->setDefaultButton(options.dangerous ? cancel : yes);
    if (options.notice)
        box->setEscapeButton(yes);
    else if (!options.mustChoose)
        box->setEscapeButton(cancel);
    box->setWindowModality(Qt::WindowModal);
    box->open();
    // Not deleted on close: it is read after it finished, then goes.
    (void)co_await dialogEnd(box.data());
    // For a question, cancelling or losing the box counts as no. Closing a notice counts as yes,
    // since its escape button is yes.
    const bool confirmed = box && box->clickedButton() == yes;
    // The tick is reported even when the answer is no, and options.checked must still point at
    // live storage after the wait.
    if (box && check && options.checked)
        *options.checked = check->isChecked();
    if (box)
        box->deleteLater();
    co_return confirmed;
}

} // namespace tl::design
