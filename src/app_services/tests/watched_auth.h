/*
 * Plays the auth service for tests: a watcher gets the current session during watchSessions and a
 * new one from each signIn, while token decides what a forced refresh returns. One watcher is
 * held, and a later one replaces it.
 */
#pragma once

#include "tl_state/areas/account/identity.h"

#include <functional>
#include <memory>
#include <optional>

namespace tl::test_support {

// Signed out until the test delivers a session; each forced refresh is
// counted and answered by `token`.
struct WatchedAuth final : AuthService {
    // Empty until watchSessions has run, so signIn must come after it.
    std::function<void(AsyncValue<AuthSession>)> deliver;
    AuthSession session;
    int refreshes = 0;
    std::function<std::optional<QString>(const AuthSession &)> token
        = [](const AuthSession &) { return std::optional<QString>(QStringLiteral("t")); };

    std::unique_ptr<Subscription> watchSessions(std::function<void(AsyncValue<AuthSession>)> d) override
    {
        deliver = std::move(d);
        deliver(AsyncValue<AuthSession>::data(session));
        return std::make_unique<Subscription>();
    }
    AuthSession current() const override { return session; }
    QCoro::Task<std::optional<QString>> forceFreshIdToken() override
    {
        ++refreshes;
        co_return token(session);
    }
    void signIn(std::optional<QString> uid)
    {
        // Stored before delivery, so a watcher calling current() sees the new session.
        session = {std::move(uid)};
        deliver(AsyncValue<AuthSession>::data(session));
    }
};

} // namespace tl::test_support
