#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_core/async/resilience.h"
#include "tl_core/async/stream.h"
#include "tl_core/enums.h"
#include "tl_core/time/clock.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tl {

struct LiveSyncTiming {
    Duration quiet {3'000}; // wait after the last changed signal before a run
    Duration maxWait {30'000}; // longest wait after the first changed signal of a burst
    Duration minGap {10'000}; // least time between the starts of two runs
    RetryPolicy retry = RetryPolicy::liveSync(); // only its delays are used

    friend bool operator==(const LiveSyncTiming &, const LiveSyncTiming &) = default;
};

// Where a failure arose: the signal stream, or a sync run.
enum class LiveSyncPhase { listen, run };

template<> struct CodedEnum<LiveSyncPhase> {
    using E = LiveSyncPhase;
    static constexpr std::string_view name = "LiveSyncPhase";
    static constexpr std::array<CodedValue<E>, 2> values {{
        {E::listen, "listen", 0},
        {E::run, "run", 1},
    }};
};

struct LiveSyncFailure {
    LiveSyncPhase phase = LiveSyncPhase::run;
    int attempt = 1; // consecutive failures of this phase, counting this one
    bool willRetry = false; // false after an unretryable run failure: the trigger halts

    friend bool operator==(const LiveSyncFailure &, const LiveSyncFailure &) = default;
};

struct LiveSyncCallbacks {
    // Subscribes to the change signal texts; equal consecutive texts mean no
    // change. Called on every arming; it may throw.
    std::function<std::unique_ptr<Subscription>(StreamHandlers<QString>)> openSignals;
    // One sync; completes, or fails with the run's error.
    std::function<QCoro::Task<void>()> runSync;
    // True for a run error after which the trigger halts; empty: all retryable.
    // A test that throws counts as false.
    std::function<bool(const std::exception_ptr &)> isUnretryable = {};
    // Told of every failure; what it throws is logged and changes nothing.
    std::function<void(const std::exception_ptr &, const LiveSyncFailure &)> onFailure = {};
};

// Turns change signals into sync runs: waits for a quiet moment after a
// change, never runs two syncs at once, keeps run starts apart and backs off
// after failures, without end. Lives on one thread's event loop; all its
// waiting goes through the clock, which must outlive it. Destroying it stops
// it; a run still in flight then ends unobserved.
class LiveSyncTrigger {
public:
    LiveSyncTrigger(Clock &clock, LiveSyncCallbacks callbacks, LiveSyncTiming timing = {});
    ~LiveSyncTrigger();
    LiveSyncTrigger(const LiveSyncTrigger &) = delete;
    LiveSyncTrigger &operator=(const LiveSyncTrigger &) = delete;

    // Starts listening; clears a halt and the failure counts. Does nothing
    // when already started.
    void start();
    // Stops listening and drops every pending timer. A run in flight goes on;
    // when it ends nothing follows: no report, no retry, no re-arming.
    void stop();

    [[nodiscard]] bool isStarted() const { return m_started; }
    [[nodiscard]] bool isHalted() const { return m_halted; }
    [[nodiscard]] bool isRunning() const { return m_running; }

private:
    void arm();
    void disarm();
    void onSignal(const QString &signal);
    void fire();
    QCoro::Task<void> runOnce();
    [[nodiscard]] bool isUnretryable(const std::exception_ptr &error) const;
    void report(const std::exception_ptr &error, const LiveSyncFailure &failure);
    void onRunFailure(const std::exception_ptr &error);
    void onListenFailure(const std::exception_ptr &error);
    void onListenEnded();
    void scheduleRearm(Duration delay);

    Clock &m_clock;
    LiveSyncCallbacks m_callbacks;
    LiveSyncTiming m_timing;

    bool m_started = false;
    bool m_halted = false;
    bool m_running = false;
    bool m_cooling = false;
    bool m_firePending = false;
    // Callbacks of a subscription an arm or disarm overtook are ignored.
    LifeGuard m_listening;
    int m_runFailures = 0;
    int m_listenFailures = 0;
    std::optional<QString> m_lastSignal;
    std::unique_ptr<Subscription> m_subscription;

    std::unique_ptr<Timer> m_quietTimer;
    std::unique_ptr<Timer> m_maxWaitTimer;
    std::unique_ptr<Timer> m_retryTimer;
    std::unique_ptr<Timer> m_rearmTimer;
    std::unique_ptr<Timer> m_gapTimer;

    // Watched by a run in flight, which may outlive this object.
    LifeGuard m_life;
};

} // namespace tl
