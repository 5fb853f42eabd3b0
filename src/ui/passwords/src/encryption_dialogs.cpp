/*
 * Runs the two dialogs that give a document a new password: one turns encryption on, the other
 * changes the password. NewPasswordDialog holds the shared steps and takes its texts and widths
 * from a Look; its subclasses supply the Look and the work. The path leads from the checked
 * password, by way of a warning for some passwords, to a newly drawn recovery code. Once the code
 * is confirmed, run() awaits work() and shows the outcome. The password's bytes and the code stay
 * in the dialog between the steps and are dropped when it closes.
 */
#include "tl_ui_passwords/encryption_dialogs.h"

#include "dialog_parts.h"

#include "tl_secrets/password_bytes.h"
#include "tl_design/entry_fields.h"
#include "tl_design/failure_report.h"
#include "tl_design/job_progress_line.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/document_passwords.h"
#include "tl_ui_passwords/recovery_code_display.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tl::ui {

using namespace passwords;

namespace {

constexpr int kApplying = 320;

} // namespace

// Climbs from the page to its window and takes the outermost widget that has an L10nScope among
// its direct children, or the window when none has. Null gives null.
QWidget *hostAbovePages(QWidget *page)
{
    if (!page)
        return nullptr;
    QWidget *host = nullptr;
    for (QWidget *node = page; node; node = node->parentWidget()) {
        for (const QObject *child : node->children())
            if (dynamic_cast<const L10nScope *>(child)) {
                // The break ends only the loop over the children. The climb goes on, so with a
                // scope under both an inner and an outer widget, the outer one replaces the inner
                // as the result.
                host = node;
                break;
            }
        if (node->isWindow())
            break;
    }
    return host ? host : page->window();
}

// ---- the shared steps ------------------------------------------------------------

