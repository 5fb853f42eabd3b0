#pragma once

#include "tl_core/identity/sign_in_actions.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>

namespace tl::ui {

// How one identity action ended: its value, the reason it was refused, or
// another failure for the caller to rethrow once its busy state is cleared.
template<class T> struct SignInAttempt {
    std::optional<T> value;
    std::optional<SignInFailureReason> refused;
    std::exception_ptr other;
};

struct Done { };

template<class T> [[nodiscard]] QCoro::Task<SignInAttempt<T>> attempt(QCoro::Task<T> task)
{
    SignInAttempt<T> out;
    try {
        out.value.emplace(co_await std::move(task));
    } catch (const SignInActionException &failure) {
        out.refused = failure.signInReason();
    } catch (...) {
        out.other = std::current_exception();
    }
    co_return out;
}

[[nodiscard]] inline QCoro::Task<SignInAttempt<Done>> attempt(QCoro::Task<void> task)
{
    SignInAttempt<Done> out;
    try {
        co_await std::move(task);
        out.value.emplace();
    } catch (const SignInActionException &failure) {
        out.refused = failure.signInReason();
    } catch (...) {
        out.other = std::current_exception();
    }
    co_return out;
}

} // namespace tl::ui
