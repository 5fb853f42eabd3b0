/*
 * Opens an encrypted document from a password or, when that is forgotten, from a recovery code
 * followed by a new password and a fresh code. One dialog holds four pages, and m_mode says which
 * is shown. The steps are coroutines that set the dialog busy, await DocumentPasswords, check that
 * the dialog is still there and visible, and then accept it, show an error or change the page.
 * Keys, codes and passwords stay in members between steps, because a later step or a forced retry
 * needs them, and are dropped when the dialog closes.
 */
#include "tl_ui_passwords/unlock_document_dialog.h"

#include "dialog_parts.h"

#include "tl_design/entry_fields.h"
#include "tl_design/failure_report.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_secrets/password_bytes.h"
#include "tl_state/document_passwords.h"
#include "tl_ui_passwords/recovery_code_display.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace tl::ui {

using namespace passwords;

namespace {

// The sentence of a key container that cannot be used, if that is the failure.
std::optional<QString> containerProblem(const PasswordStepFailure &failure, const AppLocalizations &texts)
{
    // An empty result leaves the wording to the caller, and each step has its own: submitPassword
    // falls back to the text for an incorrect password, the recovery steps look at the kind of
    // failure.
    switch (failure.kind()) {
    case PasswordStepFailureKind::keysOtherVersion:
        return texts.passwordsOlderVersion();
    case PasswordStepFailureKind::keysDamaged:
        return texts.passwordsKeysDamaged();
    default:
        return std::nullopt;
    }
}

QString sentenceOf(const PasswordStepFailure &failure, const AppLocalizations &texts)
{
    return texts.render(failure.message());
}

} // namespace

