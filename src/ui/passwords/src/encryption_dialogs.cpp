#include "tl_ui_passwords/encryption_dialogs.h"

#include "dialog_parts.h"

#include "tl_core/crypto/password_bytes.h"
#include "tl_design/entry_fields.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/document_passwords.h"
#include "tl_ui_passwords/recovery_code_display.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tl::ui {

using namespace passwords;

namespace {

constexpr int kNarrow = 380;
constexpr int kWide = 420;
constexpr int kApplying = 320;

QProgressBar *waitingBar(QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    return bar;
}

// The confirm field's sentence for a new password, or the password.
std::variant<QString, NewPassword> checked(
    design::PasswordField *password, design::PasswordField *confirm, const QString &mismatch, QWidget *on)
{
    return checkNewPassword(password->text(), confirm->text(), mismatch, l10n(on));
}

} // namespace

// ---- enable encryption -----------------------------------------------------------

EnableEncryptionDialog::EnableEncryptionDialog(DocumentPasswords &passwords, QWidget *parent)
    : QDialog(parent)
    , m_passwords(passwords)
    , m_frame(new StepFrame(*this))
{
    const AppLocalizations &texts = l10n(parent);
    setModal(true);

    auto *page = new StepPage(kWide, true, this);
    page->content()->addWidget(textLine(texts.passwordsEnableBody(), "bodySmall", "muted", page));
    page->content()->addSpacing(16);
    m_password = passwords::passwordField(texts.passwordsPassword(), page->content(), page);
    page->content()->addSpacing(8);
    m_confirm = passwords::passwordField(texts.passwordsConfirmPassword(), page->content(), page);
    m_errorLine = new ErrorLine(page);
    page->content()->addWidget(m_errorLine);
    m_notNow = page->addButton(texts.passwordsNotNow());
    m_continue = page->addButton(texts.passwordsContinue(), "filled");
    m_frame->addPage(page);
    connect(m_password, &QLineEdit::returnPressed, this, [this] { m_confirm->setFocus(); });
    const auto continuing = [this] { QCoro::connect(continueFromPassword(), this, [] {}); };
    connect(m_confirm, &QLineEdit::returnPressed, this, continuing);
    connect(m_continue, &QPushButton::clicked, this, continuing);
    connect(m_notNow, &QPushButton::clicked, this, &QDialog::reject);

    page = new StepPage(kWide, false, this);
    page->content()->addWidget(textLine(texts.passwordsRoundTripWarning(), "bodyMedium", nullptr, page));
    m_warningBack = page->addButton(texts.passwordsBack());
    m_warningContinue = page->addButton(texts.passwordsUnderstandContinue(), "filled");
    m_frame->addPage(page);
    connect(m_warningBack, &QPushButton::clicked, this, [this] { showStep(Step::password); });
    connect(m_warningContinue, &QPushButton::clicked, this, [this] { showStep(Step::recoveryCode); });

    page = new StepPage(kWide, true, this);
    m_display = new RecoveryCodeDisplay(
        m_passwords,
        [this](bool confirmed) {
            m_confirmed = confirmed;
            m_enable->setEnabled(confirmed);
        },
        page);
    page->content()->addWidget(m_display);
    page->content()->addSpacing(16);
    page->content()->addWidget(textLine(texts.passwordsEnableDeletesBackups(), "bodySmall", "muted", page));
    m_codeBack = page->addButton(texts.passwordsBack());
    m_enable = page->addButton(texts.passwordsEnableAction(), "filled");
    m_enable->setEnabled(false);
    m_frame->addPage(page);
    connect(m_codeBack, &QPushButton::clicked, this, [this] { showStep(Step::password); });
    connect(m_enable, &QPushButton::clicked, this, [this] {
        if (m_confirmed)
            QCoro::connect(convert(), this, [] {});
    });

    page = new StepPage(kNarrow, false, this);
    page->content()->addWidget(waitingBar(page));
    page->content()->addSpacing(12);
    page->content()->addWidget(textLine(texts.passwordsEncryptingBody(), "bodyMedium", nullptr, page));
    m_frame->addPage(page);

    page = new StepPage(kNarrow, false, this);
    page->content()->addWidget(textLine(texts.passwordsEnabledBody(), "bodyMedium", nullptr, page));
    page->content()->addSpacing(12);
    m_note = textLine({}, "bodySmall", "error", page);
    m_note->hide();
    page->content()->addWidget(m_note);
    m_done = page->addButton(texts.passwordsDone(), "filled");
    m_frame->addPage(page);
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);

    page = new StepPage(kNarrow, false, this);
    m_failure = textLine({}, "bodyMedium", nullptr, page);
    page->content()->addWidget(m_failure);
    m_close = page->addButton(texts.passwordsClose());
    m_tryAgain = page->addButton(texts.passwordsTryAgain(), "filled");
    m_frame->addPage(page);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_tryAgain, &QPushButton::clicked, this, [this] { showStep(Step::recoveryCode); });

    showStep(Step::password);
}

