#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_secrets/secret_bytes.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>

#include <optional>
#include <span>

class QLabel;
class QPushButton;

namespace tl {
class AppLocalizations;
class DocumentPasswords;
namespace design {
class JobProgressLine;
class PasswordField;
} // namespace design
} // namespace tl

namespace tl::ui {

class RecoveryCodeDisplay;
namespace passwords {
class ErrorLine;
class StepFrame;
class StepPage;
} // namespace passwords

// The steps that setting a new password takes in the enable-encryption and
// change-password dialogs: the new password typed twice, a warning for one
// that might read back otherwise, a new recovery code confirmed, the work
// while the dialog waits, and its outcome. Escape does nothing while the
// work runs, so its outcome is always shown. The passwords and the code are
// wiped when the dialog closes.
class NewPasswordDialog : public QDialog {
    Q_OBJECT
public:
    enum class Step { password, passwordWarning, recoveryCode, working, done, failed };

    ~NewPasswordDialog() override;

    [[nodiscard]] Step step() const noexcept { return m_step; }
    [[nodiscard]] QString title() const;
    // The problem under the confirm field; none when there is none.
    [[nodiscard]] std::optional<QString> error() const;
    // What the failed step says.
    [[nodiscard]] QString failureText() const;
    [[nodiscard]] const QString &recoveryCode() const noexcept { return m_codeText; }

    // The current password; null where the dialog asks for none.
    [[nodiscard]] design::PasswordField *currentField() const noexcept { return m_current; }
    // "Not now" or "Cancel" on the first step.
    // The button that starts the work once the code is confirmed.

    void reject() override;
    void done(int result) override;

protected:
    // What tells the two dialogs apart on screen.
    struct Look {
        QString passwordTitle, codeTitle, workingTitle, doneTitle, failedTitle;
        // The first step: its muted introduction (none: no line), the label
        // of a current password field above the new one (none: no field),
        // the new password's labels, the mismatch sentence and its dismiss
        // button.
        std::optional<QString> passwordIntro;
        std::optional<QString> currentPasswordLabel;
        QString newPasswordLabel, confirmLabel, mismatch, dismiss;
        int passwordWidth;
        bool passwordScrolls;
        // The code step: a line above the code, a muted one below, both
        // optional; its action button.
        std::optional<QString> codeIntro, codeFootnote;
        bool codeScrolls;
        QString action;
        int workingWidth;
        std::optional<QString> workingBody;
        QString doneBody;
        // Where "Try again" goes.
        Step tryAgainStep;
    };

    NewPasswordDialog(DocumentPasswords &passwords, Look look, QWidget *parent);

    [[nodiscard]] passwords::StepPage *donePage() const noexcept { return m_donePage; }
    [[nodiscard]] std::span<const unsigned char> newPasswordBytes() const noexcept { return m_passwordBytes.bytes(); }
    [[nodiscard]] std::span<const unsigned char> codeBytes() const noexcept { return m_code.bytes(); }
    [[nodiscard]] DocumentPasswords &documentPasswords() const noexcept { return m_passwords; }
    // The working step's line: work() has it follow its job.
    [[nodiscard]] design::JobProgressLine *progressLine() const noexcept { return m_progress; }
    // Holds while the dialog lives, for work that resumes after a wait.
    [[nodiscard]] LifeGuard::Token aliveToken() const { return m_life.token(); }

    // The dialog's own work: the sentence of its failure, none when it went
    // through. The dialog may be gone when it returns.
    virtual QCoro::Task<std::optional<QString>> work() = 0;
private:
    void showStep(Step step);
    void setError(std::optional<QString> error);
    QCoro::Task<void> continueFromPassword();
    QCoro::Task<void> run();

    DocumentPasswords &m_passwords;
    Look m_look;
    Step m_step = Step::password;
    bool m_busy = false;
    bool m_confirmed = false;
    std::optional<QString> m_error;
    SecretBytes m_passwordBytes;
    SecretBytes m_code;
    QString m_codeText;

    passwords::StepFrame *m_frame;
    passwords::StepPage *m_donePage = nullptr;
    design::JobProgressLine *m_progress = nullptr;
    design::PasswordField *m_current = nullptr;
    design::PasswordField *m_newPassword = nullptr;
    design::PasswordField *m_confirm = nullptr;
    passwords::ErrorLine *m_errorLine = nullptr;
    QPushButton *m_dismiss = nullptr;
    QPushButton *m_continue = nullptr;
    QPushButton *m_warningBack = nullptr;
    QPushButton *m_warningContinue = nullptr;
    RecoveryCodeDisplay *m_display = nullptr;
    QPushButton *m_codeBack = nullptr;
    QPushButton *m_action = nullptr;
    QPushButton *m_done = nullptr;
    QLabel *m_failure = nullptr;
    QPushButton *m_close = nullptr;
    QPushButton *m_tryAgain = nullptr;
    LifeGuard m_life; // last: ends before the members above go
};

// Turns the open document into an encrypted one; accepted once it is.
class EnableEncryptionDialog : public NewPasswordDialog {
    Q_OBJECT
public:
    explicit EnableEncryptionDialog(DocumentPasswords &passwords, QWidget *parent = nullptr);

    // The note of the done step: backups that could not be deleted.
    [[nodiscard]] std::optional<QString> doneNote() const;

protected:
    QCoro::Task<std::optional<QString>> work() override;

private:
    static Look look(const AppLocalizations &texts);

    QLabel *m_note;
};

// Changes the password of the open encrypted document; a new recovery code
// comes with it. The current password is looked at only when the change is
// applied. Accepted after a change.
class ChangePasswordDialog : public NewPasswordDialog {
    Q_OBJECT
public:
    explicit ChangePasswordDialog(DocumentPasswords &passwords, QWidget *parent = nullptr);

protected:
    QCoro::Task<std::optional<QString>> work() override;

private:
    static Look look(const AppLocalizations &texts);
};

// The entry points of the document's security buttons: each shows its
// dialog modal to the parent and returns at once; the dialog deletes
// itself when it closes.
void showEnableEncryptionDialog(QWidget *parent, DocumentPasswords &passwords);
// Where a dialog over a page goes so that it outlives the page: the
// outermost widget that carries the message table (the root, which stays
// while its pages are swapped), else the page's window.
[[nodiscard]] QWidget *hostAbovePages(QWidget *page);
void showChangePasswordDialog(QWidget *parent, DocumentPasswords &passwords);

} // namespace tl::ui
