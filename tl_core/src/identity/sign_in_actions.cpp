#include "tl_core/identity/sign_in_actions.h"

#include "tl_core/message_ids.h"

namespace tl {

namespace {

FailureReason failureReasonOf(SignInFailureReason reason)
{
    switch (reason) {
    case SignInFailureReason::network:
        return FailureReason::offline;
    case SignInFailureReason::tooManyAttempts:
        return FailureReason::rateLimited;
    case SignInFailureReason::invalidCredentials:
    case SignInFailureReason::emailAlreadyInUse:
    case SignInFailureReason::weakPassword:
    case SignInFailureReason::passwordPolicy:
    case SignInFailureReason::secondFactorWrongCode:
        return FailureReason::invalid;
    case SignInFailureReason::secondFactorCancelled:
        return FailureReason::cancelled;
    default:
        return FailureReason::internal;
    }
}

Message messageOf(FailureReason reason)
{
    switch (reason) {
    case FailureReason::offline:
        return msg::failureReasonOffline();
    case FailureReason::rateLimited:
        return msg::failureReasonRateLimited();
    case FailureReason::invalid:
        return msg::failureReasonInvalid();
    default:
        return msg::failureReasonUnknown();
    }
}

[[noreturn]] void unsupported()
{
    throw SignInActionException(SignInFailureReason::unknown, QStringLiteral("unsupported"));
}

} // namespace

SignInActionException::SignInActionException(SignInFailureReason reason, QString detail)
    : Failure(failureReasonOf(reason), messageOf(failureReasonOf(reason)),
        QStringLiteral("SignInActionException(%1, %2)").arg(valueNameText(reason), detail))
    , m_reason(reason)
    , m_code(std::move(detail))
{
}

QCoro::Task<void> AccountBasics::sendPasswordReset(QString)
{
    unsupported();
    co_return;
}

QCoro::Task<void> AccountBasics::sendVerificationEmail()
{
    unsupported();
    co_return;
}

QCoro::Task<bool> AccountBasics::checkEmailVerified()
{
    unsupported();
    co_return false;
}

QCoro::Task<void> SignInActions::signIn(QString, QString)
{
    unsupported();
    co_return;
}

QCoro::Task<void> SignInActions::signUp(QString, QString)
{
    unsupported();
    co_return;
}

QCoro::Task<void> SignInActions::deleteAccount(QString)
{
    unsupported();
    co_return;
}

} // namespace tl
