#pragma once

#include "tl_auth_desktop/identity_provider_sign_in.h"
#include "tl_core/identity/provider_sign_in.h"

#include <memory>

namespace tl::auth {

class RestAuthService;

// The e-mail claim of an ID token: its middle part, base64url, read as a
// JSON object's non-empty "email". None for anything else. The signature is
// not checked: the claim only words a line.
[[nodiscard]] std::optional<QString> identityEmailClaimOf(std::span<const unsigned char> idToken);

// The screens' provider sign-in over the desktop sign-in through the browser
// and the identity client: the provider's ID token signs in through
// signInWithIdp under the provider's id. Its attempts speak the screens'
// failures only. The service outlives it and its grants.
class DesktopProviderSignIn final : public ProviderSignIn {
public:
    struct Options {
        std::unique_ptr<DesktopIdentitySignIn> signIn;
        RestAuthService &service;
        // The provider's id as the identity service names it ("example.com").
        QString providerId;
        QString providerName;
    };
    explicit DesktopProviderSignIn(Options options);
    ~DesktopProviderSignIn() override;

    [[nodiscard]] QString providerName() const override { return m_o.providerName; }
    [[nodiscard]] std::unique_ptr<ProviderSignInAttempt> begin(std::optional<QString> loginHint) override;

private:
    Options m_o;
};

// The provider sign-in this build offers over the settings' [identityProvider]
// (desktopIdentitySignInFor, and "identityProvider/providerId"): none when
// the switch is off or a setting is missing. The provider's name as shown
// is its short name with a capital first letter.
[[nodiscard]] std::unique_ptr<DesktopProviderSignIn> desktopProviderSignInFor(const QSettings &settings,
    RestAuthService &service, net::HttpClient &http, Clock &clock,
    std::function<QCoro::Task<bool>(QUrl)> openBrowser);

} // namespace tl::auth
