#pragma once

#include "tl_core/async/async_value.h"
#include "tl_core/async/subscription.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tl {

// The signed-in session; a signed-out one has no user id.
struct AuthSession {
    std::optional<QString> userId = std::nullopt;
    std::optional<QString> email = std::nullopt;
    bool emailVerified = false;
    QSet<QString> providers = {};
    // Signed out: why the previous session ended (a password change, a
    // sign-out everywhere, a refresh the service refused), when the service
    // knows; none otherwise.
    std::optional<QString> endedBecause = std::nullopt;

    [[nodiscard]] static AuthSession signedOut() { return {}; }
    friend bool operator==(const AuthSession &, const AuthSession &) = default;
};

// The identity service: its sessions, the current one first, then every
// change. Every cloud client takes its ID tokens from here.
class AuthService {
public:
    virtual ~AuthService() = default;
    [[nodiscard]] virtual std::unique_ptr<Subscription> watchSessions(
        std::function<void(AsyncValue<AuthSession>)> deliver)
        = 0;
    // The session in force now.
    [[nodiscard]] virtual AuthSession current() const = 0;
    // An ID token good for at least another minute; nothing when signed out.
    // An arm that keeps no token refreshes every time.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> freshIdToken() { return forceFreshIdToken(); }
    // Always refreshes through the token endpoint; nothing when signed out.
    // A refused refresh ends the session; other failures throw.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> forceFreshIdToken() = 0;
};

// Signed out for good: the service in place until the real one is put in.
class StubAuthService final : public AuthService {
public:
    [[nodiscard]] std::unique_ptr<Subscription> watchSessions(
        std::function<void(AsyncValue<AuthSession>)> deliver) override
    {
        deliver(AsyncValue<AuthSession>::data(AuthSession::signedOut()));
        return std::make_unique<Subscription>();
    }
    [[nodiscard]] AuthSession current() const override { return AuthSession::signedOut(); }
    [[nodiscard]] QCoro::Task<std::optional<QString>> forceFreshIdToken() override { co_return std::nullopt; }
};

} // namespace tl
