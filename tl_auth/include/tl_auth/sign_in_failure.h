#pragma once

#include "tl_core/enums.h"

#include <QString>
#include <QStringView>

namespace tl::auth {

// Why a sign-in action failed, for the account screens to word.
enum class SignInFailureReason {
    invalidCredentials,
    emailAlreadyInUse,
    weakPassword,
    passwordPolicy,
    accountExistsWithDifferentCredential,
    differentAccount,
    network,
    tooManyAttempts,
    secondFactorCancelled,
    secondFactorExpired,
    secondFactorWrongCode,
    unknown,
};

// The reason of an identity service's error code. Some codes are told by
// their start (the service appends an explanation), the rest only by equality.
[[nodiscard]] SignInFailureReason signInFailureReasonFor(QStringView code);

// The rule a new password meets before a sign-up is asked for: at least 8
// UTF-16 units with an ASCII lower-case letter, an upper-case letter, a digit
// and one of 30 ASCII symbols (not "+" or "="). Reads the text, keeps nothing.
[[nodiscard]] bool passwordRuleIsSatisfiedBy(QStringView password);

} // namespace tl::auth

template<> struct tl::CodedEnum<tl::auth::SignInFailureReason> {
    using E = tl::auth::SignInFailureReason;
    static constexpr std::string_view name = "SignInFailureReason";
    static constexpr std::array<CodedValue<E>, 12> values {{
        {E::invalidCredentials, "invalidCredentials", 0},
        {E::emailAlreadyInUse, "emailAlreadyInUse", 1},
        {E::weakPassword, "weakPassword", 2},
        {E::passwordPolicy, "passwordPolicy", 3},
        {E::accountExistsWithDifferentCredential, "accountExistsWithDifferentCredential", 4},
        {E::differentAccount, "differentAccount", 5},
        {E::network, "network", 6},
        {E::tooManyAttempts, "tooManyAttempts", 7},
        {E::secondFactorCancelled, "secondFactorCancelled", 8},
        {E::secondFactorExpired, "secondFactorExpired", 9},
        {E::secondFactorWrongCode, "secondFactorWrongCode", 10},
        {E::unknown, "unknown", 11},
    }};
};
