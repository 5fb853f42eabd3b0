#pragma once

#include "tl_core/crypto/secret_bytes.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>

#include <optional>

class QLabel;
class QPushButton;

namespace tl {
class DocumentPasswords;
namespace design {
class PasswordField;
}
} // namespace tl

namespace tl::ui {

class RecoveryCodeDisplay;
namespace passwords {
class ErrorLine;
class StepFrame;
} // namespace passwords

// Turns the open document into an encrypted one: a password chosen twice, a
// new recovery code confirmed, then the conversion while the dialog waits.
// Accepted once the document is encrypted. Escape does nothing while it
// converts. The password and the code are wiped when the dialog closes.
class EnableEncryptionDialog : public QDialog {
    Q_OBJECT
public:
    enum class Step { password, passwordWarning, recoveryCode, converting, done, failed };

    explicit EnableEncryptionDialog(DocumentPasswords &passwords, QWidget *parent = nullptr);
    ~EnableEncryptionDialog() override;

    [[nodiscard]] Step step() const noexcept { return m_step; }
    [[nodiscard]] QString title() const;
    // The problem under the confirm field; none when there is none.
    [[nodiscard]] std::optional<QString> error() const;
    // What the failed step says, and the note of the done step.
    [[nodiscard]] QString failureText() const;
    [[nodiscard]] std::optional<QString> doneNote() const;
    [[nodiscard]] const QString &recoveryCode() const noexcept { return m_codeText; }

    [[nodiscard]] design::PasswordField *passwordField() const noexcept { return m_password; }
    [[nodiscard]] design::PasswordField *confirmField() const noexcept { return m_confirm; }
    [[nodiscard]] RecoveryCodeDisplay *codeDisplay() const noexcept { return m_display; }
    [[nodiscard]] QPushButton *notNowButton() const noexcept { return m_notNow; }
    [[nodiscard]] QPushButton *continueButton() const noexcept { return m_continue; }
    [[nodiscard]] QPushButton *warningBackButton() const noexcept { return m_warningBack; }
    [[nodiscard]] QPushButton *warningContinueButton() const noexcept { return m_warningContinue; }
    [[nodiscard]] QPushButton *codeBackButton() const noexcept { return m_codeBack; }
    [[nodiscard]] QPushButton *enableButton() const noexcept { return m_enable; }
    [[nodiscard]] QPushButton *doneButton() const noexcept { return m_done; }
    [[nodiscard]] QPushButton *closeButton() const noexcept { return m_close; }
    [[nodiscard]] QPushButton *tryAgainButton() const noexcept { return m_tryAgain; }

    void reject() override;
    void done(int result) override;

private:
    void showStep(Step step);
    void setError(std::optional<QString> error);
    QCoro::Task<void> continueFromPassword();
    QCoro::Task<void> convert();

    DocumentPasswords &m_passwords;
    Step m_step = Step::password;
    bool m_busy = false;
    bool m_confirmed = false;
    std::optional<QString> m_error;
    SecretBytes m_passwordBytes;
    SecretBytes m_code;
    QString m_codeText;

    passwords::StepFrame *m_frame;
    design::PasswordField *m_password;
    design::PasswordField *m_confirm;
    passwords::ErrorLine *m_errorLine;
    QPushButton *m_notNow;
    QPushButton *m_continue;
    QPushButton *m_warningBack;
    QPushButton *m_warningContinue;
    RecoveryCodeDisplay *m_display;
    QPushButton *m_codeBack;
    QPushButton *m_enable;
    QLabel *m_note;
    QPushButton *m_done;
    QLabel *m_failure;
    QPushButton *m_close;
    QPushButton *m_tryAgain;
};

// Changes the password of the open encrypted document; a new recovery code
// comes with it. Accepted after a change. Escape does nothing while the
// change is applied, so its outcome is always shown.
class ChangePasswordDialog : public QDialog {
    Q_OBJECT
public:
    enum class Step { passwords, passwordWarning, recoveryCode, applying, done, failed };

    explicit ChangePasswordDialog(DocumentPasswords &passwords, QWidget *parent = nullptr);
    ~ChangePasswordDialog() override;

    [[nodiscard]] Step step() const noexcept { return m_step; }
    [[nodiscard]] QString title() const;
    [[nodiscard]] std::optional<QString> error() const;
    [[nodiscard]] QString failureText() const;
    [[nodiscard]] const QString &recoveryCode() const noexcept { return m_codeText; }

    [[nodiscard]] design::PasswordField *currentField() const noexcept { return m_current; }
    [[nodiscard]] design::PasswordField *newPasswordField() const noexcept { return m_newPassword; }
    [[nodiscard]] design::PasswordField *confirmField() const noexcept { return m_confirm; }
    [[nodiscard]] RecoveryCodeDisplay *codeDisplay() const noexcept { return m_display; }
    [[nodiscard]] QPushButton *cancelButton() const noexcept { return m_cancel; }
    [[nodiscard]] QPushButton *continueButton() const noexcept { return m_continue; }
    [[nodiscard]] QPushButton *warningBackButton() const noexcept { return m_warningBack; }
    [[nodiscard]] QPushButton *warningContinueButton() const noexcept { return m_warningContinue; }
    [[nodiscard]] QPushButton *codeBackButton() const noexcept { return m_codeBack; }
    [[nodiscard]] QPushButton *changeButton() const noexcept { return m_change; }
    [[nodiscard]] QPushButton *doneButton() const noexcept { return m_done; }
    [[nodiscard]] QPushButton *closeButton() const noexcept { return m_close; }
    [[nodiscard]] QPushButton *tryAgainButton() const noexcept { return m_tryAgain; }

    void reject() override;
    void done(int result) override;

private:
    void showStep(Step step);
    void setError(std::optional<QString> error);
    QCoro::Task<void> continueFromPasswords();
    QCoro::Task<void> apply();

    DocumentPasswords &m_passwords;
    Step m_step = Step::passwords;
    bool m_busy = false;
    bool m_confirmed = false;
    std::optional<QString> m_error;
    SecretBytes m_newBytes;
    SecretBytes m_code;
    QString m_codeText;

    passwords::StepFrame *m_frame;
    design::PasswordField *m_current;
    design::PasswordField *m_newPassword;
    design::PasswordField *m_confirm;
    passwords::ErrorLine *m_errorLine;
    QPushButton *m_cancel;
    QPushButton *m_continue;
    QPushButton *m_warningBack;
    QPushButton *m_warningContinue;
    RecoveryCodeDisplay *m_display;
    QPushButton *m_codeBack;
    QPushButton *m_change;
    QPushButton *m_done;
    QLabel *m_failure;
    QPushButton *m_close;
    QPushButton *m_tryAgain;
};

// The entry points of the document's security buttons: each shows its
// dialog modal to the parent and returns at once; the dialog deletes
// itself when it closes.
void showEnableEncryptionDialog(QWidget *parent, DocumentPasswords &passwords);
void showChangePasswordDialog(QWidget *parent, DocumentPasswords &passwords);

} // namespace tl::ui