NewPasswordDialog::NewPasswordDialog(DocumentPasswords &passwords, Look look, QWidget *parent)
    : QDialog(parent)
    , m_passwords(passwords)
    , m_look(std::move(look))
    , m_frame(new StepFrame(*this))
{
    const AppLocalizations &texts = l10n(parent);
    setModal(true);

    // The pages are added in the order of the numbers showStep uses: 0 password, 1 warning, 2
    // recovery code, 3 working, 4 done, 5 failed. A page put in between shifts the ones after it.
    auto *page = new StepPage(m_look.passwordWidth, m_look.passwordScrolls, this);
    if (m_look.passwordIntro) {
        page->content()->addWidget(textLine(*m_look.passwordIntro, "bodySmall", "muted", page));
        page->content()->addSpacing(16);
    }
    if (m_look.currentPasswordLabel) {
        m_current = passwords::passwordField(*m_look.currentPasswordLabel, page->content(), page);
        m_current->setObjectName(QStringLiteral("currentField"));
        page->content()->addSpacing(8);
    }
    m_newPassword = passwords::passwordField(m_look.newPasswordLabel, page->content(), page);
    m_newPassword->setObjectName(QStringLiteral("newPasswordField"));
    page->content()->addSpacing(8);
    m_confirm = passwords::passwordField(m_look.confirmLabel, page->content(), page);
    m_confirm->setObjectName(QStringLiteral("confirmField"));
    m_errorLine = new ErrorLine(page);
    page->content()->addWidget(m_errorLine);
    m_dismiss = page->addButton(m_look.dismiss);
    m_dismiss->setObjectName(QStringLiteral("dismissButton"));
    m_continue = page->addButton(texts.passwordsContinue(), "filled");
    m_continue->setObjectName(QStringLiteral("continueButton"));
    m_frame->addPage(page);
    if (m_current)
        connect(m_current, &QLineEdit::returnPressed, this, [this] { m_newPassword->setFocus(); });
    connect(m_newPassword, &QLineEdit::returnPressed, this, [this] { m_confirm->setFocus(); });
    const auto continuing = [this] { design::run(this, continueFromPassword()); };
    connect(m_confirm, &QLineEdit::returnPressed, this, continuing);
    connect(m_continue, &QPushButton::clicked, this, continuing);
    connect(m_dismiss, &QPushButton::clicked, this, &QDialog::reject);

    page = new StepPage(kWideStep, false, this);
    page->content()->addWidget(textLine(texts.passwordsRoundTripWarning(), "bodyMedium", nullptr, page));
    m_warningBack = page->addButton(texts.passwordsBack());
    m_warningBack->setObjectName(QStringLiteral("warningBackButton"));
    m_warningContinue = page->addButton(texts.passwordsUnderstandContinue(), "filled");
    m_warningContinue->setObjectName(QStringLiteral("warningContinueButton"));
    m_frame->addPage(page);
    connect(m_warningBack, &QPushButton::clicked, this, [this] { showStep(Step::password); });
    // The code was drawn before the warning appeared, so going on only changes the page; going
    // back and continuing again draws another code.
    connect(m_warningContinue, &QPushButton::clicked, this, [this] { showStep(Step::recoveryCode); });

    page = new StepPage(kWideStep, m_look.codeScrolls, this);
    if (m_look.codeIntro) {
        page->content()->addWidget(textLine(*m_look.codeIntro, "bodyMedium", nullptr, page));
        page->content()->addSpacing(12);
    }
    m_display = new RecoveryCodeDisplay(
        m_passwords,
        [this](bool confirmed) {
            // The callback uses m_action, which is made further down, so it must not be called
            // before the constructor has got there.
            m_confirmed = confirmed;
            m_action->setEnabled(confirmed);
        },
        page);
    m_display->setObjectName(QStringLiteral("codeDisplay"));
    page->content()->addWidget(m_display);
    if (m_look.codeFootnote) {
        page->content()->addSpacing(16);
        page->content()->addWidget(textLine(*m_look.codeFootnote, "bodySmall", "muted", page));
    }
    m_codeBack = page->addButton(texts.passwordsBack());
    m_codeBack->setObjectName(QStringLiteral("codeBackButton"));
    m_action = page->addButton(m_look.action, "filled");
    m_action->setObjectName(QStringLiteral("actionButton"));
    m_action->setEnabled(false);
    m_frame->addPage(page);
    connect(m_codeBack, &QPushButton::clicked, this, [this] { showStep(Step::password); });
    connect(m_action, &QPushButton::clicked, this, [this] {
        if (m_confirmed)
            design::run(this, run());
    });

    page = new StepPage(m_look.workingWidth, false, this);
    m_progress = new design::JobProgressLine(page);
    m_progress->bar()->setMaximumHeight(4);
    page->content()->addWidget(m_progress);
    if (m_look.workingBody) {
        page->content()->addSpacing(12);
        page->content()->addWidget(textLine(*m_look.workingBody, "bodyMedium", nullptr, page));
    }
    m_frame->addPage(page);

    page = new StepPage(kNarrowStep, false, this);
    page->content()->addWidget(textLine(m_look.doneBody, "bodyMedium", nullptr, page));
    m_done = page->addButton(texts.passwordsDone(), "filled");
    m_done->setObjectName(QStringLiteral("doneButton"));
    m_donePage = page;
    m_frame->addPage(page);
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);

    page = new StepPage(kNarrowStep, false, this);
    m_failure = textLine({}, "bodyMedium", nullptr, page);
    page->content()->addWidget(m_failure);
    m_close = page->addButton(texts.passwordsClose());
    m_close->setObjectName(QStringLiteral("closeButton"));
    m_tryAgain = page->addButton(texts.passwordsTryAgain(), "filled");
    m_tryAgain->setObjectName(QStringLiteral("tryAgainButton"));
    m_frame->addPage(page);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    // The step differs by dialog. The code step runs the work again with the password and code
    // still held; the password step reads the fields afresh and draws a new code.
    connect(m_tryAgain, &QPushButton::clicked, this, [this] { showStep(m_look.tryAgainStep); });

    showStep(Step::password);
}

// Covers a dialog destroyed without passing through done(). A missing current password field does
// no harm, as wipeText ignores null.
NewPasswordDialog::~NewPasswordDialog()
{
    for (QLineEdit *field : {m_current, m_newPassword, m_confirm})
        wipeText(field);
}