// The pages are added in the order password, recoveryCode, forcedReset, forcedResetWarning, and
// showMode picks them by that index, 0 to 3. A page added in between shifts the numbers there too.
UnlockDocumentDialog::UnlockDocumentDialog(QString path, DocumentPasswords &passwords, QWidget *parent)
    : QDialog(parent)
    , m_path(std::move(path))
    , m_passwords(passwords)
    , m_frame(new StepFrame(*this))
{
    const AppLocalizations &texts = l10n(parent);
    setModal(true);

    // password
    auto *page = new StepPage(kNarrowStep, false, this);
    m_password = passwords::passwordField(texts.passwordsPassword(), page->content(), page);
    m_password->setObjectName(QStringLiteral("passwordField"));
    m_passwordError = new ErrorLine(page);
    page->content()->addWidget(m_passwordError);
    page->content()->addSpacing(8);
    m_forgot = new QPushButton(texts.passwordsForgotPassword(), page);
    m_forgot->setObjectName(QStringLiteral("forgotButton"));
    m_forgot->setProperty("buttonStyle", QStringLiteral("text"));
    m_forgot->setAutoDefault(false);
    page->content()->addWidget(m_forgot, 0, Qt::AlignLeading);
    m_cancel = page->addButton(texts.widgetsCancel());
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_openAnyway = page->addButton(texts.passwordsOpenAnyway(), "tonal");
    m_openAnyway->setObjectName(QStringLiteral("openAnywayButton"));
    m_unlock = new BusyButton(texts.passwordsUnlock());
    m_unlock->setObjectName(QStringLiteral("unlockButton"));
    page->addButton(m_unlock);
    m_frame->addPage(page);
    submitsWith(m_password, m_unlock, &UnlockDocumentDialog::submitPassword);
    goesTo(m_forgot, Mode::recoveryCode);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_openAnyway, &QPushButton::clicked, this, [this] { design::run(this, openAnyway()); });

    // recoveryCode
    page = new StepPage(kNarrowStep, false, this);
    page->content()->addWidget(textLine(texts.passwordsRecoveryBody(), "bodyMedium", nullptr, page));
    page->content()->addSpacing(12);
    m_recoveryCode
        = plainField(texts.passwordsRecoveryCode(), texts.passwordsRecoveryHint(), page->content(), page);
    m_recoveryCode->setObjectName(QStringLiteral("recoveryCodeField"));
    m_recoveryError = new ErrorLine(page);
    page->content()->addWidget(m_recoveryError);
    m_recoveryBack = page->addButton(texts.passwordsBack());
    m_recoveryBack->setObjectName(QStringLiteral("recoveryBackButton"));
    m_continue = new BusyButton(texts.passwordsContinue());
    m_continue->setObjectName(QStringLiteral("continueButton"));
    page->addButton(m_continue);
    m_frame->addPage(page);
    submitsWith(m_recoveryCode, m_continue, &UnlockDocumentDialog::tryRecoveryCode);
    goesTo(m_recoveryBack, Mode::password);

    // forcedReset
    page = new StepPage(kWideStep, true, this);
    page->content()->addWidget(textLine(texts.passwordsResetBody(), "bodyMedium", nullptr, page));
    page->content()->addSpacing(12);
    m_newPassword = passwords::passwordField(texts.passwordsNewPassword(), page->content(), page);
    m_newPassword->setObjectName(QStringLiteral("newPasswordField"));
    page->content()->addSpacing(8);
    m_confirm = passwords::passwordField(texts.passwordsConfirmNewPassword(), page->content(), page);
    m_confirm->setObjectName(QStringLiteral("confirmField"));
    m_resetError = new ErrorLine(page);
    page->content()->addWidget(m_resetError);
    page->content()->addSpacing(16);
    // The display reports on each edit of its field; m_confirmed keeps the latest report until
    // finishForcedReset reads it.
    m_display = new RecoveryCodeDisplay(
        m_passwords, [this](bool confirmed) { m_confirmed = confirmed; }, page);
    m_display->setObjectName(QStringLiteral("codeDisplay"));
    page->content()->addWidget(m_display);
    m_resetCancel = page->addButton(texts.widgetsCancel());
    m_resetCancel->setObjectName(QStringLiteral("resetCancelButton"));
    m_resetOpenAnyway = page->addButton(texts.passwordsOpenAnyway(), "tonal");
    m_resetOpenAnyway->setObjectName(QStringLiteral("resetOpenAnywayButton"));
    m_finish = new BusyButton(texts.passwordsFinish());
    m_finish->setObjectName(QStringLiteral("finishButton"));
    page->addButton(m_finish);
    m_frame->addPage(page);
    // On this page Return walks from field to field instead of submitting: new password,
    // confirmation, then the last group of the code.
    connect(m_newPassword, &QLineEdit::returnPressed, this, [this] { m_confirm->setFocus(); });
    connect(m_confirm, &QLineEdit::returnPressed, this, [this] { m_display->lastGroupField()->setFocus(); });
    connect(m_resetCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The retry takes the password of the last attempt from m_lastNewPassword, which
    // completeForcedReset sets each time, and differs from that attempt in the force flag.
    connect(m_resetOpenAnyway, &QPushButton::clicked, this,
        [this] { design::run(this, completeForcedReset(SecretBytes(m_lastNewPassword.bytes()), true)); });
    connect(m_finish, &QPushButton::clicked, this, &UnlockDocumentDialog::finishForcedReset);

    // forcedResetWarning
    page = new StepPage(kWideStep, false, this);
    page->content()->addWidget(textLine(texts.passwordsRoundTripWarning(), "bodyMedium", nullptr, page));
    m_warningBack = page->addButton(texts.passwordsBack());
    m_warningBack->setObjectName(QStringLiteral("warningBackButton"));
    m_warningContinue = page->addButton(texts.passwordsUnderstandContinue(), "filled");
    m_warningContinue->setObjectName(QStringLiteral("warningContinueButton"));
    m_frame->addPage(page);
    connect(m_warningBack, &QPushButton::clicked, this, [this] {
        m_confirmed = false;
        // The typed group no longer counts: it has to be typed again.
        wipeText(m_display->lastGroupField());
        showMode(Mode::forcedReset);
    });
    // m_pendingPassword was checked and put aside by finishForcedReset before it showed this page,
    // so the fields are not read again.
    connect(m_warningContinue, &QPushButton::clicked, this,
        [this] { design::run(this, completeForcedReset(SecretBytes(m_pendingPassword.bytes()), false)); });

    // Has to come last: showMode sets the focus and, through refreshOffers, touches buttons of two
    // pages, so the widgets must exist by now.
    showMode(Mode::password);
}

