/*
 * Warns the signed-in user about a reset of two-step sign-in and lets them cancel it. Two surfaces
 * read the same notice cell in the account's identity state: a snack bar announcement, shown once
 * per new notice key, and a banner widget that stays until the notice expires or goes away. Both
 * take their wording from one function and start the same cancel coroutine, which asks for
 * confirmation, calls the backend and reports the outcome. Cancelling then refreshes the notice
 * cell, and the subscriptions carry the new state back to both surfaces.
 */
#include "tl_ui_account/two_step_reset_banner.h"

#include "tl_design/bind.h"
#include "tl_design/confirm.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/icons.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/account.h"
#include "tl_l10n/texts/two_step.h"
#include "tl_state/areas/account/identity.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace tl::ui {

namespace {

constexpr std::chrono::seconds kSnackTime {12};

// The conversion to local time comes before the date is taken, because the day can differ: 23:30
// UTC is already the next day at UTC+2.
QString resetDate(const QDateTime &time, const AtelioDateFormat &dates)
{
    return dates.named(time.toLocalTime().date());
}

// Both parameters are taken by value so they live in the coroutine frame while the dialog is open,
// even if the lambda that started it is gone.
QCoro::Task<void> signInAgain(QPointer<QWidget> over, AccountContext context)
{
    (void)co_await showSignInDialog(over.data(), context);
}

} // namespace

// Only states that can still be cancelled get a title and the cancel offer; paused and done yield
// a body alone. Callers use the empty title to pick the one-line layout.
TwoStepResetNoticeWords twoStepResetNoticeWords(
    const QWidget *context, const TwoStepResetNotice &notice, const AtelioDateFormat &dates)
{
    const TwoStepTexts texts(l10n(context));
    using S = TwoStepResetNoticeState;
    // Sentence order is fixed: the state's own sentence, then the resumed remark if it applies,
    // then the hint for someone who did not ask for the reset.
    const auto open = [&](const QString &first) {
        QStringList body {first};
        if (notice.resumed)
            body.append(texts.twoStepResetResumed());
        body.append(texts.twoStepResetWasntYou());
        return TwoStepResetNoticeWords {true, texts.twoStepResetTitle(), body.join(QLatin1Char(' '))};
    };
    switch (notice.state) {
    case S::requested:
        return open(texts.twoStepResetRequestedBody());
    case S::waiting:
        // Decoding keeps waiting only with its time; read it as requested otherwise.
        return notice.notBefore ? open(texts.twoStepResetWaitingBody(resetDate(*notice.notBefore, dates)))
                                : open(texts.twoStepResetRequestedBody());
    case S::paused:
        return {false, {}, texts.twoStepResetPaused()};
    case S::done:
        return {false, {}, texts.twoStepResetDoneLine(resetDate(notice.updatedAt, dates))};
    }
    // Reached only if the state matches no case above; the result has no text and offers no
    // cancel.
    return {false, {}, {}};
}

