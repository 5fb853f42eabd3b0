/*
 * Pins down two independent functions with tables: the one that turns a service's code into the
 * reason a screen shows, and the one that decides whether a new password is good enough. Neither
 * needs a service or a session.
 */
#include "tl_auth/sign_in_failure.h"

#include <gtest/gtest.h>

namespace tl::auth {
namespace {

using R = SignInFailureReason;

TEST(SignInFailureReason, CodesMapByTheirStartOrWhole)
{
    // Some codes match by their start, so WEAK_PASSWORD keeps its reason with any explanation
    // after it. Others must match whole: EMAIL_EXISTS with a tail becomes unknown, as does
    // NEED_CONFIRMATION. Matching respects case, and an empty or unlisted code gives unknown.
    const struct {
        const char *code;
        R reason;
    } cases[] = {
        {"WEAK_PASSWORD : Password should be at least 6 characters", R::weakPassword},
        {"PASSWORD_DOES_NOT_MEET_REQUIREMENTS:Missing password requirements", R::passwordPolicy},
        {"TOO_MANY_ATTEMPTS_TRY_LATER", R::tooManyAttempts},
        {"INVALID_CODE", R::secondFactorWrongCode},
        {"INVALID_MFA_PENDING_CREDENTIAL : expired", R::secondFactorExpired},
        {"NEED_CONFIRMATION", R::accountExistsWithDifferentCredential},
        {"NEED_CONFIRMATION now", R::unknown},
        {"GOOGLE_ACCOUNT_MISMATCH", R::differentAccount},
        {"EMAIL_NOT_FOUND", R::invalidCredentials},
        {"INVALID_PASSWORD", R::invalidCredentials},
        {"INVALID_LOGIN_CREDENTIALS", R::invalidCredentials},
        {"INVALID_EMAIL", R::invalidCredentials},
        {"EMAIL_EXISTS", R::emailAlreadyInUse},
        {"EMAIL_EXISTS : The email address is already in use", R::unknown},
        {"USER_DISABLED", R::unknown},
        {"SUPERSEDED", R::unknown},
        {"weak_password", R::unknown},
        {"", R::unknown},
    };
    for (const auto &c : cases)
        EXPECT_EQ(signInFailureReasonFor(QString::fromLatin1(c.code)), c.reason) << c.code;
}

TEST(PasswordRule, NeedsEightUnitsAndEachKindFromTheAsciiSets)
{
    // Each refused password breaks exactly one condition, so a failing row names the broken rule.
    // Length is counted in UTF-16 units: a, B, 3, two for the emoji, $, e and f make eight, though
    // only seven characters are visible.
    const struct {
        const char16_t *password;
        bool ok;
    } cases[] = {
        {u"aB3$efgh", true}, {u"aB3$efg", false}, // seven units
        {u"aB3+efgh", false}, // "+" is not special
        {u"aB3=efgh", false}, // nor is "="
        {u"aB3~efgh", true}, {u"ab3$efgh", false}, // no capital
        {u"aÉ3$efgh", false}, // an accented capital does not count
        {u"AB3$EFGH", false}, // no lower case
        {u"aBc$efgh", false}, // no digit
        {u"aB3 efgh", false}, // a space is not special
        {u"aB3\U0001F600$ef", true}, // eight units: the emoji counts two
    };
    for (const auto &c : cases)
        EXPECT_EQ(passwordRuleIsSatisfiedBy(QStringView(c.password)), c.ok)
            << QString::fromUtf16(c.password).toStdString();
}

} // namespace
} // namespace tl::auth
