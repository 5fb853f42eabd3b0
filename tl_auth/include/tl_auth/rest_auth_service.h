#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_core/async/serial_queue.h"
#include "tl_core/async/stream.h"
#include "tl_core/failure.h"
#include "tl_core/identity/auth_service.h"
#include "tl_core/identity/second_factor.h"
#include "tl_core/time/clock.h"
#include "tl_net/endpoint.h"
#include "tl_net/http_client.h"
#include "tl_secrets/credential_store.h"
#include "tl_secrets/secret_bytes.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace tl::auth {

// Why a signed-out session ended, as AuthSession::endedBecause names it.
inline constexpr QLatin1StringView kRefreshRefused {"refreshRefused"};

// A refusal or fault of an identity call: the HTTP status (200 for a
// success that lacks what was needed, 0 for a fault before any call) and the
// service's error code, or one of the client's own (NO_SESSION, NO_EMAIL,
// SUPERSEDED, MALFORMED_ANSWER, UNKNOWN_ERROR). The detail, and so what(),
// is the text form "RestAuthException(400, TOKEN_EXPIRED)".
class RestAuthException : public Failure {
public:
    RestAuthException(int statusCode, QString code);
    [[nodiscard]] int statusCode() const noexcept { return m_status; }
    [[nodiscard]] const QString &code() const noexcept { return m_code; }

protected:
    RestAuthException(int statusCode, QString code, const QString &text);

private:
    int m_status;
    QString m_code;
};

// A sign-in or deletion whose answer came after the session had moved on;
// its result was dropped. Text form "RestAuthSuperseded()".
class RestAuthSuperseded final : public RestAuthException {
public:
    RestAuthSuperseded();
};

// Whether a failed refresh means the service will never take the refresh
// token again (the four refusal codes, by their start).
[[nodiscard]] bool isRefreshRefusal(const std::exception &failure);

// Where the refresh token outlives the process.
class RestAuthTokenStore {
public:
    virtual ~RestAuthTokenStore() = default;
    [[nodiscard]] virtual QCoro::Task<std::optional<SecretBytes>> readRefreshToken() = 0;
    // None removes the entry; a missing entry counts as removed. A removal
    // that failed is made before the next read.
    [[nodiscard]] virtual QCoro::Task<void> writeRefreshToken(std::optional<SecretBytes> token) = 0;
};

// The OS credential store's entry "tl_auth.rest_refresh_token" of the
// application's service; never a file in its stead. A removal the store
// refused is remembered in `removalMark`, a file that holds no secret, so a
// later start removes the entry before it reads it; without a mark file it
// is remembered for this run only.
class CredentialRefreshTokenStore final : public RestAuthTokenStore {
public:
    static inline const QString kService = QStringLiteral("tillora-atelio");
    static inline const QString kEntry = QStringLiteral("tl_auth.rest_refresh_token");

    explicit CredentialRefreshTokenStore(CredentialStore &store, QString removalMark = {})
        : m_store(store)
        , m_mark(std::move(removalMark))
    {
    }
    QCoro::Task<std::optional<SecretBytes>> readRefreshToken() override;
    QCoro::Task<void> writeRefreshToken(std::optional<SecretBytes> token) override;

private:
    void setRemovalPending(bool pending);
    [[nodiscard]] bool removalPending() const;

    CredentialStore &m_store;
    QString m_mark;
    bool m_pending = false;
};

// How the identity service and its token service are reached.
struct IdentityEndpoints {
    net::Endpoint identity;
    net::Endpoint tokens;
    QString apiKey; // the project's key, appended to every call; not a secret
};

// An authenticator enrolment as the service started it. The shared secret
// and the service's handle live in guarded memory; nothing prints it.
struct RestTotpSessionInfo {
    SecretBytes sharedSecretKey;
    SecretBytes sessionInfo;
    std::optional<int> verificationCodeLength = std::nullopt;
    std::optional<int> periodSec = std::nullopt;
    std::optional<QString> hashingAlgorithm = std::nullopt;
    std::optional<QDateTime> finalizeEnrollmentTime = std::nullopt;
};