QCoro::Task<void> runTwoStepResetCancel(QWidget *over, AccountContext context)
{
    // Kept for the sign-in action below, which can be clicked long after this coroutine has ended
    // and the widget is gone.
    QPointer<QWidget> guard(over);
    design::SnackBarHost *snacks = design::snackBarsOf(over);
    const TwoStepTexts texts(l10n(over));
    const AccountTexts account(l10n(over));
    // Named, not a temporary of the co_await: the compiler frees those twice.
    design::ConfirmOptions question {.text = texts.twoStepResetConfirmTitle(),
        .confirmLabel = texts.twoStepResetCancelButton(),
        .cancelLabel = texts.twoStepResetKeep(),
        .question = true,
        .name = QStringLiteral("two-step-reset-question")};
    const bool yes = co_await design::confirm(over, std::move(question));
    if (!yes)
        co_return;
    // Without a snack bar host the outcome is dropped silently, but the cancel itself still runs.
    const auto say = [snacks](design::SnackBar bar) {
        if (!snacks)
            return;
        snacks->hideCurrentSnackBarUnlessFailure();
        snacks->show(bar);
    };
    // In this mode the backend is not called: after confirming, the user is only pointed to the
    // support address.
    if (context.twoStep.resetCancelIsDevLoopback) {
        design::SnackBar bar
            = design::SnackBar::notice(texts.twoStepResetContactSupport(context.twoStep.supportAddress));
        bar.duration = kSnackTime;
        say(bar);
        co_return;
    }
    IdentityCells &identity = context.identity;
    const TwoStepResetCancelOutcome outcome = co_await identity.cancelTwoStepReset();
    // The banner shows the backend's new state within one read.
    design::run(over, identity.twoStepResetNotices().refresh());
    using O = TwoStepResetCancelOutcome;
    QString text;
    // Each case either sets the text for the plain notice at the end or, when it needs a button,
    // shows its own bar and returns.
    switch (outcome) {
    case O::paused:
        text = texts.twoStepResetPaused();
        break;
    case O::none:
        text = texts.twoStepResetNone();
        break;
    case O::tooLate:
        text = texts.twoStepResetTooLate();
        break;
    // Returns by itself because the shared ending would put a plain notice in place of this bar
    // and its action. The action captures copies, since the coroutine frame no longer exists when
    // it is clicked.
    case O::signInRequired: {
        // Stays until acted on or replaced.
        design::SnackBar bar = design::SnackBar::withAction(
            texts.twoStepResetSignInAgain(), account.accountSignIn(),
            [guard, context] {
                if (guard)
                    design::run(guard.data(), signInAgain(guard, context));
            },
            kSnackTime);
        bar.persistent = true;
        say(bar);
        co_return;
    }
    case O::tooManyTries:
        text = account.signInTooManyTries();
        break;
    case O::network:
        text = account.signInUnreachable();
        break;
    case O::failed:
        text = account.signInSomethingWrong();
        break;
    }
    design::SnackBar bar = design::SnackBar::notice(text);
    bar.duration = kSnackTime;
    say(bar);
}

namespace {

// The watch of the announcements and the key of the last one, kept by the owner.
class ResetAnnouncer final : public QObject {
public:
    // Parented to the owner, so it lives exactly as long unless deleted earlier. The user id is
    // watched too because announce() skips notices while nobody is signed in; one that arrived
    // first is picked up when the id appears. The direct call covers a notice that is already
    // present.
    ResetAnnouncer(
        QObject &owner, AccountContext context, design::SnackBarHost &snacks, std::function<QWidget *()> over)
        : QObject(&owner)
        , m_context(context)
        , m_snacks(&snacks)
        , m_over(std::move(over))
    {
        m_watch = m_context.identity.twoStepResetNotices().notice().subscribe([this] { announce(); });
        m_uidWatch = m_context.identity.currentUserUid().subscribe([this] { announce(); });
        announce();
    }

private:
    void announce()
    {
        const std::optional<TwoStepResetNotice> notice
            = m_context.identity.twoStepResetNotices().notice().value();
        // Paused is left out here; the cancel coroutine reports that outcome itself.
        if (!notice || !m_snacks || notice->state == TwoStepResetNoticeState::paused
            || notice->isExpiredAt(m_context.clock.now()) || !m_context.identity.currentUserUid().value())
            return;
        const QString key = notice->shownKey();
        // Both watches and the constructor lead here, so the same notice can come by many times.
        // Only the last key is remembered: keys A, A, B give two announcements, and a later A
        // would be announced again.
        if (key == m_shownKey)
            return;
        m_shownKey = key;
        QWidget *over = m_over ? m_over() : nullptr;
        if (!over)
            return;
        const TwoStepResetNoticeWords words = twoStepResetNoticeWords(over, *notice, m_context.twoStep.dates);
        const QString text = words.title.isEmpty() ? words.body : words.title + QLatin1Char(' ') + words.body;
        design::SnackBar bar = design::SnackBar::notice(text);
        bar.duration = kSnackTime;
        if (words.offerCancel) {
            bar.actionLabel = TwoStepTexts(l10n(over)).twoStepResetCancelButton();
            // Runs at click time, so it holds a guarded pointer and a copy of the context; if the
            // widget has gone, the click does nothing.
            bar.action = [guard = QPointer<QWidget>(over), context = m_context] {
                if (guard)
                    design::run(guard.data(), runTwoStepResetCancel(guard.data(), context));
            };
        }
        m_snacks->hideCurrentSnackBarUnlessFailure();
        m_snacks->show(bar);
    }

    AccountContext m_context;
    QPointer<design::SnackBarHost> m_snacks;
    // A function rather than a widget, so each announcement asks for the widget that is current at
    // that moment.
    std::function<QWidget *()> m_over;
    QString m_shownKey;
    // The watches are declared last and so destroyed first, while the members that announce() uses
    // still exist.
    CellWatch m_watch;
    CellWatch m_uidWatch;
};

} // namespace

