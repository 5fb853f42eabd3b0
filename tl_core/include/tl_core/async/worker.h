#pragma once

#include "tl_threads/beside_window_thread.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QThreadPool>

#include <coroutine>
#include <exception>
#include <latch>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>

namespace tl {

namespace detail {

// What a job gave back, or what it threw.
template<class R> struct JobOutcome {
    std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
    std::exception_ptr error;

    template<class F> void runJob(F &job)
    {
        try {
            if constexpr (std::is_void_v<R>) {
                job();
                value.emplace(true);
            } else {
                value.emplace(job());
            }
        } catch (...) {
            error = std::current_exception();
        }
    }
};

// Starts the thread only once the awaiting coroutine is suspended: a job that
// ends at once cannot finish unseen. The wake-up is queued to wakeContext, so
// it runs on the awaiting thread.
template<class Body> struct WorkerStarted {
    std::thread &thread;
    Body &body;
    QObject *wakeContext;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiter)
    {
        thread = std::thread([body = std::move(body), context = wakeContext, awaiter]() mutable {
            body();
            QMetaObject::invokeMethod(
                context, [awaiter] { awaiter.resume(); }, Qt::QueuedConnection);
        });
    }
    void await_resume() const noexcept { }
};

// The same on a waiting thread of the global pool, else on a thread of its
// own; `ended` counts down once the wake-up is posted, so the frame that
// waits for it before it goes takes no wake-up with it that is yet to come.
template<class Body> struct PoolStarted {
    Body &body;
    QObject *wakeContext;
    std::latch &ended;
    std::thread &fallback;
    bool &started;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiter)
    {
        const auto run = [body = &body, context = wakeContext, ended = &ended, awaiter] {
            (*body)();
            QMetaObject::invokeMethod(
                context, [awaiter] { awaiter.resume(); }, Qt::QueuedConnection);
            ended->count_down();
        };
        {
            const threads::BesideWindowThread beside;
            if (!QThreadPool::globalInstance()->tryStart(run))
                fallback = std::thread(run);
        }
        started = true;
    }
    void await_resume() const noexcept { }
};

} // namespace detail

// Runs the job on a short-lived thread of its own and hands its result (or
// its failure) back to the awaiting thread by value, while the caller's event
// loop runs on (key derivations, file readers that block for seconds). The
// job gets nothing but what it captured, by value. The thread is joined, not
// only finished, before the result is handed on: what it kept for itself (a
// crypto library's per-thread generator) is gone by then, also when the
// process ends right after.
template<class F> auto onWorker(F job) -> QCoro::Task<std::invoke_result_t<F>>
{
    using R = std::invoke_result_t<F>;
    auto outcome = std::make_shared<detail::JobOutcome<R>>();
    auto body = [outcome, job = std::move(job)]() mutable { outcome->runJob(job); };
    // Lives in the awaiting thread, so the wake-up runs there; going last
    // when the frame goes, after the join, it takes any wake-up still queued
    // with it and no thread can post to it while it goes.
    QObject wakeContext;
    std::thread thread;
    // A task dropped while the job runs still waits for it.
    struct Join {
        std::thread &thread;
        ~Join()
        {
            if (thread.joinable())
                thread.join();
        }
    } join {thread};
    co_await detail::WorkerStarted<decltype(body)> {thread, body, &wakeContext};
    thread.join();
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<R>)
        co_return std::move(*outcome->value);
}

// As onWorker, on a thread of the global pool that waits for work, when
// one is free: for a job that keeps nothing for its thread and whose result
// is wanted at once. A new thread may first wait for a processor, often
// behind the very thread that asked; a waiting one is woken where there is
// one. A task dropped while the job runs still waits for it.
template<class F> auto onPool(F job) -> QCoro::Task<std::invoke_result_t<F>>
{
    using R = std::invoke_result_t<F>;
    // The frame outlives the job (below), so the job writes into it.
    detail::JobOutcome<R> outcome;
    auto body = [&outcome, job = std::move(job)]() mutable { outcome.runJob(job); };
    // Goes after the wait below: any wake-up still queued goes with it.
    QObject wakeContext;
    std::latch ended(1);
    std::thread fallback;
    bool started = false;
    struct Wait {
        std::latch &ended;
        std::thread &fallback;
        const bool &started;
        ~Wait()
        {
            if (started)
                ended.wait();
            if (fallback.joinable())
                fallback.join();
        }
    } wait {ended, fallback, started};
    co_await detail::PoolStarted<decltype(body)> {body, &wakeContext, ended, fallback, started};
    // The wake-up is posted just before the job lets go of the frame.
    ended.wait();
    if (fallback.joinable())
        fallback.join();
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<R>)
        co_return std::move(*outcome.value);
}

} // namespace tl
