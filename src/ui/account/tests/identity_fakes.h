/*
 * Replaces the identity layer in widget tests with objects that the test steers by hand.
 * IdentityWorld owns the fakes, builds the IdentityCells over their addresses and hands them to
 * widgets through context(). The two sign-in fakes work alike: a call is written to a list of
 * strings first, then waits on a gate if one is set, then fails if a failure is set. A test can
 * therefore choose the outcome, press a button, wait until the call is listed, act while it is
 * held, and let it go.
 */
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
    // Keeps one watcher at a time; a later call replaces it. If a session was already given it is
    // delivered before this returns, so a late watcher does not miss it.
    std::unique_ptr<Subscription> watchSessions(std::function<void(AsyncValue<AuthSession>)> deliver) override
    {
        m_deliver = std::move(deliver);
        if (m_current)
            m_deliver(AsyncValue<AuthSession>::data(*m_current));
        return std::make_unique<Subscription>();
    }
    // Before the first give() this answers with a default session, while a watcher has been told
    // nothing at all.
    [[nodiscard]] AuthSession current() const override { return m_current.value_or(AuthSession {}); }
    QCoro::Task<std::optional<QString>> forceFreshIdToken() override { co_return std::nullopt; }

    void give(AuthSession session)
    {
        // Stored before it is delivered, so current() already gives the new session inside the
        // callback. With no watcher yet, it is kept for the first one.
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
    // Stays set until the test clears it, so every call that goes through step() fails alike.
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
    // Fails only the verification mail, after its step() has passed, so a test can let signing up
    // succeed and the mail fail.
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
        // Listed before the wait, so a test can tell that the call has arrived while it is still
        // held. The refusal is read after the wait and can be set in the meantime.
        calls.append(call);
        // The copy keeps the gate alive through the wait even if the test resets the member.
        if (const auto held = gate)
            co_await held->wait();
        if (refusal)
            throw SignInActionException(*refusal, QStringLiteral("fake"));
    }
};

// The provider's sign-in by hand: an attempt waits until the test opens the
// browser or not (`openBrowser`) and ends it (`grant`, `fail`), or until it
// is cancelled. A grant names `claim` and signs in, waiting on `signInGate`
// when one is set, then fails with `signInFailure` when set.
class FakeProviderSignIn final : public ProviderSignIn {
public:
    // Shared by the fake, the attempt and the coroutines that wait on it, so it lasts until the
    // last of them is done.
    struct Running {
        OneShot<bool> opened;
        OneShot<void> ended;
    };
    QStringList calls;
    bool listenFails = false;
    std::optional<QString> claim;
    std::exception_ptr signInFailure;
    std::shared_ptr<OneShot<void>> signInGate;
    // The last attempt begun.
    std::shared_ptr<Running> running;

    [[nodiscard]] QString providerName() const override { return QStringLiteral("Example"); }
    [[nodiscard]] std::unique_ptr<ProviderSignInAttempt> begin(std::optional<QString> loginHint) override
    {
        // Listed before the possible failure, so a failed listen leaves "begin:" too. Without a
        // hint nothing follows the colon.
        calls.append(QStringLiteral("begin:") + loginHint.value_or(QString()));
        if (listenFails)
            throw SignInActionException(SignInFailureReason::unknown, QStringLiteral("identity-listen"));
        running = std::make_shared<Running>();
        return std::make_unique<Attempt>(*this, running);
    }
    // This and the two below act on the last attempt and need begin() to have made one; running is
    // null before that.
    void openBrowser(bool opened) { running->opened.set(opened); }
    void grant() { running->ended.set(); }
    void fail(std::exception_ptr failure) { running->ended.fail(std::move(failure)); }
    [[nodiscard]] static QUrl page() { return QUrl(QStringLiteral("https://idp.example/auth?state=s1")); }

private:
    class Grant final : public ProviderGrant {
    public:
        explicit Grant(FakeProviderSignIn &fake)
            : m_fake(fake)
        {
        }
        [[nodiscard]] std::optional<QString> emailClaim() const override { return m_fake.claim; }
        [[nodiscard]] QCoro::Task<void> signIn() override
        {
            // Taken from the grant before the wait, so that the rest of the coroutine does not
            // need the grant itself to be alive.
            FakeProviderSignIn &fake = m_fake;
            fake.calls.append(QStringLiteral("signIn"));
            if (const auto held = fake.signInGate)
                co_await held->wait();
            if (fake.signInFailure)
                std::rethrow_exception(fake.signInFailure);
        }

    private:
        FakeProviderSignIn &m_fake;
    };

    class Attempt final : public ProviderSignInAttempt {
    public:
        Attempt(FakeProviderSignIn &fake, std::shared_ptr<Running> running)
            : m_fake(fake)
            , m_running(std::move(running))
        {
        }
        // Dropping an attempt counts as cancelling it, which ends a result() that is still
        // waiting.
        ~Attempt() override { cancel(); }
        [[nodiscard]] QUrl authorizationUrl() const override { return page(); }
        [[nodiscard]] QCoro::Task<bool> opened() override
        {
            const auto running = m_running;
            co_return co_await running->opened.wait();
        }
        [[nodiscard]] QCoro::Task<std::unique_ptr<ProviderGrant>> result() override
        {
            // Both are copied out of the attempt before the wait, because the attempt may be
            // destroyed while its result is awaited.
            const auto running = m_running;
            FakeProviderSignIn &fake = m_fake;
            co_await running->ended.wait();
            co_return std::make_unique<Grant>(fake);
        }
        void cancel() override
        {
            // An attempt that was granted, failed or cancelled ignores this. The destructor thus
            // adds no "cancel" after a grant, and no second one after a cancel.
            if (m_running->ended.isDone())
                return;
            m_fake.calls.append(QStringLiteral("cancel"));
            m_running->ended.fail(std::make_exception_ptr(ProviderFlowCancelled()));
        }

    private:
        FakeProviderSignIn &m_fake;
        std::shared_ptr<Running> m_running;
    };
};

// Preferences in memory.
class MemoryPreferences final : public UserPreferences {
public:
    QHash<QString, QVariant> values;
    std::optional<bool> boolValue(const QString &key) override
    {
        // A missing key gives no value rather than false, so a reader can tell "never set" from
        // "set to false".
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
    FakeProviderSignIn provider;
    // Declared after the fakes whose addresses make(true) takes, so they exist before the cells
    // and outlast them.
    std::unique_ptr<IdentityCells> identity = make(true);

    [[nodiscard]] ui::AccountContext context()
    {
        // Reads the cells in place at the time of the call, so replace identity first and take the
        // context afterwards.
        return {.identity = *identity, .clock = clock, .preferences = &preferences};
    }

    // The development build's own actions, for a world built with them.
    FakeSignInActions development;

    std::unique_ptr<IdentityCells> make(
        bool withActions, bool withDevelopment = false, bool withProvider = false)
    {
        // The cells keep addresses of members and the lambda keeps this, so the world must not
        // move once it is built. A flag that is false passes a null pointer, which stands for a
        // build without that feature.
        return std::make_unique<IdentityCells>(IdentityOverrides {.authService = &auth,
            .signInActions = withActions ? &actions : nullptr,
            .developmentActions = withDevelopment ? &development : nullptr,
            .passwordBreached = [this](const QString &password) -> QCoro::Task<bool> {
                // Counted before the gate, so a test can see a query that is still held.
                ++breachQueries;
                if (const auto held = breachGate)
                    co_await held->wait();
                co_return breached.contains(password);
            },
            .providerSignIn = withProvider ? &provider : nullptr});
    }
};

} // namespace tl::test_support