QString NewPasswordDialog::title() const
{
    return m_frame->title();
}

std::optional<QString> NewPasswordDialog::error() const
{
    return m_error;
}

QString NewPasswordDialog::failureText() const
{
    return m_failure->text();
}

// The dismiss and close buttons, Escape and the window's own close button all arrive here, so one
// check keeps the dialog open for each of them.
void NewPasswordDialog::reject()
{
    // The work runs to its end and its outcome is shown.
    if (m_step == Step::working)
        return;
    QDialog::reject();
}

// Accepting and rejecting both end here, so the secrets are dropped whatever the outcome. It
// happens before QDialog::done hides the dialog and, with WA_DeleteOnClose, has it deleted.
void NewPasswordDialog::done(int result)
{
    for (QLineEdit *field : {m_current, m_newPassword, m_confirm})
        wipeText(field);
    m_display->wipe();
    m_passwordBytes = {};
    m_code = {};
    // clear() alone would give up the buffer with the code still in it, so the characters are
    // written over first.
    m_codeText.fill(QLatin1Char('0'));
    m_codeText.clear();
    QDialog::done(result);
}

void NewPasswordDialog::showStep(Step step)
{
    m_step = step;
    switch (step) {
    case Step::password:
        m_frame->show(0, m_look.passwordTitle);
        (m_current ? m_current : m_newPassword)->setFocus();
        break;
    case Step::passwordWarning:
        m_frame->show(1, l10n(this).passwordsWarningContinueTitle());
        m_warningContinue->setFocus();
        break;
    case Step::recoveryCode:
        m_frame->show(2, m_look.codeTitle);
        m_display->lastGroupField()->setFocus();
        break;
    // This step has no button and reject() does nothing during it, so the user waits for run() to
    // move on.
    case Step::working:
        m_frame->show(3, m_look.workingTitle);
        break;
    case Step::done:
        m_frame->show(4, m_look.doneTitle);
        m_done->setFocus();
        break;
    case Step::failed:
        m_frame->show(5, m_look.failedTitle);
        m_tryAgain->setFocus();
        break;
    }
}

void NewPasswordDialog::setError(std::optional<QString> error)
{
    m_error = std::move(error);
    m_errorLine->setText(m_error);
    // A scrolling first step grows to show the line.
    if (m_error)
        m_frame->page(0)->reveal(m_errorLine);
}

QCoro::Task<void> NewPasswordDialog::continueFromPassword()
{
    // Only the button is disabled during the wait; Return in the confirmation field still gets
    // here and would start a second pass.
    if (m_busy)
        co_return;
    // The checks come before any waiting, so a refused password draws no code. The result stays a
    // local and reaches the members only once the code exists too.
    std::variant<QString, NewPassword> result
        = checkNewPassword(m_newPassword->text(), m_confirm->text(), m_look.mismatch, l10n(this));
    if (const QString *problem = std::get_if<QString>(&result)) {
        setError(*problem);
        co_return;
    }
    m_busy = true;
    m_continue->setEnabled(false);
    const LifeGuard::Token alive = m_life.token();
    SecretBytes code;
    std::optional<QString> failed;
    try {
        co_await m_passwords.cryptoReady();
        code = m_passwords.generateRecoveryCode();
    } catch (const PasswordStepFailure &failure) {
        failed = l10n(this).render(failure.message());
    }
    // A dialog closed during the wait has already dropped its secrets in done(); stopping here
    // keeps the new password and code out of it.
    if (!alive || !isVisible())
        co_return;
    m_busy = false;
    m_continue->setEnabled(true);
    if (failed) {
        setError(failed);
        co_return;
    }
    NewPassword &password = std::get<NewPassword>(result);
    setError(std::nullopt);
    // Only the bytes are moved out; the flag in the same struct is still read below to choose the
    // next step.
    m_passwordBytes = std::move(password.bytes);
    m_code = std::move(code);
    m_codeText = DocumentPasswords::encodeRecoveryCode(m_code.bytes());
    // A group typed for an earlier code must not count for this one, so the action stays disabled
    // until the display reports a match again. The reset comes before setCode, so that a report
    // made during that call is not overwritten.
    m_confirmed = false;
    m_action->setEnabled(false);
    m_display->setCode(m_codeText);
    showStep(password.mightRoundTripDifferently ? Step::passwordWarning : Step::recoveryCode);
}

