/*
 * Adapts the browser sign-in to the interface the screens use. A begun attempt is wrapped in
 * Attempt, whose result turns the ID token into a Grant, and the Grant hands that token to the
 * service. Sign-in failures are translated at each step: begin, the attempt's result and the
 * grant's signIn each have their own mapping. The service is only referenced all the way down,
 * while the attempt and the token are owned by the object that uses them.
 */
#include "tl_auth_desktop/desktop_provider_sign_in.h"

#include "tl_auth/rest_auth_service.h"
#include "tl_auth/rest_sign_in_actions.h"
#include "tl_core/identity/sign_in_actions.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

namespace tl::auth {

namespace {

// How the screens read the end of a sign-in in the browser.
std::exception_ptr screenFailureOf(const IdentitySignInException &failure)
{
    using F = IdentitySignInFailure;
    // A cancel, a denial and a time-out become the same ProviderFlowCancelled, so the screens
    // cannot tell them apart.
    switch (failure.failure()) {
    case F::cancelled:
    case F::denied:
    case F::timedOut:
        return std::make_exception_ptr(ProviderFlowCancelled());
    case F::network:
        return std::make_exception_ptr(
            SignInActionException(SignInFailureReason::network, QStringLiteral("identity-exchange")));
    case F::exchange:
    case F::listen:
        break;
    }
    // An exchange failure with the detail "bad_code" reads "identity-exchange:bad_code". A listen
    // failure carries no detail, so its value name takes that place: "identity-exchange:listen".
    return std::make_exception_ptr(SignInActionException(SignInFailureReason::unknown,
        QStringLiteral("identity-exchange:") + failure.code().value_or(valueNameText(failure.failure()))));
}

class Grant final : public ProviderGrant {
public:
    Grant(RestAuthService &service, QString providerId, SecretBytes idToken)
        : m_service(service)
        , m_providerId(std::move(providerId))
        , m_idToken(std::move(idToken))
    {
    }

    [[nodiscard]] std::optional<QString> emailClaim() const override
    {
        return identityEmailClaimOf(m_idToken.bytes());
    }

    [[nodiscard]] QCoro::Task<void> signIn() override
    {
        std::exception_ptr failure;
        try {
            // The service gets a copy of the token, so the grant still has its own when signIn is
            // called again after a failure.
            QCoro::Task<void> signing = m_service.signInWithIdp(m_providerId, SecretBytes(m_idToken.bytes()));
            co_await std::move(signing);
            co_return;
        } catch (...) {
            // Mapped inside the handler, because std::current_exception holds the failure only
            // there.
            failure = guardedFailure(SignInGuard::signIn, std::current_exception());
        }
        std::rethrow_exception(failure);
    }

private:
    RestAuthService &m_service;
    QString m_providerId;
    SecretBytes m_idToken;
};

class Attempt final : public ProviderSignInAttempt {
public:
    Attempt(std::unique_ptr<IdentitySignInAttempt> attempt, RestAuthService &service, QString providerId)
        : m_attempt(std::move(attempt))
        , m_service(service)
        , m_providerId(std::move(providerId))
    {
    }

    [[nodiscard]] QUrl authorizationUrl() const override { return m_attempt->authorizationUrl(); }
    [[nodiscard]] QCoro::Task<bool> opened() override { return m_attempt->opened(); }
    void cancel() override { m_attempt->cancel(); }

    [[nodiscard]] QCoro::Task<std::unique_ptr<ProviderGrant>> result() override
    {
        // Copied first: the attempt may go while its result is awaited.
        RestAuthService &service = m_service;
        const QString providerId = m_providerId;
        std::exception_ptr failure;
        try {
            QCoro::Task<DesktopIdentityTokens> waiting = m_attempt->result();
            DesktopIdentityTokens tokens = co_await std::move(waiting);
            // Only the ID token goes on; an access token ends with this coroutine.
            co_return std::make_unique<Grant>(service, providerId, std::move(tokens.idToken));
        } catch (const IdentitySignInException &e) {
            // Other exception types are not translated here and reach the caller as they are.
            failure = screenFailureOf(e);
        }
        std::rethrow_exception(failure);
    }

private:
    // Owned, so destroying this object also cancels a sign-in that is still running.
    std::unique_ptr<IdentitySignInAttempt> m_attempt;
    RestAuthService &m_service;
    QString m_providerId;
};

} // namespace

std::optional<QString> identityEmailClaimOf(std::span<const unsigned char> idToken)
{
    const QByteArray token(reinterpret_cast<const char *>(idToken.data()), qsizetype(idToken.size()));
    const QList<QByteArray> parts = token.split('.');
    // Exactly three parts: "a.b" and "a.b.c.d" both give none.
    if (parts.size() != 3)
        return std::nullopt;
    QByteArray middle = parts[1];
    // ID tokens leave the base64 padding out, so it is put back up to a multiple of four: 22
    // characters get two "=".
    while (middle.size() % 4 != 0)
        middle.append('=');
    // With the abort flag a stray character fails the decoding; by default Qt would skip it and
    // decode the rest.
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        middle, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument claims = QJsonDocument::fromJson(*decoded, &error);
    if (error.error != QJsonParseError::NoError || !claims.isObject())
        return std::nullopt;
    const QJsonValue email = claims.object().value(QLatin1String("email"));
    if (!email.isString() || email.toString().isEmpty())
        return std::nullopt;
    return email.toString();
}

DesktopProviderSignIn::DesktopProviderSignIn(Options options)
    : m_o(std::move(options))
{
    // Checked once here, since begin uses the pointer without a test.
    if (!m_o.signIn)
        throw std::invalid_argument("DesktopProviderSignIn: the desktop sign-in is required");
}

DesktopProviderSignIn::~DesktopProviderSignIn() = default;

std::unique_ptr<ProviderSignInAttempt> DesktopProviderSignIn::begin(std::optional<QString> loginHint)
{
    std::unique_ptr<IdentitySignInAttempt> attempt;
    try {
        attempt = m_o.signIn->begin(std::move(loginHint));
    } catch (const IdentitySignInException &) {
        // A failed start is told apart from a failed result by its own text, "identity-listen".
        throw SignInActionException(SignInFailureReason::unknown, QStringLiteral("identity-listen"));
    }
    return std::make_unique<Attempt>(std::move(attempt), m_o.service, m_o.providerId);
}

std::unique_ptr<DesktopProviderSignIn> desktopProviderSignInFor(const QSettings &settings,
    RestAuthService &service, net::HttpClient &http, Clock &clock,
    std::function<QCoro::Task<bool>(QUrl)> openBrowser)
{
    const QString providerId = settings.value(QStringLiteral("identityProvider/providerId")).toString();
    if (providerId.isEmpty())
        return nullptr;
    // Gives null when the build switch is off or one of its settings does not pass, and the caller
    // then offers no sign-in.
    std::unique_ptr<DesktopIdentitySignIn> signIn
        = desktopIdentitySignInFor(settings, http, clock, std::move(openBrowser));
    if (!signIn)
        return nullptr;
    // The sign-in above took the name only in its short form.
    QString name = settings.value(QStringLiteral("identityProvider/name")).toString();
    // Position 0 exists because the name pattern demands at least one character. "example" becomes
    // "Example"; a leading digit or hyphen stays as it is.
    name[0] = name[0].toUpper();
    return std::make_unique<DesktopProviderSignIn>(DesktopProviderSignIn::Options {
        .signIn = std::move(signIn), .service = service, .providerId = providerId, .providerName = name});
}

} // namespace tl::auth
