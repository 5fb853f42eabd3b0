#pragma once

#include "tl_auth_desktop/loopback_receiver.h"
#include "tl_auth_desktop/pkce.h"
#include "tl_core/async/async.h"
#include "tl_core/enums.h"
#include "tl_core/failure.h"
#include "tl_core/time/clock.h"
#include "tl_net/endpoint.h"
#include "tl_net/http_client.h"
#include "tl_secrets/secret_bytes.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QSettings;

namespace tl::auth {

// Whether this build offers the desktop sign-in with an identity provider:
// off in the build that ships, on in the development builds.
inline constexpr bool kDesktopIdentitySignInOffered = TL_DESKTOP_IDENTITY_SIGN_IN != 0;

inline constexpr std::chrono::seconds kIdentityAttemptTimeout {300};
inline constexpr std::chrono::seconds kIdentityExchangeTimeout {30};

// What the provider's sign-in gave: its ID token and, when it gave one, its
// access token, both in guarded memory.
struct DesktopIdentityTokens {
    SecretBytes idToken;
    std::optional<SecretBytes> accessToken;
};

enum class IdentitySignInFailure { cancelled, denied, timedOut, network, exchange, listen };

} // namespace tl::auth

namespace tl {
template<> struct CodedEnum<auth::IdentitySignInFailure> {
    using E = auth::IdentitySignInFailure;
    static constexpr std::string_view name = "IdentitySignInFailure";
    static constexpr std::array<CodedValue<E>, 6> values {{
        {E::cancelled, "cancelled", 0},
        {E::denied, "denied", 1},
        {E::timedOut, "timedOut", 2},
        {E::network, "network", 3},
        {E::exchange, "exchange", 4},
        {E::listen, "listen", 5},
    }};
};
} // namespace tl

namespace tl::auth {

// A desktop sign-in that did not give tokens. Only an exchange failure has
// a detail: the function's error code when it has the code shape, else
// "unknown". Its text form "IdentitySignInException(exchange, bad_code)".
class IdentitySignInException : public Failure {
public:
    explicit IdentitySignInException(
        IdentitySignInFailure failure, std::optional<QString> detail = std::nullopt);
    [[nodiscard]] IdentitySignInFailure failure() const noexcept { return m_failure; }
    [[nodiscard]] const std::optional<QString> &code() const noexcept { return m_detail; }

private:
    IdentitySignInFailure m_failure;
    std::optional<QString> m_detail;
};

// Exchanges the authorization code through the backend's function (no
// client secret lives here): a JSON POST without a bearer token, 30 s at
// most. Fails with IdentitySignInException (network or exchange).
[[nodiscard]] QCoro::Task<DesktopIdentityTokens> exchangeIdentityCode(net::HttpClient &http,
    QUrl exchangeEndpoint, SecretBytes code, SecretBytes verifier, QString redirectUri);

class IdentitySignInAttempt;

// The desktop sign-in with an outside identity provider, through the system
// browser by the authorization code flow with PKCE. One per application;
// each begin() makes one attempt. The HTTP client, the clock and the
// browser opener outlive it and its attempts.
class DesktopIdentitySignIn {
public:
    struct Options {
        QString clientId; // the desktop application's OAuth client id
        net::Endpoint authorization; // the provider's authorization host
        QUrl exchangeEndpoint; // the backend function that exchanges the code
        // The provider's short name: the redirect comes to "/oauth2/" + it.
        QString provider;
        net::HttpClient &http;
        Clock &clock;
        // Opens the URL in the system browser; true when it started.
        std::function<QCoro::Task<bool>(QUrl)> openBrowser;
        RandomByte random = systemRandomByte();
    };
    // Throws std::invalid_argument for an address outside the endpoint rule.
    explicit DesktopIdentitySignIn(Options options);

    // Starts the listener, opens the browser and waits. Throws
    // IdentitySignInException(listen) when the listener cannot start.
    [[nodiscard]] std::unique_ptr<IdentitySignInAttempt> begin(
        std::optional<QString> loginHint = std::nullopt);

    // The URL the browser opens, its parameters in their fixed order;
    // `login_hint` is left out when the hint is absent or empty.
    [[nodiscard]] QUrl authorizationUrl(const QString &challenge, const std::optional<QString> &loginHint,
        const QString &redirectUri, const QString &state) const;
    [[nodiscard]] QString callbackPath() const;

private:
    friend class IdentitySignInAttempt;
    Options m_o;
};

// One running sign-in: waiting for the redirect (300 s), then exchanging
// its code (30 s), then finished. Cancel and the time-out end it from
// either state; the first end wins, and a code that comes after it is not
// exchanged. Nothing outlives it: the listener closes on every end.
class IdentitySignInAttempt {
public:
    ~IdentitySignInAttempt();
    IdentitySignInAttempt(const IdentitySignInAttempt &) = delete;
    IdentitySignInAttempt &operator=(const IdentitySignInAttempt &) = delete;

    [[nodiscard]] const QUrl &authorizationUrl() const noexcept;
    // The tokens, or IdentitySignInException; completes once.
    [[nodiscard]] QCoro::Task<DesktopIdentityTokens> result();
    // Whether the browser reported that it opened the URL.
    [[nodiscard]] QCoro::Task<bool> opened();
    void cancel();
    // The receiver's address, for the waiting dialog's copy of the link.
    [[nodiscard]] QString redirectUri() const;

    // What the attempt's timer, listener and exchange share; its own.
    struct State;

private:
    friend class DesktopIdentitySignIn;
    explicit IdentitySignInAttempt(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

// The sign-in this build offers: none when the switch is off or no client
// id is set. The client id is the build's, else the development settings'
// "identityProvider/clientId"; the addresses come from the settings
// ("identityProvider/authorize", "identityProvider/exchange",
// "identityProvider/name").
[[nodiscard]] std::unique_ptr<DesktopIdentitySignIn> desktopIdentitySignInFor(const QSettings &settings,
    net::HttpClient &http, Clock &clock, std::function<QCoro::Task<bool>(QUrl)> openBrowser);

} // namespace tl::auth
