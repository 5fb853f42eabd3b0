#pragma once

#include "tl_core/failure.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace tl {

// The person did not finish a provider sign-in in the browser: they
// cancelled, refused there or let it time out. Their choice, not a failure
// to show.
class ProviderFlowCancelled : public Failure {
public:
    ProviderFlowCancelled();
};

// What a finished provider sign-in in the browser gave. It keeps the
// provider's tokens to itself: a screen reads the e-mail they name and signs
// in with them, and never holds a token.
class ProviderGrant {
public:
    virtual ~ProviderGrant() = default;
    // The e-mail the provider's ID token names, unverified: it only words a line.
    [[nodiscard]] virtual std::optional<QString> emailClaim() const = 0;
    // Signs in to the identity with the grant. Fails with SignInActionException;
    // a time-out and other failures pass through.
    [[nodiscard]] virtual QCoro::Task<void> signIn() = 0;
};

// One provider sign-in waiting for the browser; gone, it is cancelled.
class ProviderSignInAttempt {
public:
    virtual ~ProviderSignInAttempt() = default;
    // The page the browser opens, for copying when it could not be started.
    [[nodiscard]] virtual QUrl authorizationUrl() const = 0;
    // Whether the browser reported that it opened the page.
    [[nodiscard]] virtual QCoro::Task<bool> opened() = 0;
    // The grant, or ProviderFlowCancelled, or SignInActionException (network,
    // or unknown with the detail "identity-exchange:" and the provider's
    // code). Completes once; each await gets its own grant.
    [[nodiscard]] virtual QCoro::Task<std::unique_ptr<ProviderGrant>> result() = 0;
    // Ends the attempt as cancelled; no later answer of the browser counts.
    virtual void cancel() = 0;
};

// The desktop sign-in with the identity provider this build names, through
// the system browser. One per application.
class ProviderSignIn {
public:
    virtual ~ProviderSignIn() = default;
    // The provider's name as the person knows it.
    [[nodiscard]] virtual QString providerName() const = 0;
    // Listens for the browser's answer, opens the browser and waits. Throws
    // SignInActionException(unknown, "identity-listen") when it cannot listen.
    [[nodiscard]] virtual std::unique_ptr<ProviderSignInAttempt> begin(std::optional<QString> loginHint) = 0;
};

} // namespace tl
