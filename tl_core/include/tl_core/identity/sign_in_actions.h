#pragma once

#include "tl_core/enums.h"
#include "tl_core/failure.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringView>

namespace tl {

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

template<> struct CodedEnum<SignInFailureReason> {
    using E = SignInFailureReason;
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

// The one failure of a sign-in action: the reason for the screens, and the
// service's code (or the failure's kind) as the detail, never a token, a
// password or an address. Its detail reads "SignInActionException(reason,
// detail)".
class SignInActionException : public Failure {
public:
    SignInActionException(SignInFailureReason reason, QString detail);
    [[nodiscard]] SignInFailureReason signInReason() const noexcept { return m_reason; }
    [[nodiscard]] const QString &code() const noexcept { return m_code; }

private:
    SignInFailureReason m_reason;
    QString m_code;
};

// The rule a new password meets before a sign-up is asked for: at least 8
// UTF-16 units with an ASCII lower-case letter, an upper-case letter, a digit
// and one of 30 ASCII symbols (not "+" or "="). Reads the text, keeps nothing.
[[nodiscard]] bool passwordRuleIsSatisfiedBy(QStringView password);

// How the current session was last proven; the delete-account screen asks
// for a password or another provider by it.
enum class RecentSignInMethod { password, google, microsoft, apple, none };

// The e-mail operations of an account.
class AccountBasics {
public:
    virtual ~AccountBasics() = default;
    [[nodiscard]] virtual QCoro::Task<void> sendPasswordReset(QString email);
    [[nodiscard]] virtual QCoro::Task<void> sendVerificationEmail();
    [[nodiscard]] virtual QCoro::Task<bool> checkEmailVerified();
};

// Sign-in actions whose provider also offers account operations.
class ProviderAccountActions;

// The sign-in actions; some kinds also carry provider account operations.
// Every operation fails with SignInActionException; one an arm does not
// offer fails with the reason unknown and the detail "unsupported".
// A password arm turns the text into guarded memory at once.
class SignInActions {
public:
    virtual ~SignInActions() = default;
    [[nodiscard]] virtual ProviderAccountActions *providerAccountActions() { return nullptr; }
    [[nodiscard]] virtual QCoro::Task<void> signIn(QString email, QString password);
    [[nodiscard]] virtual QCoro::Task<void> signUp(QString email, QString password);
    [[nodiscard]] virtual QCoro::Task<void> deleteAccount(QString password);
    // Ends the session; the base has none to end.
    [[nodiscard]] virtual QCoro::Task<void> signOut() { co_return; }
};

class ProviderAccountActions : public SignInActions, public AccountBasics {
public:
    [[nodiscard]] ProviderAccountActions *providerAccountActions() override { return this; }
    // Fails with SignInActionException(unknown, "NO_SESSION") when signed out.
    [[nodiscard]] virtual RecentSignInMethod recentSignInMethod() const { return RecentSignInMethod::none; }
};

} // namespace tl
