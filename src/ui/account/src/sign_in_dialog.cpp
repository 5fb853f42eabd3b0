/*
 * Signs a person in, creates an account or sends a password reset, all in one dialog that changes
 * its view. The constructor builds the widgets up front; m_view, m_busy and the typed text are the
 * state, and refresh() derives visibility, labels and enabling from them. Submitting starts a
 * coroutine that checks the input, goes busy, awaits the identity call and then writes an error
 * line or moves on, after a sign-in through afterSuccess(). The dialog's coroutines test a life
 * token after a wait before they touch it again. showSignInDialog() turns the dialog's end into a
 * bool.
 */
#include "tl_ui_account/sign_in_dialog.h"

#include "sign_in_attempt.h"

#include "tl_core/io_failure.h"
#include "tl_design/dialog_end.h"
#include "tl_design/entry_fields.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/account.h"
#include "tl_state/areas/account/identity.h"
#include "tl_state/view_preferences.h"
#include "tl_ui_account/confirm_email_step.h"
#include "tl_ui_account/identity_sign_in.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace tl::ui {

namespace {

Q_LOGGING_CATEGORY(lcSignInDialog, "SignInDialog")

using R = SignInFailureReason;

bool looksLikeEmail(const QString &email)
{
    static const QRegularExpression shape(QStringLiteral(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)"));
    return shape.match(email).hasMatch();
}

QPushButton *textButton(const QString &label, const char *name, QWidget *parent)
{
    auto *button = new QPushButton(label, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setProperty("buttonStyle", QStringLiteral("text"));
    // In a QDialog a push button is an auto-default by default and would take Enter while it has
    // the focus. Turning that off leaves the submit button as the default.
    button->setAutoDefault(false);
    return button;
}

} // namespace

// Gives the line to show for a refusal, or nothing when the person cancelled the second factor, so
// callers must handle an empty result. The switch has no default, which lets a compiler warn when
// a new reason is added.
std::optional<QString> signInFailureLine(const AccountTexts &texts, SignInFailureReason reason)
{
    switch (reason) {
    case R::invalidCredentials:
        return texts.signInIncorrect();
    case R::emailAlreadyInUse:
        return texts.signInEmailInUse();
    case R::weakPassword:
    case R::passwordPolicy:
        return texts.signInWeakPassword();
    case R::tooManyAttempts:
        return texts.signInTooManyTries();
    case R::network:
        return texts.signInUnreachable();
    case R::secondFactorWrongCode:
        return texts.signInWrongCode();
    case R::secondFactorExpired:
        return texts.signInTooLong();
    case R::secondFactorCancelled:
        return std::nullopt;
    case R::accountExistsWithDifferentCredential:
    case R::differentAccount:
    case R::unknown:
        break;
    }
    // Reached by the reasons that break out of the switch: they share the general line.
    return texts.signInSomethingWrong();
}

QString basicsFailureLine(const AccountTexts &texts, SignInFailureReason reason)
{
    switch (reason) {
    case R::network:
    case R::tooManyAttempts:
    case R::weakPassword:
    case R::passwordPolicy:
    case R::secondFactorWrongCode:
    case R::secondFactorExpired:
        // The dereference relies on signInFailureLine() having a text for each reason listed
        // above. Adding secondFactorCancelled to that list would dereference an empty optional; it
        // takes the default branch instead.
        return *signInFailureLine(texts, reason);
    default:
        return texts.signInSomethingWrong();
    }
}

// Builds the widgets of all views at once and leaves it to refresh() to pick the visible ones. The
// signals are connected after the last widget exists, because refresh() touches nearly all of
// them.
SignInDialog::SignInDialog(AccountContext context, QWidget *parent, Kind kind)
    : QDialog(parent)
    , m_context(context)
    , m_identity(context.identity)
    , m_development(kind == Kind::development)
{
    setObjectName(QStringLiteral("sign-in-dialog"));
    const AccountTexts texts(l10n(this));
    auto *column = new QVBoxLayout(this);
    column->setSpacing(8);
    auto *body = m_body = new QWidget(this);
    body->setFixedWidth(360);
    auto *fields = new QVBoxLayout(body);
    fields->setContentsMargins(0, 0, 0, 0);
    m_devLine = design::mutedNote(texts.devSignInLine(), body);
    m_devLine->setObjectName(QStringLiteral("dev-sign-in-line"));
    fields->addWidget(m_devLine);
    // The provider button and its divider exist only if a provider is there at construction;
    // otherwise m_provider stays null, which refresh() checks before it uses either of them.
    if (ProviderSignIn *provider = m_identity.providerSignIn()) {
        m_provider = new IdentityContinueButton(provider->providerName(), body);
        m_providerOr = new QLabel(texts.identityOr(), body);
        m_providerOr->setObjectName(QStringLiteral("identity-or"));
        m_providerOr->setAlignment(Qt::AlignHCenter);
        m_providerOr->setProperty("textStyle", QStringLiteral("bodySmall"));
        m_providerOr->setProperty("tone", QStringLiteral("variant"));
        fields->addWidget(m_provider);
        fields->addWidget(m_providerOr);
        connect(
            m_provider, &QPushButton::clicked, this, [this] { design::run(this, continueWithProvider()); });
    }
    m_resetLine = new QLabel(texts.signInResetLine(), body);
    m_resetLine->setWordWrap(true);
    m_sentLine = new QLabel(body);
    m_sentLine->setObjectName(QStringLiteral("reset-sent"));
    m_sentLine->setWordWrap(true);
    m_sentLine->setTextFormat(Qt::PlainText);
    m_email = new QLineEdit(body);
    m_email->setObjectName(QStringLiteral("sign-in-email"));
    m_email->setPlaceholderText(texts.signInEmail());
    m_email->setAccessibleName(texts.signInEmail());
    m_password = new design::PasswordField(body);
    m_password->setObjectName(QStringLiteral("sign-in-password"));
    m_password->setPlaceholderText(texts.signInPassword());
    m_password->setAccessibleName(texts.signInPassword());
    m_password->setToggleLabels(texts.signInShowPassword(), texts.signInHidePassword());
    m_rule = design::mutedNote(texts.signInPasswordRule(), body);
    m_rule->setObjectName(QStringLiteral("sign-in-password-rule"));
    m_confirm = new design::PasswordField(body);
    m_confirm->setObjectName(QStringLiteral("sign-in-confirm-password"));
    m_confirm->setPlaceholderText(texts.signInConfirmPassword());
    m_confirm->setAccessibleName(texts.signInConfirmPassword());
    m_confirm->setToggleLabels(texts.signInShowPassword(), texts.signInHidePassword());
    m_error = design::fieldErrorLine(body);
    m_error->setObjectName(QStringLiteral("sign-in-error"));
    m_forgot = textButton(texts.signInForgot(), "sign-in-forgot", body);
    m_switch = textButton(texts.signInToSignUp(), "sign-in-switch", body);
    // The order of this list is the order on screen. The casts give the initializer list one
    // element type, as the widgets have different classes.
    for (QWidget *widget : {static_cast<QWidget *>(m_resetLine), static_cast<QWidget *>(m_sentLine),
             static_cast<QWidget *>(m_email), static_cast<QWidget *>(m_password),
             static_cast<QWidget *>(m_rule), static_cast<QWidget *>(m_confirm),
             static_cast<QWidget *>(m_error)})
        fields->addWidget(widget);
    fields->addWidget(m_forgot, 0, Qt::AlignLeft);
    fields->addWidget(m_switch, 0, Qt::AlignLeft);
    column->addWidget(body);
    column->addStretch(1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = textButton(texts.signInCancel(), "sign-in-cancel", this);
    m_back = textButton(texts.signInBack(), "reset-back", this);
    m_submit = new QPushButton(this);
    m_submit->setObjectName(QStringLiteral("sign-in-submit"));
    m_submit->setProperty("buttonStyle", QStringLiteral("filled"));
    m_submit->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_back);
    buttons->addWidget(m_submit);
    column->addLayout(buttons);

    connect(m_email, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(m_password, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(m_confirm, &QLineEdit::textChanged, this, [this] { refresh(); });
    // Enter in the email field submits only in the reset view, where the email is the sole input;
    // in the credential views it moves on to the password.
    connect(m_email, &QLineEdit::returnPressed, this, [this] {
        if (m_view == View::reset)
            submit();
        else
            m_password->setFocus();
    });
    connect(m_password, &QLineEdit::returnPressed, this, [this] { submitFromPassword(); });
    connect(m_confirm, &QLineEdit::returnPressed, this, [this] { submit(); });
    connect(m_submit, &QPushButton::clicked, this, [this] { submit(); });
    // reject() is virtual, so this connection reaches the override below and not just the base
    // class.
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_forgot, &QPushButton::clicked, this, [this] { switchTo(View::reset); });
    connect(m_switch, &QPushButton::clicked, this,
        [this] { switchTo(m_view == View::signIn ? View::signUp : View::signIn); });
    connect(m_back, &QPushButton::clicked, this, [this] { switchTo(View::signIn); });
    // Brings the widgets in line with the first view; until here all of them would count as
    // visible and the submit button has no text.
    refresh();
    m_email->setFocus();
}

// Moves between sign-in, sign-up and the two reset views. The typed text is left alone, so an
// address entered for sign-in is still there in the reset view; the error line belongs to the old
// view and is cleared.
void SignInDialog::switchTo(View view)
{
    // The confirmation follows a success, never a switch.
    if (view == View::confirm || m_view == View::confirm)
        return;
    m_view = view;
    setError(std::nullopt);
    refresh();
    // The email field is hidden in the resetSent view, so there is nothing to focus.
    if (view != View::resetSent)
        m_email->setFocus();
    fitContent();
}

void SignInDialog::fitContent()
{
    // Each view is as tall as what it shows, also without a window manager.
    // A wrapped line inside the fixed-width confirmation is measured at that
    // width: the layout would ask at the dialog's, which is wider, and cut
    // the last line.
    if (m_confirmStep)
        for (QLabel *line : m_confirmStep->findChildren<QLabel *>())
            if (line->wordWrap())
                line->setMinimumHeight(line->heightForWidth(m_confirmStep->width()));
    // Showing or hiding a child only marks the layout as stale. Activating it now gives
    // adjustSize() the size of the present view and not of the previous one.
    if (QLayout *column = layout())
        column->activate();
    adjustSize();
}

// Decides whether the present input is enough to try, without judging its quality;
// submitCredentials() and sendReset() do that. An email of blanks counts as empty, while a
// password is taken as typed, blanks included.
bool SignInDialog::canSubmit() const
{
    if (m_busy || m_email->text().trimmed().isEmpty())
        return false;
    switch (m_view) {
    case View::signIn:
        return !m_password->text().isEmpty();
    case View::signUp:
        return !m_password->text().isEmpty() && !m_confirm->text().isEmpty();
    case View::reset:
        return true;
    case View::resetSent:
    case View::confirm:
        return false;
    }
    return false;
}

void SignInDialog::submit()
{
    // Enter in a field calls this without passing the button, so the button's disabled state is
    // not enough and the condition is tested again.
    if (m_busy || !canSubmit())
        return;
    if (m_view == View::reset)
        design::run(this, sendReset());
    else if (m_view == View::signIn || m_view == View::signUp)
        design::run(this, submitCredentials());
}

// Enter in the password field goes to the next thing still needed: a missing email first, then the
// confirmation when signing up, and otherwise it submits.
void SignInDialog::submitFromPassword()
{
    if (m_email->text().trimmed().isEmpty())
        m_email->setFocus();
    else if (m_view == View::signUp)
        m_confirm->setFocus();
    else
        submit();
}

// May give null, which submitCredentials() checks before use. The development kind has its own set
// of actions; the normal kind reads the current value at each call, so the result should not be
// kept for later calls.
SignInActions *SignInDialog::actions() const
{
    return m_development ? m_identity.developmentActions() : m_identity.signInActions().value();
}

// Runs one sign-in or sign-up. For a sign-up the local checks come first, in the order shape,
// match, rule, so that a plain mistake shows its line without a wait; a sign-in skips them, as an
// existing password need not meet today's rule.
QCoro::Task<void> SignInDialog::submitCredentials()
{
    SignInActions *actions = this->actions();
    if (!actions)
        co_return;
    const AccountTexts texts(l10n(this));
    const QString email = m_email->text().trimmed();
    const QString password = m_password->text();
    if (email.isEmpty() || password.isEmpty())
        co_return;
    // Fixed before the first wait, so the rest of the run follows the choice made when the person
    // submitted.
    const bool signingUp = m_view == View::signUp;
    if (signingUp) {
        if (!looksLikeEmail(email)) {
            setError(texts.signInBadEmail());
            co_return;
        }
        if (password != m_confirm->text()) {
            setError(texts.signInMismatch());
            co_return;
        }
        if (!passwordRuleIsSatisfiedBy(password)) {
            setError(texts.signInWeakPassword());
            co_return;
        }
    }
    setBusy(true);
    setError(std::nullopt);
    // The dialog can be destroyed while a call is awaited. The token outlives it and is tested
    // after each wait, before any member is used.
    const LifeGuard::Token alive = m_life.token();
    if (signingUp) {
        const bool breached = co_await m_identity.passwordBreached(password);
        if (!alive)
            co_return;
        if (breached) {
            setBusy(false);
            setError(texts.signInBreached());
            co_return;
        }
        // If the dialog was closed during the breach check, the run stops here and no account is
        // created.
        if (!isVisible()) {
            setBusy(false);
            co_return;
        }
    }
    // Named first: g++ 12 miscompiles a conditional inside co_await.
    QCoro::Task<void> asking
        = signingUp ? actions->signUp(email, password) : actions->signIn(email, password);
    const auto outcome = co_await attempt(std::move(asking));
    if (!alive)
        co_return;
    // attempt() catches what the call threw, so the busy state is cleared before another failure
    // is rethrown. Otherwise the fields would stay disabled after it.
    setBusy(false);
    if (outcome.other)
        std::rethrow_exception(outcome.other);
    const std::optional<QString> line
        = outcome.refused ? signInFailureLine(texts, *outcome.refused) : std::nullopt;
    const bool done = outcome.value.has_value();
    // For a cancelled second factor the line is empty, so the error line is hidden and the dialog
    // is ready for another try.
    setError(line);
    if (done && isVisible())
        afterSuccess(signingUp, email);
}

// Chooses what follows a success. Development accepts at once and a new account goes to the
// confirmation step. An ordinary sign-in shows that step once for a user whose email is not
// verified, and accepts in the other cases.
void SignInDialog::afterSuccess(bool signedUp, const QString &email)
{
    if (m_development) {
        accept();
        return;
    }
    if (signedUp) {
        showConfirm(email);
        return;
    }
    const AuthSession session = m_identity.authService().value()->current();
    // Without preferences the prompt could not be remembered and would return at each sign-in, so
    // it is left out. The user id is part of the key, which gives a second account its own first
    // prompt.
    if (session.userId && !session.emailVerified && m_context.preferences) {
        const QString key = QStringLiteral("atelio.confirm_email_prompted.") + *session.userId;
        if (!m_context.preferences->boolValue(key).value_or(false)) {
            // Stored before the step is shown, so leaving the step early still counts as having
            // been prompted.
            m_context.preferences->setBool(key, true);
            showConfirm(session.email.value_or(email));
            return;
        }
    }
    accept();
}

void SignInDialog::showConfirm(const QString &email)
{
    // Set directly, because switchTo() refuses the confirm view.
    m_view = View::confirm;
    m_confirmStep = new ConfirmEmailStep(
        {.identity = m_identity, .clock = m_context.clock, .email = email, .done = [this] { accept(); }},
        this);
    // The width has to be fixed before fitContent(), which measures the wrapped lines at it.
    // refresh() runs in between to hide the form, so that its height is not counted.
    m_confirmStep->setFixedWidth(360);
    static_cast<QVBoxLayout *>(layout())->insertWidget(0, m_confirmStep);
    refresh();
    fitContent();
}

// Qt sends Escape and the window's close button through here as well, so those also end a
// confirmation as accepted and showSignInDialog() gives true.
void SignInDialog::reject()
{
    // The account exists by now: leaving the confirmation finishes the sign-in.
    if (m_view == View::confirm)
        accept();
    else
        QDialog::reject();
}

// Sends the reset link for the address in the shared email field. On success or an unknown address
// it moves to the resetSent view; another refusal writes its line and stays in the reset view.
QCoro::Task<void> SignInDialog::sendReset()
{
    AccountBasics *basics = m_identity.accountBasics().value();
    if (!basics)
        co_return;
    const AccountTexts texts(l10n(this));
    const QString email = m_email->text().trimmed();
    if (!looksLikeEmail(email)) {
        setError(texts.signInBadEmail());
        co_return;
    }
    setBusy(true);
    setError(std::nullopt);
    const LifeGuard::Token alive = m_life.token();
    const auto outcome = co_await attempt(basics->sendPasswordReset(email));
    if (!alive)
        co_return;
    setBusy(false);
    if (outcome.other)
        std::rethrow_exception(outcome.other);
    // An unknown address reads as sent, so the dialog never tells whether one has an account.
    std::optional<QString> line;
    if (outcome.refused && *outcome.refused != R::invalidCredentials)
        line = basicsFailureLine(texts, *outcome.refused);
    if (line) {
        setError(line);
        co_return;
    }
    // The text is set before the switch, as switchTo() ends by fitting the dialog to what it
    // shows.
    m_sentLine->setText(texts.signInResetSent(email));
    switchTo(View::resetSent);
}

// Needs both the provider's flow and the account actions, and is tested again on a click because
// the latter can change while the dialog is open.
bool SignInDialog::providerOffered() const
{
    return !m_development && m_identity.providerSignIn() && m_identity.providerAccountActions().value();
}

// Runs the provider's flow and then signs in with the grant it returns. Failures are caught here
// and kept as flags, so the busy state is cleared in one place; a cancelled flow sets no flag and
// ends in silence.
QCoro::Task<void> SignInDialog::continueWithProvider()
{
    ProviderSignIn *provider = m_identity.providerSignIn();
    if (m_busy || !provider || !providerOffered())
        co_return;
    setBusy(true);
    setError(std::nullopt);
    const LifeGuard::Token alive = m_life.token();
    std::optional<QString> claim;
    std::optional<SignInFailureReason> refused;
    bool unreachable = false;
    bool done = false;
    bool other = false;
    try {
        QCoro::Task<std::unique_ptr<ProviderGrant>> flow
            = runDesktopIdentityFlow(this, *provider, std::nullopt);
        const std::unique_ptr<ProviderGrant> grant = co_await std::move(flow);
        // Closed meanwhile: nobody is signed in behind the person's back.
        if (alive && isVisible()) {
            // Read before signIn(), so the claim is at hand for the failure line if that call
            // throws.
            claim = grant->emailClaim();
            QCoro::Task<void> signing = grant->signIn();
            co_await std::move(signing);
            done = true;
        }
    } catch (const ProviderFlowCancelled &) {
        // The person's choice: no line.
    } catch (const SignInActionException &failure) {
        refused = failure.signInReason();
    } catch (const TimeoutFailure &) {
        unreachable = true;
    } catch (const std::exception &failure) {
        qCWarning(lcSignInDialog) << "the provider sign-in failed:" << failure.what();
        other = true;
    } catch (...) {
        qCWarning(lcSignInDialog) << "the provider sign-in failed with an unknown exception";
        other = true;
    }
    if (!alive)
        co_return;
    setBusy(false);
    // Every failure ends in a line or in silence: none leaves the dialog.
    const AccountTexts texts(l10n(this));
    // At most one of the three is set, because each handler sets its own and just one handler can
    // run.
    if (refused)
        setError(identityFailureLine(texts, provider->providerName(), *refused, claim));
    else if (unreachable)
        setError(texts.signInUnreachable());
    else if (other)
        setError(texts.identityFailed(provider->providerName()));
    if (done && isVisible())
        afterSuccess(false, m_identity.authService().value()->current().email.value_or(QString()));
}

void SignInDialog::setBusy(bool busy)
{
    m_busy = busy;
    refresh();
}

// No line, or an empty one, hides the label. The dialog is fitted each time since the label
// changes the height.
void SignInDialog::setError(const std::optional<QString> &line)
{
    design::showOrHide(m_error, line.value_or(QString()));
    fitContent();
}

// Derives the widgets' state from m_view, m_busy, m_development and the typed text, and can be
// called any number of times. A change to one of these needs a call to it; the text fields call it
// as the person types.
void SignInDialog::refresh()
{
    const AccountTexts texts(l10n(this));
    const bool credentials = m_view == View::signIn || m_view == View::signUp;
    const bool resetting = m_view == View::reset || m_view == View::resetSent;
    switch (m_view) {
    case View::signIn:
        setWindowTitle(m_development ? texts.devSignInTitle() : texts.signInTitle());
        break;
    case View::signUp:
        setWindowTitle(texts.signInCreateTitle());
        break;
    case View::reset:
    case View::resetSent:
        setWindowTitle(texts.signInResetTitle());
        break;
    case View::confirm:
        setWindowTitle(texts.confirmEmailTitle());
        break;
    }
    m_body->setVisible(m_view != View::confirm);
    m_resetLine->setVisible(m_view == View::reset);
    m_sentLine->setVisible(m_view == View::resetSent);
    m_email->setVisible(m_view != View::resetSent);
    // The same field serves two purposes, and its object name follows the view. Code that finds it
    // by name has to use the name of the present view.
    m_email->setObjectName(
        m_view == View::reset ? QStringLiteral("reset-email") : QStringLiteral("sign-in-email"));
    m_password->setVisible(credentials);
    m_rule->setVisible(m_view == View::signUp);
    m_confirm->setVisible(m_view == View::signUp);
    // The reset link only where someone can send one.
    m_devLine->setVisible(m_development);
    if (m_provider) {
        const bool offered = credentials && providerOffered();
        m_provider->setVisible(offered);
        m_providerOr->setVisible(offered);
        m_provider->setEnabled(!m_busy);
    }
    // Sign-in view only, and hidden when there are no account basics, because sendReset() would
    // then return without doing anything.
    m_forgot->setVisible(!m_development && m_view == View::signIn && m_identity.accountBasics().value());
    m_switch->setVisible(credentials && !m_development);
    m_switch->setText(m_view == View::signIn ? texts.signInToSignUp() : texts.signInToSignIn());
    m_cancel->setVisible(credentials);
    m_back->setVisible(resetting);
    m_submit->setVisible(m_view != View::resetSent && m_view != View::confirm);
    m_submit->setObjectName(
        m_view == View::reset ? QStringLiteral("reset-send") : QStringLiteral("sign-in-submit"));
    // Busy comes first, so the wait text wins over the label of the view.
    m_submit->setText(m_busy         ? texts.signInWait()
            : m_view == View::signUp ? texts.signInCreate()
            : m_view == View::reset  ? texts.signInSendLink()
                                     : texts.signInTitle());
    m_submit->setEnabled(canSubmit());
    // The submit button is not in this list because canSubmit() is already false while busy, and
    // the provider button is handled above.
    for (QWidget *widget : {static_cast<QWidget *>(m_email), static_cast<QWidget *>(m_password),
             static_cast<QWidget *>(m_confirm), static_cast<QWidget *>(m_forgot),
             static_cast<QWidget *>(m_switch), static_cast<QWidget *>(m_cancel),
             static_cast<QWidget *>(m_back)})
        widget->setEnabled(!m_busy);
}

QCoro::Task<bool> showSignInDialog(QWidget *over, AccountContext context, SignInDialog::Kind kind)
{
    // The parent can delete the dialog during the wait. The QPointer then turns null, and
    // deleteLater() is skipped.
    QPointer<SignInDialog> dialog = new SignInDialog(context, over, kind);
    dialog->setWindowModality(Qt::WindowModal);
    // open() returns at once, so the wait below suspends this coroutine and not the event loop.
    dialog->open();
    const int answer = co_await design::dialogEnd(dialog.data());
    if (dialog)
        dialog->deleteLater();
    co_return answer == QDialog::Accepted;
}

} // namespace tl::ui