// Gives a field and its button the same step. A step is a pointer to a member coroutine; calling
// it makes the task that design::run takes.
void UnlockDocumentDialog::submitsWith(QLineEdit *field, QPushButton *button, Step step)
{
    // Return waits while a step is under way; the button is disabled then.
    connect(field, &QLineEdit::returnPressed, this, [this, step] {
        if (!m_busy)
            design::run(this, (this->*step)());
    });
    connect(button, &QPushButton::clicked, this, [this, step] { design::run(this, (this->*step)()); });
}

void UnlockDocumentDialog::goesTo(QPushButton *button, Mode mode)
{
    connect(button, &QPushButton::clicked, this, [this, mode] {
        // An error is written to the lines of three pages at once, so without this the old one
        // would show up on the page being opened.
        setError(std::nullopt);
        showMode(mode);
    });
}

UnlockDocumentDialog::~UnlockDocumentDialog()
{
    // Covers a dialog that is destroyed without passing through done(), as when its parent goes
    // first.
    wipeSecrets();
}

QString UnlockDocumentDialog::title() const
{
    return m_frame->title();
}

std::optional<QString> UnlockDocumentDialog::error() const
{
    return m_error;
}

// Escape and the window's close button end up here as well as the cancel buttons, so the busy test
// holds for them too. Success is not held back: openedOrFailure calls accept(), which does not
// come through here.
void UnlockDocumentDialog::reject()
{
    // A step under way finishes and shows its outcome.
    if (m_busy)
        return;
    QDialog::reject();
}

void UnlockDocumentDialog::done(int result)
{
    // QDialog leads both accept() and reject() to done(), so one call serves both ways out, and it
    // runs before finished is emitted.
    wipeSecrets();
    QDialog::done(result);
}

void UnlockDocumentDialog::wipeSecrets()
{
    // The casts give the list one element type, which a braced list in a range-for needs; the
    // password fields are of a derived class.
    for (QLineEdit *field : {static_cast<QLineEdit *>(m_password), m_recoveryCode,
             static_cast<QLineEdit *>(m_newPassword), static_cast<QLineEdit *>(m_confirm)})
        wipeText(field);
    m_display->wipe();
    m_heldKey = {};
    m_enteredCode = {};
    m_freshCode = {};
    m_freshCodeText.fill(QLatin1Char('0'));
    m_freshCodeText.clear();
    m_pendingPassword = {};
    m_lastNewPassword = {};
}

void UnlockDocumentDialog::showMode(Mode mode)
{
    const AppLocalizations &texts = l10n(this);
    m_mode = mode;
    switch (mode) {
    case Mode::password:
        // The number is the page's place in the order in which the constructor added the pages.
        m_frame->show(0, texts.passwordsUnlockTitle());
        m_password->setFocus();
        break;
    case Mode::recoveryCode:
        m_frame->show(1, texts.passwordsRecoveryTitle());
        m_recoveryCode->setFocus();
        break;
    case Mode::forcedReset:
        m_frame->show(2, texts.passwordsResetTitle());
        break;
    case Mode::forcedResetWarning:
        m_frame->show(3, texts.passwordsWarningFinishTitle());
        // Puts the focus on the button that goes on, so the keyboard works on a page that has no
        // field.
        m_warningContinue->setFocus();
        break;
    }
    refreshOffers();
}