void announceTwoStepResetNotices(
    QObject &owner, AccountContext context, design::SnackBarHost &snacks, std::function<QWidget *()> over)
{
    (void)new ResetAnnouncer(owner, context, snacks, std::move(over));
}

TwoStepResetNoticeBanner::TwoStepResetNoticeBanner(AccountContext context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
{
    setObjectName(QStringLiteral("two-step-reset-notice"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 12);
    row->setSpacing(8);
    auto *icon = new QLabel(this);
    icon->setPixmap(
        design::icon(design::IconName::info, palette().color(QPalette::PlaceholderText)).pixmap(20, 20));
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("two-step-reset-text"));
    m_text->setWordWrap(true);
    // Rich text is forced for the bold title, so refresh() must escape everything it puts in this
    // label.
    m_text->setTextFormat(Qt::RichText);
    m_cancel = new QPushButton(TwoStepTexts(l10n(this)).twoStepResetCancelButton(), this);
    m_cancel->setObjectName(QStringLiteral("two-step-reset-cancel-button"));
    m_cancel->setProperty("buttonStyle", QStringLiteral("tonal"));
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(m_text, 1);
    row->addWidget(m_cancel, 0, Qt::AlignVCenter);
    connect(m_cancel, &QPushButton::clicked, this, [this] { design::run(this, cancelRequest()); });
    hide();
    // The flag must be set before refresh(), which treats the notice as absent while nobody is
    // signed in.
    design::bind(this, m_context.identity.currentUserUid(), [this](const std::optional<QString> &uid) {
        m_signedIn = uid.has_value();
        refresh();
    });
    // The passed value is ignored because refresh() reads the cell itself, giving both bindings
    // one path.
    design::bind(this, m_context.identity.twoStepResetNotices().notice(),
        [this](const std::optional<TwoStepResetNotice> &) { refresh(); });
}

QCoro::Task<void> TwoStepResetNoticeBanner::cancelRequest()
{
    if (m_busy)
        co_return;
    m_busy = true;
    m_cancel->setEnabled(false);
    // Taken before the wait, since the banner can be destroyed while the question or the request
    // is open; members may be touched afterwards only if the token still holds.
    const LifeGuard::Token alive = m_life.token();
    co_await runTwoStepResetCancel(this, m_context);
    if (!alive)
        co_return;
    m_busy = false;
    m_cancel->setEnabled(true);
}

void TwoStepResetNoticeBanner::refresh()
{
    const std::optional<TwoStepResetNotice> notice
        = m_signedIn ? m_context.identity.twoStepResetNotices().notice().value() : std::nullopt;
    const QDateTime now = m_context.clock.now();
    // Runs before the early return so that a missing notice also drops the old timer. Both checks
    // use the same instant.
    scheduleExpiry(notice, now);
    if (!notice || notice->isExpiredAt(now)) {
        hide();
        return;
    }
    const TwoStepResetNoticeWords words = twoStepResetNoticeWords(this, *notice, m_context.twoStep.dates);
    m_text->setText(words.title.isEmpty()
            ? words.body.toHtmlEscaped()
            : QStringLiteral("<b>%1</b> %2").arg(words.title.toHtmlEscaped(), words.body.toHtmlEscaped()));
    m_cancel->setVisible(words.offerCancel);
    show();
}

void TwoStepResetNoticeBanner::scheduleExpiry(
    const std::optional<TwoStepResetNotice> &notice, const QDateTime &now)
{
    const std::optional<QDateTime> target = notice ? notice->expiresAt : std::nullopt;
    // An unchanged expiry keeps the running timer, so frequent refreshes do not restart it.
    if (target == m_target)
        return;
    m_expiry.reset();
    m_target = target;
    // An expiry already past needs no timer, as refresh() checks expiry itself right after this
    // call.
    if (!target || *target <= now)
        return;
    // The extra millisecond makes the callback land past the expiry, not on it: with 5 seconds
    // left the timer gets 5001 ms. refresh() then finds the notice expired and hides the banner.
    m_expiry = m_context.clock.startTimer(
        std::chrono::milliseconds(now.msecsTo(*target) + 1), [this] { refresh(); });
}

} // namespace tl::ui