EnableEncryptionDialog::~EnableEncryptionDialog()
{
    wipeText(m_password);
    wipeText(m_confirm);
}

QString EnableEncryptionDialog::title() const
{
    return m_frame->title();
}

std::optional<QString> EnableEncryptionDialog::error() const
{
    return m_error;
}

QString EnableEncryptionDialog::failureText() const
{
    return m_failure->text();
}

std::optional<QString> EnableEncryptionDialog::doneNote() const
{
    return m_note->isHidden() ? std::nullopt : std::optional<QString>(m_note->text());
}

void EnableEncryptionDialog::reject()
{
    // The conversion runs to its end and its outcome is shown.
    if (m_step == Step::converting)
        return;
    QDialog::reject();
}

void EnableEncryptionDialog::done(int result)
{
    wipeText(m_password);
    wipeText(m_confirm);
    m_display->wipe();
    m_passwordBytes = {};
    m_code = {};
    m_codeText.fill(QLatin1Char('0'));
    m_codeText.clear();
    QDialog::done(result);
}

void EnableEncryptionDialog::showStep(Step step)
{
    const AppLocalizations &texts = l10n(this);
    m_step = step;
    switch (step) {
    case Step::password:
        m_frame->show(0, texts.passwordsEnableTitle());
        m_password->setFocus();
        break;
    case Step::passwordWarning:
        m_frame->show(1, texts.passwordsWarningContinueTitle());
        m_warningContinue->setFocus();
        break;
    case Step::recoveryCode:
        m_frame->show(2, texts.passwordsCodeTitle());
        m_display->lastGroupField()->setFocus();
        break;
    case Step::converting:
        m_frame->show(3, texts.passwordsEncryptingTitle());
        break;
    case Step::done:
        m_frame->show(4, texts.passwordsEnabledTitle());
        m_done->setFocus();
        break;
    case Step::failed:
        m_frame->show(5, texts.passwordsEnableFailedTitle());
        m_tryAgain->setFocus();
        break;
    }
}

void EnableEncryptionDialog::setError(std::optional<QString> error)
{
    m_error = std::move(error);
    m_errorLine->setText(m_error);
}

QCoro::Task<void> EnableEncryptionDialog::continueFromPassword()
{
    if (m_busy)
        co_return;
    std::variant<QString, NewPassword> result
        = checked(m_password, m_confirm, l10n(this).passwordsMismatch(), this);
    if (const QString *problem = std::get_if<QString>(&result)) {
        setError(*problem);
        co_return;
    }
    m_busy = true;
    m_continue->setEnabled(false);
    QPointer<EnableEncryptionDialog> self(this);
    SecretBytes code;
    std::optional<QString> failed;
    try {
        co_await m_passwords.cryptoReady();
        code = m_passwords.generateRecoveryCode();
    } catch (const PasswordStepFailure &failure) {
        failed = l10n(this).render(failure.message());
    }
    if (!self || !isVisible())
        co_return;
    m_busy = false;
    m_continue->setEnabled(true);
    if (failed) {
        setError(failed);
        co_return;
    }
    NewPassword &password = std::get<NewPassword>(result);
    setError(std::nullopt);
    m_passwordBytes = std::move(password.bytes);
    m_code = std::move(code);
    m_codeText = DocumentPasswords::encodeRecoveryCode(m_code.bytes());
    m_confirmed = false;
    m_enable->setEnabled(false);
    m_display->setCode(m_codeText);
    showStep(password.mightRoundTripDifferently ? Step::passwordWarning : Step::recoveryCode);
}

QCoro::Task<void> EnableEncryptionDialog::convert()
{
    showStep(Step::converting);
    QPointer<EnableEncryptionDialog> self(this);
    std::optional<QString> failed;
    QStringList undeleted;
    try {
        undeleted = co_await m_passwords.enableEncryption(m_passwordBytes.bytes(), m_code.bytes());
    } catch (const PasswordStepFailure &failure) {
        failed = l10n(this).render(failure.message());
    }
    if (!self || !isVisible())
        co_return;
    const AppLocalizations &texts = l10n(this);
    if (failed) {
        m_failure->setText(*failed);
        showStep(Step::failed);
        co_return;
    }
    m_note->setVisible(!undeleted.isEmpty());
    m_note->setText(undeleted.isEmpty() ? QString() : texts.passwordsEnabledUndeleted(int(undeleted.size())));
    showStep(Step::done);
}

