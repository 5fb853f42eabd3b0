/*
 * Shows two-step sign-in in two places: a row that tells whether second factors exist, and a card
 * that suggests turning them on. Both follow the current uid, ask the identity's second-factor
 * actions for the factor list in a coroutine, and test a token after the wait before they touch a
 * widget. Both open the same page through openTwoStepPage, whose callback runs when that page is
 * destroyed and may ask for the list again. The card also consults TwoStepCardStore, which keeps
 * one dismissal flag per uid in the preferences.
 */
#include "tl_design/bind.h"
#include "tl_design/failure_report.h"
#include "tl_design/icons.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/two_step.h"
#include "tl_state/areas/account/identity.h"
#include "tl_state/view_preferences.h"
#include "tl_ui_account/two_step_page.h"
#include "tl_ui_destination/area_module.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tl::ui {

namespace {

Q_LOGGING_CATEGORY(lcTwoStepEntry, "TwoStepEntry")

} // namespace

QString TwoStepCardStore::key(const QString &uid)
{
    // The uid ends the key, so a dismissal by one account leaves the card to the others: uid "u1"
    // gives a key ending in "dismissed.u1". Changing the prefix would orphan the flags already
    // stored.
    return QStringLiteral("atelio.two_step_bank_card_dismissed.") + uid;
}

bool TwoStepCardStore::wasDismissed(const QString &uid) const
{
    // Without preferences the card counts as not dismissed; a missing value and a failed read
    // below give the same answer.
    if (!m_preferences)
        return false;
    try {
        return m_preferences->boolValue(key(uid)).value_or(false);
    } catch (const std::exception &e) {
        qCInfo(lcTwoStepEntry) << "the card's preference did not read:" << e.what();
        return false;
    }
}

void TwoStepCardStore::markDismissed(const QString &uid)
{
    if (!m_preferences)
        return;
    // The caller is a click handler, and Qt does not support exceptions that leave a slot, so a
    // failed write must end here.
    try {
        m_preferences->setBool(key(uid), true);
    } catch (const std::exception &e) {
        // The card is hidden for this screen anyway and may come back later.
        qCInfo(lcTwoStepEntry) << "the card's preference was not kept:" << e.what();
    }
}

// Returns true only when a page was pushed. On false, closed is never called, so nothing may
// depend on it.
bool openTwoStepPage(const AccountContext &context, std::function<void()> closed)
{
    if (!context.door)
        return false;
    QWidget *page
        = context.door->pushPage([context](QWidget *shell) { return new TwoStepPage(context, shell); });
    if (!page)
        return false;
    // When destroyed is emitted, only the QObject part of the page is left, so closed is given no
    // page to look at.
    QObject::connect(page, &QObject::destroyed, page, [closed = std::move(closed)] {
        if (closed)
            closed();
    });
    return true;
}

TwoStepRow::TwoStepRow(AccountContext context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
{
    setObjectName(QStringLiteral("two-step-row-area"));
    // Makes the row reachable by Tab; without focus keyPressEvent would never see a key.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(TwoStepTexts(l10n(this)).twoStepTitle());
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 12, 0, 0);
    auto *row = new QFrame(this);
    row->setObjectName(QStringLiteral("two-step-row"));
    row->setCursor(Qt::PointingHandCursor);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 8, 0, 8);
    line->setSpacing(8);
    const QColor muted = palette().color(QPalette::PlaceholderText);
    auto *icon = new QLabel(row);
    icon->setPixmap(design::icon(design::IconName::lock, muted).pixmap(20, 20));
    auto *title = new QLabel(TwoStepTexts(l10n(this)).twoStepTitle(), row);
    m_status = new QLabel(row);
    m_status->setObjectName(QStringLiteral("two-step-status"));
    m_status->setProperty("tone", QStringLiteral("muted"));
    auto *chevron = new QLabel(row);
    chevron->setPixmap(design::icon(design::IconName::chevronRight, muted).pixmap(20, 20));
    line->addWidget(icon);
    line->addWidget(title, 1);
    line->addWidget(m_status);
    line->addWidget(chevron);
    outer->addWidget(row);
    // An explicit hide also keeps the row from appearing together with its parent, until refresh()
    // finds a reason to show it.
    hide();
    // The uid and the actions can arrive in either order: each change runs reload(), which starts
    // no query until both are there.
    design::bind(this, m_context.identity.currentUserUid(), [this](const std::optional<QString> &uid) {
        m_uid = uid;
        reload();
    });
    design::bind(this, m_context.identity.secondFactorActions(), [this](SecondFactorActions *) { reload(); });
}

void TwoStepRow::reload()
{
    // The old answer goes first, so the status is blank while the new one loads and never shows
    // another account's state.
    m_factors.reset();
    refresh();
    SecondFactorActions *actions = m_context.identity.secondFactorActions().value();
    if (!m_context.twoStep.offered || !m_uid || !actions)
        return;
    design::run(this, load(actions, m_loads.newRound()));
}

