#pragma once

#include "tl_core/async/async.h"
#include "tl_core/async/cells.h"
#include "tl_core/expected.h"
#include "tl_core/failure.h"

#include <QCoro/QCoroTask>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace tl {

// How far a job got: done of total steps; total is 0 while unknown.
struct JobProgress {
    std::int64_t done = 0;
    std::int64_t total = 0;
    friend bool operator==(const JobProgress &, const JobProgress &) = default;
};

// What a job ends with when it stopped because it was cancelled.
class JobCancelledFailure : public Failure {
public:
    JobCancelledFailure();
};
// Whether a job's failure is its cancel.
[[nodiscard]] bool isCancellation(const std::exception_ptr &failure);

// The running work's side of a job: where it reports progress and learns
// that it is to stop.
class JobControl {
public:
    JobControl(SettableCell<JobProgress> &progress, std::shared_ptr<const std::atomic_bool> cancelled)
        : m_progress(progress)
        , m_cancelled(std::move(cancelled))
    {
    }
    // On the job's thread.
    void report(JobProgress progress) { m_progress.set(progress); }
    // From any thread.
    [[nodiscard]] bool cancelRequested() const noexcept { return m_cancelled->load(); }
    // Throws JobCancelledFailure once cancel was asked for: call it between
    // steps, where stopping leaves nothing half done.
    void stopIfCancelled() const;
    // For a step on a worker thread, which may not touch the control.
    [[nodiscard]] std::shared_ptr<const std::atomic_bool> cancelFlag() const { return m_cancelled; }

private:
    SettableCell<JobProgress> &m_progress;
    std::shared_ptr<const std::atomic_bool> m_cancelled;
};

// One piece of long work (a backup, a conversion, an audit, an archive): its
// progress as a cell, its result as a value, and a way to ask it to stop.
// Started on the UI thread, where the work runs as a coroutine; a handle is
// cheap to copy, and the work runs on when every handle went.
template<class T> class Job {
public:
    using Result = Expected<T, std::exception_ptr>;

    // Calls work(JobControl &), which returns QCoro::Task<T>, at once.
    template<class Work> [[nodiscard]] static Job start(Work work)
    {
        Job job;
        run(job.m_state, std::move(work));
        return job;
    }

    [[nodiscard]] Cell<JobProgress> &progress() const { return m_state->progress; }
    // Asks the work to stop; it decides where.
    void cancel() const { m_state->cancelled->store(true); }
    [[nodiscard]] bool isFinished() const { return m_state->finished.isDone(); }
    // The value, or the failure the work ended with; for any number of awaiters.
    [[nodiscard]] QCoro::Task<Result> result() const
    {
        const auto state = m_state;
        co_return co_await state->finished.wait();
    }

private:
    struct State {
        SettableCell<JobProgress> progress;
        std::shared_ptr<std::atomic_bool> cancelled = std::make_shared<std::atomic_bool>(false);
        OneShot<Result> finished;
    };

    Job() = default;

    template<class Work> static QCoro::Task<void> run(std::shared_ptr<State> state, Work work)
    {
        JobControl control(state->progress, state->cancelled);
        std::exception_ptr failure;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await work(control);
                state->finished.set(Result());
            } else {
                state->finished.set(Result(co_await work(control)));
            }
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        state->finished.set(Result(unexpected(std::move(failure))));
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// The job's value, or its failure thrown again: for callers that treat a
// failed job as a failure of their own.
template<class T> QCoro::Task<T> valueOf(Job<T> job)
{
    auto waiting = job.result();
    auto result = co_await waiting;
    if (!result)
        std::rethrow_exception(result.error());
    if constexpr (!std::is_void_v<T>)
        co_return std::move(result).value();
}

} // namespace tl
