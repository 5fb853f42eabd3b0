#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace tl::test_support {

// The outcome of a task that has already completed: its value, or its error
// rethrown. Unlike QCoro::waitFor it never spins an event loop, and a task
// that failed cannot leave it waiting.
template<typename T> T resultOf(QCoro::Task<T> &task)
{
    if (!task.isReady())
        throw std::logic_error("task still pending");
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::optional<Value> value;
    std::exception_ptr error;
    [](QCoro::Task<T> &t, std::optional<Value> &v, std::exception_ptr &e) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await t;
                v = true;
            } else {
                v = co_await t;
            }
        } catch (...) {
            e = std::current_exception();
        }
    }(task, value, error);
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

template<typename T> T resultOf(QCoro::Task<T> &&task)
{
    return resultOf(task);
}

} // namespace tl::test_support