void UnlockDocumentDialog::setBusy(bool busy)
{
    m_busy = busy;
    m_unlock->setBusy(busy);
    // These two look busy only when their own page is the current one; during a password step, for
    // example, m_continue is disabled but does not show itself at work.
    m_continue->setBusy(busy && m_mode == Mode::recoveryCode);
    m_continue->setEnabled(!busy);
    m_finish->setBusy(busy && m_mode == Mode::forcedReset);
    m_finish->setEnabled(!busy);
    m_unlock->setEnabled(!busy);
    for (QPushButton *button : {m_forgot, m_cancel, m_openAnyway, m_recoveryBack, m_resetCancel,
             m_resetOpenAnyway, m_warningBack, m_warningContinue})
        button->setEnabled(!busy);
    // What is typed while a step checks the last entry would go unread: the
    // fields take no keys until its outcome is shown.
    for (QLineEdit *field : {static_cast<QLineEdit *>(m_password), m_recoveryCode,
             static_cast<QLineEdit *>(m_newPassword), static_cast<QLineEdit *>(m_confirm)})
        field->setReadOnly(busy);
}

// Keeps one error for the whole dialog and shows it on the password, recovery and reset pages
// alike. A text also ends the busy state, so a step that fails needs no setBusy(false) of its own.
// An empty error leaves the busy state alone, which is why steps can call setBusy(true) first and
// clear the old error after it.
void UnlockDocumentDialog::setError(std::optional<QString> error)
{
    m_error = std::move(error);
    for (ErrorLine *line : {m_passwordError, m_recoveryError, m_resetError})
        line->setText(m_error);
    if (m_error && m_busy)
        setBusy(false);
}

void UnlockDocumentDialog::refreshOffers()
{
    // The flags alone decide visibility, so whoever changes one has to call this afterwards.
    m_openAnyway->setVisible(m_passwordOffer);
    m_resetOpenAnyway->setVisible(m_resetOffer);
}

// Turns the typed text into bytes, trades them for the document's key and goes on to open the
// document with it. Text that cannot be a password is turned down before DocumentPasswords is
// asked.
QCoro::Task<void> UnlockDocumentDialog::submitPassword()
{
    const AppLocalizations &texts = l10n(this);
    setBusy(true);
    setError(std::nullopt);
    // An offer belongs to the failure that raised it; a new attempt starts without one.
    m_passwordOffer = false;
    refreshOffers();
    SecretBytes password;
    try {
        password = passwordBytes(m_password->text());
    } catch (const EmptyPasswordFailure &) {
        setError(texts.passwordsEnterPassword());
        co_return;
    } catch (const PasswordTooLongFailure &) {
        setError(texts.passwordsTooLong());
        co_return;
    } catch (const UnpairedSurrogatePasswordFailure &) {
        // Text with an unpaired surrogate gets the same answer as a password that does not match.
        setError(texts.passwordsIncorrect());
        co_return;
    }
    // The token is taken while the dialog surely exists. After each wait it tells whether members
    // may still be touched, and isVisible() whether the user still has the dialog open.
    const LifeGuard::Token self = m_life.token();
    // Carried out of the catch block, so that one check of the dialog after the try serves success
    // and failure alike.
    std::optional<QString> refused;
    try {
        SecretBytes key = co_await m_passwords.unlockWithPassword(m_path, password.bytes());
        if (!self || !isVisible())
            co_return;
        // Kept in a member so that openAnyway can try again without asking for the password.
        m_heldKey = std::move(key);
    } catch (const PasswordStepFailure &failure) {
        refused = containerProblem(failure, texts).value_or(texts.passwordsIncorrect());
    }
    if (!self || !isVisible())
        co_return;
    if (refused) {
        setError(refused);
        co_return;
    }
    co_await openWithHeldKey(false);
}

// Repeats the opening with force set, using the key that submitPassword left behind; without such
// a key there is nothing to repeat.
QCoro::Task<void> UnlockDocumentDialog::openAnyway()
{
    if (m_heldKey.isEmpty())
        co_return;
    setBusy(true);
    setError(std::nullopt);
    co_await openWithHeldKey(true);
}