// ---- change password ---------------------------------------------------------------

ChangePasswordDialog::ChangePasswordDialog(DocumentPasswords &passwords, QWidget *parent)
    : QDialog(parent)
    , m_passwords(passwords)
    , m_frame(new StepFrame(*this))
{
    const AppLocalizations &texts = l10n(parent);
    setModal(true);

    auto *page = new StepPage(kNarrow, false, this);
    m_current = passwords::passwordField(texts.passwordsCurrentPassword(), page->content(), page);
    page->content()->addSpacing(8);
    m_newPassword = passwords::passwordField(texts.passwordsNewPassword(), page->content(), page);
    page->content()->addSpacing(8);
    m_confirm = passwords::passwordField(texts.passwordsConfirmNewPassword(), page->content(), page);
    m_errorLine = new ErrorLine(page);
    page->content()->addWidget(m_errorLine);
    m_cancel = page->addButton(texts.widgetsCancel());
    m_continue = page->addButton(texts.passwordsContinue(), "filled");
    m_frame->addPage(page);
    connect(m_current, &QLineEdit::returnPressed, this, [this] { m_newPassword->setFocus(); });
    connect(m_newPassword, &QLineEdit::returnPressed, this, [this] { m_confirm->setFocus(); });
    const auto continuing = [this] { QCoro::connect(continueFromPasswords(), this, [] {}); };
    connect(m_confirm, &QLineEdit::returnPressed, this, continuing);
    connect(m_continue, &QPushButton::clicked, this, continuing);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    page = new StepPage(kWide, false, this);
    page->content()->addWidget(textLine(texts.passwordsRoundTripWarning(), "bodyMedium", nullptr, page));
    m_warningBack = page->addButton(texts.passwordsBack());
    m_warningContinue = page->addButton(texts.passwordsUnderstandContinue(), "filled");
    m_frame->addPage(page);
    connect(m_warningBack, &QPushButton::clicked, this, [this] { showStep(Step::passwords); });
    connect(m_warningContinue, &QPushButton::clicked, this, [this] { showStep(Step::recoveryCode); });

    page = new StepPage(kWide, false, this);
    page->content()->addWidget(textLine(texts.passwordsChangeReplacesCode(), "bodyMedium", nullptr, page));
    page->content()->addSpacing(12);
    m_display = new RecoveryCodeDisplay(
        m_passwords,
        [this](bool confirmed) {
            m_confirmed = confirmed;
            m_change->setEnabled(confirmed);
        },
        page);
    page->content()->addWidget(m_display);
    m_codeBack = page->addButton(texts.passwordsBack());
    m_change = page->addButton(texts.passwordsChangeAction(), "filled");
    m_change->setEnabled(false);
    m_frame->addPage(page);
    connect(m_codeBack, &QPushButton::clicked, this, [this] { showStep(Step::passwords); });
    connect(m_change, &QPushButton::clicked, this, [this] {
        if (m_confirmed)
            QCoro::connect(apply(), this, [] {});
    });

    page = new StepPage(kApplying, false, this);
    page->content()->addWidget(waitingBar(page));
    m_frame->addPage(page);

    page = new StepPage(kNarrow, false, this);
    page->content()->addWidget(textLine(texts.passwordsChangedBody(), "bodyMedium", nullptr, page));
    m_done = page->addButton(texts.passwordsDone(), "filled");
    m_frame->addPage(page);
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);

    page = new StepPage(kNarrow, false, this);
    m_failure = textLine({}, "bodyMedium", nullptr, page);
    page->content()->addWidget(m_failure);
    m_close = page->addButton(texts.passwordsClose());
    m_tryAgain = page->addButton(texts.passwordsTryAgain(), "filled");
    m_frame->addPage(page);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_tryAgain, &QPushButton::clicked, this, [this] { showStep(Step::passwords); });

    showStep(Step::passwords);
}

ChangePasswordDialog::~ChangePasswordDialog()
{
    for (QLineEdit *field : {m_current, m_newPassword, m_confirm})
        wipeText(field);
}

QString ChangePasswordDialog::title() const
{
    return m_frame->title();
}

std::optional<QString> ChangePasswordDialog::error() const
{
    return m_error;
}

QString ChangePasswordDialog::failureText() const
{
    return m_failure->text();
}

void ChangePasswordDialog::reject()
{
    // The change runs to its end and its outcome is shown.
    if (m_step == Step::applying)
        return;
    QDialog::reject();
}

