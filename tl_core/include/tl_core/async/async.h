#pragma once

#include "tl_core/time/clock.h"
#include "tl_core/io_failure.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace tl {

// What a coroutine still waiting on a OneShot gets when the OneShot goes
// without settling.
class AbandonedFailure : public Failure {
public:
    AbandonedFailure();
};

// A value that arrives once, or a failure in its place, for any number of
// coroutines to await. A waiter that comes after it settled passes at once.
// Waiters resume inside set() or fail(), on the caller's thread. Destroying
// it unsettled abandons the waiters left: they resume with AbandonedFailure,
// so no coroutine frame stays suspended for good on a value that cannot come.
template<typename T = void> class OneShot {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State {
        bool done = false;
        std::optional<Value> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
    };

public:
    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state)
            : m_state(std::move(state))
        {
        }
        bool await_ready() const noexcept { return m_state->done; }
        void await_suspend(std::coroutine_handle<> waiter) { m_state->waiters.push_back(waiter); }
        T await_resume() const
        {
            if (m_state->error)
                std::rethrow_exception(m_state->error);
            if constexpr (!std::is_void_v<T>)
                return *m_state->value;
        }

    private:
        // Shared with the OneShot, which a resumed waiter may destroy.
        std::shared_ptr<State> m_state;
    };

    OneShot() = default;
    ~OneShot()
    {
        if (!m_state->done && !m_state->waiters.empty())
            fail(std::make_exception_ptr(AbandonedFailure()));
    }
    OneShot(const OneShot &) = delete;
    OneShot &operator=(const OneShot &) = delete;

    // Each returns false, changing nothing, when the value already settled.
    template<typename U = T>
    requires(!std::is_void_v<U>) bool set(U value)
    {
        if (m_state->done)
            return false;
        m_state->value.emplace(std::move(value));
        settle();
        return true;
    }
    template<typename U = T>
    requires std::is_void_v<U>
    bool set()
    {
        if (m_state->done)
            return false;
        m_state->value.emplace();
        settle();
        return true;
    }
    bool fail(std::exception_ptr error)
    {
        if (m_state->done)
            return false;
        m_state->error = std::move(error);
        settle();
        return true;
    }

    [[nodiscard]] bool isDone() const { return m_state->done; }
    [[nodiscard]] Awaiter wait() const { return Awaiter(m_state); }

private:
    void settle()
    {
        const auto state = m_state; // a waiter may destroy this object
        state->done = true;
        const auto waiters = std::exchange(state->waiters, {});
        for (const auto waiter : waiters)
            waiter.resume();
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

namespace detail {

template<typename T> QCoro::Task<void> settleWith(QCoro::Task<T> task, std::shared_ptr<OneShot<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            outcome->set();
        } else {
            outcome->set(co_await task);
        }
    } catch (...) {
        outcome->fail(std::current_exception());
    }
}

} // namespace detail

// The task's outcome, or TimeoutFailure when `limit` passes first. The task
// is not cancelled by a time-out; its late outcome is dropped.
template<typename T> QCoro::Task<T> withTimeout(Clock &clock, Duration limit, QCoro::Task<T> task)
{
    // Shared with the forwarding coroutine, which outlives this one after a time-out.
    auto outcome = std::make_shared<OneShot<T>>();
    const auto timer
        = clock.startTimer(limit, [outcome] { outcome->fail(std::make_exception_ptr(TimeoutFailure())); });
    detail::settleWith(std::move(task), outcome);
    if constexpr (std::is_void_v<T>)
        co_await outcome->wait();
    else
        co_return co_await outcome->wait();
}

} // namespace tl
