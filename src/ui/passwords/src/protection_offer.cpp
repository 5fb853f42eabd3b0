/*
 * Asks whether a document should be protected, and leads from a yes to the dialog that sets
 * encryption up. maybeOfferProtection runs as one coroutine: it asks DocumentPasswords whether to
 * offer, waits for the answer, has it recorded and then opens the next dialog. showEncryptionOptIn
 * does its follow-up through a signal instead and returns at once. Both question dialogs share one
 * layout and one pair of buttons, whose clicks become accept and reject.
 */
#include "tl_ui_passwords/protection_offer.h"

#include "dialog_parts.h"

#include "tl_core/async/async.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/document_passwords.h"
#include "tl_ui_passwords/encryption_dialogs.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tl::ui {

using namespace passwords;

namespace {

// A question of two answers: its content above the buttons, no for the first.
QPushButton *answers(
    QDialog &dialog, QVBoxLayout *layout, const QString &no, const QString &yes, QPushButton *&noButton)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch();
    noButton = new QPushButton(no, &dialog);
    // A QPushButton in a dialog is auto-default unless told otherwise and would take Return over
    // from the yes button once it had the focus.
    noButton->setAutoDefault(false);
    auto *yesButton = new QPushButton(yes, &dialog);
    yesButton->setProperty("buttonStyle", QStringLiteral("filled"));
    yesButton->setDefault(true);
    row->addWidget(noButton);
    row->addWidget(yesButton);
    layout->addSpacing(20);
    layout->addLayout(row);
    QObject::connect(noButton, &QPushButton::clicked, &dialog, &QDialog::reject);
    QObject::connect(yesButton, &QPushButton::clicked, &dialog, &QDialog::accept);
    return yesButton;
}

// The dialog's result once it has finished; fails when it goes unfinished.
OneShot<int>::Awaiter finished(QDialog *dialog)
{
    // Held by the connection alone, so it goes with the dialog.
    auto result = std::make_shared<OneShot<int>>();
    // Callers ask for this after open(), which returns at once; the result comes later from the
    // event loop, so it is not missed.
    OneShot<int>::Awaiter waiting = result->wait();
    QObject::connect(dialog, &QDialog::finished, dialog, [result](int code) { result->set(code); });
    return waiting;
}

QVBoxLayout *frame(QDialog &dialog)
{
    auto *layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(0);
    // Ties the dialog's size to the layout's size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    return layout;
}

} // namespace

ProtectionOfferDialog::ProtectionOfferDialog(QWidget *parent)
    : QDialog(parent)
{
    const AppLocalizations &texts = l10n(parent);
    setModal(true);
    QVBoxLayout *layout = frame(*this);
    QLabel *body = textLine(texts.passwordsProtectOffer(), "bodyMedium", nullptr, this);
    body->setFixedWidth(380);
    layout->addWidget(body);
    m_protect = answers(*this, layout, texts.passwordsNotNow(), texts.passwordsProtect(), m_notNow);
    m_protect->setObjectName(QStringLiteral("protectButton"));
    m_notNow->setObjectName(QStringLiteral("notNowButton"));
}

EncryptionOptInDialog::EncryptionOptInDialog(QWidget *parent)
    : QDialog(parent)
{
    const AppLocalizations &texts = l10n(parent);
    setModal(true);
    setWindowTitle(texts.passwordsEnableTitle());
    QVBoxLayout *layout = frame(*this);
    layout->addWidget(textLine(texts.passwordsEnableTitle(), "titleLarge", nullptr, this));
    layout->addSpacing(16);
    QLabel *body = textLine(texts.passwordsOptInBody(), "bodyMedium", nullptr, this);
    body->setFixedWidth(380);
    layout->addWidget(body);
    m_setUp = answers(*this, layout, texts.passwordsMaybeLater(), texts.passwordsSetUpEncryption(), m_later);
    m_setUp->setObjectName(QStringLiteral("setUpButton"));
    m_later->setObjectName(QStringLiteral("laterButton"));
}

// Yields true once the question has been answered, whether yes or no, and false when there was
// nothing to ask or parent had gone. Parent is a QPointer because it can be destroyed during a
// wait; passwords is a plain reference and has to outlive the task.
QCoro::Task<bool> maybeOfferProtection(QPointer<QWidget> parent, DocumentPasswords &passwords)
{
    const bool offer = co_await passwords.shouldOfferProtection();
    if (!offer || !parent)
        co_return false;
    auto *dialog = new ProtectionOfferDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    const int answer = co_await finished(dialog);
    if (!parent)
        co_return true;
    // Any answer ends the offer for this document, before the next dialog opens.
    co_await passwords.markProtectionOfferAnswered();
    // Recording the answer was another wait, so parent is looked at again before it is used.
    if (answer == QDialog::Accepted && parent) {
        auto *enable = new EnableEncryptionDialog(passwords, parent);
        enable->setAttribute(Qt::WA_DeleteOnClose);
        enable->open();
        (void)co_await finished(enable);
    }
    co_return true;
}

void showEncryptionOptIn(QWidget *parent, DocumentPasswords &passwords)
{
    auto *dialog = new EncryptionOptInDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // With parent as context the connection ends when parent does; passwords is captured by
    // reference and must last as long.
    QObject::connect(dialog, &QDialog::accepted, parent,
        [parent, &passwords] { showEnableEncryptionDialog(parent, passwords); });
    dialog->open();
}

} // namespace tl::ui
