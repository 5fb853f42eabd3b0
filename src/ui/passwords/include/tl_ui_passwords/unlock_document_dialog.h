#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_secrets/secret_bytes.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QLineEdit;
class QPushButton;

namespace tl {
class DocumentPasswords;
class PasswordStepFailure;
namespace design {
class PasswordField;
}
} // namespace tl

namespace tl::ui {

class RecoveryCodeDisplay;
namespace passwords {
class BusyButton;
class ErrorLine;
class StepFrame;
} // namespace passwords

// Opens an encrypted document: with its password, or with its recovery code,
// which makes the user set a new password and take a new recovery code
// first. Accepted once the document is open; rejected when the user cancels.
// Escape does nothing while a step is under way. Every secret typed or held
// is wiped when the dialog closes.
class UnlockDocumentDialog : public QDialog {
    Q_OBJECT
public:
    enum class Mode { password, recoveryCode, forcedReset, forcedResetWarning };

    UnlockDocumentDialog(QString path, DocumentPasswords &passwords, QWidget *parent = nullptr);
    ~UnlockDocumentDialog() override;

    [[nodiscard]] Mode mode() const noexcept { return m_mode; }
    [[nodiscard]] bool isBusy() const noexcept { return m_busy; }
    [[nodiscard]] QString title() const;
    // The error under the field of the step shown; none when there is none.
    [[nodiscard]] std::optional<QString> error() const;

    // The display form of the fresh recovery code drawn for the reset.
    [[nodiscard]] const QString &freshRecoveryCode() const noexcept { return m_freshCodeText; }

    void reject() override;
    void done(int result) override;

private:
    void showMode(Mode mode);
    void setBusy(bool busy);
    void setError(std::optional<QString> error);
    void refreshOffers();
    QCoro::Task<void> submitPassword();
    QCoro::Task<void> openAnyway();
    QCoro::Task<void> tryRecoveryCode();
    void finishForcedReset();
    QCoro::Task<void> completeForcedReset(SecretBytes newPassword, bool forceIfLivenessUnknown);
    // Awaits a step that opens the document: the dialog closes when it
    // opened; otherwise the busy state ends and the failure comes back. None
    // as well when the dialog went or was hidden meanwhile.
    QCoro::Task<std::optional<PasswordStepFailure>> openedOrFailure(QCoro::Task<void> opening);
    QCoro::Task<void> openWithHeldKey(bool force);
    void wipeSecrets();
    using Step = QCoro::Task<void> (UnlockDocumentDialog::*)();
    // Return in the field and the button both take the step.
    void submitsWith(QLineEdit *field, QPushButton *button, Step step);
    // The button goes to another step, leaving this one's failure behind.
    void goesTo(QPushButton *button, Mode mode);

    QString m_path;
    DocumentPasswords &m_passwords;
    Mode m_mode = Mode::password;
    bool m_busy = false;
    std::optional<QString> m_error;
    bool m_passwordOffer = false;
    bool m_resetOffer = false;
    SecretBytes m_heldKey;
    SecretBytes m_enteredCode;
    SecretBytes m_freshCode;
    QString m_freshCodeText;
    bool m_confirmed = false;
    SecretBytes m_pendingPassword;
    SecretBytes m_lastNewPassword;

    passwords::StepFrame *m_frame;
    design::PasswordField *m_password;
    passwords::ErrorLine *m_passwordError;
    QPushButton *m_forgot;
    QPushButton *m_cancel;
    QPushButton *m_openAnyway;
    passwords::BusyButton *m_unlock;
    QLineEdit *m_recoveryCode;
    passwords::ErrorLine *m_recoveryError;
    QPushButton *m_recoveryBack;
    passwords::BusyButton *m_continue;
    design::PasswordField *m_newPassword;
    design::PasswordField *m_confirm;
    passwords::ErrorLine *m_resetError;
    RecoveryCodeDisplay *m_display;
    QPushButton *m_resetCancel;
    QPushButton *m_resetOpenAnyway;
    passwords::BusyButton *m_finish;
    QPushButton *m_warningBack;
    QPushButton *m_warningContinue;
    LifeGuard m_life; // last: ends before the members above go
};

// Shows the unlock dialog for the document at the path, modal to the
// parent; `closed` runs once it has closed, whatever the outcome, with
// whether the document was opened.
void showUnlockDocumentDialog(
    QWidget *parent, DocumentPasswords &passwords, const QString &path, std::function<void(bool)> closed);

} // namespace tl::ui
