/*
 * Provides the sign-in exception, default account operations that refuse to run, and the password
 * rule. The exception turns its specific reason into a general FailureReason, and that into the
 * message. The default AccountBasics and SignInActions methods all go through unsupported, so a
 * class that doesn't override one reports a failure instead of silently doing nothing.
 */
#include "tl_core/identity/sign_in_actions.h"

#include "tl_core/message_ids.h"

namespace tl {

namespace {

// Several reasons share one result: a wrong second-factor code is as invalid as a weak password.
// Reasons without a case become internal.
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

// cancelled has no text of its own here and gets the unknown message, as internal does.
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
    // Never reached, but co_return makes this a coroutine, so the exception is kept in the task
    // and surfaces when that is awaited, not at the call. The methods below rely on the same.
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

bool passwordRuleIsSatisfiedBy(QStringView password)
{
    if (password.size() < 8)
        return false;
    bool lower = false;
    bool upper = false;
    bool digit = false;
    bool special = false;
    // Only ASCII counts, so a surrogate pair (one character) can never count
    // and reading it unit by unit gives the same answer.
    for (const QChar c : password) {
        const char16_t u = c.unicode();
        lower |= u >= u'a' && u <= u'z';
        upper |= u >= u'A' && u <= u'Z';
        digit |= u >= u'0' && u <= u'9';
        const bool symbol = (u >= 0x21 && u <= 0x2f) || (u >= 0x3a && u <= 0x40) || (u >= 0x5b && u <= 0x60)
            || (u >= 0x7b && u <= 0x7e);
        // The ranges cover ASCII punctuation without the space, and + and = don't count as
        // special: Abcdef1! passes, Abcdef1+ does not.
        special |= symbol && u != u'+' && u != u'=';
    }
    return lower && upper && digit && special;
}

} // namespace tl
