/*
 * Runs the account actions, such as sign-in, sign-up, deletion and password reset, against the
 * REST service and turns its failures into SignInActionException. Each guarded action awaits its
 * service task inside guarded, which passes any exception to guardedFailure along with a guard
 * value. That value decides how timeouts and malformed answers are treated.
 */
#include "tl_auth/rest_sign_in_actions.h"
#include "tl_auth/password_breach_check.h"

#include "tl_auth/secret_text.h"
#include "tl_auth/sign_in_failure.h"
#include "tl_core/io_failure.h"

namespace tl::auth {

namespace {

template<class T> QCoro::Task<T> guarded(SignInGuard guard, QCoro::Task<T> task)
{
    std::exception_ptr failure;
    try {
        co_return co_await std::move(task);
    } catch (...) {
        failure = guardedFailure(guard, std::current_exception());
    }
    std::rethrow_exception(failure);
}

} // namespace

// The casts run in order and the first match names the failure, so a derived type has to be tested
// before its base. Whatever matches none of them is called FormatFailure.
QString failureTypeName(const std::exception &failure)
{
    if (dynamic_cast<const TimeoutFailure *>(&failure))
        return QStringLiteral("TimeoutFailure");
    if (dynamic_cast<const TlsFailure *>(&failure))
        return QStringLiteral("TlsFailure");
    if (dynamic_cast<const ConnectionFailure *>(&failure))
        return QStringLiteral("ConnectionFailure");
    if (dynamic_cast<const OfflineFailure *>(&failure))
        return QStringLiteral("OfflineFailure");
    if (dynamic_cast<const ClientFailure *>(&failure))
        return QStringLiteral("ClientFailure");
    return QStringLiteral("FormatFailure");
}

// Under the signIn guard a timeout or a format failure passes through unchanged; under basics they
// become network and unknown. A REST code is mapped the same way under both guards.
std::exception_ptr guardedFailure(SignInGuard guard, std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const RestAuthException &e) {
        // The raw code travels along with the reason, so a caller can still tell apart codes that
        // share one reason.
        return std::make_exception_ptr(SignInActionException(signInFailureReasonFor(e.code()), e.code()));
    } catch (const TimeoutFailure &e) {
        // This handler stands before the one for Failure, so a sign-in timeout is never turned
        // into network by the offline rule below.
        if (guard == SignInGuard::signIn)
            return failure;
        return std::make_exception_ptr(
            SignInActionException(SignInFailureReason::network, failureTypeName(e)));
    } catch (const SignInActionException &) {
        return failure;
    } catch (const SecondFactorException &e) {
        // Indexed by the number of the enumerator, so the entries must follow the order of the
        // SecondFactorException failures, and a new enumerator needs an entry here.
        static constexpr SignInFailureReason reasons[] = {SignInFailureReason::secondFactorCancelled,
            SignInFailureReason::secondFactorExpired, SignInFailureReason::tooManyAttempts};
        return std::make_exception_ptr(
            SignInActionException(reasons[int(e.failure())], valueNameText(e.failure())));
    } catch (const Failure &e) {
        // The network layer's failures share the reason offline.
        if (e.reason() == FailureReason::offline)
            return std::make_exception_ptr(
                SignInActionException(SignInFailureReason::network, failureTypeName(e)));
        if (e.reason() == FailureReason::format && guard == SignInGuard::basics)
            return std::make_exception_ptr(
                SignInActionException(SignInFailureReason::unknown, failureTypeName(e)));
        return failure;
    } catch (...) {
        return failure;
    }
}

QCoro::Task<void> RestSignInActions::signIn(QString email, QString password)
{
    co_await guarded(
        SignInGuard::signIn, m_service.signInWithEmailAndPassword(std::move(email), guardedUtf8(password)));
}

QCoro::Task<void> RestSignInActions::signUp(QString email, QString password)
{
    co_await guarded(SignInGuard::signIn, m_service.signUp(std::move(email), guardedUtf8(password)));
}

QCoro::Task<void> RestSignInActions::deleteAccount(QString password)
{
    co_await guarded(SignInGuard::signIn, m_service.deleteAccount(guardedUtf8(password)));
}

QCoro::Task<void> RestSignInActions::signOut()
{
    // Not guarded: whatever the service throws reaches the caller in its own type.
    co_await m_service.signOut();
}

QCoro::Task<void> RestSignInActions::sendPasswordReset(QString email)
{
    co_await guarded(SignInGuard::basics, m_service.sendPasswordReset(std::move(email)));
}

QCoro::Task<void> RestSignInActions::sendVerificationEmail()
{
    co_await guarded(SignInGuard::basics, m_service.sendEmailVerification());
}

QCoro::Task<bool> RestSignInActions::checkEmailVerified()
{
    co_return co_await guarded(SignInGuard::basics, m_service.checkEmailVerified());
}

// Without a user id this throws NO_SESSION. Otherwise the answer is password whenever the
// account's providers include it, whichever provider the session began with.
RecentSignInMethod RestSignInActions::recentSignInMethod() const
{
    const AuthSession session = m_service.current();
    if (!session.userId)
        throw SignInActionException(SignInFailureReason::unknown, QStringLiteral("NO_SESSION"));
    const std::optional<QString> provider = m_service.sessionSignInProvider();
    // An empty optional compares unequal to the text, so the dereference happens only when there
    // is a value.
    if (provider == QLatin1String("password") && session.providers.contains(*provider))
        return RecentSignInMethod::password;
    return session.providers.contains(QStringLiteral("password")) ? RecentSignInMethod::password
                                                                  : RecentSignInMethod::none;
}

} // namespace tl::auth
