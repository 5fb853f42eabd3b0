#pragma once

#include "tl_auth/rest_auth_service.h"
#include "tl_core/identity/sign_in_actions.h"

#include <QCoro/QCoroTask>

#include <exception>

namespace tl::auth {

// The sign-in actions over the identity client: each runs one operation and
// turns every expected failure into SignInActionException with its reason.
// The service outlives it.
class RestSignInActions final : public ProviderAccountActions {
public:
    explicit RestSignInActions(RestAuthService &service)
        : m_service(service)
    {
    }

    QCoro::Task<void> signIn(QString email, QString password) override;
    QCoro::Task<void> signUp(QString email, QString password) override;
    QCoro::Task<void> deleteAccount(QString password) override;
    QCoro::Task<void> signOut() override;
    QCoro::Task<void> sendPasswordReset(QString email) override;
    QCoro::Task<void> sendVerificationEmail() override;
    QCoro::Task<bool> checkEmailVerified() override;
    [[nodiscard]] RecentSignInMethod recentSignInMethod() const override;

private:
    RestAuthService &m_service;
};

// Which guard an action runs in: the account operations' also turn a
// time-out into a network failure and a format failure into an unknown one;
// the sign-in operations' let both pass.
enum class SignInGuard { signIn, basics };

// The name of a network or format failure's type, as a failure's detail.
[[nodiscard]] QString failureTypeName(const std::exception &failure);

// The failure a guarded action ends with: a SignInActionException for the
// failures the guard knows, the failure itself for the others.
[[nodiscard]] std::exception_ptr guardedFailure(SignInGuard guard, std::exception_ptr failure);

} // namespace tl::auth
