#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace tl {

// The signed-in session as this subsystem needs it.
struct AuthSession {
    std::optional<QString> userId; // none when signed out
    friend bool operator==(const AuthSession &, const AuthSession &) = default;
};

// The identity service, as far as the application services use it.
class AuthService {
public:
    virtual ~AuthService() = default;
    [[nodiscard]] virtual AuthSession current() const = 0;
    // Always refreshes through the token endpoint; nothing when signed out.
    // A refused refresh ends the session; other failures throw.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> forceFreshIdToken() = 0;
};

// The sign-in actions, as far as signing out goes.
class SignInActions {
public:
    virtual ~SignInActions() = default;
    [[nodiscard]] virtual QCoro::Task<void> signOut() = 0;
};

using SignOutAction = std::function<QCoro::Task<void>()>;

// The sign-out of the sign-in actions; nothing without them. The
// development actions are not consulted. The actions must outlive the result.
[[nodiscard]] inline std::optional<SignOutAction> signOutActionFor(
    SignInActions *development, SignInActions *actions)
{
    (void)development;
    if (!actions)
        return std::nullopt;
    return SignOutAction([actions] { return actions->signOut(); });
}

} // namespace tl