// Longest wait for one identity call, so a stalled service cannot hang a
// dialog (the service's contract sets none).
inline constexpr std::chrono::milliseconds kIdentityCallTimeout {20'000};
// A cached ID token is handed out only while it has this much life left.
inline constexpr Duration kIdTokenMinimumLife = std::chrono::seconds(60);

// The identity client and the one signed-in session of the process, over
// the service's REST calls. It keeps the refresh token in its store, so the
// session survives a restart, hands out ID tokens, refreshing them when they
// are old, and ends the session when the service refuses the refresh token.
//
// UI thread; results that arrive after the session moved on (a newer
// sign-in, a sign-out, a given-up restore) are dropped by the generation and
// attempt counters. Tokens are held in guarded memory and never reach a log,
// a failure or a text form. The HTTP client, the store and the clock outlive
// it; a call still running when it goes finds it gone and stops.
class RestAuthService final : public AuthService {
public:
    struct Options {
        IdentityEndpoints endpoints;
        net::HttpClient &http;
        RestAuthTokenStore &store;
        Clock &clock;
    };
    explicit RestAuthService(Options options);
    ~RestAuthService() override;
    RestAuthService(const RestAuthService &) = delete;
    RestAuthService &operator=(const RestAuthService &) = delete;

    [[nodiscard]] std::unique_ptr<Subscription> watchSessions(
        std::function<void(AsyncValue<AuthSession>)> deliver) override;
    [[nodiscard]] AuthSession current() const override { return m_session; }
    [[nodiscard]] QCoro::Task<std::optional<QString>> freshIdToken() override;
    [[nodiscard]] QCoro::Task<std::optional<QString>> forceFreshIdToken() override;

    // At start: the stored refresh token signs the user in again. Never
    // fails; offline, the run stays signed out and the entry is kept. The
    // session is published from the refreshed token as soon as it comes, and
    // once more with every provider when the account's look-up answers.
    [[nodiscard]] QCoro::Task<void> restoreSession();
    // The start gave up waiting: a restore that completes later changes
    // nothing. The generation before.
    int abandonRestore();
    // Ends the session. The in-memory session ends even when the stored
    // token cannot be removed (the store removes it before its next read),
    // and the failure reaches the caller.
    [[nodiscard]] QCoro::Task<void> signOut();
    // The provider the current ID token was issued for.
    [[nodiscard]] std::optional<QString> sessionSignInProvider() const;
    // False while signed in with a session the store could not keep: it
    // lasts for this run only.
    [[nodiscard]] bool sessionIsKept() const noexcept { return m_kept; }

    // Sign-in and account operations. Passwords are UTF-8 in guarded memory.
    [[nodiscard]] QCoro::Task<void> signInWithEmailAndPassword(QString email, SecretBytes password);
    [[nodiscard]] QCoro::Task<void> signUp(QString email, SecretBytes password);
    // Reads as sent for an address without an account, so it tells no one
    // which addresses have one.
    [[nodiscard]] QCoro::Task<void> sendPasswordReset(QString email);
    [[nodiscard]] QCoro::Task<void> sendEmailVerification();
    // Refreshes the session first.
    [[nodiscard]] QCoro::Task<bool> checkEmailVerified();
    // A fresh sign-in with the session's e-mail.
    [[nodiscard]] QCoro::Task<void> confirmPassword(SecretBytes password);
    // Proves the password, then deletes the account and ends the session;
    // a proof the service finds too old is made once more.
    [[nodiscard]] QCoro::Task<void> deleteAccount(SecretBytes password);

    // A sign-in with an ID token of an outside identity provider (its id as
    // the service names it), from the desktop sign-in through the browser.
    [[nodiscard]] QCoro::Task<void> signInWithIdp(QString providerId, SecretBytes providerIdToken);

    // How a sign-in asks for the second factor's code; none until the
    // screens put theirs in, which ends such a sign-in as cancelled.
    void setSecondFactorPrompt(SecondFactorPrompt prompt) { m_prompt = std::move(prompt); }
    // The authenticator factors of the signed-in account. A change issues
    // new tokens, which are kept without publishing the session again.
    [[nodiscard]] QCoro::Task<QList<SecondFactorHint>> listSecondFactors();
    [[nodiscard]] QCoro::Task<RestTotpSessionInfo> startTotpEnrollment();
    [[nodiscard]] QCoro::Task<void> finishTotpEnrollment(
        QString displayName, SecretBytes sessionInfo, SecretBytes verificationCode);
    [[nodiscard]] QCoro::Task<void> withdrawSecondFactor(QString mfaEnrollmentId);

    // The current counters, for tests of late results.
    [[nodiscard]] int generation() const noexcept { return m_generation; }

private:
    struct Tokens;
    struct SignedIn; // with its providers, {"password"} unless an outside sign-in names them
    enum class Service { identity, tokens };

    QCoro::Task<QJsonObject> post(Service service, QString path, QByteArray body, bool form);
    QCoro::Task<QJsonObject> postJson(QString path, QJsonObject body);
    // A refresh publishes the session from the account's look-up; a restore
    // publishes it from the new token's claims first and looks up behind.
    enum class Publishing { afterLookUp, fromClaimsFirst };
    QCoro::Task<void> refresh(SecretBytes refreshToken, int generation, Publishing publishing);
    QCoro::Task<void> refreshEndingOnRefusal(
        SecretBytes refreshToken, int generation, Publishing publishing = Publishing::afterLookUp);
    QCoro::Task<void> lookUp(QString idToken, int generation);
    QCoro::Task<void> lookUpBehind(QString idToken, int generation);
    QCoro::Task<void> endRefused(int generation);
    QCoro::Task<void> storeRefreshToken(std::optional<SecretBytes> token);
    // idpProvider: the provider of an outside sign-in, none for a password.
    QCoro::Task<void> authenticate(QString operation, QJsonObject body, std::optional<QString> idpProvider);
    QCoro::Task<void> applySignIn(SignedIn signedIn, int generation, int attempt);
    QCoro::Task<QSet<QString>> idpProviderIds(
        QString idToken, QJsonObject answer, QString uid, QString fallback);
    QCoro::Task<void> signInWithSecondFactor(
        QJsonObject answer, int generation, int attempt, std::optional<QString> idpProvider);
    QCoro::Task<SecondFactorResult> checkSecondFactorCode(std::shared_ptr<const SecretBytes> pending,
        QJsonObject first, int generation, int attempt, std::optional<QString> idpProvider,
        QString enrollmentId, SecretBytes code);
    // An enrolment change with a fresh ID token; keeps the tokens it answers.
    QCoro::Task<QJsonObject> mfaEnrollmentCall(QString operation, std::function<QJsonObject(QString)> body);
    QCoro::Task<void> endSession(bool ignoreStoreFailure);
    void publish(AuthSession session);
    void clearTokens();
    [[nodiscard]] std::optional<QString> idTokenText() const;

    Options m_o;
    AuthSession m_session;
    StreamSource<AuthSession> m_sessions;
    std::unique_ptr<Tokens> m_tokens;
    int m_generation = 0;
    int m_attempts = 0;
    // Shared with the queued writes, which may run after the service went.
    std::shared_ptr<int> m_storeSequence = std::make_shared<int>(0);
    bool m_kept = true;
    SecondFactorPrompt m_prompt;
    SerialQueue<int> m_storeTail;
    LifeGuard m_life;
};

// The claims of an ID token read without checking its signature (the
// service checks it); none for anything but three base64url parts with a
// JSON object in the middle.
[[nodiscard]] std::optional<QJsonObject> idTokenClaims(QByteArrayView idToken);

} // namespace tl::auth
