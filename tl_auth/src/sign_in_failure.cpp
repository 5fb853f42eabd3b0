#include "tl_auth/sign_in_failure.h"

namespace tl::auth {

SignInFailureReason signInFailureReasonFor(QStringView code)
{
    using R = SignInFailureReason;
    static const struct {
        const char *code;
        bool prefix;
        R reason;
    } table[] = {
        {"WEAK_PASSWORD", true, R::weakPassword},
        {"PASSWORD_DOES_NOT_MEET_REQUIREMENTS", true, R::passwordPolicy},
        {"TOO_MANY_ATTEMPTS_TRY_LATER", true, R::tooManyAttempts},
        {"INVALID_CODE", true, R::secondFactorWrongCode},
        {"INVALID_MFA_PENDING_CREDENTIAL", true, R::secondFactorExpired},
        {"NEED_CONFIRMATION", false, R::accountExistsWithDifferentCredential},
        {"GOOGLE_ACCOUNT_MISMATCH", false, R::differentAccount},
        {"EMAIL_NOT_FOUND", false, R::invalidCredentials},
        {"INVALID_PASSWORD", false, R::invalidCredentials},
        {"INVALID_LOGIN_CREDENTIALS", false, R::invalidCredentials},
        {"INVALID_EMAIL", false, R::invalidCredentials},
        {"EMAIL_EXISTS", false, R::emailAlreadyInUse},
    };
    for (const auto &row : table) {
        const QLatin1String text(row.code);
        if (row.prefix ? code.startsWith(text) : code == text)
            return row.reason;
    }
    return R::unknown;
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
        special |= symbol && u != u'+' && u != u'=';
    }
    return lower && upper && digit && special;
}

} // namespace tl::auth
