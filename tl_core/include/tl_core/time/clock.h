#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tl {

using Duration = std::chrono::milliseconds;

// A pending one-shot timer. Destroying it cancels it; it may be destroyed from
// inside its own callback.
class Timer {
public:
    virtual ~Timer() = default;
};

// The source of time and timers for everything that waits: real in the
// application, manual in tests. Timers fire on the thread that started them.
class Clock {
public:
    virtual ~Clock() = default;

    [[nodiscard]] virtual QDateTime now() const = 0;

    // Calls `fire` once, `delay` from now, unless the timer is destroyed first.
    // A delay of zero or less fires on the next turn, never inside this call.
    [[nodiscard]] virtual std::unique_ptr<Timer> startTimer(Duration delay, std::function<void()> fire) = 0;

    // Completes `delay` from now; fails with AbandonedFailure when the timer
    // is dropped unfired because the clock went first.
    [[nodiscard]] QCoro::Task<void> sleep(Duration delay);
};

// Wall-clock time and Qt timers of the calling thread's event loop.
class SystemClock final : public Clock {
public:
    [[nodiscard]] QDateTime now() const override;
    [[nodiscard]] std::unique_ptr<Timer> startTimer(Duration delay, std::function<void()> fire) override;
};

// The one system clock, for a part that was given no clock of its own.
[[nodiscard]] Clock &systemClock();

// Time that moves only when told to. Timers fire inside advance(), in order of
// their due time and, for equal times, in the order they were started.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC));
    ~ManualClock() override;

    [[nodiscard]] QDateTime now() const override;
    [[nodiscard]] std::unique_ptr<Timer> startTimer(Duration delay, std::function<void()> fire) override;

    // Moves time forward by `by`, firing every timer that comes due on the way,
    // including those that the callbacks start. Time reads as each timer's due
    // time while it fires.
    void advance(Duration by);
    // Fires what is due now (timers started with no delay) without moving time.
    void runDue() { advance(Duration::zero()); }

    // Time since the start.
    [[nodiscard]] Duration elapsed() const { return m_elapsed; }
    [[nodiscard]] int pendingTimers() const;
    // How long until the next pending timer comes due; none when nothing waits.
    [[nodiscard]] std::optional<Duration> nextDueIn() const;

private:
    struct State;
    QDateTime m_start;
    Duration m_elapsed {0};
    // Shared with the timers handed out, which may outlive the clock.
    std::shared_ptr<State> m_state;
};

} // namespace tl