void ChangePasswordDialog::done(int result)
{
    for (QLineEdit *field : {m_current, m_newPassword, m_confirm})
        wipeText(field);
    m_display->wipe();
    m_newBytes = {};
    m_code = {};
    m_codeText.fill(QLatin1Char('0'));
    m_codeText.clear();
    QDialog::done(result);
}

void ChangePasswordDialog::showStep(Step step)
{
    const AppLocalizations &texts = l10n(this);
    m_step = step;
    switch (step) {
    case Step::passwords:
        m_frame->show(0, texts.passwordsChangeTitle());
        m_current->setFocus();
        break;
    case Step::passwordWarning:
        m_frame->show(1, texts.passwordsWarningContinueTitle());
        m_warningContinue->setFocus();
        break;
    case Step::recoveryCode:
        m_frame->show(2, texts.passwordsNewCodeTitle());
        m_display->lastGroupField()->setFocus();
        break;
    case Step::applying:
        m_frame->show(3, texts.passwordsApplyingTitle());
        break;
    case Step::done:
        m_frame->show(4, texts.passwordsChangedTitle());
        m_done->setFocus();
        break;
    case Step::failed:
        m_frame->show(5, texts.passwordsChangeFailedTitle());
        m_tryAgain->setFocus();
        break;
    }
}

void ChangePasswordDialog::setError(std::optional<QString> error)
{
    m_error = std::move(error);
    m_errorLine->setText(m_error);
}

QCoro::Task<void> ChangePasswordDialog::continueFromPasswords()
{
    if (m_busy)
        co_return;
    // The current password is looked at only when the change is applied.
    std::variant<QString, NewPassword> result
        = checked(m_newPassword, m_confirm, l10n(this).passwordsNewMismatch(), this);
    if (const QString *problem = std::get_if<QString>(&result)) {
        setError(*problem);
        co_return;
    }
    m_busy = true;
    m_continue->setEnabled(false);
    QPointer<ChangePasswordDialog> self(this);
    SecretBytes code;
    std::optional<QString> failed;
    try {
        co_await m_passwords.cryptoReady();
        code = m_passwords.generateRecoveryCode();
    } catch (const PasswordStepFailure &failure) {
        failed = l10n(this).render(failure.message());
    }
    if (!self || !isVisible())
        co_return;
    m_busy = false;
    m_continue->setEnabled(true);
    if (failed) {
        setError(failed);
        co_return;
    }
    NewPassword &password = std::get<NewPassword>(result);
    setError(std::nullopt);
    m_newBytes = std::move(password.bytes);
    m_code = std::move(code);
    m_codeText = DocumentPasswords::encodeRecoveryCode(m_code.bytes());
    m_confirmed = false;
    m_change->setEnabled(false);
    m_display->setCode(m_codeText);
    showStep(password.mightRoundTripDifferently ? Step::passwordWarning : Step::recoveryCode);
}

QCoro::Task<void> ChangePasswordDialog::apply()
{
    const AppLocalizations &texts = l10n(this);
    showStep(Step::applying);
    SecretBytes current;
    std::optional<QString> failed;
    try {
        current = passwordBytes(m_current->text());
    } catch (const EmptyPasswordFailure &) {
        failed = texts.passwordsEnterCurrent();
    } catch (const PasswordTooLongFailure &) {
        failed = texts.passwordsTooLong();
    } catch (const UnpairedSurrogatePasswordFailure &) {
        failed = texts.passwordsIncorrectCurrent();
    }
    if (!failed) {
        QPointer<ChangePasswordDialog> self(this);
        try {
            co_await m_passwords.changePassword(m_newBytes.bytes(), m_code.bytes(), current.bytes());
        } catch (const PasswordStepFailure &failure) {
            switch (failure.kind()) {
            case PasswordStepFailureKind::keysOtherVersion:
                failed = texts.passwordsOlderVersion();
                break;
            case PasswordStepFailureKind::keysDamaged:
                failed = texts.passwordsKeysDamaged();
                break;
            case PasswordStepFailureKind::refused:
                failed = texts.passwordsChangeNotSaved();
                break;
            default:
                failed = texts.passwordsIncorrectCurrent();
                break;
            }
        }
        if (!self || !isVisible())
            co_return;
    }
    if (failed) {
        m_failure->setText(*failed);
        showStep(Step::failed);
        co_return;
    }
    showStep(Step::done);
}

void showEnableEncryptionDialog(QWidget *parent, DocumentPasswords &passwords)
{
    auto *dialog = new EnableEncryptionDialog(passwords, parent);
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
