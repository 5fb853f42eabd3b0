#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_core/identity/auth_service.h"
#include "tl_core/identity/second_factor.h"
#include "tl_ui_account/sign_in_dialog.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>
#include <QWidget>

#include <exception>
#include <map>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tl {
class UserPreferences;
namespace design {
class PasswordField;
class QrCode;
} // namespace design
} // namespace tl

namespace tl::ui {

class ConfirmEmailStep;

// The page on which the signed-in user turns two-step sign-in on, sees the
// authenticators of the account and removes one. It shows one stage at a
// time; only the set-up stage holds secret material, and every way out of
// it (finish, cancel, expiry, a failure that ends the enrolment, closing
// the page) clears the secret and empties the clipboard of a copied setup
// key unless something else was copied since. While the build does not
// offer two-step sign-in it only reports the state. Every wait is followed
// by a check that the page is still there; busy keeps a second call from
// starting. UI thread.
class TwoStepPage : public QWidget {
    Q_OBJECT
public:
    enum class Stage { loading, off, verify, password, scan, done, on, failed };
    // How the user proves who they are before an enrolment or a removal.
    enum class ConfirmKind { password, google, none };

    explicit TwoStepPage(AccountContext context, QWidget *parent = nullptr);
    ~TwoStepPage() override;

    [[nodiscard]] Stage stage() const noexcept { return m_stage; }
    [[nodiscard]] bool isBusy() const noexcept { return m_busy; }
    [[nodiscard]] ConfirmKind confirmKind() const;
    [[nodiscard]] const QList<SecondFactorHint> &factors() const noexcept { return m_factors; }

private:
    [[nodiscard]] SecondFactorActions *actions() const;
    [[nodiscard]] bool emailVerified() const;
    [[nodiscard]] Stage offOrOn() const { return m_factors.isEmpty() ? Stage::off : Stage::on; }
    [[nodiscard]] QCoro::Task<void> load();
    void turnOn();
    [[nodiscard]] QCoro::Task<void> afterVerifyStep();
    [[nodiscard]] QCoro::Task<void> beginEnrollment(QString password);
    void armDeadline();
    void expireSetup(const EnrollmentSecret *secret);
    [[nodiscard]] QCoro::Task<void> copyKey();
    [[nodiscard]] QCoro::Task<void> finish();
    [[nodiscard]] QCoro::Task<void> refreshFactors();
    void leaveSecret();
    void cancelSetup();
    [[nodiscard]] QCoro::Task<void> remove(SecondFactorHint factor);
    [[nodiscard]] std::optional<QString> lineForError(std::exception_ptr failure, bool google = false) const;

    void setStage(Stage stage);
    void setLine(std::optional<QString> line);
    void refresh();
    void rebuildFactorRows();
    [[nodiscard]] QWidget *buildOff();
    [[nodiscard]] QWidget *buildVerify();
    [[nodiscard]] QWidget *buildPassword();
    [[nodiscard]] QWidget *buildScan();
    [[nodiscard]] QWidget *buildDone();
    [[nodiscard]] QWidget *buildOn();
    [[nodiscard]] QWidget *buildFailed();
    [[nodiscard]] QLabel *lineLabel(QWidget *parent);

    AccountContext m_context;
    IdentityCells &m_identity;
    std::optional<AuthSession> m_session;
    Stage m_stage = Stage::loading;
    QList<SecondFactorHint> m_factors;
    bool m_busy = false;
    std::optional<QString> m_line;
    std::unique_ptr<EnrollmentSecret> m_secret;
    std::unique_ptr<Timer> m_deadline;
    std::optional<qint64> m_clipboardReceipt;

    std::map<Stage, QWidget *> m_views;
    std::map<Stage, QLabel *> m_lines;
    QPushButton *m_turnOn = nullptr;
    QWidget *m_offOffered = nullptr;
    QLabel *m_confirmElsewhere = nullptr;
    QVBoxLayout *m_verifyColumn = nullptr;
    ConfirmEmailStep *m_confirmStep = nullptr;
    design::PasswordField *m_password = nullptr;
    QPushButton *m_passwordCancel = nullptr;
    QPushButton *m_passwordContinue = nullptr;
    design::QrCode *m_qr = nullptr;
    QLabel *m_setupKey = nullptr;
    QLineEdit *m_code = nullptr;
    QLineEdit *m_name = nullptr;
    QPushButton *m_scanCancel = nullptr;
    QPushButton *m_finish = nullptr;
    QWidget *m_factorRows = nullptr;
    // The list the rows show now.
    std::optional<QList<SecondFactorHint>> m_rowsFor;
    LifeGuard m_life;
};

// The typed password of a removal, or nothing when cancelled.
class TwoStepPasswordDialog : public QDialog {
    Q_OBJECT
public:
    explicit TwoStepPasswordDialog(QWidget *parent = nullptr);
    [[nodiscard]] QString password() const;

private:
    design::PasswordField *m_password;
    QPushButton *m_continue;
};

// Whether the bank-link card was put away, per user, in the OS user's
// preferences. A failed read counts as not put away; a failed write is
// ignored.
class TwoStepCardStore {
public:
    explicit TwoStepCardStore(UserPreferences *preferences)
        : m_preferences(preferences)
    {
    }
    [[nodiscard]] bool wasDismissed(const QString &uid) const;
    void markDismissed(const QString &uid);
    [[nodiscard]] static QString key(const QString &uid);

private:
    UserPreferences *m_preferences;
};

// Pushes the two-step page over the shell through the context's door;
// `closed` runs once the page is gone. False without a shell.
bool openTwoStepPage(const AccountContext &context, std::function<void()> closed);

// The Account tab's row "Two-step sign-in" with On or Off; a click opens the
// page and the state is read anew once it closes. Drawn only while the
// build offers two-step sign-in, someone is signed in and the actions exist.
class TwoStepRow : public QWidget {
    Q_OBJECT
public:
    explicit TwoStepRow(AccountContext context, QWidget *parent = nullptr);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    // Enter and Space open the page, as a click does.
    void keyPressEvent(QKeyEvent *event) override;

private:
    void open();
    void reload();
    [[nodiscard]] QCoro::Task<void> load(SecondFactorActions *actions, LifeGuard::Token current);
    void refresh();

    AccountContext m_context;
    QLabel *m_status = nullptr;
    std::optional<QString> m_uid;
    // None while loading, failed or without actions.
    std::optional<QList<SecondFactorHint>> m_factors;
    LifeGuard m_loads;
};

// The card under the linked banks that asks a user without an authenticator
// to turn two-step sign-in on, until "Not now" for that user.
class TwoStepBankCard : public QWidget {
    Q_OBJECT
public:
    explicit TwoStepBankCard(AccountContext context, QWidget *parent = nullptr);

private:
    [[nodiscard]] QCoro::Task<void> decide(std::optional<QString> uid);

    AccountContext m_context;
    TwoStepCardStore m_store;
    LifeGuard m_life;
};

} // namespace tl::ui
