/*
 * Shows the session's state and runs signing in, signing out and deleting the account from it.
 * Session and action changes end in refresh(), which derives what is visible and enabled from the
 * stored session, the identity's actions and the busy flag. Signing out and deleting set that flag
 * around their request, keep a failure until the buttons are restored, and check a life token
 * after waiting, since the tab may be gone by then. The delete dialog just collects a password;
 * the request itself is made by the tab.
 */
#include "tl_ui_account/account_tab.h"

#include "tl_design/bind.h"
#include "tl_design/dialog_end.h"
#include "tl_design/entry_fields.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/theme.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/account.h"
#include "tl_state/areas/account/identity.h"
#include "tl_ui_account/privacy_policy_row.h"
#include "tl_ui_account/sign_in_dialog.h"
#include "tl_ui_account/two_step_page.h"
#include "tl_ui_account/two_step_reset_banner.h"
#include "tl_ui_destination/area_module.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tl::ui {

namespace {

Q_LOGGING_CATEGORY(lcAccountTab, "AccountTab")

QPushButton *styledButton(const QString &label, const char *name, const char *style, QWidget *parent)
{
    auto *button = new QPushButton(label, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setProperty("buttonStyle", QString::fromLatin1(style));
    return button;
}

} // namespace

// Accepted means no more than that a password was typed. Whether it is right shows when
// AccountTab::deleteAccount() sends it, after this dialog has closed.
DeleteAccountDialog::DeleteAccountDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("delete-account-dialog"));
    const AccountTexts texts(l10n(this));
    setWindowTitle(texts.deleteAccountTitle());
    auto *column = new QVBoxLayout(this);
    auto *body = new QLabel(texts.deleteAccountBody(), this);
    body->setWordWrap(true);
    // A word-wrapped label has no natural width of its own; the fixed one settles where the lines
    // break and so the dialog's height.
    body->setFixedWidth(360);
    column->addWidget(body);
    m_password = new design::PasswordField(this);
    m_password->setObjectName(QStringLiteral("delete-account-password"));
    m_password->setPlaceholderText(texts.signInPassword());
    m_password->setAccessibleName(texts.signInPassword());
    m_password->setToggleLabels(texts.signInShowPassword(), texts.signInHidePassword());
    column->addWidget(m_password);
    column->addWidget(design::mutedNote(texts.deleteAccountPasswordLine(), this));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = styledButton(texts.signInCancel(), "delete-account-cancel", "text", this);
    // Push buttons in a QDialog are auto-default unless told otherwise. Without this, Enter could
    // land on Cancel.
    cancel->setAutoDefault(false);
    m_confirm = styledButton(texts.deleteAccountConfirm(), "delete-account-confirm", "filled", this);
    m_confirm->setEnabled(false);
    buttons->addWidget(cancel);
    buttons->addWidget(m_confirm);
    column->addStretch(1);
    column->addLayout(buttons);
    // An empty field keeps the button disabled. Spaces count as text, as the password is not
    // trimmed.
    connect(m_password, &QLineEdit::textChanged, this,
        [this](const QString &text) { m_confirm->setEnabled(!text.isEmpty()); });
    // click() does nothing on a disabled button, so Return in an empty field does not accept.
    connect(m_password, &QLineEdit::returnPressed, m_confirm, &QPushButton::click);
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        if (!m_password->text().isEmpty())
            accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_password->setFocus();
}

QString DeleteAccountDialog::password() const
{
    return m_password->text();
}

// Turns a failed deletion into the line to show; nullopt means show nothing, which is the answer
// when the user cancelled the second factor. Rethrowing is how the type behind the exception_ptr
// is found. A wrong password and an unreachable network get wording of their own, the code and
// rate-limit reasons share the sign-in's wording, and the rest ends in the generic line.
std::optional<QString> deleteAccountFailureLine(QWidget *context, std::exception_ptr failure)
{
    const AccountTexts texts(l10n(context));
    try {
        std::rethrow_exception(failure);
    } catch (const SignInActionException &refused) {
        using R = SignInFailureReason;
        switch (refused.signInReason()) {
        case R::invalidCredentials:
            return texts.deleteAccountWrongPassword();
        case R::network:
            return texts.deleteAccountUnreachable();
        case R::secondFactorCancelled:
            return std::nullopt;
        case R::secondFactorWrongCode:
        case R::secondFactorExpired:
        case R::tooManyAttempts:
            return signInFailureLine(texts, refused.signInReason());
        // A refusal with another reason gets the generic line without a log entry; the warnings
        // below are for exceptions of other types.
        default:
            break;
        }
    } catch (const std::exception &e) {
        qCWarning(lcAccountTab) << "deleting the account failed:" << e.what();
    } catch (...) {
        qCWarning(lcAccountTab) << "deleting the account failed with an unknown exception";
    }
    return texts.deleteAccountGeneric();
}

