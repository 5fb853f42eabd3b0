#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QThread>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace tl {

namespace detail {

// Starts the thread only once the awaiting coroutine is suspended and the
// wake-up is connected: a job that ends at once cannot finish unseen.
struct WorkerFinished {
    QThread *thread;
    QObject *wakeContext;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiter)
    {
        QObject::connect(thread, &QThread::finished, wakeContext, [awaiter] { awaiter.resume(); },
            Qt::QueuedConnection);
        thread->start();
    }
    void await_resume() const noexcept { }
};

} // namespace detail

// Runs the job on a short-lived thread of its own and hands its result (or
// its failure) back to the awaiting thread by value, while the caller's event
// loop runs on (key derivations, file readers that block for seconds). The
// job gets nothing but what it captured, by value.
template<class F> auto onWorker(F job) -> QCoro::Task<std::invoke_result_t<F>>
{
    using R = std::invoke_result_t<F>;
    using Slot = std::conditional_t<std::is_void_v<R>, bool, R>;
    struct Outcome {
        std::optional<Slot> value;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    std::unique_ptr<QThread> thread(QThread::create([outcome, job = std::move(job)]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                job();
                outcome->value.emplace(true);
            } else {
                outcome->value.emplace(job());
            }
        } catch (...) {
            outcome->error = std::current_exception();
        }
    }));
    // A task dropped while the job runs still waits for it, since the
    // thread object cannot go before its thread has ended.
    struct Join {
        QThread *thread;
        ~Join() { thread->wait(); }
    } join {thread.get()};
    // Lives in the awaiting thread, so the wake-up runs there; going first
    // when the frame goes, it takes any wake-up still queued with it.
    QObject wakeContext;
    co_await detail::WorkerFinished {thread.get(), &wakeContext};
    thread->wait();
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<R>)
        co_return std::move(*outcome->value);
}

} // namespace tl
