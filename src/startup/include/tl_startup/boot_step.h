#pragma once

#include "tl_core/async/async.h"
#include "tl_core/time/clock.h"

#include <QCoro/QCoroTask>
#include <QLoggingCategory>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

namespace tl {

Q_DECLARE_LOGGING_CATEGORY(lcBoot)

struct BootStepOptions {
    std::function<void()> onGiveUp = nullptr; // called once when the time limit wins
    Duration timeout = std::chrono::seconds(20);
};

namespace detail {
void logBootStepFailed(const QString &label, std::exception_ptr error);
void logBootStepTimedOut(const QString &label, Duration timeout);
void logBootStepGiveUpFailed(const QString &label, std::exception_ptr error);
} // namespace detail

// A start-up step that may not hold the start up: the body's value, or the
// fallback when the body fails or the time limit passes first. A body that
// finishes late changes nothing. Never fails its caller.
template<typename T>
QCoro::Task<T> boundedBootStep(Clock &clock, QString label, std::function<QCoro::Task<T>()> body, T fallback,
    BootStepOptions options = {})
{
    // Shared with the body's forwarder and the timer, either of which may
    // outlive this coroutine.
    auto outcome = std::make_shared<OneShot<T>>();
    auto timer = clock.startTimer(options.timeout, [outcome, label, fallback, options] {
        if (outcome->isDone())
            return;
        // Settling resumes the caller, which destroys this timer: keep what
        // the rest of the callback needs on the stack.
        const auto keep = outcome;
        const auto giveUp = options.onGiveUp;
        const QString name = label;
        detail::logBootStepTimedOut(name, options.timeout);
        // The hook runs before the caller goes on, so a late body is already
        // harmless when the start continues.
        if (giveUp) {
            try {
                giveUp();
            } catch (...) {
                detail::logBootStepGiveUpFailed(name, std::current_exception());
            }
        }
        keep->set(fallback);
    });
    [](std::function<QCoro::Task<T>()> run, std::shared_ptr<OneShot<T>> out, QString name,
        T otherwise) -> QCoro::Task<void> {
        try {
            T value = co_await run();
            out->set(std::move(value));
        } catch (...) {
            if (!out->isDone())
                detail::logBootStepFailed(name, std::current_exception());
            out->set(std::move(otherwise));
        }
    }(std::move(body), outcome, label, fallback);
    T result = co_await outcome->wait();
    timer.reset();
    co_return result;
}

} // namespace tl