// Builds the rows once, hides those that depend on the session, then binds to the session and the
// sign-in actions. The bindings come last because their callbacks use the widgets made here.
AccountTab::AccountTab(AccountContext context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_identity(context.identity)
{
    setObjectName(QStringLiteral("account-tab"));
    const AccountTexts texts(l10n(this));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *heading = new QLabel(texts.accountHeading(), this);
    heading->setProperty("textStyle", QStringLiteral("titleMedium"));
    column->addWidget(heading);

    m_againRow = new QWidget(this);
    m_againRow->setObjectName(QStringLiteral("sign-in-again-row"));
    auto *again = new QHBoxLayout(m_againRow);
    again->setContentsMargins(0, 0, 0, 0);
    auto *againText = new QLabel(m_againRow);
    againText->setTextFormat(Qt::RichText);
    againText->setWordWrap(true);
    // The label is rich text, so both strings are escaped. The two-argument arg() replaces both
    // places in one pass, so a "%2" inside the first text would not be filled in.
    againText->setText(QStringLiteral("<b>%1</b>%2")
                           .arg(texts.accountSignInAgainBold().toHtmlEscaped(),
                               texts.accountSignInAgainRest().toHtmlEscaped()));
    auto *againButton = styledButton(texts.accountSignIn(), "sign-in-again-button", "tonal", m_againRow);
    again->addWidget(againText, 1);
    again->addWidget(againButton, 0, Qt::AlignVCenter);
    column->addWidget(m_againRow);
    column->addWidget(new TwoStepResetNoticeBanner(m_context, this));
    column->addWidget(design::mutedNote(texts.accountOptionalLine(), this));

    m_sessionArea = new QWidget(this);
    m_sessionArea->setObjectName(QStringLiteral("account-session"));
    // Both rows inside stay hidden until a session value arrives. The minimum height holds their
    // place, so the rows below do not jump when one appears.
    m_sessionArea->setMinimumHeight(40);
    auto *session = new QVBoxLayout(m_sessionArea);
    session->setContentsMargins(0, 0, 0, 0);
    m_signedInRow = new QWidget(m_sessionArea);
    auto *signedIn = new QHBoxLayout(m_signedInRow);
    signedIn->setContentsMargins(0, 0, 0, 0);
    m_email = new QLabel(m_signedInRow);
    m_email->setObjectName(QStringLiteral("account-email"));
    // An address is shown as it is, with no part of it read as markup.
    m_email->setTextFormat(Qt::PlainText);
    m_signOut = styledButton(texts.accountSignOut(), "account-sign-out", "outlined", m_signedInRow);
    signedIn->addWidget(m_email, 1);
    signedIn->addWidget(m_signOut);
    m_signIn = styledButton(texts.accountSignIn(), "account-sign-in", "tonal", m_sessionArea);
    session->addWidget(m_signedInRow);
    session->addWidget(m_signIn, 0, Qt::AlignLeft);
    column->addWidget(m_sessionArea);
    // The place of the e-mail confirmation row.
    column->addWidget(new TwoStepRow(m_context, this));
    m_delete = styledButton(texts.deleteAccountButton(), "delete-account", "outlined", this);
    m_delete->setProperty("tone", QStringLiteral("error"));
    column->addWidget(m_delete, 0, Qt::AlignLeft);
    // The reminders come from another area through the door. Without a door or a card, the heading
    // is left out too.
    if (QWidget *reminders
        = m_context.door ? m_context.door->card(CardId::reminderSection, this, {}) : nullptr) {
        auto *title = new QLabel(texts.accountRemindersHeading(), this);
        title->setProperty("textStyle", QStringLiteral("titleMedium"));
        column->addSpacing(16);
        column->addWidget(title);
        column->addWidget(reminders);
    }
    // The row needs both an address to open and something to open it with.
    if (m_context.privacyPolicy && m_context.openPage)
        column->addWidget(new PrivacyPolicyRow(*m_context.privacyPolicy, m_context.openPage, this));

    // The row's button always means the ordinary sign-in, whatever the build offers besides.
    connect(againButton, &QPushButton::clicked, this, [this] { design::run(this, signIn(true)); });
    connect(m_signIn, &QPushButton::clicked, this, [this] { design::run(this, signIn(false)); });
    connect(m_signOut, &QPushButton::clicked, this, [this] { design::run(this, signOut()); });
    connect(m_delete, &QPushButton::clicked, this, [this] { design::run(this, deleteAccount()); });

    // Nothing is known about the session yet. Showing "Sign in" now could flash it at somebody who
    // is signed in.
    m_againRow->hide();
    m_signedInRow->hide();
    m_signIn->hide();
    m_delete->hide();
    design::bind(
        m_sessionArea, m_identity.session(), [this](const AuthSession &value) { showSession(value); });
    design::bind(this, m_identity.signInActions(), [this](SignInActions *) { refresh(); });
}

// Stores the value before refreshing; m_session without a value means that the session has not
// been read yet.
void AccountTab::showSession(const std::optional<AuthSession> &session)
{
    m_session = session;
    refresh();
}

// Sets visibility and enabling from the current state, so it can be called at any time and in any
// order. An unknown session shows neither row, a session without userId shows the sign-in button,
// and one with userId shows the e-mail and "Sign out".
void AccountTab::refresh()
{
    const bool known = m_session.has_value();
    const bool signedIn = known && m_session->userId;
    SignInActions *actions = m_identity.signInActions().value();
    // Goes by the reason the session ended, not by signedIn, so a user who never signed in is not
    // asked to do it again.
    m_againRow->setVisible(known && m_session->endedBecause);
    m_signedInRow->setVisible(signedIn);
    m_signIn->setVisible(known && !signedIn);
    // A session may carry no e-mail; a general "signed in" text then takes its place.
    if (signedIn)
        m_email->setText(m_session->email.value_or(AccountTexts(l10n(this)).accountSignedIn()));
    // Development actions are enough to enable these two, matching the fallbacks in signIn() and
    // signOut().
    m_signIn->setEnabled((actions || m_identity.developmentActions()) && !m_busy);
    m_signOut->setEnabled((actions || m_identity.developmentActions()) && !m_busy);
    // Deletion has its own source of actions and no development fallback.
    m_delete->setVisible(signedIn && m_identity.accountDeletionActions().value());
    m_delete->setEnabled(!m_busy);
}

// Uses the ordinary dialog when sign-in actions exist. The development dialog is the fallback for
// the plain button alone: with `again` set and no such actions, nothing opens.
QCoro::Task<void> AccountTab::signIn(bool again)
{
    if (m_busy)
        co_return;
    if (m_identity.signInActions().value())
        (void)co_await showSignInDialog(this, m_context);
    else if (!again && m_identity.developmentActions())
        (void)co_await showSignInDialog(this, m_context, SignInDialog::Kind::development);
}

// Signs out through the ordinary actions, or the development ones if there are none. A failure is
// thrown on to the caller, but not before the buttons work again.
QCoro::Task<void> AccountTab::signOut()
{
    SignInActions *actions = m_identity.signInActions().value();
    if (!actions)
        actions = m_identity.developmentActions();
    if (m_busy || !actions)
        co_return;
    // Set before the first wait, so a second click finds it and returns.
    m_busy = true;
    refresh();
    const LifeGuard::Token alive = m_life.token();
    std::exception_ptr failure;
    try {
        co_await actions->signOut();
    } catch (...) {
        // Kept rather than thrown at once: m_busy must be cleared first, or the buttons would stay
        // disabled.
        failure = std::current_exception();
    }
    // The tab can be destroyed during the wait. From here on members may be used only if the token
    // still holds, and a failure is dropped along with the tab.
    if (!alive)
        co_return;
    m_busy = false;
    refresh();
    if (failure)
        std::rethrow_exception(failure);
}

// Asks for the password, sends the request and reports how it went. Unlike signOut(), it shows a
// failure itself, because the wording depends on the reason.
QCoro::Task<void> AccountTab::deleteAccount()
{
    SignInActions *actions = m_identity.accountDeletionActions().value();
    if (m_busy || !actions)
        co_return;
    const LifeGuard::Token alive = m_life.token();
    // The dialog is a child of the tab and can be destroyed with it during the wait; the QPointer
    // then turns null.
    QPointer<DeleteAccountDialog> dialog = new DeleteAccountDialog(this);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    const int answer = co_await design::dialogEnd(dialog.data());
    QString password;
    // The password is read before deleteLater(), and before the life check, so the dialog is
    // released on each path where it still exists.
    if (dialog) {
        password = dialog->password();
        dialog->deleteLater();
    }
    if (!alive || answer != QDialog::Accepted || password.isEmpty())
        co_return;
    // Set after the dialog has closed; until then its window modality keeps the tab's buttons out
    // of reach.
    m_busy = true;
    refresh();
    std::exception_ptr failure;
    try {
        co_await actions->deleteAccount(password);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    m_busy = false;
    refresh();
    if (!failure) {
        // The notice is skipped where the tab has no snack bar host around it.
        if (design::SnackBarHost *snacks = design::snackBarsOf(this))
            snacks->show(design::SnackBar::notice(AccountTexts(l10n(this)).deleteAccountDone()));
        co_return;
    }
    // No line means the user cancelled the second factor, so the tab stays quiet.
    if (const std::optional<QString> line = deleteAccountFailureLine(this, failure))
        design::showFailure(this, *line);
}

} // namespace tl::ui
