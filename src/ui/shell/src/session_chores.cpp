/*
 * Runs the follow-up work of a newly opened document and asks the user to sign in again when a
 * session has ended. runPostOpenChores starts its chores in a fixed order without awaiting them,
 * each wrapped in guarded so that a throw is logged and stays with that chore. A chore can outlast
 * the call that started it, so it holds a life guard rather than relying on a bare this. Its snack
 * bars depend on the shell being visible.
 */
#include "tl_ui_shell/session_chores.h"

#include "tl_core/swallowed.h"
#include "tl_design/feedback.h"
#include "tl_design/job_progress_line.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/areas/account/identity.h"

#include <QLoggingCategory>
#include <QTimer>
#include <QWidget>

#include <utility>

namespace tl::ui {

namespace {

Q_LOGGING_CATEGORY(lcChores, "SessionChores")

QString outcomeName(CatchUpReport::Outcome outcome)
{
    // These names end up in the anomaly keys built by postDueSchedules, such as
    // schedule_catch_up.noBackup, so renaming one changes the recorded key.
    switch (outcome) {
    case CatchUpReport::Outcome::nothingDue:
        return QStringLiteral("nothingDue");
    case CatchUpReport::Outcome::posted:
        return QStringLiteral("posted");
    case CatchUpReport::Outcome::noBackup:
        return QStringLiteral("noBackup");
    case CatchUpReport::Outcome::failed:
        return QStringLiteral("failed");
    case CatchUpReport::Outcome::notSettled:
        return QStringLiteral("notSettled");
    }
    return {};
}

} // namespace

SessionChores::SessionChores(QWidget *shell, design::SnackBarHost &snacks, SessionChoreServices services)
    : QObject(shell)
    , m_shell(shell)
    , m_snacks(snacks)
    , m_services(std::move(services))
{
}

bool SessionChores::shown() const
{
    return m_shell && m_shell->isVisible();
}

QCoro::Task<void> SessionChores::guarded(const char *where, std::function<QCoro::Task<void>()> chore)
{
    // One chore's failure is logged and ends that chore alone.
    try {
        // chore is a by-value parameter, so the coroutine frame owns the closure until the await
        // ends. A lambda coroutine reads its captures from that closure and would be left dangling
        // without it.
        co_await chore();
    } catch (...) {
        logSwallowed(lcChores(), where);
    }
}

void SessionChores::runPostOpenChores(const void *document)
{
    // m_ran tells a first call from a repeat even when document is null, which m_ranFor alone
    // could not. The pointer is only compared, not read: the same one again does nothing, another
    // one runs the whole list again.
    if (m_ran && m_ranFor == document)
        return;
    m_ran = true;
    m_ranFor = document;
    const auto self = m_life.guard(this);
    const auto start = [self](const char *where, std::function<QCoro::Task<void>()> chore) {
        // Tested anew for each chore, so hiding the shell partway skips those still to start. An
        // empty function, such as a service that was not set, is skipped too.
        if (self && self->shown() && chore)
            design::run(self.get(), self->guarded(where, std::move(chore)));
    };
    start("applying a pending capture target", [self]() -> QCoro::Task<void> {
        // Nothing in this build sets a target; the step only reads it.
        if (self && self->m_services.captureTargetPending)
            (void)self->m_services.captureTargetPending();
        co_return;
    });
    start("posting due schedules", [self]() -> QCoro::Task<void> { co_await self->postDueSchedules(); });
    start("onboarding", m_services.onboarding);
    start("the first-sync notice", [self]() -> QCoro::Task<void> {
        // The slot reads the gate and shows nothing.
        if (self && self->m_services.syncGateOpen)
            (void)self->m_services.syncGateOpen();
        co_return;
    });
    start("the sync identity notice", [self]() -> QCoro::Task<void> {
        if (!self || !self->shown())
            co_return;
        const auto notice = [&](const QString &text) {
            // Long enough to read a sentence about the person's own computer.
            self->m_snacks.show({.text = text, .duration = std::chrono::seconds(8)});
        };
        // A wiped identity wins over a renewed binding, so at most one of the two sentences shows.
        if (self->m_services.syncIdentityWiped && self->m_services.syncIdentityWiped())
            notice(l10n(self->m_shell).shellSyncIdentityReset());
        else if (self->m_services.syncBindingRenewed && self->m_services.syncBindingRenewed())
            notice(l10n(self->m_shell).shellSyncBindingRenewed());
        co_return;
    });
    start("draining the bank-feed inbox", m_services.drainBankFeedInbox);
    start("the protection offer", m_services.offerProtection);
}

QCoro::Task<void> SessionChores::postDueSchedules()
{
    const auto self = m_life.guard(this);
    if (!m_services.catchUp)
        co_return;
    // A pending capture target holds back the posting for this run.
    if (m_services.captureTargetPending && m_services.captureTargetPending())
        co_return;
    const Job<CatchUpReport> job = m_services.catchUp->start();
    // Its failure ends this chore, which logs it; the outcomes it words are told below.
    if (m_services.progress)
        m_services.progress->follow(job, {.cancellable = false, .reportFailure = false});
    auto posting = valueOf(job);
    const CatchUpReport report = co_await posting;
    // The object may have gone during the await; members can be touched only after this test.
    if (!self)
        co_return;
    // Recorded before the visibility test below, so a hidden shell still reports. A failed outcome
    // gets its own record only when setAside is empty: with two entries set aside, two set_aside
    // records are written and no schedule_catch_up.failed.
    if (m_services.recordAnomaly) {
        bestEffort(lcChores(), "reporting a catch-up anomaly", [&] {
            if (report.outcome == CatchUpReport::Outcome::noBackup
                || (report.outcome == CatchUpReport::Outcome::failed && report.setAside.isEmpty()))
                m_services.recordAnomaly(
                    QStringLiteral("schedule_catch_up.") + outcomeName(report.outcome), report.failure);
            for (const QString &failure : report.setAside)
                m_services.recordAnomaly(QStringLiteral("schedule_catch_up.set_aside"), failure);
        });
    }
    if (!shown())
        co_return;
    if (report.postings > 0)
        m_snacks.show(design::SnackBar::notice(l10n(m_shell).shellScheduledPosted(report.postings)));
    if (!report.notPosted.isEmpty())
        m_snacks.show(design::SnackBar {.text = report.notPosted.join(u'\n'),
            .showCloseIcon = true,
            .persistent = false,
            .duration = std::chrono::seconds(8)});
}

void SessionChores::sessionChanged(const AuthSession &session)
{
    if (session.userId) {
        m_signInNoticeShown = false;
        return;
    }
    // The order of the two tests matters: a session without a reason returns before the exchange
    // and leaves the flag alone. The first ended session sets it and shows the notice, further
    // ones return here, and a signed-in session rearms it.
    if (!session.endedBecause || std::exchange(m_signInNoticeShown, true))
        return;
    // After the next frame, and only while the shell is still shown.
    QTimer::singleShot(0, this, [this] {
        if (shown())
            m_snacks.show(design::SnackBar {l10n(m_shell).shellSignInAgain(), true, true});
    });
}

} // namespace tl::ui
