/*
 * Asks for the six-digit code of a second factor and has it checked by the submit function it was
 * given. send() runs one check at a time; the answer accepts the dialog, lets the user try again,
 * or ends the dialog's use with a final line and a Close button. refresh() derives the widgets'
 * state from the busy, ended, chosen and wrong-count members, so changes to those are followed by
 * a call to it. secondFactorPrompt() wraps the dialog as a function that the sign-in can await.
 */
#include "tl_ui_account/second_factor_dialog.h"

#include "tl_design/dialog_end.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/account.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace tl::ui {

namespace {

// The validator's pattern in the constructor repeats this number as {0,6}; change both together.
constexpr int kCodeLength = 6;

// Buttons here are not auto-default, so Enter does not pick one by its position; the submit button
// is made the default explicitly.
QPushButton *button(const QString &label, const char *name, const char *style, QWidget *parent)
{
    auto *b = new QPushButton(label, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setProperty("buttonStyle", QString::fromLatin1(style));
    b->setAutoDefault(false);
    return b;
}

QLabel *smallLine(const QString &text, const char *name, QWidget *parent)
{
    QLabel *line = design::mutedNote(text, parent);
    line->setObjectName(QString::fromLatin1(name));
    return line;
}

} // namespace

// Takes one hint per enrolled factor. The choice list is built even for a single factor, but the
// button that reveals it appears only when there are several.
SecondFactorDialog::SecondFactorDialog(
    QList<SecondFactorHint> hints, SecondFactorSubmit submit, QWidget *parent)
    : QDialog(parent)
    , m_hints(std::move(hints))
    , m_submit(std::move(submit))
{
    setObjectName(QStringLiteral("second-factor-dialog"));
    const AccountTexts texts(l10n(this));
    setWindowTitle(texts.codeDialogTitle());
    auto *column = new QVBoxLayout(this);
    m_body = new QLabel(this);
    m_body->setWordWrap(true);
    // The body can contain a factor's display name, which is shown literally.
    m_body->setTextFormat(Qt::PlainText);
    m_body->setFixedWidth(360);
    column->addWidget(m_body);
    m_code = new QLineEdit(this);
    m_code->setObjectName(QStringLiteral("second-factor-code"));
    m_code->setPlaceholderText(texts.codeDialogField());
    m_code->setAccessibleName(texts.codeDialogField());
    m_code->setMaxLength(kCodeLength);
    // Accepts partial input too, as it must while the user types. Complete length is checked in
    // send() and refresh().
    m_code->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), m_code));
    m_code->setInputMethodHints(Qt::ImhDigitsOnly);
    column->addWidget(m_code);
    m_line = design::fieldErrorLine(this);
    m_line->setObjectName(QStringLiteral("second-factor-error"));
    column->addWidget(m_line);
    m_clockHint = smallLine(texts.codeDialogClockHint(), "second-factor-clock-hint", this);
    column->addWidget(m_clockHint);
    m_different = button(texts.codeDialogDifferent(), "second-factor-different", "text", this);
    column->addWidget(m_different, 0, Qt::AlignLeft);
    m_choices = new QWidget(this);
    auto *choices = new QVBoxLayout(m_choices);
    choices->setContentsMargins(16, 0, 0, 0);
    // The index links a radio button to its hint: m_choiceButtons and m_hints keep the same order.
    for (int i = 0; i < m_hints.size(); ++i) {
        const QString name = m_hints[i].displayName;
        auto *choice
            = new QRadioButton(name.isEmpty() ? texts.codeDialogAuthenticatorApp() : name, m_choices);
        choice->setObjectName(QStringLiteral("second-factor-choice-%1").arg(i));
        choices->addWidget(choice);
        m_choiceButtons.append(choice);
        // Listens to clicked, which setChecked() does not emit, so refresh() can set the buttons
        // without coming back here.
        connect(choice, &QRadioButton::clicked, this, [this, i] {
            m_chosen = i;
            m_choices->hide();
            refresh();
        });
    }
    m_choices->hide();
    column->addWidget(m_choices);
    auto *lost = button(texts.codeDialogLost(), "second-factor-lost", "text", this);
    column->addWidget(lost, 0, Qt::AlignLeft);
    m_lostText = smallLine(texts.codeDialogLostText(), "second-factor-lost-text", this);
    m_lostText->hide();
    column->addWidget(m_lostText);
    column->addStretch(1);

    auto *buttons = new QHBoxLayout;
    m_startOverButton = button(texts.codeDialogStartOver(), "second-factor-start-over", "text", this);
    buttons->addWidget(m_startOverButton);
    buttons->addStretch(1);
    m_cancel = button(AccountTexts(l10n(this)).signInCancel(), "second-factor-cancel", "text", this);
    m_submitButton = button(texts.signInTitle(), "second-factor-submit", "filled", this);
    m_submitButton->setDefault(true);
    m_close = button(texts.codeDialogClose(), "second-factor-close", "filled", this);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_submitButton);
    buttons->addWidget(m_close);
    column->addLayout(buttons);

    connect(m_code, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(m_code, &QLineEdit::returnPressed, this, [this] { design::run(this, send()); });
    connect(m_submitButton, &QPushButton::clicked, this, [this] { design::run(this, send()); });
    connect(
        m_different, &QPushButton::clicked, this, [this] { m_choices->setVisible(!m_choices->isVisible()); });
    connect(lost, &QPushButton::clicked, this, [this] { m_lostText->setVisible(!m_lostText->isVisible()); });
    // Starting over, cancelling and closing give the same dialog result; secondFactorPrompt() does
    // not look at it.
    for (QPushButton *leave : {m_startOverButton, m_cancel, m_close})
        connect(leave, &QPushButton::clicked, this, &QDialog::reject);
    refresh();
    m_code->setFocus();
}