QCoro::Task<void> NewPasswordDialog::run()
{
    // Shown before the first wait, because reject() lets the dialog close until the step is
    // working.
    showStep(Step::working);
    const LifeGuard::Token alive = m_life.token();
    const std::optional<QString> failed = co_await work();
    if (!alive || !isVisible())
        co_return;
    if (failed) {
        m_failure->setText(*failed);
        showStep(Step::failed);
        co_return;
    }
    showStep(Step::done);
}

// ---- enable encryption -----------------------------------------------------------

NewPasswordDialog::Look EnableEncryptionDialog::look(const AppLocalizations &texts)
{
    // Designated initialisers have to follow the order in which Look declares its members. A text
    // left at nullopt leaves its widget out: this dialog has no current password field and no
    // sentence above the code.
    return {.passwordTitle = texts.passwordsEnableTitle(),
        .codeTitle = texts.passwordsCodeTitle(),
        .workingTitle = texts.passwordsEncryptingTitle(),
        .doneTitle = texts.passwordsEnabledTitle(),
        .failedTitle = texts.passwordsEnableFailedTitle(),
        .passwordIntro = texts.passwordsEnableBody(),
        .currentPasswordLabel = std::nullopt,
        .newPasswordLabel = texts.passwordsPassword(),
        .confirmLabel = texts.passwordsConfirmPassword(),
        .mismatch = texts.passwordsMismatch(),
        .dismiss = texts.passwordsNotNow(),
        .passwordWidth = kWideStep,
        .passwordScrolls = true,
        .codeIntro = std::nullopt,
        .codeFootnote = texts.passwordsEnableDeletesBackups(),
        .codeScrolls = true,
        .action = texts.passwordsEnableAction(),
        .workingWidth = kNarrowStep,
        .workingBody = texts.passwordsEncryptingBody(),
        .doneBody = texts.passwordsEnabledBody(),
        // The password is kept: trying again converts with it once more.
        .tryAgainStep = Step::recoveryCode};
}

// The base constructor builds the done page, so donePage() can already serve as the note's parent
// in the initialiser list.
EnableEncryptionDialog::EnableEncryptionDialog(DocumentPasswords &passwords, QWidget *parent)
    // The page it was opened from is swapped while the file is converted.
    : NewPasswordDialog(passwords, look(l10n(parent)), hostAbovePages(parent))
    , m_note(textLine({}, "bodySmall", "error", donePage()))
{
    // Under the done step's sentence, above its button.
    donePage()->content()->addSpacing(12);
    donePage()->content()->addWidget(m_note);
    m_note->hide();
}

std::optional<QString> EnableEncryptionDialog::doneNote() const
{
    return m_note->isHidden() ? std::nullopt : std::optional<QString>(m_note->text());
}

QCoro::Task<std::optional<QString>> EnableEncryptionDialog::work()
{
    const LifeGuard::Token alive = aliveToken();
    QStringList undeleted;
    try {
        const Job<QStringList> job = documentPasswords().startEnableEncryption(newPasswordBytes(), codeBytes());
        // The failure has the dialog's own step.
        progressLine()->follow(job, {.cancellable = false, .reportFailure = false});
        undeleted = co_await valueOf(job);
    } catch (const PasswordStepFailure &failure) {
        // Rendering needs the dialog's texts, so it is done only while the dialog lives. Otherwise
        // the empty text goes back to run(), whose own token makes it drop the answer.
        co_return alive ? l10n(this).render(failure.message()) : QString();
    }
    if (!alive)
        co_return std::nullopt;
    // Leftovers do not make the work fail: two entries give a note with the count 2 on the done
    // page. The note is set before returning, because run() shows that page next and the dialog is
    // sized to it then.
    m_note->setVisible(!undeleted.isEmpty());
    m_note->setText(
        undeleted.isEmpty() ? QString() : l10n(this).passwordsEnabledUndeleted(int(undeleted.size())));
    co_return std::nullopt;
}