QCoro::Task<void> TwoStepRow::load(SecondFactorActions *actions, LifeGuard::Token current)
{
    std::optional<QList<SecondFactorHint>> factors;
    try {
        factors = co_await actions->listFactors();
    } catch (...) {
        factors.reset();
    }
    // The row may be gone or the answer outdated after the wait, so the token, which lives in the
    // coroutine, is tested before any member is used.
    if (!current)
        co_return;
    m_factors = std::move(factors);
    refresh();
}

void TwoStepRow::refresh()
{
    const bool shown
        = m_context.twoStep.offered && m_uid && m_context.identity.secondFactorActions().value() != nullptr;
    setVisible(shown);
    const TwoStepTexts texts(l10n(this));
    // No list yet, or a failed query, gives a blank; an empty list reads as off; a list with one
    // hint reads as on.
    m_status->setText(
        m_factors ? (m_factors->isEmpty() ? texts.twoStepStateOff() : texts.twoStepStateOn()) : QString());
}

void TwoStepRow::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    // A release outside the row opens nothing, so a press can still be taken back by dragging
    // away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        open();
}

void TwoStepRow::keyPressEvent(QKeyEvent *event)
{
    // Return is the main key and Enter the one on the keypad. Returning without the base call
    // leaves the event accepted, so it does not travel on to the parent.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        open();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TwoStepRow::open()
{
    (void)openTwoStepPage(m_context, [guard = QPointer<TwoStepRow>(this)] {
        // The page can outlive the row, and the pointer is null then. A living row asks again,
        // since the factors may have changed on the page.
        if (guard)
            guard->reload();
    });
}

TwoStepBankCard::TwoStepBankCard(AccountContext context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_store(context.preferences)
{
    setObjectName(QStringLiteral("two-step-bank-card-area"));
    const TwoStepTexts texts(l10n(this));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 4, 0, 8);
    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("two-step-bank-card"));
    card->setFrameShape(QFrame::StyledPanel);
    auto *c = new QVBoxLayout(card);
    c->setContentsMargins(12, 12, 12, 12);
    c->setSpacing(8);
    auto *lead = new QLabel(card);
    lead->setWordWrap(true);
    lead->setTextFormat(Qt::RichText);
    // Both texts are escaped because the label reads rich text: a translated "<" has to arrive as
    // "&lt;". The two-argument arg() fills both places in one pass, so a "%2" inside the first
    // text stays as it is.
    lead->setText(QStringLiteral("<b>%1</b>%2")
                      .arg(texts.twoStepCardBold().toHtmlEscaped(), texts.twoStepCardRest().toHtmlEscaped()));
    c->addWidget(lead);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto *turnOn = new QPushButton(texts.twoStepTurnOn(), card);
    turnOn->setObjectName(QStringLiteral("two-step-bank-card-turn-on"));
    turnOn->setProperty("buttonStyle", QStringLiteral("filled"));
    auto *notNow = new QPushButton(texts.twoStepNotNow(), card);
    notNow->setObjectName(QStringLiteral("two-step-bank-card-not-now"));
    notNow->setProperty("buttonStyle", QStringLiteral("text"));
    notNow->setProperty("tone", QStringLiteral("muted"));
    buttons->addWidget(turnOn);
    buttons->addWidget(notNow);
    buttons->addStretch(1);
    c->addLayout(buttons);
    outer->addWidget(card);
    hide();
    connect(turnOn, &QPushButton::clicked, this, [this] {
        (void)openTwoStepPage(m_context, [guard = QPointer<TwoStepBankCard>(this)] {
            // A card that is gone or not visible is left as it is; a visible one asks again and
            // hides once a factor exists.
            if (guard && guard->isVisible())
                design::run(guard.data(), guard->decide(guard->m_context.identity.currentUserUid().value()));
        });
    });
    connect(notNow, &QPushButton::clicked, this, [this] {
        const std::optional<QString> uid = m_context.identity.currentUserUid().value();
        // Hiding comes before storing, so the card goes away even without a uid or when the flag
        // cannot be kept.
        hide();
        if (uid)
            m_store.markDismissed(*uid);
    });
    design::bind(this, m_context.identity.currentUserUid(),
        [this](const std::optional<QString> &uid) { design::run(this, decide(uid)); });
}

QCoro::Task<void> TwoStepBankCard::decide(std::optional<QString> uid)
{
    SecondFactorActions *actions = m_context.identity.secondFactorActions().value();
    // The uid is tested before the last condition dereferences it.
    if (!m_context.twoStep.offered || !uid || !actions || m_store.wasDismissed(*uid))
        co_return;
    // Taken before the wait, because m_life itself cannot be read once the card is gone.
    const LifeGuard::Token alive = m_life.token();
    try {
        const QList<SecondFactorHint> factors = co_await actions->listFactors();
        if (alive)
            setVisible(factors.isEmpty());
    } catch (...) {
        // A failed query leaves the card as visible or hidden as it was, and since no member is
        // touched here the token need not be tested.
        qCInfo(lcTwoStepEntry) << "the card's factor list did not load";
    }
}

} // namespace tl::ui
