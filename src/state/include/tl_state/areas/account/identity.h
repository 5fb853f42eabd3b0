#pragma once

#include "tl_core/async/async_value.h"
#include "tl_core/async/cells.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tl {

// What the state needs of the sign-in subsystem, which supplies the real
// service and actions at start.

// The signed-in session; a signed-out one has no user id.
struct AuthSession {
    std::optional<QString> userId = std::nullopt;
    std::optional<QString> email = std::nullopt;
    bool emailVerified = false;
    QSet<QString> providers = {};
    // Signed out: why the previous session ended (a password change, a
    // sign-out everywhere), when the service knows; none otherwise.
    std::optional<QString> endedBecause = std::nullopt;

    [[nodiscard]] static AuthSession signedOut() { return {}; }
    friend bool operator==(const AuthSession &, const AuthSession &) = default;
};

// The identity service: its sessions, the current one first, then every change.
class AuthService {
public:
    virtual ~AuthService() = default;
    [[nodiscard]] virtual std::unique_ptr<Subscription> watchSessions(
        std::function<void(AsyncValue<AuthSession>)> deliver)
        = 0;
    // The session in force now.
    [[nodiscard]] virtual AuthSession current() const = 0;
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

// Account operations such as sending and checking the e-mail verification.
class AccountBasics {
public:
    virtual ~AccountBasics() = default;
};

// Sign-in actions whose provider also offers account operations.
class ProviderAccountActions;

// The sign-in actions; some kinds also carry provider account operations.
class SignInActions {
public:
    virtual ~SignInActions() = default;
    [[nodiscard]] virtual ProviderAccountActions *providerAccountActions() { return nullptr; }
    // Ends the session; the base has none to end.
    [[nodiscard]] virtual QCoro::Task<void> signOut() { co_return; }
};

class ProviderAccountActions : public SignInActions, public AccountBasics {
public:
    [[nodiscard]] ProviderAccountActions *providerAccountActions() override { return this; }
};

class SecondFactorActions {
public:
    virtual ~SecondFactorActions() = default;
};

// The identity cells, built from what the entry point puts in.
struct IdentityOverrides {
    AuthService *authService = nullptr; // none: signed out for good
    SignInActions *signInActions = nullptr; // none: no sign-in
    SecondFactorActions *secondFactorActions = nullptr;
};

class IdentityCells {
public:
    explicit IdentityCells(IdentityOverrides overrides);

    [[nodiscard]] Cell<AuthService *> &authService() { return m_authService; }
    // A signed-out session while a receipt-capture target is present.
    [[nodiscard]] SequenceCell<AuthSession, std::pair<AuthService *, bool>> &session() { return m_session; }
    // Nothing before the first session and while signed out.
    [[nodiscard]] Cell<std::optional<QString>> &currentUserUid() { return m_uid; }
    [[nodiscard]] Cell<std::optional<QString>> &currentUserEmail() { return m_email; }
    [[nodiscard]] Cell<SignInActions *> &signInActions() { return m_signIn; }
    [[nodiscard]] Cell<SecondFactorActions *> &secondFactorActions() { return m_secondFactor; }
    // The sign-in actions: no development actions exist in this build.
    [[nodiscard]] Cell<SignInActions *> &accountDeletionActions() { return m_deletion; }
    [[nodiscard]] Cell<ProviderAccountActions *> &providerAccountActions() { return m_provider; }
    [[nodiscard]] Cell<AccountBasics *> &accountBasics() { return m_basics; }
    // Nothing in this system sets a capture target; the cell only exists.
    [[nodiscard]] SettableCell<bool> &captureTargetPresent() { return m_captureTarget; }

private:
    StubAuthService m_stub;
    SettableCell<AuthService *> m_authService;
    SettableCell<bool> m_captureTarget {false};
    SequenceCell<AuthSession, std::pair<AuthService *, bool>> m_session;
    ValueCell<std::optional<QString>> m_uid;
    ValueCell<std::optional<QString>> m_email;
    SettableCell<SignInActions *> m_signIn;
    SettableCell<SecondFactorActions *> m_secondFactor;
    ValueCell<SignInActions *> m_deletion;
    ValueCell<ProviderAccountActions *> m_provider;
    ValueCell<AccountBasics *> m_basics;
};

} // namespace tl