void SecondFactorDialog::done(int result)
{
    // A code being checked keeps the dialog, whatever asks it to close.
    if (m_busy)
        return;
    QDialog::done(result);
}

// Sends the code for the chosen factor and acts on the answer. Calls while busy, after the end or
// with fewer than six digits do nothing, which covers Return in the field as well as the button.
QCoro::Task<void> SecondFactorDialog::send()
{
    if (m_busy || m_ended || m_code->text().size() != kCodeLength)
        co_return;
    m_busy = true;
    setLine(std::nullopt);
    refresh();
    const LifeGuard::Token alive = m_life.token();
    SecondFactorResult result;
    try {
        // Without a submit function or a factor to choose, nothing is sent and the default result
        // goes on to the switch.
        if (m_submit && m_chosen < m_hints.size())
            result = co_await m_submit(m_hints[m_chosen].mfaEnrollmentId, m_code->text());
    } catch (...) {
        // An exception is not passed on; the default result takes its place.
        result = {};
    }
    // If the dialog went away during the check, the answer is dropped before any member is
    // touched.
    if (!alive)
        co_return;
    const AccountTexts texts(l10n(this));
    switch (result.answer) {
    case SecondFactorAnswer::signedIn:
        // accept() goes through done(), which refuses while busy, so the flag has to be cleared
        // first.
        m_busy = false;
        accept();
        co_return;
    case SecondFactorAnswer::wrongCode:
        ++m_wrong;
        m_busy = false;
        setLine(texts.signInWrongCode());
        // Once offered, starting over stays offered. The result can ask for it at the first wrong
        // code; otherwise the second one brings it, and a third also shows the clock hint.
        m_startOver = m_startOver || result.offerStartOver || m_wrong >= 2;
        m_code->clear();
        // Enables the field again before the focus call, since a disabled widget does not take
        // focus.
        refresh();
        m_code->setFocus();
        co_return;
    case SecondFactorAnswer::expired:
        endWith(texts.signInTooLong());
        co_return;
    case SecondFactorAnswer::tooManyAttempts:
        endWith(texts.signInTooManyTries());
        co_return;
    case SecondFactorAnswer::failed:
        break;
    }
    endWith(texts.signInSomethingWrong());
}

// The final state: the field and the sign-in buttons give way to the line and Close. There is no
// way back from m_ended, so another try needs a new dialog.
void SecondFactorDialog::endWith(const QString &line)
{
    m_busy = false;
    m_ended = true;
    setLine(line);
    m_code->clear();
    refresh();
    // After refresh(), which has just made the button visible.
    m_close->setFocus();
}

void SecondFactorDialog::setLine(const std::optional<QString> &line)
{
    design::showOrHide(m_line, line.value_or(QString()));
}

// Can be called at any time. It also runs on each edit of the code, to enable the submit button at
// exactly six digits.
void SecondFactorDialog::refresh()
{
    const AccountTexts texts(l10n(this));
    const bool several = m_hints.size() > 1;
    // The bounds check matters for an empty hint list, where the first index is already out of
    // range.
    const QString name = m_chosen < m_hints.size() ? m_hints[m_chosen].displayName : QString();
    m_body->setText(several && !name.isEmpty() ? texts.codeDialogBodyNamed(name) : texts.codeDialogBody());
    m_code->setVisible(!m_ended);
    m_code->setEnabled(!m_busy);
    m_clockHint->setVisible(m_wrong >= 3 && !m_ended);
    m_different->setVisible(several && !m_ended);
    m_different->setEnabled(!m_busy);
    if (m_ended)
        m_choices->hide();
    // The radio buttons exclude one another, and Qt ignores unchecking the current one. Checking
    // the new one clears it: going from 0 to 1, the call for 0 has no effect and the call for 1
    // switches both.
    for (int i = 0; i < m_choiceButtons.size(); ++i)
        m_choiceButtons[i]->setChecked(i == m_chosen);
    m_startOverButton->setVisible(m_startOver && !m_ended);
    m_startOverButton->setEnabled(!m_busy);
    m_close->setVisible(m_ended);
    m_cancel->setVisible(!m_ended);
    m_cancel->setEnabled(!m_busy);
    m_submitButton->setVisible(!m_ended);
    m_submitButton->setText(m_busy ? texts.signInWait() : texts.signInTitle());
    m_submitButton->setEnabled(!m_busy && m_code->text().size() == kCodeLength);
}

// Returns a prompt that shows the dialog and completes when it closes. The outcome reaches the
// sign-in through `submit`, not through the prompt's result.
SecondFactorPrompt secondFactorPrompt(std::function<QWidget *()> window)
{
    return [window = std::move(window)](
               QList<SecondFactorHint> hints, SecondFactorSubmit submit) -> QCoro::Task<void> {
        // The window is looked up at each prompt, so the dialog goes over the one in use then.
        // With none, the prompt ends without submitting. `window` is a capture and is not used
        // after the wait.
        QWidget *over = window ? window() : nullptr;
        if (!over)
            co_return;
        QPointer<SecondFactorDialog> dialog
            = new SecondFactorDialog(std::move(hints), std::move(submit), over);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->open();
        (void)co_await design::dialogEnd(dialog.data());
        // Null if the window below took the dialog with it.
        if (dialog)
            dialog->deleteLater();
    };
}

} // namespace tl::ui