// ---- change password ---------------------------------------------------------------

NewPasswordDialog::Look ChangePasswordDialog::look(const AppLocalizations &texts)
{
    return {.passwordTitle = texts.passwordsChangeTitle(),
        .codeTitle = texts.passwordsNewCodeTitle(),
        .workingTitle = texts.passwordsApplyingTitle(),
        .doneTitle = texts.passwordsChangedTitle(),
        .failedTitle = texts.passwordsChangeFailedTitle(),
        .passwordIntro = std::nullopt,
        .currentPasswordLabel = texts.passwordsCurrentPassword(),
        .newPasswordLabel = texts.passwordsNewPassword(),
        .confirmLabel = texts.passwordsConfirmNewPassword(),
        .mismatch = texts.passwordsNewMismatch(),
        .dismiss = texts.widgetsCancel(),
        .passwordWidth = kNarrowStep,
        .passwordScrolls = false,
        .codeIntro = texts.passwordsChangeReplacesCode(),
        .codeFootnote = std::nullopt,
        .codeScrolls = false,
        .action = texts.passwordsChangeAction(),
        .workingWidth = kApplying,
        .workingBody = std::nullopt,
        .doneBody = texts.passwordsChangedBody(),
        // A wrong current password is mended on the first step.
        .tryAgainStep = Step::password};
}

ChangePasswordDialog::ChangePasswordDialog(DocumentPasswords &passwords, QWidget *parent)
    : NewPasswordDialog(passwords, look(l10n(parent)), parent)
{
}

QCoro::Task<std::optional<QString>> ChangePasswordDialog::work()
{
    const AppLocalizations &texts = l10n(this);
    SecretBytes current;
    try {
        // The current password is first read here, as the password step checks only the new one. A
        // mistake in it therefore shows on the failed step, from which trying again leads back to
        // the fields.
        current = passwordBytes(currentField()->text());
    } catch (const EmptyPasswordFailure &) {
        co_return texts.passwordsEnterCurrent();
    } catch (const PasswordTooLongFailure &) {
        co_return texts.passwordsTooLong();
    } catch (const UnpairedSurrogatePasswordFailure &) {
        co_return texts.passwordsIncorrectCurrent();
    }
    try {
        // current is a local of the coroutine, so the bytes passed here stay in place until the
        // job has ended.
        const Job<void> job
            = documentPasswords().startChangePassword(newPasswordBytes(), codeBytes(), current.bytes());
        progressLine()->follow(job, {.cancellable = false, .reportFailure = false});
        // After this wait only locals and the text table are used, not the dialog, so no token is
        // asked here; run() checks its own before it shows the outcome.
        co_await valueOf(job);
    } catch (const PasswordStepFailure &failure) {
        // The table lives as long as the application, the dialog or not.
        switch (failure.kind()) {
        case PasswordStepFailureKind::keysOtherVersion:
            co_return texts.passwordsOlderVersion();
        case PasswordStepFailureKind::keysDamaged:
            co_return texts.passwordsKeysDamaged();
        case PasswordStepFailureKind::refused:
            co_return texts.passwordsChangeNotSaved();
        // Kinds not listed are put down to the current password, which the user can correct on the
        // password step.
        default:
            co_return texts.passwordsIncorrectCurrent();
        }
    }
    co_return std::nullopt;
}

void showEnableEncryptionDialog(QWidget *parent, DocumentPasswords &passwords)
{
    auto *dialog = new EnableEncryptionDialog(passwords, parent);
    // open() returns at once and the dialog deletes itself on closing, so the pointer must not be
    // kept. The dialog holds a reference to the passwords, which have to outlive it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void showChangePasswordDialog(QWidget *parent, DocumentPasswords &passwords)
{
    auto *dialog = new ChangePasswordDialog(passwords, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

} // namespace tl::ui
