#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_core/identity/sign_in_actions.h"
#include "tl_core/time/clock.h"
#include "tl_ui_account/two_step_parts.h"

#include <QCoro/QCoroTask>
#include <QDialog>

#include <QUrl>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tl {
class AccountTexts;
class IdentityCells;
class UserPreferences;
namespace design {
class PasswordField;
}
} // namespace tl

namespace tl::ui {

// The line a sign-in action's failure shows; none for a cancelled second factor.
[[nodiscard]] std::optional<QString> signInFailureLine(const AccountTexts &texts, SignInFailureReason reason);
// The line a failed e-mail operation (a reset, a confirmation) shows.
[[nodiscard]] QString basicsFailureLine(const AccountTexts &texts, SignInFailureReason reason);

class ConfirmEmailStep;
class ShellDoor;

// What the account screens act through; each outlives the screens.
struct AccountContext {
    IdentityCells &identity;
    Clock &clock;
    // Where "asked to confirm the e-mail" is kept per user; none: every sign-in asks.
    UserPreferences *preferences = nullptr;
    // What other areas build for the Account tab (the reminders section); none: nothing.
    ShellDoor *door = nullptr;
    // The privacy-policy page and what opens it; without either, no privacy row.
    std::optional<QUrl> privacyPolicy = std::nullopt;
    std::function<QCoro::Task<bool>(QString address)> openPage = {};
    TwoStepParts twoStep = {};
};

// The modal dialog of signing in with e-mail and password, creating an
// account and asking for a reset link; where the build offers it, signing in
// with the identity provider through the browser. After a sign-up, and once per user
// after a sign-in with an unconfirmed address, it asks for the confirmation
// link instead of closing; that view cannot be dismissed, only finished. It
// reads the identity's actions when it acts; without them it does nothing.
// Accepted once signed in. Every wait is followed by a check that the dialog
// is still shown, and busy ends on every path. UI thread.
class SignInDialog : public QDialog {
    Q_OBJECT
public:
    enum class View { signIn, signUp, reset, resetSent, confirm };
    // A development build's dialog signs in only, through the development actions.
    enum class Kind { regular, development };

    explicit SignInDialog(AccountContext context, QWidget *parent = nullptr, Kind kind = Kind::regular);

    [[nodiscard]] View view() const noexcept { return m_view; }
    [[nodiscard]] bool isBusy() const noexcept { return m_busy; }
    void switchTo(View view);
    void reject() override;

private:
    void afterSuccess(bool signedUp, const QString &email);
    void showConfirm(const QString &email);
    [[nodiscard]] SignInActions *actions() const;
    [[nodiscard]] bool canSubmit() const;
    void submit();
    void submitFromPassword();
    [[nodiscard]] QCoro::Task<void> submitCredentials();
    [[nodiscard]] QCoro::Task<void> sendReset();
    [[nodiscard]] bool providerOffered() const;
    [[nodiscard]] QCoro::Task<void> continueWithProvider();
    void setBusy(bool busy);
    void setError(const std::optional<QString> &line);
    void refresh();
    void fitContent();

    AccountContext m_context;
    IdentityCells &m_identity;
    bool m_development = false;
    View m_view = View::signIn;
    bool m_busy = false;
    QLabel *m_devLine = nullptr;
    QPushButton *m_provider = nullptr;
    QLabel *m_providerOr = nullptr;
    QLabel *m_resetLine = nullptr;
    QLabel *m_sentLine = nullptr;
    QLineEdit *m_email = nullptr;
    design::PasswordField *m_password = nullptr;
    QLabel *m_rule = nullptr;
    design::PasswordField *m_confirm = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_forgot = nullptr;
    QPushButton *m_switch = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_back = nullptr;
    QPushButton *m_submit = nullptr;
    QWidget *m_body = nullptr;
    ConfirmEmailStep *m_confirmStep = nullptr;
    LifeGuard m_life;
};

// Opens the dialog over `over`, window-modal; true once it closed signed in.
[[nodiscard]] QCoro::Task<bool> showSignInDialog(
    QWidget *over, AccountContext context, SignInDialog::Kind kind = SignInDialog::Kind::regular);

} // namespace tl::ui
