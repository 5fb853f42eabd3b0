/*
 * Turns two-step sign-in on, lists the enrolled factors and removes them. The page has one view
 * per Stage; methods change the state and refresh() shows what fits it. load() fetches the factors
 * and picks the next stage; turning on leads through an email confirmation if needed, the
 * password, the scan of the setup key and finish(). m_secret holds the key from beginEnrollment()
 * until leaveSecret(), which also stops the deadline and withdraws the copied key. Enrolment,
 * finishing and removal refuse to start while m_busy is set, and coroutines test a life token
 * after a wait before they use the page.
 */
#include "tl_ui_account/two_step_page.h"

#include "tl_core/secret_clipboard.h"
#include "tl_design/bind.h"
#include "tl_design/confirm.h"
#include "tl_design/dialog_end.h"
#include "tl_design/entry_fields.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/job_progress_line.h"
#include "tl_design/qr_code.h"
#include "tl_design/widget_looks.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/account.h"
#include "tl_l10n/texts/two_step.h"
#include "tl_state/areas/account/identity.h"
#include "tl_ui_account/confirm_email_step.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tl::ui {

namespace {

Q_LOGGING_CATEGORY(lcTwoStep, "TwoStepPage")

constexpr int kSetupCodeLength = 6;

QPushButton *stepButton(const QString &label, const QString &name, const char *style, QWidget *parent)
{
    auto *b = new QPushButton(label, parent);
    b->setObjectName(name);
    b->setProperty("buttonStyle", QString::fromLatin1(style));
    // These buttons also serve the password dialog below, where an auto-default Cancel could take
    // Enter. Enter is handled there by the field's own returnPressed.
    b->setAutoDefault(false);
    return b;
}

QLabel *stepText(const QString &value, QWidget *parent, const char *style = nullptr, const QString &name = {})
{
    auto *label = new QLabel(value, parent);
    label->setWordWrap(true);
    // Plain text keeps Qt from reading markup in a value, such as the display name of a factor,
    // which is shown as it stands.
    label->setTextFormat(Qt::PlainText);
    if (style)
        label->setProperty("textStyle", QString::fromLatin1(style));
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

// Shows a bold opening followed by normal text in one wrapped label. That needs rich text, so both
// parts are escaped and an ampersand or angle bracket in a translation shows as itself. Passing
// both to one arg() call also keeps a %2 inside the first part from being replaced.
QLabel *stepBoldLead(const QString &bold, const QString &rest, QWidget *parent, const QString &name = {})
{
    auto *label = new QLabel(parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::RichText);
    label->setText(QStringLiteral("<b>%1</b>%2").arg(bold.toHtmlEscaped(), rest.toHtmlEscaped()));
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

QVBoxLayout *stepColumn(QWidget *view)
{
    auto *c = new QVBoxLayout(view);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(8);
    return c;
}

// A factor without a name is shown under the general name for an authenticator app, both in the
// list and in the removal question.
QString stepFactorName(const QWidget *context, const SecondFactorHint &factor)
{
    return factor.displayName.isEmpty() ? AccountTexts(l10n(context)).codeDialogAuthenticatorApp()
                                        : factor.displayName;
}

} // namespace

// Builds the frame and the view of each stage, then binds the session and starts the first load.
// The binding comes after the views, because its callback runs refresh(), which uses widgets from
// nearly all of them.
TwoStepPage::TwoStepPage(AccountContext context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_identity(context.identity)
{
    setObjectName(QStringLiteral("two-step-page"));
    setWindowTitle(TwoStepTexts(l10n(this)).twoStepTitle());
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto *body = new QWidget(scroll);
    auto *bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(24, 24, 24, 24);
    auto *content = new QWidget(body);
    content->setMaximumWidth(560);
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *stages = stepColumn(content);
    // At most 560 wide, at the top left.
    auto *row = new QHBoxLayout;
    row->addWidget(content, 1);
    row->addStretch(0);
    bodyColumn->addLayout(row);
    bodyColumn->addStretch(1);
    scroll->setWidget(body);

    auto *loading = new QWidget(content);
    auto *spinner = new QVBoxLayout(loading);
    spinner->setContentsMargins(24, 24, 24, 24);
    auto *busy = new design::JobProgressLine(loading);
    busy->setBusy(true);
    busy->setFixedWidth(120);
    spinner->addWidget(busy, 0, Qt::AlignCenter);
    m_views[Stage::loading] = loading;
    m_views[Stage::off] = buildOff();
    m_views[Stage::verify] = buildVerify();
    m_views[Stage::password] = buildPassword();
    m_views[Stage::scan] = buildScan();
    m_views[Stage::done] = buildDone();
    m_views[Stage::on] = buildOn();
    m_views[Stage::failed] = buildFailed();
    // The builders make their views as children of the page; here they move into the scrolled
    // content. Their order in the column does not matter, since refresh() shows at most one at a
    // time.
    for (auto &[stage, view] : m_views) {
        view->setParent(content);
        stages->addWidget(view);
    }

    design::bind(this, m_identity.session(), [this](const AuthSession &session) {
        m_session = session;
        refresh();
    });
    // Applies the first stage before the load has answered, so the page does not show its views
    // all together.
    refresh();
    design::run(this, load());
}

// Destroying the page in the middle of a set-up must not leave the key behind, so it goes through
// the same clearing as a cancel.
TwoStepPage::~TwoStepPage()
{
    leaveSecret();
}

// Makes one message label for a stage. The labels share an object name and the text in m_line, and
// refresh() shows the one that belongs to the visible stage.
QLabel *TwoStepPage::lineLabel(QWidget *parent)
{
    auto *line = design::fieldErrorLine(parent);
    line->setObjectName(QStringLiteral("two-step-line"));
    line->setContentsMargins(0, 8, 0, 0);
    return line;
}

QWidget *TwoStepPage::buildOff()
{
    const TwoStepTexts texts(l10n(this));
    auto *view = new QWidget(this);
    auto *c = stepColumn(view);
    c->addWidget(stepText(texts.twoStepTitle(), view, "titleMedium"));
    c->addWidget(stepText(texts.twoStepOffBody(), view));
    c->addWidget(stepText(texts.twoStepOffScope(), view));
    c->addWidget(m_lines[Stage::off] = lineLabel(view));
    // Groups what makes sense only where two-step can be offered, so refresh() hides it with one
    // call and leaves the explanation above it.
    m_offOffered = new QWidget(view);
    auto *offered = stepColumn(m_offOffered);
    offered->addWidget(
        stepText(texts.twoStepNoBackup(), m_offOffered, nullptr, QStringLiteral("two-step-no-backup")));
    m_confirmElsewhere = stepText(
        texts.twoStepConfirmElsewhere(), m_offOffered, nullptr, QStringLiteral("two-step-confirm-elsewhere"));
    offered->addWidget(m_confirmElsewhere);
    m_turnOn = stepButton(texts.twoStepTurnOn(), QStringLiteral("two-step-turn-on"), "filled", m_offOffered);
    offered->addWidget(m_turnOn, 0, Qt::AlignLeft);
    c->addWidget(m_offOffered);
    connect(m_turnOn, &QPushButton::clicked, this, [this] { turnOn(); });
    return view;
}

// Holds just the lead text at first; turnOn() adds the confirmation step to m_verifyColumn.
QWidget *TwoStepPage::buildVerify()
{
    auto *view = new QWidget(this);
    m_verifyColumn = stepColumn(view);
    m_verifyColumn->addWidget(stepText(TwoStepTexts(l10n(this)).twoStepVerifyLead(), view));
    // The step sends its link when it is built: it comes with the stage.
    return view;
}

QWidget *TwoStepPage::buildPassword()
{
    const TwoStepTexts texts(l10n(this));
    const AccountTexts account(l10n(this));
    auto *view = new QWidget(this);
    auto *c = stepColumn(view);
    c->addWidget(stepText(texts.twoStepPasswordPrompt(), view));
    m_password = new design::PasswordField(view);
    m_password->setObjectName(QStringLiteral("two-step-password"));
    m_password->setPlaceholderText(account.signInPassword());
    m_password->setAccessibleName(account.signInPassword());
    m_password->setToggleLabels(account.signInShowPassword(), account.signInHidePassword());
    c->addWidget(m_password);
    c->addWidget(m_lines[Stage::password] = lineLabel(view));
    auto *buttons = new QHBoxLayout;
    m_passwordCancel
        = stepButton(account.signInCancel(), QStringLiteral("two-step-password-cancel"), "text", view);
    m_passwordContinue
        = stepButton(texts.twoStepContinue(), QStringLiteral("two-step-password-continue"), "filled", view);
    buttons->addWidget(m_passwordCancel);
    buttons->addWidget(m_passwordContinue);
    buttons->addStretch(1);
    c->addLayout(buttons);
    // Shared by Enter and the button. Enter works while the button is disabled, so the empty
    // password is turned away here too.
    const auto confirm = [this] {
        if (!m_password->text().isEmpty())
            design::run(this, beginEnrollment(m_password->text()));
    };
    connect(m_password, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(m_password, &QLineEdit::returnPressed, this, confirm);
    connect(m_passwordContinue, &QPushButton::clicked, this, confirm);
    connect(m_passwordCancel, &QPushButton::clicked, this, [this] { cancelSetup(); });
    return view;
}

// Builds the view with the QR code, the same key as text, the six-digit code and a name for the
// factor. The key widgets start empty; beginEnrollment() fills them, and refresh() keeps the view
// hidden as long as there is no key.
QWidget *TwoStepPage::buildScan()
{
    const TwoStepTexts texts(l10n(this));
    const AccountTexts account(l10n(this));
    auto *view = new QWidget(this);
    auto *c = stepColumn(view);
    c->addWidget(stepText(texts.twoStepScanHeading(), view, "titleMedium"));
    c->addWidget(stepText(texts.twoStepScanOpen(), view));
    c->addWidget(stepText(texts.twoStepScanAdd(), view));
    auto *panel = new QFrame(view);
    panel->setObjectName(QStringLiteral("two-step-qr-panel"));
    // A reader wants dark modules on white, whatever the theme.
    design::fillBox(panel, qRgb(255, 255, 255), 8);
    auto *panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(12, 12, 12, 12);
    m_qr = new design::QrCode(240, panel);
    m_qr->setObjectName(QStringLiteral("two-step-qr"));
    panelLayout->addWidget(m_qr);
    c->addWidget(panel, 0, Qt::AlignLeft);
    c->addWidget(stepText(texts.twoStepCantScan(), view));
    auto *keyRow = new QHBoxLayout;
    m_setupKey = new QLabel(view);
    m_setupKey->setObjectName(QStringLiteral("two-step-setup-key"));
    m_setupKey->setTextFormat(Qt::PlainText);
    design::setMonospace(m_setupKey);
    // Starts from the font that setMonospace() has just set, so the bold is added to it and does
    // not replace it.
    QFont bold = m_setupKey->font();
    bold.setBold(true);
    m_setupKey->setFont(bold);
    auto *copy = stepButton(texts.twoStepCopy(), QStringLiteral("two-step-copy"), "text", view);
    keyRow->addWidget(m_setupKey);
    keyRow->addWidget(copy);
    keyRow->addStretch(1);
    c->addLayout(keyRow);
    c->addWidget(design::mutedNote(texts.twoStepClipboardHint(), view));
    c->addWidget(stepBoldLead(
        texts.twoStepBackupBold(), texts.twoStepBackupRest(), view, QStringLiteral("two-step-setup-backup")));
    c->addWidget(design::mutedNote(texts.twoStepKeepSecret(), view));
    c->addWidget(stepText(texts.twoStepCodeHeading(), view, "titleSmall"));
    m_code = new QLineEdit(view);
    m_code->setObjectName(QStringLiteral("two-step-code"));
    m_code->setPlaceholderText(account.codeDialogField());
    m_code->setAccessibleName(account.codeDialogField());
    m_code->setMaxLength(kSetupCodeLength);
    // The pattern accepts zero to six digits, so that a code can be typed one digit after another.
    // It does not ensure a full code: 123 is valid here, and therefore the length is tested
    // wherever the code is used.
    m_code->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), m_code));
    m_code->setInputMethodHints(Qt::ImhDigitsOnly);
    c->addWidget(m_code);
    m_name = new QLineEdit(view);
    m_name->setObjectName(QStringLiteral("two-step-name"));
    m_name->setPlaceholderText(texts.twoStepNameLabel());
    m_name->setAccessibleName(texts.twoStepNameLabel());
    c->addWidget(m_name);
    c->addWidget(m_lines[Stage::scan] = lineLabel(view));
    auto *buttons = new QHBoxLayout;
    m_scanCancel = stepButton(account.signInCancel(), QStringLiteral("two-step-cancel"), "text", view);
    m_finish = stepButton(texts.twoStepTurnOn(), QStringLiteral("two-step-finish"), "filled", view);
    buttons->addWidget(m_scanCancel);
    buttons->addWidget(m_finish);
    buttons->addStretch(1);
    c->addLayout(buttons);
    connect(copy, &QPushButton::clicked, this, [this] { design::run(this, copyKey()); });
    connect(m_code, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(m_code, &QLineEdit::returnPressed, this, [this] {
        // QLineEdit emits returnPressed for any text its validator accepts, which includes a short
        // code.
        if (m_code->text().size() == kSetupCodeLength)
            design::run(this, finish());
    });
    connect(m_finish, &QPushButton::clicked, this, [this] { design::run(this, finish()); });
    connect(m_scanCancel, &QPushButton::clicked, this, [this] { cancelSetup(); });
    return view;
}

QWidget *TwoStepPage::buildDone()
{
    const TwoStepTexts texts(l10n(this));
    auto *view = new QWidget(this);
    auto *c = stepColumn(view);
    c->addWidget(stepText(texts.twoStepDoneHeading(), view, "titleMedium"));
    c->addWidget(stepText(texts.twoStepDoneBody(), view));
    c->addWidget(stepText(texts.twoStepDoneDevices(), view));
    c->addWidget(stepBoldLead(texts.twoStepDoneLostBold(), texts.twoStepDoneLostRest(), view));
    auto *done = stepButton(texts.twoStepDone(), QStringLiteral("two-step-done"), "filled", view);
    c->addWidget(done, 0, Qt::AlignLeft);
    // The factors were reloaded in the background by finish(), so the list can be shown without
    // another load.
    connect(done, &QPushButton::clicked, this, [this] { setStage(Stage::on); });
    return view;
}

QWidget *TwoStepPage::buildOn()
{
    const TwoStepTexts texts(l10n(this));
    auto *view = new QWidget(this);
    auto *c = stepColumn(view);
    c->addWidget(stepText(texts.twoStepOnHeading(), view, "titleMedium"));
    c->addWidget(stepText(texts.twoStepOnList(), view));
    c->addWidget(m_lines[Stage::on] = lineLabel(view));
    // Starts with an empty column, which rebuildFactorRows() fills and later casts back to a
    // QVBoxLayout.
    m_factorRows = new QWidget(view);
    (void)stepColumn(m_factorRows);
    c->addWidget(m_factorRows);
    return view;
}

QWidget *TwoStepPage::buildFailed()
{
    const TwoStepTexts texts(l10n(this));
    auto *view = new QWidget(this);
    auto *c = stepColumn(view);
    c->addWidget(stepText(texts.twoStepTitle(), view, "titleMedium"));
    c->addWidget(m_lines[Stage::failed] = lineLabel(view));
    auto *retry = stepButton(texts.twoStepRetry(), QStringLiteral("two-step-retry"), "outlined", view);
    c->addWidget(retry, 0, Qt::AlignLeft);
    // The old message is cleared before the stage changes, because m_line is shared by all stages
    // and would otherwise appear again in the next one.
    connect(retry, &QPushButton::clicked, this, [this] {
        setLine(std::nullopt);
        setStage(Stage::loading);
        design::run(this, load());
    });
    return view;
}

// May give null, and the current value can change, so callers fetch it anew and test it at the
// start of each action.
SecondFactorActions *TwoStepPage::actions() const
{
    return m_identity.secondFactorActions().value();
}

// Decides how the account can prove itself. Without a session, or with an empty provider list, the
// password is assumed; if password is one of several providers it is used as well. An account with
// providers but no password among them gets none.
TwoStepPage::ConfirmKind TwoStepPage::confirmKind() const
{
    const QSet<QString> providers = m_session ? m_session->providers : QSet<QString>();
    if (providers.isEmpty() || providers.contains(QStringLiteral("password")))
        return ConfirmKind::password;
    // A Google account proves itself through the desktop Google flow, which
    // this build does not carry: Turn on and Remove stay disabled for it.
    return ConfirmKind::none;
}

// No session counts as not verified.
bool TwoStepPage::emailVerified() const
{
    return m_session && m_session->emailVerified;
}

void TwoStepPage::setStage(Stage stage)
{
    m_stage = stage;
    refresh();
}

// Replaces the shared message and refreshes. Code that also changes the stage or m_busy often
// writes m_line directly, so that one refresh covers all the changes.
void TwoStepPage::setLine(std::optional<QString> line)
{
    m_line = std::move(line);
    refresh();
}

// Brings the widgets in line with the stage, the message, the session, the busy flag and the
// secret. It changes none of those, so it can be called after any change; typing in the password
// or code field calls it as well.
void TwoStepPage::refresh()
{
    const bool offered = m_context.twoStep.offered;
    Stage shown = m_stage;
    // The verify stage makes sense only where two-step is offered, so it is shown as off
    // elsewhere. m_stage itself is kept.
    if (shown == Stage::verify && !offered)
        shown = Stage::off;
    for (auto &[stage, view] : m_views)
        view->setVisible(stage == shown);
    // Each label gets the text, but only the one in the shown stage becomes visible. Stages
    // without a label, such as done, show no message.
    for (auto &[stage, line] : m_lines) {
        line->setText(m_line.value_or(QString()));
        line->setVisible(stage == shown && m_line.has_value());
    }
    m_offOffered->setVisible(offered);
    m_confirmElsewhere->setVisible(!emailVerified());
    // Turning on needs a verified email, available actions, a way to confirm the account and no
    // call in progress. The password buttons below depend on m_busy and the text alone.
    m_turnOn->setEnabled(emailVerified() && actions() && confirmKind() != ConfirmKind::none && !m_busy);
    const TwoStepTexts texts(l10n(this));
    const AccountTexts account(l10n(this));
    m_password->setEnabled(!m_busy);
    m_passwordCancel->setEnabled(!m_busy);
    m_passwordContinue->setEnabled(!m_busy && !m_password->text().isEmpty());
    m_passwordContinue->setText(m_busy ? account.signInWait() : texts.twoStepContinue());
    m_code->setEnabled(!m_busy);
    m_name->setEnabled(!m_busy);
    m_scanCancel->setEnabled(!m_busy);
    m_finish->setEnabled(!m_busy && m_code->text().size() == kSetupCodeLength);
    m_finish->setText(m_busy ? account.signInWait() : texts.twoStepTurnOn());
    // The scan view depends on the key as well as on the stage. This runs after the loop above and
    // overrides it, so the view stays hidden when the secret is gone or no longer gives a key.
    const bool keyShown = m_secret && m_secret->setupKey();
    m_views[Stage::scan]->setVisible(shown == Stage::scan && keyShown);
    if (!keyShown) {
        // Clears the code and the text too, so that a key which has gone does not remain in hidden
        // widgets.
        m_qr->clear();
        m_setupKey->clear();
    }
    rebuildFactorRows();
}

// Keeps one row per factor. refresh() calls this on each key press, so the rows are made anew only
// when the list differs from the one they were built for; otherwise just the Remove buttons are
// enabled or disabled.
void TwoStepPage::rebuildFactorRows()
{
    const bool removable = !m_busy && confirmKind() != ConfirmKind::none;
    if (m_rowsFor && *m_rowsFor == m_factors) {
        for (QPushButton *remove : m_factorRows->findChildren<QPushButton *>())
            remove->setEnabled(removable);
        return;
    }
    m_rowsFor = m_factors;
    auto *rows = static_cast<QVBoxLayout *>(m_factorRows->layout());
    while (QLayoutItem *item = rows->takeAt(0)) {
        // A row's Remove may be the sender of the click that changed the list.
        if (QWidget *row = item->widget()) {
            // deleteLater() waits for the event loop, so the old row is hidden now and does not
            // stand beside the new ones until then.
            row->hide();
            row->deleteLater();
        }
        // takeAt() hands over the layout item. Deleting it does not delete its widget, which is
        // dealt with above.
        delete item;
    }
    const TwoStepTexts texts(l10n(this));
    for (const SecondFactorHint &factor : m_factors) {
        auto *row = new QWidget(m_factorRows);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        // The date is taken after conversion to local time: an enrolment at 23:30 UTC on the 4th
        // is shown as the 5th where the clock is two hours ahead. A factor without a time gets an
        // empty date.
        const QString added = factor.enrolledAt
            ? m_context.twoStep.dates.named(factor.enrolledAt->toLocalTime().date())
            : QString();
        auto *label = stepText(texts.twoStepFactorAdded(stepFactorName(this, factor), added), row, nullptr,
            QStringLiteral("two-step-factor-") + factor.mfaEnrollmentId);
        line->addWidget(label, 1);
        if (m_context.twoStep.offered) {
            auto *remove = stepButton(texts.twoStepRemove(),
                QStringLiteral("two-step-remove-") + factor.mfaEnrollmentId, "text", row);
            remove->setEnabled(removable);
            // The factor is captured by value, since m_factors may be replaced while the click is
            // handled.
            connect(remove, &QPushButton::clicked, this,
                [this, factor] { design::run(this, this->remove(factor)); });
            line->addWidget(remove);
        }
        rows->addWidget(row);
        // The parent may already be on screen, and a child made after that starts out hidden.
        row->show();
    }
}

// Fetches the factors and sets the stage that follows. Without actions the page shows off; a
// failure shows the failed stage with its message, from which Retry calls this again.
QCoro::Task<void> TwoStepPage::load()
{
    SecondFactorActions *actions = this->actions();
    if (!actions) {
        setStage(Stage::off);
        co_return;
    }
    const LifeGuard::Token alive = m_life.token();
    try {
        QList<SecondFactorHint> factors = co_await actions->listFactors();
        if (!alive)
            co_return;
        // Stored before the stage is set, because setStage() refreshes and the rows are built from
        // this list.
        m_factors = std::move(factors);
        setStage(offOrOn());
    } catch (...) {
        if (!alive)
            co_return;
        m_line = lineForError(std::current_exception());
        setStage(Stage::failed);
    }
}

// Starts a set-up with an empty password field and no old message. A verified email leads straight
// to the password; otherwise the person first goes through a confirmation step, whose end calls
// afterVerifyStep().
void TwoStepPage::turnOn()
{
    if (confirmKind() == ConfirmKind::none)
        return;
    m_line.reset();
    m_password->clear();
    if (emailVerified()) {
        setStage(Stage::password);
        m_password->setFocus();
        return;
    }
    // One step exists at a time. Turning on again after leaving the stage makes a new one, which
    // sends a new link; on the first call the pointer is null and the delete does nothing.
    delete m_confirmStep;
    m_confirmStep
        = new ConfirmEmailStep({.identity = m_identity,
                                   .clock = m_context.clock,
                                   .email = m_session ? m_session->email.value_or(QString()) : QString(),
                                   .done = [this] { design::run(this, afterVerifyStep()); }},
            m_views[Stage::verify]);
    m_verifyColumn->addWidget(m_confirmStep);
    setStage(Stage::verify);
}

// Asks again whether the email is verified, as the session held here may still have the old
// answer. A failed check, or no account basics, counts as not verified and ends the set-up.
QCoro::Task<void> TwoStepPage::afterVerifyStep()
{
    const LifeGuard::Token alive = m_life.token();
    bool verified = false;
    if (AccountBasics *basics = m_identity.accountBasics().value()) {
        try {
            verified = co_await basics->checkEmailVerified();
        } catch (...) {
            verified = false;
        }
    }
    if (!alive)
        co_return;
    if (verified) {
        m_password->clear();
        setStage(Stage::password);
        m_password->setFocus();
    } else {
        setStage(offOrOn());
    }
}

// Confirms the password, obtains a new secret and opens the scan stage. The password is taken by
// value because the coroutine goes on after the caller's temporary string is gone. A refusal keeps
// the present stage and shows its message there in most cases.
QCoro::Task<void> TwoStepPage::beginEnrollment(QString password)
{
    SecondFactorActions *actions = this->actions();
    if (!actions || m_busy)
        co_return;
    m_busy = true;
    setLine(std::nullopt);
    const LifeGuard::Token alive = m_life.token();
    try {
        co_await actions->confirmPassword(std::move(password));
        // Reached only if the password was accepted, since confirmPassword() throws on a refusal.
        std::unique_ptr<EnrollmentSecret> secret = co_await actions->startEnrollment();
        // The page went during the wait, so the secret has no owner but this coroutine. It is
        // cleared here, and no member is touched.
        if (!alive) {
            if (secret)
                secret->clear();
            co_return;
        }
        m_password->clear();
        m_code->clear();
        m_name->setText(AccountTexts(l10n(this)).codeDialogAuthenticatorApp());
        // Drops an earlier secret with its deadline and copied key. It must come before the new
        // values are set, because it also empties the QR code and the key label.
        leaveSecret();
        m_secret = std::move(secret);
        if (m_secret && m_secret->setupKey() && m_secret->otpauthUri()) {
            m_qr->setPayload(*m_secret->otpauthUri(), TwoStepTexts(l10n(this)).twoStepQrLabel());
            m_setupKey->setText(*m_secret->setupKey());
        }
        // Set without a refresh: the one at the end runs after m_busy is cleared and shows the new
        // stage with its fields enabled.
        m_stage = Stage::scan;
        armDeadline();
    } catch (const SecondFactorEnrollmentException &refused) {
        if (alive) {
            if (refused.failure() == SecondFactorEnrollmentFailure::unverifiedEmail)
                m_stage = Stage::verify;
            else
                m_line = lineForError(std::current_exception());
        }
    } catch (...) {
        if (alive)
            m_line = lineForError(std::current_exception());
    }
    if (!alive)
        co_return;
    m_busy = false;
    refresh();
    if (m_stage == Stage::scan)
        m_code->setFocus();
}

// Starts the timer that ends the set-up when the secret expires. It needs m_secret to be set and
// first drops the previous timer; without an expiry time no timer runs.
void TwoStepPage::armDeadline()
{
    m_deadline.reset();
    if (!m_secret)
        return;
    const std::optional<QDateTime> expiresAt = m_secret->expiresAt();
    if (!expiresAt)
        return;
    // With an expiry 90 seconds ahead this is 90000 ms. A time already past gives 0 and not a
    // negative delay.
    const qint64 left = std::max<qint64>(0, m_context.clock.now().msecsTo(*expiresAt));
    // Kept to tell which secret the timer belongs to. expireSetup() compares the address and does
    // not read through it.
    const EnrollmentSecret *armedFor = m_secret.get();
    m_deadline = m_context.clock.startTimer(
        std::chrono::milliseconds(left), [this, armedFor] { expireSetup(armedFor); });
}

// Ends a set-up whose time has run out. A timer armed for an earlier secret, or one that fires
// after the scan stage was left, changes nothing.
void TwoStepPage::expireSetup(const EnrollmentSecret *secret)
{
    // A finish in flight decides for itself.
    if (secret != m_secret.get() || m_stage != Stage::scan || m_busy)
        return;
    leaveSecret();
    m_code->clear();
    m_line = AccountTexts(l10n(this)).signInTooLong();
    setStage(offOrOn());
}

// Copies the key for typing into an app, without the spaces that group it on screen: ABCD EFGH
// becomes ABCDEFGH. The receipt lets leaveSecret() later clear the clipboard only if it still
// holds this copy.
QCoro::Task<void> TwoStepPage::copyKey()
{
    SecretClipboard *clipboard = m_identity.secretClipboard();
    if (!clipboard || !m_secret)
        co_return;
    const std::optional<QString> key = m_secret->setupKey();
    if (!key)
        co_return;
    QString compact = *key;
    compact.remove(QLatin1Char(' '));
    const LifeGuard::Token alive = m_life.token();
    try {
        const qint64 receipt = co_await clipboard->copy(std::move(compact));
        if (alive)
            m_clipboardReceipt = receipt;
        else
            // The page went while copying: nothing of it may be touched.
            design::run(static_cast<const QObject *>(nullptr), clipboard->clearIfUnchanged(receipt));
    } catch (...) {
        // A failed copy leaves the clipboard empty; nothing to say.
        qCInfo(lcTwoStep) << "the setup key was not copied";
    }
}

// Sends the code and name to complete the enrolment. On success the secret is dropped and the done
// stage shown. On failure the code is emptied but the QR code stays, so the next code can be tried
// without a new scan.
QCoro::Task<void> TwoStepPage::finish()
{
    SecondFactorActions *actions = this->actions();
    if (!actions || !m_secret || m_busy || m_code->text().size() != kSetupCodeLength)
        co_return;
    // While this is set the deadline does not end the set-up, so the secret stays in place for the
    // call below.
    m_busy = true;
    setLine(std::nullopt);
    const LifeGuard::Token alive = m_life.token();
    EnrollmentSecret *secret = m_secret.get();
    try {
        co_await actions->finishEnrollment(*secret, m_code->text(), m_name->text());
        if (!alive)
            co_return;
        leaveSecret();
        m_stage = Stage::done;
        // Not awaited: the done stage appears at once and the list is updated behind it.
        design::run(this, refreshFactors());
    } catch (...) {
        if (!alive)
            co_return;
        m_code->clear();
        m_line = lineForError(std::current_exception());
        // The address is compared first, so the secret is read only while the page still owns it.
        // If it no longer gives a key, another code cannot succeed and the set-up ends with the
        // message kept.
        if (m_secret.get() == secret && !secret->setupKey()) {
            leaveSecret();
            m_stage = offOrOn();
        }
    }
    // Must be cleared before the deadline test below, because expireSetup() returns early while
    // the page is busy.
    m_busy = false;
    refresh();
    // A deadline that passed while the finish was in flight ends the set-up now.
    if (m_stage == Stage::scan && m_secret && m_secret->expiresAt()
        && *m_secret->expiresAt() <= m_context.clock.now())
        expireSetup(m_secret.get());
}

// Updates the list after a successful finish. A failure is only logged and the old list stays, as
// the enrolment itself has succeeded and needs no error line.
QCoro::Task<void> TwoStepPage::refreshFactors()
{
    SecondFactorActions *actions = this->actions();
    if (!actions)
        co_return;
    const LifeGuard::Token alive = m_life.token();
    try {
        QList<SecondFactorHint> factors = co_await actions->listFactors();
        if (!alive)
            co_return;
        m_factors = std::move(factors);
        refresh();
    } catch (...) {
        qCInfo(lcTwoStep) << "the quiet reload of the factors failed";
    }
}

// The one way out of a set-up, used by success, cancel, expiry, a new enrolment and the
// destructor. It can be called with nothing to clear, and a second call finds no timer, secret or
// receipt.
void TwoStepPage::leaveSecret()
{
    m_deadline.reset();
    if (m_secret) {
        m_secret->clear();
        m_secret.reset();
    }
    if (m_qr)
        m_qr->clear();
    if (m_setupKey)
        m_setupKey->clear();
    // The exchange empties the receipt as it is read, so one copy is withdrawn at most once.
    if (const std::optional<qint64> receipt = std::exchange(m_clipboardReceipt, std::nullopt)) {
        if (SecretClipboard *clipboard = m_identity.secretClipboard())
            design::run(this, clipboard->clearIfUnchanged(*receipt));
    }
}

// Serves Cancel in both the password and the scan stage; in the former there may be no secret yet,
// which leaveSecret() accepts.
void TwoStepPage::cancelSetup()
{
    leaveSecret();
    m_code->clear();
    m_line.reset();
    setStage(offOrOn());
}

// Turns a caught failure into the line to show, by rethrowing it and sorting it by type. Failures
// of other types are logged and get the general line. The result is empty for a cancelled second
// factor, so callers must allow for no message.
std::optional<QString> TwoStepPage::lineForError(std::exception_ptr failure, bool google) const
{
    const AccountTexts account(l10n(this));
    const TwoStepTexts texts(l10n(this));
    try {
        std::rethrow_exception(failure);
    } catch (const SecondFactorEnrollmentException &refused) {
        using F = SecondFactorEnrollmentFailure;
        switch (refused.failure()) {
        case F::network:
            return account.signInUnreachable();
        case F::tooManyAttempts:
            return account.signInTooManyTries();
        case F::wrongCode:
            return account.signInWrongCode();
        case F::sessionExpired:
            return account.signInTooLong();
        case F::alreadyEnrolled:
        case F::limitExceeded:
            return texts.twoStepAlreadyEnrolled();
        default:
            return account.signInSomethingWrong();
        }
    } catch (const SignInActionException &refused) {
        using R = SignInFailureReason;
        switch (refused.signInReason()) {
        case R::invalidCredentials:
            // The person is already signed in here, so refused credentials mean that the current
            // password was wrong; the sign-in dialog's line about email and password would not
            // fit.
            return google ? texts.twoStepGoogleFailed() : texts.twoStepNotCurrentPassword();
        case R::network:
        case R::tooManyAttempts:
        case R::secondFactorCancelled:
        case R::secondFactorWrongCode:
        case R::secondFactorExpired:
            return signInFailureLine(account, refused.signInReason());
        default:
            return google ? texts.twoStepGoogleFailed() : account.signInSomethingWrong();
        }
    } catch (const std::exception &e) {
        qCWarning(lcTwoStep) << "a two-step call failed:" << e.what();
    } catch (...) {
        qCWarning(lcTwoStep) << "a two-step call failed with an unknown exception";
    }
    return account.signInSomethingWrong();
}

// Removes one factor after a question and a password prompt. Both must be accepted before anything
// is sent. The factor is taken by value, as the list and its row may change during the waits.
QCoro::Task<void> TwoStepPage::remove(SecondFactorHint factor)
{
    SecondFactorActions *actions = this->actions();
    if (!actions || m_busy)
        co_return;
    const LifeGuard::Token alive = m_life.token();
    const TwoStepTexts texts(l10n(this));
    const QString name = stepFactorName(this, factor);
    // Decided before the factor is removed: with one factor in the list the question is the one
    // for the last, with two or more it is the other.
    const bool last = m_factors.size() < 2;
    // Named, not a temporary of the co_await: the compiler frees those twice.
    design::ConfirmOptions question {
        .text = last ? texts.twoStepRemoveLastQuestion(name) : texts.twoStepRemoveOtherQuestion(name),
        .confirmLabel = texts.twoStepRemove(),
        .question = true,
        .name = QStringLiteral("two-step-remove-question")};
    const bool yes = co_await design::confirm(this, std::move(question));
    if (!yes || !alive)
        co_return;
    QPointer<TwoStepPasswordDialog> dialog = new TwoStepPasswordDialog(this);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    const int answer = co_await design::dialogEnd(dialog.data());
    QString password;
    if (dialog) {
        // Read before the dialog is handed to deleteLater(). If the dialog has gone with its
        // parent, the password stays empty and the removal stops below.
        password = dialog->password();
        dialog->deleteLater();
    }
    if (!alive || answer != QDialog::Accepted || password.isEmpty())
        co_return;
    design::SnackBarHost *snacks = design::snackBarsOf(this);
    // Set only once the dialogs are done, so dismissing either of them needs no clean-up.
    m_busy = true;
    refresh();
    std::exception_ptr failure;
    try {
        // The account is confirmed first; if that throws, removeFactor() is not called and the
        // list stays as it was.
        co_await actions->confirmPassword(std::move(password));
        co_await actions->removeFactor(factor.mfaEnrollmentId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    // The failure is shown as a snack bar and not through m_line, so the list stays as it is. A
    // cancelled second factor has no line and shows nothing.
    if (failure) {
        if (const std::optional<QString> line = lineForError(failure); line && snacks) {
            snacks->hideCurrentSnackBarUnlessFailure();
            snacks->show(design::SnackBar::notice(*line));
        }
        m_busy = false;
        refresh();
        co_return;
    }
    if (snacks) {
        snacks->hideCurrentSnackBarUnlessFailure();
        snacks->show(design::SnackBar::notice(texts.twoStepRemoved()));
    }
    // Cleared before the reload, so that the rows it builds have their Remove buttons enabled.
    // load() also picks the stage anew, as the last factor may be gone.
    m_busy = false;
    co_await load();
}

// Asks for the password before a removal. Both Enter and Continue accept the dialog only with some
// text in the field; whether the password is right is left to the caller.
TwoStepPasswordDialog::TwoStepPasswordDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("two-step-remove-password-dialog"));
    const TwoStepTexts texts(l10n(this));
    const AccountTexts account(l10n(this));
    setWindowTitle(texts.twoStepTitle());
    auto *c = new QVBoxLayout(this);
    auto *prompt = stepText(texts.twoStepPasswordPrompt(), this);
    prompt->setFixedWidth(360);
    c->addWidget(prompt);
    m_password = new design::PasswordField(this);
    m_password->setObjectName(QStringLiteral("two-step-remove-password"));
    m_password->setPlaceholderText(account.signInPassword());
    m_password->setAccessibleName(account.signInPassword());
    m_password->setToggleLabels(account.signInShowPassword(), account.signInHidePassword());
    c->addWidget(m_password);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel
        = stepButton(account.signInCancel(), QStringLiteral("two-step-remove-password-cancel"), "text", this);
    m_continue = stepButton(
        texts.twoStepContinue(), QStringLiteral("two-step-remove-password-continue"), "filled", this);
    // textChanged does not fire for the empty text the field starts with, so the first state is
    // set here.
    m_continue->setEnabled(false);
    buttons->addWidget(cancel);
    buttons->addWidget(m_continue);
    c->addLayout(buttons);
    const auto submit = [this] {
        if (!m_password->text().isEmpty())
            accept();
    };
    connect(m_password, &QLineEdit::textChanged, this,
        [this](const QString &value) { m_continue->setEnabled(!value.isEmpty()); });
    connect(m_password, &QLineEdit::returnPressed, this, submit);
    connect(m_continue, &QPushButton::clicked, this, submit);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_password->setFocus();
}

// Valid as long as the dialog exists, also after it has closed; remove() reads it then.
QString TwoStepPasswordDialog::password() const
{
    return m_password->text();
}

} // namespace tl::ui
