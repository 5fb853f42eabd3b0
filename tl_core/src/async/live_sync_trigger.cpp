/*
 * Runs a sync callback when a change signal arrives, folding bursts of signals into one run and
 * spacing runs apart. A new signal value starts timers that lead to fire(), which starts runOnce()
 * or waits out the gap. Listening stops when a run begins and resumes after it succeeds; a failed
 * run is retried with back-off instead, and a broken stream is reopened with back-off too. The
 * started, halted, running and cooling flags decide whether a signal, retry or reopening may go
 * ahead.
 */
#include "tl_core/async/live_sync_trigger.h"

#include "tl_core/failure.h"
#include "tl_core/swallowed.h"

#include <QLoggingCategory>

#include <utility>

namespace tl {

namespace {

Q_LOGGING_CATEGORY(lcLiveSyncTrigger, "LiveSyncTrigger")

} // namespace

LiveSyncTrigger::LiveSyncTrigger(Clock &clock, LiveSyncCallbacks callbacks, LiveSyncTiming timing)
    : m_clock(clock)
    , m_callbacks(std::move(callbacks))
    , m_timing(std::move(timing))
{
}

LiveSyncTrigger::~LiveSyncTrigger()
{
    stop();
}

// A second call while started does nothing, so a halted trigger needs stop() before start() can
// revive it.
void LiveSyncTrigger::start()
{
    if (m_started)
        return;
    m_started = true;
    m_halted = false;
    m_runFailures = 0;
    m_listenFailures = 0;
    m_lastSignal.reset();
    arm();
}

// Leaves m_running alone: a run in flight is not cancelled, and fire() keeps refusing a second one
// until it ends.
void LiveSyncTrigger::stop()
{
    m_started = false;
    disarm();
    m_quietTimer.reset();
    m_maxWaitTimer.reset();
    m_retryTimer.reset();
    m_rearmTimer.reset();
    m_gapTimer.reset();
    m_cooling = false;
    m_firePending = false;
}

void LiveSyncTrigger::arm()
{
    disarm();
    // Each opening gets its own token, so late callbacks of an earlier stream find theirs expired
    // and do nothing.
    const LifeGuard::Token current = m_listening.newRound();
    std::unique_ptr<Subscription> subscription;
    try {
        subscription = m_callbacks.openSignals({
            .onData =
                [this, current](const QString &signal) {
                    if (current)
                        onSignal(signal);
                },
            .onError =
                [this, current](std::exception_ptr error) {
                    if (current)
                        onListenFailure(error);
                },
            .onDone =
                [this, current] {
                    if (current)
                        onListenEnded();
                },
        });
    } catch (...) {
        onListenFailure(std::current_exception());
        return;
    }
    // The stream may already have failed or ended while it was being opened.
    if (current)
        m_subscription = std::move(subscription);
}

void LiveSyncTrigger::disarm()
{
    m_listening.endRound();
    m_subscription.reset();
}

void LiveSyncTrigger::onSignal(const QString &signal)
{
    if (!m_started || m_halted)
        return;
    m_listenFailures = 0;
    if (signal == m_lastSignal)
        return;
    // Kept across re-arming, so a reopened stream that repeats its last value starts no further
    // run.
    m_lastSignal = signal;
    if (m_running || m_retryTimer)
        return;
    // Each new value restarts the quiet timer but not the maximum wait. If quiet were 2 s and
    // maxWait 10 s, changes arriving every second would still fire after 10 s.
    m_quietTimer = m_clock.startTimer(m_timing.quiet, [this] { fire(); });
    if (!m_maxWaitTimer)
        m_maxWaitTimer = m_clock.startTimer(m_timing.maxWait, [this] { fire(); });
}

void LiveSyncTrigger::fire()
{
    m_quietTimer.reset();
    m_maxWaitTimer.reset();
    if (!m_started || m_halted || m_running)
        return;
    // Too soon after the previous start: one flag stands for however many requests, and the gap
    // timer fires once for them.
    if (m_cooling) {
        m_firePending = true;
        return;
    }
    runOnce(); // runs on by itself; its end is handled inside
}

QCoro::Task<void> LiveSyncTrigger::runOnce()
{
    m_running = true;
    disarm();
    m_cooling = true;
    // The gap counts from the start of the run, so a run longer than minGap delays nothing
    // afterwards.
    m_gapTimer = m_clock.startTimer(m_timing.minGap, [this] {
        m_gapTimer.reset();
        m_cooling = false;
        if (m_firePending) {
            m_firePending = false;
            fire();
        }
    });

    const LifeGuard::Token alive = m_life.token();
    std::exception_ptr error;
    try {
        co_await m_callbacks.runSync();
    } catch (...) {
        error = std::current_exception();
    }
    // The trigger may be destroyed during the wait, so the token, held by the coroutine itself, is
    // checked before any member is touched.
    if (!alive)
        co_return;

    if (error) {
        if (m_started) {
            try {
                onRunFailure(error);
            } catch (...) {
                // Left set, this would make fire() refuse every later run.
                m_running = false;
                throw;
            }
        }
        m_running = false;
        co_return;
    }
    m_running = false;
    if (m_started) {
        m_runFailures = 0;
        arm();
    }
}

bool LiveSyncTrigger::isUnretryable(const std::exception_ptr &error) const
{
    if (!m_callbacks.isUnretryable)
        return false;
    try {
        return m_callbacks.isUnretryable(error);
    } catch (...) {
        // Only an error the owner recognises halts the trigger; one it cannot
        // judge is retried with back-off like any other.
        qCWarning(lcLiveSyncTrigger).noquote() << "The unretryable test threw; the run is retried:"
                                               << describeException(std::current_exception());
        return false;
    }
}

void LiveSyncTrigger::report(const std::exception_ptr &error, const LiveSyncFailure &failure)
{
    if (!m_callbacks.onFailure)
        return;
    try {
        m_callbacks.onFailure(error, failure);
    } catch (...) {
        // The hook's own failure must not leave the trigger without a retry or
        // a listener, nor swallow the error it was handed.
        qCWarning(lcLiveSyncTrigger).noquote()
            << QStringLiteral("%1 failure %2 (%3) could not be reported; the failure hook threw: %4")
                   .arg(toString(failure.phase), QString::number(failure.attempt), describeException(error),
                       describeException(std::current_exception()));
    }
}

void LiveSyncTrigger::onRunFailure(const std::exception_ptr &error)
{
    ++m_runFailures;
    const bool unretryable = isUnretryable(error);
    report(error, {.phase = LiveSyncPhase::run, .attempt = m_runFailures, .willRetry = !unretryable});
    if (!m_started) // the hook stopped the trigger
        return;
    if (unretryable) {
        // With no retry set and signals ignored, nothing runs again until stop() and start().
        m_halted = true;
        return;
    }
    m_retryTimer = m_clock.startTimer(m_timing.retry.delayFor(m_runFailures), [this] {
        m_retryTimer.reset();
        fire();
    });
}

void LiveSyncTrigger::onListenFailure(const std::exception_ptr &error)
{
    disarm();
    ++m_listenFailures;
    report(error, {.phase = LiveSyncPhase::listen, .attempt = m_listenFailures, .willRetry = m_started});
    scheduleRearm(m_timing.retry.delayFor(m_listenFailures));
}

// An orderly end is not reported but still counts toward the back-off, so a stream that keeps
// closing at once is reopened at growing intervals.
void LiveSyncTrigger::onListenEnded()
{
    disarm();
    ++m_listenFailures;
    scheduleRearm(m_timing.retry.delayFor(m_listenFailures));
}

void LiveSyncTrigger::scheduleRearm(Duration delay)
{
    if (!m_started)
        return;
    m_rearmTimer = m_clock.startTimer(delay, [this] {
        m_rearmTimer.reset();
        if (m_started && !m_halted && !m_running)
            arm();
    });
}

} // namespace tl
