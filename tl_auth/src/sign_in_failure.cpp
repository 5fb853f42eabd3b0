/*
 * Translates the REST service's error codes into sign-in failure reasons through a fixed table.
 */
#include "tl_auth/sign_in_failure.h"

namespace tl::auth {

SignInFailureReason signInFailureReasonFor(QStringView code)
{
    using R = SignInFailureReason;
    static const struct {
        // Rows marked prefix also match a code with details after it, the others only the exact
        // text: "WEAK_PASSWORD : x" gives weakPassword, but "EMAIL_EXISTS : x" gives unknown. The
        // first match wins.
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

} // namespace tl::auth
