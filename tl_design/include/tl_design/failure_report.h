#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <concepts>
#include <exception>
#include <type_traits>
#include <utility>

class QWidget;

namespace tl {
class AppLocalizations;
}

namespace tl::design {

class SnackBarHost;

// Says which snack bars the objects below its owner report to: the window's
// or a dialog's own. A snack-bar view puts one on the widget it draws on.
// Owned by the object it is attached to; the host may go first.
class SnackBarScope final : public QObject {
public:
    SnackBarScope(SnackBarHost &host, QObject *owner);

    [[nodiscard]] SnackBarHost *host() const;

private:
    QPointer<SnackBarHost> m_host;
};

// The host of the nearest scope at or above context, or null outside any.
[[nodiscard]] SnackBarHost *snackBarsOf(const QObject *context);

// The sentence a screen shows for a failure, from the message table of the
// widget's tree; a failure that is not one of ours gets the general one.
[[nodiscard]] QString failureSentence(const QObject *context, std::exception_ptr error);

// Shows a failure's sentence once in the failure snack bar of the context's
// window; the same sentence on screen goes and comes back rather than queue
// again. With no snack bars above context it is only logged.
void showFailure(const QObject *context, const QString &sentence);

// A message of the table that frames a failure's sentence ("Export failed: …").
using FailureFrame = QString (AppLocalizations::*)(const QString &) const;

// Logs the failure's detail and shows its sentence (in the frame, if one is
// given) through showFailure.
void reportFailure(const QObject *context, std::exception_ptr error, FailureFrame frame = nullptr);

// Awaits the task and reports its failure over context instead of passing
// it on; a context gone meanwhile reports only to the log.
template<class T> [[nodiscard]] QCoro::Task<void> reported(const QObject *context, QCoro::Task<T> task)
{
    QPointer<const QObject> guard(context);
    try {
        (void)co_await std::move(task);
    } catch (...) {
        reportFailure(guard.data(), std::current_exception());
    }
}

// Awaits the task and reports its failure over context, like reported; true
// when the task ended without one and context is still there, so the caller
// goes on with its next step.
template<class T> [[nodiscard]] QCoro::Task<bool> succeeded(const QObject *context, QCoro::Task<T> task)
{
    QPointer<const QObject> guard(context);
    try {
        (void)co_await std::move(task);
    } catch (...) {
        reportFailure(guard.data(), std::current_exception());
        co_return false;
    }
    co_return !guard.isNull();
}

namespace detail {
template<class T> struct IsTask : std::false_type {
};
template<class T> struct IsTask<QCoro::Task<T>> : std::true_type {
};

// The callable is kept in this frame: a coroutine lambda reads its captures
// through the lambda object, which must outlive every suspension of its task.
template<class F> QCoro::Task<void> runCallable(const QObject *context, F fn)
{
    QPointer<const QObject> guard(context);
    try {
        auto task = fn();
        (void)co_await std::move(task);
    } catch (...) {
        reportFailure(guard.data(), std::current_exception());
    }
}
} // namespace detail

// Runs a UI task that may fail and reports its failure over context:
// a task runs on to its end without anyone awaiting it; a callable is
// called now (a task it returns runs on the same way). Nothing it throws
// leaves the callback that ran it.
template<class T> void run(const QObject *context, QCoro::Task<T> task)
{
    (void)reported(context, std::move(task));
}

template<std::invocable F> void run(const QObject *context, F &&fn)
{
    using R = std::invoke_result_t<F &>;
    if constexpr (detail::IsTask<R>::value) {
        (void)detail::runCallable(context, std::decay_t<F>(std::forward<F>(fn)));
    } else {
        try {
            (void)fn();
        } catch (...) {
            reportFailure(context, std::current_exception());
        }
    }
}

} // namespace tl::design
