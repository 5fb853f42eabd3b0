/*
 * Forces a fresh identity token now and then while a user is signed in. The timer, a lifecycle
 * notification and a sign-in all lead to check(), which does nothing without a user, while another
 * check runs, or within kMinimumGap of the last one. The shared State lets a running check finish
 * its bookkeeping after the object is gone.
 */
#include "tl_app_services/session_revalidator.h"

#include "tl_app_services/app_lifecycle.h"
#include "tl_app_services/auth_service.h"
#include "tl_core/swallowed.h"

#include <QLoggingCategory>

namespace tl {

namespace {
Q_LOGGING_CATEGORY(lcRevalidator, "SessionRevalidator")
} // namespace

struct SessionRevalidator::State {
    std::optional<QDateTime> lastCheck;
    bool inFlight = false;
};

SessionRevalidator::SessionRevalidator(
    std::function<AuthService *()> authService, Clock &clock, AppLifecycle &lifecycle)
    : m_state(std::make_shared<State>())
    , m_authService(std::move(authService))
    , m_clock(clock)
    , m_lifecycle(lifecycle)
{
}

SessionRevalidator::~SessionRevalidator()
{
    stop();
}

void SessionRevalidator::start()
{
    // The timer doubles as the mark for "started", so a second start() adds no second observer.
    if (m_timer)
        return;
    m_observer = m_lifecycle.addObserver([this] { (void)check(); });
    armTimer();
}

void SessionRevalidator::armTimer()
{
    m_timer = m_clock.startTimer(kPeriod, [this] {
        // The next tick is armed before the check, so the rhythm does not depend on how the check
        // ends.
        armTimer();
        (void)check();
    });
}

void SessionRevalidator::stop()
{
    m_timer.reset();
    if (m_observer) {
        m_lifecycle.removeObserver(m_observer);
        m_observer = 0;
    }
}

QCoro::Task<void> SessionRevalidator::check()
{
    AuthService *auth = m_authService();
    if (!auth || !auth->current().userId)
        co_return;
    const std::shared_ptr<State> state = m_state;
    if (state->inFlight)
        co_return;
    const QDateTime now = m_clock.now();
    if (state->lastCheck && state->lastCheck->msecsTo(now) < kMinimumGap.count())
        co_return;
    // Both are set before the co_await, so a call arriving meanwhile turns back. A failed attempt
    // counts towards the gap too.
    state->lastCheck = now;
    state->inFlight = true;
    try {
        (void)co_await auth->forceFreshIdToken();
    } catch (...) {
        // The next tick, resume or sign-in tries again.
        logSwallowed(lcRevalidator(), "refreshing the identity token");
    }
    state->inFlight = false;
}

void SessionRevalidator::userChanged(
    const std::optional<QString> &previous, const std::optional<QString> &next)
{
    if (!previous && next)
        (void)check();
}

} // namespace tl
