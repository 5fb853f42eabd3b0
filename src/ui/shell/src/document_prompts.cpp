#include "tl_ui_shell/document_prompts.h"

#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QMessageBox>
#include <QPushButton>

namespace tl::ui {
namespace {

QMessageBox *prompt(const QString &title, const QString &text, QWidget *parent)
{
    auto *box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("document-prompt"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    if (!title.isEmpty())
        box->setWindowTitle(title);
    box->setText(text);
    return box;
}

QPushButton *button(QMessageBox *box, const QString &text, QMessageBox::ButtonRole role, const char *name)
{
    QPushButton *b = box->addButton(text, role);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

} // namespace

QMessageBox *lockUncertainDialog(std::function<void(bool open)> answered, QWidget *parent)
{
    const AppLocalizations &texts = l10n(parent);
    QMessageBox *box = prompt(texts.shellLockUncertainTitle(), texts.shellLockUncertainBody(), parent);
    box->setIcon(QMessageBox::Question);
    QPushButton *cancel = button(box, texts.widgetsCancel(), QMessageBox::RejectRole, "prompt-cancel");
    QPushButton *open = button(box, texts.shellOpenAnyway(), QMessageBox::AcceptRole, "prompt-open-anyway");
    open->setProperty("buttonStyle", QStringLiteral("filled"));
    box->setDefaultButton(open);
    box->setEscapeButton(cancel);
    QObject::connect(box, &QDialog::finished, box, [box, open, answered = std::move(answered)](int) {
        if (answered)
            answered(box->clickedButton() == open);
    });
    box->open();
    return box;
}

QMessageBox *downgradeNoticeDialog(const QString &text, QWidget *parent)
{
    const AppLocalizations &texts = l10n(parent);
    QMessageBox *box = prompt(texts.shellApplicationTitle(), text, parent);
    box->setIcon(QMessageBox::Information);
    QPushButton *ok = button(box, texts.widgetsOk(), QMessageBox::AcceptRole, "prompt-ok");
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    box->open();
    return box;
}

QMessageBox *detachChoiceDialog(const QString &body, std::function<bool()> stillActive,
    std::function<void(bool detach)> answered, QWidget *parent)
{
    const AppLocalizations &texts = l10n(parent);
    QMessageBox *box = prompt(texts.shellDetachTitle(), body, parent);
    box->setIcon(QMessageBox::Question);
    // Action roles only: with no button to escape to, Escape and the
    // window's close answer nothing.
    (void)button(box, texts.shellContinueSyncing(), QMessageBox::ActionRole, "prompt-continue");
    QPushButton *detach = button(box, texts.shellDetach(), QMessageBox::ActionRole, "prompt-detach");
    detach->setProperty("buttonStyle", QStringLiteral("filled"));
    box->setDefaultButton(detach);
    QObject::connect(box, &QDialog::finished, box,
        [box, detach, stillActive = std::move(stillActive), answered = std::move(answered)](int) {
            // Chosen after the user moved on to another document: nothing changes.
            const bool chosen = box->clickedButton() == detach && (!stillActive || stillActive());
            if (answered)
                answered(chosen);
        });
    box->open();
    return box;
}

} // namespace tl::ui
