/*
 * Asks the user to confirm their e-mail address, as a step that a host screen embeds. It sends the
 * mail as soon as it is built, lets the user send another after a delay, and asks the account
 * service whether the address is confirmed. The host's done callback runs on "Later" or after a
 * confirmed check. send() and check() keep their state in two flags that refresh() turns into
 * enabled buttons, and both return without touching the step if it was destroyed while they
 * waited.
 */
#include "tl_ui_account/confirm_email_step.h"

#include "sign_in_attempt.h"

#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/account.h"
#include "tl_state/areas/account/identity.h"
#include "tl_ui_account/sign_in_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tl::ui {

ConfirmEmailStep::ConfirmEmailStep(Options options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
{
    setObjectName(QStringLiteral("confirm-email-step"));
    const AccountTexts texts(l10n(this));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *body = new QLabel(this);
    body->setObjectName(QStringLiteral("confirm-email-body"));
    body->setTextFormat(Qt::RichText);
    body->setWordWrap(true);
    // Rich text for the bold part, so the pieces are escaped, including the address inside the
    // first one.
    body->setText(QStringLiteral("%1<b>%2</b>%3")
                      .arg(texts.confirmEmailBodyBefore(m_options.email).toHtmlEscaped(),
                          texts.confirmEmailConfirmed().toHtmlEscaped(),
                          texts.confirmEmailBodyAfter().toHtmlEscaped()));
    column->addWidget(body);
    m_notYet = new QLabel(texts.confirmEmailNotYet(), this);
    m_notYet->setObjectName(QStringLiteral("confirm-email-not-yet"));
    m_notYet->setWordWrap(true);
    m_notYet->hide();
    column->addWidget(m_notYet);
    m_error = design::fieldErrorLine(this);
    m_error->setObjectName(QStringLiteral("confirm-email-error"));
    column->addWidget(m_error);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    const auto button = [this, buttons](const QString &label, const char *name, const char *style) {
        auto *b = new QPushButton(label, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setProperty("buttonStyle", QString::fromLatin1(style));
        buttons->addWidget(b);
        return b;
    };
    m_later = button(texts.confirmEmailLater(), "confirm-email-later", "text");
    m_sendAgain = button(texts.confirmEmailSendAgain(), "confirm-email-send-again", "text");
    m_confirmed = button(texts.confirmEmailConfirmed(), "confirm-email-confirmed", "filled");
    column->addLayout(buttons);
    // `done` may be empty, and calling an empty std::function throws.
    connect(m_later, &QPushButton::clicked, this, [this] {
        if (!m_checking && m_options.done)
            m_options.done();
    });
    connect(m_sendAgain, &QPushButton::clicked, this, [this] { design::run(this, send()); });
    connect(m_confirmed, &QPushButton::clicked, this, [this] { design::run(this, check()); });
    refresh();
    // Starts inside the constructor, so the options, labels and buttons must be in place before
    // this line.
    design::run(this, send());
}

// Sends the mail and blocks "Send again" until the delay has passed. A refusal shows its line and
// unblocks the button at once, since no mail went out that would be worth waiting for.
QCoro::Task<void> ConfirmEmailStep::send()
{
    AccountBasics *basics = m_options.identity.accountBasics().value();
    if (!basics)
        co_return;
    m_canResend = false;
    setError(std::nullopt);
    refresh();
    const LifeGuard::Token alive = m_life.token();
    const auto outcome = co_await attempt(basics->sendVerificationEmail());
    if (!alive)
        co_return;
    // attempt() sorts the outcome: a sign-in refusal has a line for the user, while another
    // exception goes on to the caller.
    if (outcome.other)
        std::rethrow_exception(outcome.other);
    const std::optional<SignInFailureReason> refused = outcome.refused;
    if (refused) {
        m_canResend = true;
        setError(basicsFailureLine(AccountTexts(l10n(this)), *refused));
        refresh();
        co_return;
    }
    // The timer can outlast this step, so its callback goes through the guard, which yields null
    // once the step is gone. Keeping the timer in a member lets it run on after this coroutine
    // ends.
    m_resendTimer = m_options.clock.startTimer(m_options.resendDelay, [guard = m_life.guard(this)] {
        if (ConfirmEmailStep *self = guard.get()) {
            self->m_canResend = true;
            self->refresh();
        }
    });
}

// Asks whether the address is confirmed. While it runs, the three buttons are disabled and a
// second call returns at once.
QCoro::Task<void> ConfirmEmailStep::check()
{
    AccountBasics *basics = m_options.identity.accountBasics().value();
    if (!basics || m_checking)
        co_return;
    m_checking = true;
    // Clears the last answer, so an old "not yet" or error does not stand beside a check in
    // progress.
    m_notYet->hide();
    setError(std::nullopt);
    refresh();
    const LifeGuard::Token alive = m_life.token();
    const auto outcome = co_await attempt(basics->checkEmailVerified());
    if (!alive)
        co_return;
    // Reset before the outcome is looked at, so each of the exits below leaves the buttons
    // working.
    m_checking = false;
    refresh();
    if (outcome.other)
        std::rethrow_exception(outcome.other);
    const std::optional<SignInFailureReason> refused = outcome.refused;
    // A missing value counts as not confirmed; the step moves on only after a clear yes.
    const bool verified = outcome.value.value_or(false);
    if (refused) {
        setError(basicsFailureLine(AccountTexts(l10n(this)), *refused));
        co_return;
    }
    if (!verified) {
        m_notYet->show();
        co_return;
    }
    // Comes last, with no member used after it, because the host may take the step away here.
    if (m_options.done)
        m_options.done();
}

// No line is passed on as an empty string, which hides the label.
void ConfirmEmailStep::setError(const std::optional<QString> &line)
{
    design::showOrHide(m_error, line.value_or(QString()));
}

void ConfirmEmailStep::refresh()
{
    m_later->setEnabled(!m_checking);
    m_sendAgain->setEnabled(m_canResend && !m_checking);
    m_confirmed->setEnabled(!m_checking);
}

} // namespace tl::ui
