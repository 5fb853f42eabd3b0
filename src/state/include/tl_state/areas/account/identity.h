#pragma once

#include "tl_core/async/async_value.h"
#include "tl_core/async/cells.h"
#include "tl_core/identity/auth_service.h"
#include "tl_core/identity/provider_sign_in.h"
#include "tl_core/identity/second_factor.h"
#include "tl_core/identity/sign_in_actions.h"
#include "tl_core/identity/two_step_reset.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tl {

class SecretClipboard;

// What the state needs of the sign-in subsystem, which supplies the real
// service and actions at start; the session, the service and the actions
// are in tl_core/identity/.

// The identity cells, built from what the entry point puts in.
struct IdentityOverrides {
    AuthService *authService = nullptr; // none: signed out for good
    SignInActions *signInActions = nullptr; // none: no sign-in
    // A development build's sign-in against its own cloud project; none in a release.
    SignInActions *developmentActions = nullptr;
    SecondFactorActions *secondFactorActions = nullptr;
    // Whether a new password is in the public breach list. Advisory: it
    // answers false when it cannot ask. None: no list to ask.
    std::function<QCoro::Task<bool>(const QString &password)> passwordBreached = nullptr;
    // The signed-in user's two-step reset notice; none: never a notice.
    TwoStepResetNoticeSource *twoStepResetNotices = nullptr;
    // Cancels that request through the account API; none: every cancel fails.
    std::function<QCoro::Task<TwoStepResetCancelOutcome>()> cancelTwoStepReset = nullptr;
    // Where a set-up key is copied; none: it cannot be copied.
    SecretClipboard *secretClipboard = nullptr;
    // The sign-in with the build's identity provider; none where the build offers none.
    ProviderSignIn *providerSignIn = nullptr;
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
    // Fixed at start: a development build's actions, or none.
    [[nodiscard]] SignInActions *developmentActions() const { return m_development; }
    // The sign-in actions: no development actions exist in this build.
    [[nodiscard]] Cell<SignInActions *> &accountDeletionActions() { return m_deletion; }
    [[nodiscard]] Cell<ProviderAccountActions *> &providerAccountActions() { return m_provider; }
    [[nodiscard]] Cell<AccountBasics *> &accountBasics() { return m_basics; }
    // Whether a new password is breached; false without a breach list.
    [[nodiscard]] QCoro::Task<bool> passwordBreached(const QString &password) const;
    // Never null: an empty source without one put in.
    [[nodiscard]] TwoStepResetNoticeSource &twoStepResetNotices() { return *m_resetNotices; }
    [[nodiscard]] QCoro::Task<TwoStepResetCancelOutcome> cancelTwoStepReset() const;
    [[nodiscard]] SecretClipboard *secretClipboard() const { return m_clipboard; }
    // Fixed at start: the identity provider's sign-in, or none.
    [[nodiscard]] ProviderSignIn *providerSignIn() const { return m_providerSignIn; }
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
    std::function<QCoro::Task<bool>(const QString &)> m_breached;
    SignInActions *m_development = nullptr;
    EmptyTwoStepResetNoticeSource m_noNotices;
    TwoStepResetNoticeSource *m_resetNotices = &m_noNotices;
    std::function<QCoro::Task<TwoStepResetCancelOutcome>()> m_cancelReset;
    SecretClipboard *m_clipboard = nullptr;
    ProviderSignIn *m_providerSignIn = nullptr;
};

} // namespace tl