// Awaits an opening and sorts out its end. An empty result means either that the document opened
// and the dialog was accepted, or that the dialog is gone or hidden; in both cases the caller has
// to stop without touching members. A failure comes back only while the dialog is still on show,
// with the busy state already ended.
QCoro::Task<std::optional<PasswordStepFailure>> UnlockDocumentDialog::openedOrFailure(
    QCoro::Task<void> opening)
{
    const LifeGuard::Token self = m_life.token();
    std::optional<PasswordStepFailure> failed;
    try {
        co_await std::move(opening);
    } catch (const PasswordStepFailure &failure) {
        failed = failure;
    }
    if (!self || !isVisible())
        co_return std::nullopt;
    if (!failed) {
        accept();
        co_return std::nullopt;
    }
    setBusy(false);
    co_return failed;
}

QCoro::Task<void> UnlockDocumentDialog::openWithHeldKey(bool force)
{
    auto opening = openedOrFailure(m_passwords.openDocument(m_path, m_heldKey.bytes(), force));
    const std::optional<PasswordStepFailure> failed = co_await std::move(opening);
    if (!failed)
        co_return;
    // Opening anyway is offered only for a lock whose holder's liveness is unknown. A lock without
    // that doubt, or another kind of failure, sets the flag to false and so takes back an earlier
    // offer.
    m_passwordOffer = failed->kind() == PasswordStepFailureKind::locked && failed->livenessUnknown();
    refreshOffers();
    setError(sentenceOf(*failed, l10n(this)));
}

QCoro::Task<void> UnlockDocumentDialog::tryRecoveryCode()
{
    const AppLocalizations &texts = l10n(this);
    // Text that does not decode is turned down here, before the dialog goes busy or the container
    // is read.
    std::optional<SecretBytes> code = DocumentPasswords::decodeRecoveryCode(m_recoveryCode->text());
    if (!code) {
        setError(texts.passwordsCheckCode());
        co_return;
    }
    // The code is tried against the key container before the next step
    // says that it checks out.
    setBusy(true);
    setError(std::nullopt);
    const LifeGuard::Token self = m_life.token();
    std::optional<QString> refused;
    try {
        co_await m_passwords.checkRecoveryCode(m_path, code->bytes());
        // The check was a wait, so the dialog is looked at before m_passwords is reached through
        // it again. cryptoReady is awaited here because generateRecoveryCode below is a plain call
        // that cannot wait.
        if (self && isVisible()) {
            co_await m_passwords.cryptoReady();
        }
    } catch (const PasswordStepFailure &failure) {
        // A damaged container or one of another version comes first, then a wrong code, and what
        // remains is rendered from the failure's own message.
        refused = containerProblem(failure, texts);
        if (!refused)
            refused = failure.kind() == PasswordStepFailureKind::wrongSecret ? texts.passwordsCodeInvalid()
                                                                             : sentenceOf(failure, texts);
    }
    if (!self || !isVisible())
        co_return;
    if (refused) {
        setError(refused);
        co_return;
    }
    try {
        m_freshCode = m_passwords.generateRecoveryCode();
    } catch (const PasswordStepFailure &failure) {
        setError(sentenceOf(failure, texts));
        co_return;
    }
    // The error paths above end the busy state through setError; this way out has no error, so it
    // is done by hand.
    setBusy(false);
    // The entered code is still needed: completeForcedReset passes it on together with the fresh
    // one.
    m_enteredCode = std::move(*code);
    m_freshCodeText = DocumentPasswords::encodeRecoveryCode(m_freshCode.bytes());
    // The fresh code has to be confirmed by its own last group, whatever was typed for an earlier
    // one.
    m_confirmed = false;
    m_display->setCode(m_freshCodeText);
    showMode(Mode::forcedReset);
}

