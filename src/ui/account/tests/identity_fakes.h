#pragma once

#include "tl_core/async/async.h"
#include "tl_core/time/clock.h"
#include "tl_state/areas/account/identity.h"
#include "tl_state/view_preferences.h"
#include "tl_ui_account/sign_in_dialog.h"

#include <QHash>

#include <QStringList>

#include <memory>
#include <optional>

namespace tl::test_support {

// Sessions handed out by hand: none until the test gives the first.
class FakeAuthService final : public AuthService {
public:
    std::unique_ptr<Subscription> watchSessions(std::function<void(AsyncValue<AuthSession>)> deliver) override
    {
        m_deliver = std::move(deliver);
        if (m_current)
            m_deliver(AsyncValue<AuthSession>::data(*m_current));
        return std::make_unique<Subscription>();
    }
    [[nodiscard]] AuthSession current() const override { return m_current.value_or(AuthSession {}); }
    QCoro::Task<std::optional<QString>> forceFreshIdToken() override { co_return std::nullopt; }

    void give(AuthSession session)
    {
        m_current = std::move(session);
        if (m_deliver)
            m_deliver(AsyncValue<AuthSession>::data(*m_current));
    }

private:
    std::optional<AuthSession> m_current;
    std::function<void(AsyncValue<AuthSession>)> m_deliver;
};

// Records each call as "name:argument|argument"; fails with `refusal` when
// set; waits on `gate` when one is set, so a test can act while it waits.
class FakeSignInActions final : public ProviderAccountActions {
public:
    QStringList calls;
    std::optional<SignInFailureReason> refusal;
    std::shared_ptr<OneShot<void>> gate;

    QCoro::Task<void> signIn(QString email, QString password) override
    {
        co_await step(QStringLiteral("signIn:%1|%2").arg(email, password));
    }
    QCoro::Task<void> signUp(QString email, QString password) override
    {
        co_await step(QStringLiteral("signUp:%1|%2").arg(email, password));
    }
    QCoro::Task<void> deleteAccount(QString password) override
    {
        co_await step(QStringLiteral("deleteAccount:") + password);
    }
    QCoro::Task<void> signOut() override { co_await step(QStringLiteral("signOut")); }
    QCoro::Task<void> sendVerificationEmail() override
    {
        co_await step(QStringLiteral("sendVerificationEmail"));
        if (linkRefusal)
            throw SignInActionException(*linkRefusal, QStringLiteral("fake"));
    }
    std::optional<SignInFailureReason> linkRefusal;
    QCoro::Task<bool> checkEmailVerified() override
    {
        co_await step(QStringLiteral("checkEmailVerified"));
        co_return verified;
    }
    bool verified = false;
    QCoro::Task<void> sendPasswordReset(QString email) override
    {
        co_await step(QStringLiteral("sendPasswordReset:") + email);
    }

private:
    QCoro::Task<void> step(QString call)
    {
        calls.append(call);
        if (const auto held = gate)
            co_await held->wait();
        if (refusal)
            throw SignInActionException(*refusal, QStringLiteral("fake"));
    }
};

// Preferences in memory.
class MemoryPreferences final : public UserPreferences {
public:
    QHash<QString, QVariant> values;
    std::optional<bool> boolValue(const QString &key) override
    {
        return values.contains(key) ? std::optional(values[key].toBool()) : std::nullopt;
    }
    void setBool(const QString &key, bool value) override { values[key] = value; }
    std::optional<QString> textValue(const QString &key) override
    {
        return values.contains(key) ? std::optional(values[key].toString()) : std::nullopt;
    }
    void setText(const QString &key, const QString &value) override { values[key] = value; }
};

// The identity over the fakes; the breach list names `breached` and may be held by `breachGate`.
struct IdentityWorld {
    ManualClock clock;
    MemoryPreferences preferences;
    FakeAuthService auth;
    FakeSignInActions actions;
    QStringList breached;
    int breachQueries = 0;
    std::shared_ptr<OneShot<void>> breachGate;
    std::unique_ptr<IdentityCells> identity = make(true);

    [[nodiscard]] ui::AccountContext context()
    {
        return {.identity = *identity, .clock = clock, .preferences = &preferences};
    }

    // The development build's own actions, for a world built with them.
    FakeSignInActions development;

    std::unique_ptr<IdentityCells> make(bool withActions, bool withDevelopment = false)
    {
        return std::make_unique<IdentityCells>(IdentityOverrides {.authService = &auth,
            .signInActions = withActions ? &actions : nullptr,
            .developmentActions = withDevelopment ? &development : nullptr,
            .passwordBreached = [this](const QString &password) -> QCoro::Task<bool> {
                ++breachQueries;
                if (const auto held = breachGate)
                    co_await held->wait();
                co_return breached.contains(password);
            }});
    }
};

} // namespace tl::test_support
