#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_core/identity/auth_service.h"
#include "tl_ui_account/sign_in_dialog.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace tl {
class IdentityCells;
namespace design {
class PasswordField;
}
} // namespace tl

namespace tl::ui {

// Asks for the account password again before the account goes: the service
// wants a recent sign-in for it. Accepted only with a password typed.
class DeleteAccountDialog : public QDialog {
    Q_OBJECT
public:
    explicit DeleteAccountDialog(QWidget *parent = nullptr);
    [[nodiscard]] QString password() const;

private:
    design::PasswordField *m_password;
    QPushButton *m_confirm;
};

// The line a failed deletion shows; none for a cancelled second factor.
[[nodiscard]] std::optional<QString> deleteAccountFailureLine(QWidget *context, std::exception_ptr failure);

// The Account tab's content: the sign-in-again row after a refused
// session, the optional-account line, the session (loading, signed in with
// Sign out, or Sign in), and Delete account while signed in. It follows the
// identity's session and actions. UI thread.
class AccountTab : public QWidget {
    Q_OBJECT
public:
    explicit AccountTab(AccountContext context, QWidget *parent = nullptr);

private:
    void showSession(const std::optional<AuthSession> &session);
    void refresh();
    [[nodiscard]] QCoro::Task<void> signIn(bool again);
    [[nodiscard]] QCoro::Task<void> signOut();
    [[nodiscard]] QCoro::Task<void> deleteAccount();

    AccountContext m_context;
    IdentityCells &m_identity;
    QWidget *m_againRow = nullptr;
    QWidget *m_sessionArea = nullptr;
    QWidget *m_signedInRow = nullptr;
    QLabel *m_email = nullptr;
    QPushButton *m_signOut = nullptr;
    QPushButton *m_signIn = nullptr;
    QPushButton *m_delete = nullptr;
    // None until the first session arrives.
    std::optional<AuthSession> m_session;
    bool m_busy = false;
    LifeGuard m_life;
};

} // namespace tl::ui