// Checks the new password, its repetition and the confirmed code without waiting for anything,
// then takes one of three ways: an error, the warning page, or the reset itself. The check yields
// either a problem text or the password's bytes, never both.
void UnlockDocumentDialog::finishForcedReset()
{
    const AppLocalizations &texts = l10n(this);
    std::variant<QString, NewPassword> checked = checkNewPassword(m_newPassword->text(), m_confirm->text(),
        texts.passwordsNewMismatch(), texts, [this, &texts]() -> std::optional<QString> {
            if (!m_confirmed)
                return texts.passwordsConfirmCodeFirst();
            return std::nullopt;
        });
    if (const QString *problem = std::get_if<QString>(&checked)) {
        setError(*problem);
        return;
    }
    NewPassword &password = std::get<NewPassword>(checked);
    // Such a password is put aside until the user has accepted the warning; others go straight on,
    // without force.
    if (password.mightRoundTripDifferently) {
        setError(std::nullopt);
        m_pendingPassword = std::move(password.bytes);
        showMode(Mode::forcedResetWarning);
        return;
    }
    design::run(this, completeForcedReset(std::move(password.bytes), false));
}

QCoro::Task<void> UnlockDocumentDialog::completeForcedReset(
    SecretBytes newPassword, bool forceIfLivenessUnknown)
{
    const AppLocalizations &texts = l10n(this);
    // Stored before the attempt, so that the button for opening anyway has it should the attempt
    // meet a lock. newPassword itself is a parameter of the coroutine and so lives in its frame
    // for the whole wait below.
    m_lastNewPassword = SecretBytes(newPassword.bytes());
    setBusy(true);
    setError(std::nullopt);
    m_resetOffer = false;
    refreshOffers();
    auto opening = openedOrFailure(m_passwords.openDocumentAfterRecovery(
        m_path, forceIfLivenessUnknown, newPassword.bytes(), m_freshCode.bytes(), m_enteredCode.bytes()));
    const std::optional<PasswordStepFailure> failed = co_await std::move(opening);
    if (!failed)
        co_return;
    using Kind = PasswordStepFailureKind;
    // Tested ahead of the switch, which therefore need not deal with the two container kinds.
    if (std::optional<QString> problem = containerProblem(*failed, texts)) {
        setError(problem);
        co_return;
    }
    switch (failed->kind()) {
    case Kind::wrongSecret:
        // The code opened the container a moment ago; if it no longer does,
        // the user starts from the code again.
        setError(texts.passwordsCodeInvalid());
        showMode(Mode::recoveryCode);
        break;
    case Kind::refused:
        setError(texts.passwordsRecoveryNotSaved());
        break;
    case Kind::locked:
        // Same rule as in openWithHeldKey, but with a flag of its own, since each page has its own
        // button for opening anyway.
        m_resetOffer = failed->livenessUnknown();
        refreshOffers();
        setError(sentenceOf(*failed, texts));
        break;
    default:
        setError(sentenceOf(*failed, texts));
        break;
    }
}

void showUnlockDocumentDialog(
    QWidget *parent, DocumentPasswords &passwords, const QString &path, std::function<void(bool)> closed)
{
    auto *dialog = new UnlockDocumentDialog(path, passwords, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Once, when it finishes or when it goes with its parent unfinished.
    auto report = std::make_shared<std::function<void(bool)>>(std::move(closed));
    // Both connections share one function object, and it is emptied before it is called. After an
    // accepted dialog, finished calls it with true and the later destroyed finds it empty; if the
    // parent goes while the dialog is open, destroyed alone calls it, with false.
    const auto once = [report](bool opened) {
        if (auto call = std::exchange(*report, nullptr))
            call(opened);
    };
    QObject::connect(
        dialog, &QDialog::finished, dialog, [once](int result) { once(result == QDialog::Accepted); });
    QObject::connect(dialog, &QObject::destroyed, [once] { once(false); });
    dialog->open();
}

} // namespace tl::ui
