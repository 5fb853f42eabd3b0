/*
 * Keeps the user's session against the identity service's REST calls, with the tokens in memory
 * and the refresh token in a store. Sign-ins run from authenticate, through signInWithSecondFactor
 * if asked, to applySignIn; a restore runs through refresh and lookUp; both end in publish, which
 * tells the watchers. Coroutines share m_generation, which moves when the session changes hands,
 * and m_attempts, which moves with each sign-in. They note these before awaiting and compare
 * afterwards, so a late answer cannot overwrite a newer session. A life token tells them whether
 * the service still exists.
 */
#include "tl_auth/rest_auth_service.h"

#include "tl_auth/secret_text.h"

#include "tl_core/io_failure.h"
#include "tl_core/message_ids.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QUrlQuery>

#include <cctype>

namespace tl::auth {

Q_LOGGING_CATEGORY(lcAuth, "RestAuthService")

namespace {

const QString kPasswordProvider = QStringLiteral("password");

SecretBytes secretOf(QByteArrayView bytes)
{
    return SecretBytes(
        std::span(reinterpret_cast<const unsigned char *>(bytes.data()), std::size_t(bytes.size())));
}

// Used where the original has to stay, as when a refresh takes over a token that m_tokens still
// holds.
SecretBytes copyOf(const SecretBytes &secret)
{
    return SecretBytes(secret.bytes());
}

// The sizes are compared first, as std::equal would otherwise read past the end of b. The cast
// matters where char is signed: byte 0xE9 would be -23 on one side and 233 on the other.
bool sameBytes(QByteArrayView a, const SecretBytes &b)
{
    return std::size_t(a.size()) == b.size()
        && std::equal(a.begin(), a.end(), b.data(),
            [](char x, unsigned char y) { return static_cast<unsigned char>(x) == y; });
}

// The order decides: a 400 with TOO_MANY_ATTEMPTS is rate limiting, not invalid input, and
// NO_SESSION counts as unauthorized although its status is 0. The tests mirror those of reasonFor
// and must change together with them.
Message messageFor(int status, const QString &code)
{
    if (code.startsWith(QLatin1String("TOO_MANY_ATTEMPTS")))
        return msg::failureReasonRateLimited();
    if (status >= 500)
        return msg::failureReasonServer();
    if (status == 401 || code.startsWith(QLatin1String("TOKEN_EXPIRED"))
        || code == QLatin1String("NO_SESSION"))
        return msg::failureReasonUnauthorized();
    if (status >= 400)
        return msg::failureReasonInvalid();
    return msg::failureReasonUnknown();
}

// What no test catches is internal, such as the 200 of a malformed answer or the 0 of a superseded
// sign-in.
FailureReason reasonFor(int status, const QString &code)
{
    if (code.startsWith(QLatin1String("TOO_MANY_ATTEMPTS")))
        return FailureReason::rateLimited;
    if (status >= 500)
        return FailureReason::server;
    if (status == 401 || code.startsWith(QLatin1String("TOKEN_EXPIRED"))
        || code == QLatin1String("NO_SESSION"))
        return FailureReason::unauthorized;
    if (status >= 400)
        return FailureReason::invalid;
    return FailureReason::internal;
}

// The status is 200 because the call itself succeeded and only its content is unusable.
[[noreturn]] void malformed()
{
    throw RestAuthException(200, QStringLiteral("MALFORMED_ANSWER"));
}

QJsonObject passwordBody(const QString &email, const SecretBytes &password)
{
    return {{QStringLiteral("email"), email}, {QStringLiteral("password"), textOf(password)},
        {QStringLiteral("returnSecureToken"), true}};
}

// Status 0 stands for a failure found before any request was sent; reasonFor recognises this one
// by its code.
[[noreturn]] void noSession()
{
    throw RestAuthException(0, QStringLiteral("NO_SESSION"));
}

// A token the client can use: three parts, a readable expiry and a user.
QJsonObject usableClaims(const QString &idToken)
{
    const std::optional<QJsonObject> claims = idTokenClaims(idToken.toLatin1());
    // toString() is empty for a value that is not a string, so a numeric user_id is refused as
    // well.
    if (!claims || !claims->value(QLatin1String("exp")).isDouble()
        || claims->value(QLatin1String("user_id")).toString().isEmpty())
        malformed();
    return *claims;
}

// The service may send the lifetime as text or as a number: "3600" and 3600 both give now plus one
// hour. A missing field or another type gives none.
std::optional<QDateTime> expiryAfter(const QDateTime &now, const QJsonValue &seconds)
{
    bool ok = false;
    const qint64 value
        = seconds.isString() ? seconds.toString().toLongLong(&ok) : qint64(seconds.toDouble(-1));
    if (seconds.isDouble())
        ok = value >= 0;
    if (!ok)
        return std::nullopt;
    return now.addSecs(value);
}

// The provider the token was issued for, in the claim the service names it in.
std::optional<QString> signInProviderOf(const QJsonObject &claims)
{
    // A missing or mistyped level reads as an empty object, so the chain needs no check of its own
    // and ends in none.
    const QJsonValue provider
        = claims.value(QLatin1String("firebase")).toObject().value(QLatin1String("sign_in_provider"));
    return provider.isString() ? std::optional(provider.toString()) : std::nullopt;
}

QSet<QString> providerIdsOf(const QJsonObject &user)
{
    QSet<QString> providers;
    for (const QJsonValue &entry : user.value(QLatin1String("providerUserInfo")).toArray()) {
        const QJsonValue id = entry.toObject().value(QLatin1String("providerId"));
        if (id.isString())
            providers.insert(id.toString());
    }
    return providers;
}

// The latest of several queued writes is the only one that reaches the
// store; a parameter of its own, as the queue calls it later.
QCoro::Task<void> writeIfLatest(RestAuthTokenStore &store, std::shared_ptr<const int> sequence, int mine,
    std::optional<SecretBytes> token)
{
    // If writes 4 and 5 are both queued before 4 runs, 4 finds the sequence at 5 and returns
    // without touching the store. Its caller sees success, since the newer write settles what is
    // kept.
    if (*sequence != mine)
        co_return;
    co_await store.writeRefreshToken(std::move(token));
}

} // namespace

RestAuthException::RestAuthException(int statusCode, QString code)
    : RestAuthException(
        statusCode, code, QStringLiteral("RestAuthException(%1, %2)").arg(statusCode).arg(code))
{
}

// The base class is built first and reads the code; only then is the code moved into its member.
RestAuthException::RestAuthException(int statusCode, QString code, const QString &text)
    : Failure(reasonFor(statusCode, code), messageFor(statusCode, code), text)
    , m_status(statusCode)
    , m_code(std::move(code))
{
}

// It is a RestAuthException too, so a handler for that type also catches it. Thrown when a newer
// sign-in, a sign-out or the end of the service has overtaken the work.
RestAuthSuperseded::RestAuthSuperseded()
    : RestAuthException(0, QStringLiteral("SUPERSEDED"), QStringLiteral("RestAuthSuperseded()"))
{
}

// True only when the service rejects the token or its user for good, which ends the session. A
// network fault or a server error is no refusal, so the user stays signed in. Codes are matched by
// their start because an explanation may follow.
bool isRefreshRefusal(const std::exception &failure)
{
    const auto *refusal = dynamic_cast<const RestAuthException *>(&failure);
    if (!refusal)
        return false;
    for (const char *code : {"TOKEN_EXPIRED", "USER_DISABLED", "USER_NOT_FOUND", "INVALID_REFRESH_TOKEN"})
        if (refusal->code().startsWith(QLatin1String(code)))
            return true;
    return false;
}

// Reads the middle part of a token as JSON. The signature is not verified here; the callers pass
// tokens taken from the service's answers.
std::optional<QJsonObject> idTokenClaims(QByteArrayView idToken)
{
    // "a.b.c" gives three parts and "a.b" two, which is refused. The parts are views into idToken,
    // not copies.
    const QList<QByteArrayView> parts = [&] {
        QList<QByteArrayView> split;
        qsizetype start = 0;
        for (qsizetype dot = idToken.indexOf('.'); dot >= 0; dot = idToken.indexOf('.', start)) {
            split.append(idToken.sliced(start, dot - start));
            start = dot + 1;
        }
        split.append(idToken.sliced(start));
        return split;
    }();
    if (parts.size() != 3)
        return std::nullopt;
    // The URL form of base64 uses '-' and '_' in place of '+' and '/', so a part in the ordinary
    // alphabet is refused if it holds either of those.
    for (const char c : parts[1])
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '=')
            return std::nullopt;
    const auto payload = QByteArray::fromBase64Encoding(
        parts[1].toByteArray(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!payload)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(payload.decoded, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// --- the stored refresh token -----------------------------------------------

bool CredentialRefreshTokenStore::removalPending() const
{
    // The flag covers this run; the mark file carries the pending removal over a restart. Without
    // a path for the mark only the flag counts.
    return m_pending || (!m_mark.isEmpty() && QFileInfo::exists(m_mark));
}

void CredentialRefreshTokenStore::setRemovalPending(bool pending)
{
    // Set before the file is touched, so this run honours the removal even if the mark cannot be
    // written.
    m_pending = pending;
    if (m_mark.isEmpty())
        return;
    if (!pending) {
        QFile::remove(m_mark);
        return;
    }
    // Opening for writing creates the file. Its existence is the whole message; nothing is written
    // into it.
    QFile mark(m_mark);
    if (!mark.open(QIODevice::WriteOnly))
        qCWarning(lcAuth) << "the pending removal of the stored session could not be marked";
}

QCoro::Task<std::optional<SecretBytes>> CredentialRefreshTokenStore::readRefreshToken()
{
    if (removalPending()) {
        // Signed out of: never read back, gone once the store lets it go.
        co_await m_store.remove(kService, kEntry);
        // Reached only once the removal went through. If the store throws, the mark stays and the
        // next read tries again before it hands anything out.
        setRemovalPending(false);
        co_return std::nullopt;
    }
    const std::optional<QString> stored = co_await m_store.read(kService, kEntry);
    // An empty entry counts as no session.
    if (!stored || stored->isEmpty())
        co_return std::nullopt;
    co_return secretOf(stored->toUtf8());
}

QCoro::Task<void> CredentialRefreshTokenStore::writeRefreshToken(std::optional<SecretBytes> token)
{
    try {
        if (!token)
            co_await m_store.remove(kService, kEntry);
        else
            co_await m_store.write(kService, kEntry, textOf(*token));
    } catch (...) {
        // Only a failed removal is marked. A failed write leaves the pending state as it was and
        // is passed on to the caller.
        if (!token)
            setRemovalPending(true);
        throw;
    }
    // A successful write has to clear the mark too, or the next read would delete the token just
    // stored.
    setRemovalPending(false);
}

// --- the service ---------------------------------------------------------------

struct RestAuthService::Tokens {
    SecretBytes idToken;
    SecretBytes refreshToken;
    // None means the lifetime is unknown; freshIdToken then refreshes instead of trusting the
    // token.
    std::optional<QDateTime> expiry;
};

// What a completed sign-in yields, carried from authenticate or checkSecondFactorCode to
// applySignIn, which alone turns it into tokens and a session.
struct RestAuthService::SignedIn {
    QString uid;
    std::optional<QString> email;
    QString idToken;
    QString refreshToken;
    std::optional<QDateTime> expiry;
    // Holds for sign-ins by e-mail and password; a sign-in through another provider replaces the
    // set.
    QSet<QString> providers = {kPasswordProvider};
};

RestAuthService::RestAuthService(Options options)
    : m_o(std::move(options))
{
}

// Defined here because Tokens is complete only in this file, and destroying the pointer to it
// needs the complete type.
RestAuthService::~RestAuthService() = default;

// A watcher gets the current session at once, before this call returns, and later ones as they are
// published.
std::unique_ptr<Subscription> RestAuthService::watchSessions(
    std::function<void(AsyncValue<AuthSession>)> deliver)
{
    deliver(AsyncValue<AuthSession>::data(m_session));
    return m_sessions.listen({.onData
        = [deliver](const AuthSession &session) { deliver(AsyncValue<AuthSession>::data(session)); }});
}

void RestAuthService::publish(AuthSession session)
{
    // Stored before it is announced, so a listener that asks the service back already meets the
    // new session.
    m_session = std::move(session);
    m_sessions.add(m_session);
}

// Neither the published session nor the store changes; callers see to those themselves.
void RestAuthService::clearTokens()
{
    m_tokens.reset();
}

// Hands out the token as held, without looking at its expiry; freshIdToken does that.
std::optional<QString> RestAuthService::idTokenText() const
{
    if (!m_tokens || m_tokens->idToken.isEmpty())
        return std::nullopt;
    return textOf(m_tokens->idToken);
}

// Sends one call and returns the JSON object of a 200 answer. Any other status becomes a
// RestAuthException with the service's own code, which the callers match on.
QCoro::Task<QJsonObject> RestAuthService::post(Service service, QString path, QByteArray body, bool form)
{
    const net::Endpoint &endpoint
        = service == Service::tokens ? m_o.endpoints.tokens : m_o.endpoints.identity;
    QUrl url = endpoint.url(path);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("key"), m_o.endpoints.apiKey);
    url.setQuery(query);
    net::HttpRequest request;
    request.url = url;
    request.headers.append({QByteArray("Content-Type"),
        form ? QByteArray("application/x-www-form-urlencoded") : QByteArray("application/json")});
    request.method = net::HttpMethod::post;
    request.body = std::move(body);
    request.timeout = kIdentityCallTimeout;
    // Taken before the await: afterwards the service may be gone, and then even reading a member
    // to find out would be invalid.
    const LifeGuard::Token alive = m_life.token();
    const net::HttpResponse answer = co_await m_o.http.send(std::move(request));
    if (!alive)
        throw AbandonedFailure();
    // Only the path and the status are logged; the query with the key and both bodies stay out.
    qCDebug(lcAuth) << "POST" << path << "answered" << answer.status;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(answer.body, &error);
    if (answer.status == 200) {
        if (error.error != QJsonParseError::NoError || !document.isObject())
            malformed();
        co_return document.object();
    }
    // {"error":{"message":"EMAIL_NOT_FOUND"}} gives the code EMAIL_NOT_FOUND. A body that is not
    // JSON reads as an empty object and ends as UNKNOWN_ERROR.
    const QJsonValue message
        = document.object().value(QLatin1String("error")).toObject().value(QLatin1String("message"));
    throw RestAuthException(answer.status,
        message.isString() && !message.toString().isEmpty() ? message.toString()
                                                            : QStringLiteral("UNKNOWN_ERROR"));
}

QCoro::Task<QJsonObject> RestAuthService::postJson(QString path, QJsonObject body)
{
    return post(
        Service::identity, std::move(path), QJsonDocument(body).toJson(QJsonDocument::Compact), false);
}

// Queues a write of the token, or its removal when there is none. The number is drawn at the call,
// not when the job runs, so the order of calls decides which write is the latest.
QCoro::Task<void> RestAuthService::storeRefreshToken(std::optional<SecretBytes> token)
{
    const int mine = ++*m_storeSequence;
    // The job shares the sequence and the token, so it does not need the service to be alive. The
    // store is only pointed to and has to outlive the queued jobs.
    auto job = [store = &m_o.store, sequence = std::shared_ptr<const int>(m_storeSequence), mine,
                   token = std::make_shared<std::optional<SecretBytes>>(std::move(token))]() {
        return writeIfLatest(*store, sequence, mine, std::move(*token));
    };
    return m_storeTail.enqueue(0, std::move(job));
}

// Trades the refresh token for new tokens, stores a changed one and publishes the session. If the
// generation moved meanwhile it returns quietly and changes nothing more, so a normal return does
// not prove that new tokens were set.
QCoro::Task<void> RestAuthService::refresh(SecretBytes refreshToken, int generation, Publishing publishing)
{
    const LifeGuard::Token alive = m_life.token();
    // Percent-encoding keeps the form intact: "a+b/c" is sent as "a%2Bb%2Fc", while a bare plus
    // would be read as a space.
    const QByteArray form = QByteArray("grant_type=refresh_token&refresh_token=")
        + QUrl::toPercentEncoding(textOf(refreshToken));
    const QString path = QStringLiteral("/v1/token");
    const QJsonObject answer = co_await post(Service::tokens, path, form, true);
    if (!alive || m_generation != generation)
        co_return;
    const QJsonValue idToken = answer.value(QLatin1String("id_token"));
    const QJsonValue newRefresh = answer.value(QLatin1String("refresh_token"));
    const std::optional<QDateTime> expiry
        = expiryAfter(m_o.clock.now(), answer.value(QLatin1String("expires_in")));
    // All checks come before m_tokens is replaced, so a malformed answer leaves the old tokens in
    // place.
    if (!idToken.isString() || !newRefresh.isString() || newRefresh.toString().isEmpty() || !expiry)
        malformed();
    const QJsonObject claims = usableClaims(idToken.toString());
    // A service that hands the same refresh token back needs no store write,
    // nor a second guarded copy of it.
    const QByteArray answered = newRefresh.toString().toUtf8();
    const bool changed = !sameBytes(answered, refreshToken);
    // The refresh token is moved only when it came back unchanged; the comparison above is done
    // with it by then. The new tokens are in use before the store has answered.
    m_tokens = std::make_unique<Tokens>(Tokens {secretOf(idToken.toString().toUtf8()),
        changed ? secretOf(answered) : std::move(refreshToken), expiry});
    if (changed) {
        try {
            co_await storeRefreshToken(secretOf(answered));
            if (alive)
                m_kept = true;
        } catch (const std::exception &) {
            // The tokens are good for this run; the session is not kept.
            if (alive)
                m_kept = false;
            qCWarning(lcAuth) << "the refreshed session could not be stored";
        }
        // Checked again because storing awaited: a sign-out or another sign-in may have come in
        // between.
        if (!alive || m_generation != generation)
            co_return;
    }
    if (publishing == Publishing::fromClaimsFirst) {
        // Signed in after one round trip; the look-up completes the
        // providers behind it.
        const QJsonValue email = claims.value(QLatin1String("email"));
        // The claims name at most one provider, the one used to sign in; without it the set stays
        // empty until the look-up fills it.
        const std::optional<QString> provider = signInProviderOf(claims);
        publish(AuthSession {.userId = claims.value(QLatin1String("user_id")).toString(),
            .email = email.isString() ? std::optional(email.toString()) : std::nullopt,
            .emailVerified = claims.value(QLatin1String("email_verified")) == QJsonValue(true),
            .providers = provider ? QSet<QString> {*provider} : QSet<QString> {}});
        (void)lookUpBehind(idToken.toString(), generation);
        co_return;
    }
    // Here the look-up is awaited, so its session is published before the caller goes on, and its
    // failure is the caller's.
    co_await lookUp(idToken.toString(), generation);
}

// Publishes the session as the service describes the account now. Nothing is published if the
// generation has moved on by the time the answer arrives.
QCoro::Task<void> RestAuthService::lookUp(QString idToken, int generation)
{
    const LifeGuard::Token alive = m_life.token();
    const QString lookup = QStringLiteral("/v1/accounts:lookup");
    const QJsonObject asked {{QStringLiteral("idToken"), idToken}};
    const QJsonObject looked = co_await postJson(lookup, asked);
    if (!alive || m_generation != generation)
        co_return;
    // For a missing or empty list at(0) is undefined and reads as an empty object, so the test of
    // the user id below catches that case too.
    const QJsonObject user = looked.value(QLatin1String("users")).toArray().at(0).toObject();
    const QJsonValue uid = user.value(QLatin1String("localId"));
    if (!uid.isString() || uid.toString().isEmpty())
        malformed();
    const QJsonValue email = user.value(QLatin1String("email"));
    publish(AuthSession {.userId = uid.toString(),
        .email = email.isString() ? std::optional(email.toString()) : std::nullopt,
        .emailVerified = user.value(QLatin1String("emailVerified")).toBool(false),
        .providers = providerIdsOf(user)});
}

// Nobody awaits this call, so it deals with the look-up's failure itself. The session published
// from the claims stands unless the service refused the token or its user.
QCoro::Task<void> RestAuthService::lookUpBehind(QString idToken, int generation)
{
    const LifeGuard::Token alive = m_life.token();
    bool refused = false;
    try {
        co_await lookUp(std::move(idToken), generation);
    } catch (const std::exception &e) {
        refused = isRefreshRefusal(e);
        qCInfo(lcAuth) << "the account could not be looked up after the restore";
    }
    // Done after the handler because co_await is not allowed inside one; the flag carries the
    // verdict out.
    if (refused && alive)
        co_await endRefused(generation);
}

// Runs refresh and, on a refusal, ends the session before the failure goes on. Callers get the
// original exception either way; after any other fault the tokens remain for a later try.
QCoro::Task<void> RestAuthService::refreshEndingOnRefusal(
    SecretBytes refreshToken, int generation, Publishing publishing)
{
    const LifeGuard::Token alive = m_life.token();
    std::exception_ptr failure;
    bool refused = false;
    try {
        co_await refresh(std::move(refreshToken), generation, publishing);
        co_return;
    } catch (const std::exception &e) {
        failure = std::current_exception();
        refused = isRefreshRefusal(e);
    }
    if (refused && alive) {
        qCInfo(lcAuth) << "the service refused the refresh token: the session ends";
        co_await endRefused(generation);
    }
    // Needs nothing but the local pointer, so it also works once the service is gone.
    std::rethrow_exception(failure);
}

QCoro::Task<void> RestAuthService::endRefused(int generation)
{
    // A refusal concerns the token of its own generation; a session begun since then is left
    // alone.
    if (m_generation != generation)
        co_return;
    const LifeGuard::Token alive = m_life.token();
    // Dropped before the store is awaited, so no call made meanwhile can use the refused token.
    clearTokens();
    try {
        co_await storeRefreshToken(std::nullopt);
    } catch (const std::exception &) {
        qCWarning(lcAuth) << "the refused refresh token could not be removed from the store";
    }
    // Removing the token awaited, and a sign-in may have succeeded during it. Publishing the end
    // would then sign out the new user.
    if (alive && m_generation == generation)
        publish(AuthSession {.endedBecause = QString(kRefreshRefused)});
}

// None means signed out, or that the service went away during the refresh; a failed refresh
// throws.
QCoro::Task<std::optional<QString>> RestAuthService::freshIdToken()
{
    if (!m_tokens)
        co_return std::nullopt;
    // A token is renewed a minute early so that it does not run out on its way. One that expires
    // at 12:00:00 is handed out until 11:58:59 and refreshed from 11:59:00.
    if (!m_tokens->idToken.isEmpty() && m_tokens->expiry && m_o.clock.now() < m_tokens->expiry->addSecs(-60))
        co_return idTokenText();
    const LifeGuard::Token alive = m_life.token();
    // refresh takes ownership of the token it sends, while m_tokens must keep its own in case the
    // call fails.
    co_await refreshEndingOnRefusal(copyOf(m_tokens->refreshToken), m_generation);
    if (!alive)
        co_return std::nullopt;
    co_return idTokenText();
}

// Refreshes even when the held token is still valid, for calls that need one issued just now.
QCoro::Task<std::optional<QString>> RestAuthService::forceFreshIdToken()
{
    if (!m_tokens)
        co_return std::nullopt;
    const LifeGuard::Token alive = m_life.token();
    co_await refreshEndingOnRefusal(copyOf(m_tokens->refreshToken), m_generation);
    if (!alive)
        co_return std::nullopt;
    co_return idTokenText();
}

// Throws for neither an unreadable store nor a failed refresh: the app then simply starts signed
// out. The new generation makes earlier work that is still under way drop its result.
QCoro::Task<void> RestAuthService::restoreSession()
{
    const int generation = ++m_generation;
    const LifeGuard::Token alive = m_life.token();
    std::optional<SecretBytes> stored;
    try {
        stored = co_await m_o.store.readRefreshToken();
    } catch (const std::exception &) {
        qCInfo(lcAuth) << "no stored session could be read: signed out for this run";
        co_return;
    }
    // A sign-in that took over during the read needs no test here, as refresh compares the
    // generation before it changes anything.
    if (!stored || !alive)
        co_return;
    try {
        co_await refreshEndingOnRefusal(std::move(*stored), generation, Publishing::fromClaimsFirst);
    } catch (const std::exception &) {
        qCInfo(lcAuth) << "the stored session could not be restored";
        // Tokens without a published user are not kept. The generation test protects those of a
        // sign-in that happened meanwhile.
        if (alive && m_generation == generation && !m_session.userId)
            clearTokens();
    }
}

// Returns the generation before the step: at 4 it returns 4 and leaves 5, so a restore begun under
// 4 drops its answer at the next comparison.
int RestAuthService::abandonRestore()
{
    return m_generation++;
}

// Ends the session in memory first and in the store second. The new generation turns away
// refreshes and sign-ins still waiting for an answer.
QCoro::Task<void> RestAuthService::endSession(bool ignoreStoreFailure)
{
    const int generation = ++m_generation;
    const LifeGuard::Token alive = m_life.token();
    clearTokens();
    std::exception_ptr failure;
    try {
        co_await storeRefreshToken(std::nullopt);
    } catch (const std::exception &) {
        // The store removes it before its next read, so the user is not
        // signed in again by a token they signed out of.
        if (!ignoreStoreFailure)
            failure = std::current_exception();
        qCWarning(lcAuth) << "the stored session could not be removed";
    }
    if (!alive)
        co_return;
    m_kept = true;
    // The signed-out session is published even when the store failed, but not over a sign-in that
    // came in between.
    if (m_generation == generation)
        publish(AuthSession::signedOut());
    // Thrown last, so a caller that gets this failure is signed out all the same.
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> RestAuthService::signOut()
{
    // The caller is told when the stored token could not be removed; deleteAccount asks for the
    // opposite.
    co_await endSession(false);
}

// Reads the provider from the held ID token, because the session's set lists the account's
// providers and does not say which one was used.
std::optional<QString> RestAuthService::sessionSignInProvider() const
{
    if (!m_tokens || m_tokens->idToken.isEmpty())
        return std::nullopt;
    // A view onto the guarded bytes, which spares a plain text copy of the whole token.
    const std::optional<QJsonObject> claims = idTokenClaims(QByteArrayView(
        reinterpret_cast<const char *>(m_tokens->idToken.data()), qsizetype(m_tokens->idToken.size())));
    if (!claims)
        return std::nullopt;
    return signInProviderOf(*claims);
}

// Shared by password sign-in, sign-up and provider sign-in. The generation is only noted here, so
// the present session lasts until applySignIn succeeds. The attempt is counted at once: if a
// second sign-in starts while the first waits, the first finds 2 instead of 1 and is superseded.
QCoro::Task<void> RestAuthService::authenticate(
    QString operation, QJsonObject body, std::optional<QString> idpProvider)
{
    const int generation = m_generation;
    const int attempt = ++m_attempts;
    const LifeGuard::Token alive = m_life.token();
    const QString path = QStringLiteral("/v1/accounts:") + operation;
    const QJsonObject answer = co_await postJson(path, body);
    if (!alive)
        throw RestAuthSuperseded();
    // A 200 answer that still signs nobody in, so it is tested before the tokens are looked for.
    if (answer.value(QLatin1String("needConfirmation")).toBool(false))
        throw RestAuthException(200, QStringLiteral("NEED_CONFIRMATION"));
    // With a second factor due there are no tokens to read yet; the rest of the sign-in happens in
    // the prompt's submit function.
    if (answer.value(QLatin1String("mfaPendingCredential")).isString()) {
        co_await signInWithSecondFactor(answer, generation, attempt, std::move(idpProvider));
        co_return;
    }
    const QJsonValue idToken = answer.value(QLatin1String("idToken"));
    const QJsonValue refreshToken = answer.value(QLatin1String("refreshToken"));
    if (!idToken.isString() || !refreshToken.isString() || refreshToken.toString().isEmpty())
        malformed();
    const QJsonObject claims = usableClaims(idToken.toString());
    const QJsonValue localId = answer.value(QLatin1String("localId"));
    // usableClaims has made sure that user_id is not empty, so the fallback gives a user.
    const QString uid = localId.isString() && !localId.toString().isEmpty()
        ? localId.toString()
        : claims.value(QLatin1String("user_id")).toString();
    const QJsonValue answeredEmail = answer.value(QLatin1String("email"));
    // A missing lifetime is accepted here and left as none, which makes the next freshIdToken
    // refresh.
    SignedIn signedIn {.uid = uid,
        .email = answeredEmail.isString() ? std::optional(answeredEmail.toString()) : std::nullopt,
        .idToken = idToken.toString(),
        .refreshToken = refreshToken.toString(),
        .expiry = expiryAfter(m_o.clock.now(), answer.value(QLatin1String("expiresIn")))};
    // Only provider sign-ins pass a provider; for the others the default set of SignedIn stands.
    if (idpProvider) {
        signedIn.providers = co_await idpProviderIds(idToken.toString(), answer, uid, *idpProvider);
        if (!alive)
            throw RestAuthSuperseded();
    }
    co_await applySignIn(std::move(signedIn), generation, attempt);
}

// Collects the provider that was used and those the look-up lists. A failed look-up does not fail
// the sign-in, and providers of the current session are added only if it belongs to the same user.
QCoro::Task<QSet<QString>> RestAuthService::idpProviderIds(
    QString idToken, QJsonObject answer, QString uid, QString fallback)
{
    const LifeGuard::Token alive = m_life.token();
    const QJsonValue answered = answer.value(QLatin1String("providerId"));
    QSet<QString> providers {
        answered.isString() && !answered.toString().isEmpty() ? answered.toString() : fallback};
    try {
        const QString lookup = QStringLiteral("/v1/accounts:lookup");
        const QJsonObject asked {{QStringLiteral("idToken"), idToken}};
        const QJsonObject looked = co_await postJson(lookup, asked);
        const QJsonArray users = looked.value(QLatin1String("users")).toArray();
        // Thrown inside the try on purpose of control flow: the handler below treats an unusable
        // answer like a failed look-up.
        if (users.isEmpty() || !users.first().isObject())
            malformed();
        providers.unite(providerIdsOf(users.first().toObject()));
    } catch (const std::exception &) {
        // The providers known for the same user stand in for the look-up's.
        if (alive && m_session.userId == uid)
            providers.unite(m_session.providers);
    }
    co_return providers;
}

// --- the second factor ---------------------------------------------------------

namespace {

std::optional<QDateTime> dateTimeOf(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    return time.isValid() ? std::optional(time) : std::nullopt;
}

SecondFactorHint hintOf(const QJsonObject &entry)
{
    const QJsonValue name = entry.value(QLatin1String("displayName"));
    return {entry.value(QLatin1String("mfaEnrollmentId")).toString(),
        name.isString() ? name.toString() : QString(), dateTimeOf(entry.value(QLatin1String("enrolledAt")))};
}

// Factors of other kinds than an authenticator app are left out.
QList<SecondFactorHint> hintsOf(const QJsonValue &mfaInfo, bool authenticatorsOnly)
{
    QList<SecondFactorHint> hints;
    for (const QJsonValue &value : mfaInfo.toArray()) {
        const QJsonObject entry = value.toObject();
        if (!value.isObject() || !entry.value(QLatin1String("mfaEnrollmentId")).isString())
            continue;
        // A sign-in passes true, as only an app's code can be sent to finish it. The list of
        // factors passes false and shows the other kinds too.
        if (authenticatorsOnly && !entry.value(QLatin1String("totpInfo")).isObject())
            continue;
        hints.append(hintOf(entry));
    }
    return hints;
}

// A token without a readable exp counts as expiring now, so the next freshIdToken refreshes it.
std::optional<QDateTime> expiryClaim(const QJsonObject &claims, const QDateTime &now)
{
    const QJsonValue exp = claims.value(QLatin1String("exp"));
    return exp.isDouble() ? QDateTime::fromSecsSinceEpoch(qint64(exp.toDouble()), Qt::UTC) : now;
}

} // namespace

// Offers the account's authenticator factors to the prompt and completes once the prompt does. The
// submit function may run several times, so it keeps all it needs: the pending credential, the
// first answer and both counters.
QCoro::Task<void> RestAuthService::signInWithSecondFactor(
    QJsonObject answer, int generation, int attempt, std::optional<QString> idpProvider)
{
    const auto pending = std::make_shared<const SecretBytes>(
        secretOf(answer.value(QLatin1String("mfaPendingCredential")).toString().toUtf8()));
    const QList<SecondFactorHint> hints = hintsOf(answer.value(QLatin1String("mfaInfo")), true);
    // No factor can be answered with a code, so the sign-in fails with a code of its own instead
    // of opening an empty prompt.
    if (hints.isEmpty())
        throw RestAuthException(200, QStringLiteral("SECOND_FACTOR_REQUIRED"));
    // A prompt can stay open for long. The guarded pointer reads as null once the service is gone,
    // and a late code then ends as superseded.
    const LifeGuard::Ptr<RestAuthService> self(this, m_life.token());
    SecondFactorSubmit submit = [self, pending, answer, generation, attempt, idpProvider](
                                    QString id, QString code) -> QCoro::Task<SecondFactorResult> {
        RestAuthService *service = self.get();
        if (!service)
            throw RestAuthSuperseded();
        return service->checkSecondFactorCode(
            pending, answer, generation, attempt, idpProvider, std::move(id), secretOf(code.toUtf8()));
    };
    QCoro::Task<void> prompt = runSecondFactorPrompt(m_prompt, hints, std::move(submit));
    co_await std::move(prompt);
}

// Sends one code and, if it is right, finishes the sign-in before it answers signedIn. Wrong,
// expired and throttled codes are returned so the prompt can react; other failures are thrown and
// end it.
QCoro::Task<SecondFactorResult> RestAuthService::checkSecondFactorCode(
    std::shared_ptr<const SecretBytes> pending, QJsonObject first, int generation, int attempt,
    std::optional<QString> idpProvider, QString enrollmentId, SecretBytes code)
{
    // Tested before the request, so a code typed after a sign-out or a newer sign-in is not sent
    // at all.
    if (m_generation != generation || m_attempts != attempt)
        throw RestAuthSuperseded();
    const LifeGuard::Token alive = m_life.token();
    const QString path = QStringLiteral("/v2/accounts/mfaSignIn:finalize");
    const QJsonObject body {{QStringLiteral("mfaPendingCredential"), textOf(*pending)},
        {QStringLiteral("mfaEnrollmentId"), enrollmentId},
        {QStringLiteral("totpVerificationInfo"),
            QJsonObject {{QStringLiteral("verificationCode"), textOf(code)}}}};
    QJsonObject answer;
    try {
        answer = co_await postJson(path, body);
    } catch (const RestAuthException &e) {
        if (e.code().startsWith(QLatin1String("INVALID_CODE")))
            co_return SecondFactorResult {SecondFactorAnswer::wrongCode};
        if (e.code().startsWith(QLatin1String("INVALID_MFA_PENDING_CREDENTIAL")))
            co_return SecondFactorResult {SecondFactorAnswer::expired};
        if (e.code().startsWith(QLatin1String("TOO_MANY_ATTEMPTS_TRY_LATER")))
            co_return SecondFactorResult {SecondFactorAnswer::tooManyAttempts};
        throw;
    }
    if (!alive)
        throw RestAuthSuperseded();
    const QJsonValue idToken = answer.value(QLatin1String("idToken"));
    const QJsonValue refreshToken = answer.value(QLatin1String("refreshToken"));
    if (!idToken.isString() || !refreshToken.isString())
        malformed();
    const QJsonObject claims = idTokenClaims(idToken.toString().toLatin1()).value_or(QJsonObject {});
    const QJsonValue localId = first.value(QLatin1String("localId"));
    // The user named by the first answer goes before the one in the new token's claims.
    const QString uid
        = localId.isString() ? localId.toString() : claims.value(QLatin1String("user_id")).toString();
    // The token must be readable here, because applySignIn takes its claims without a check.
    if (uid.isEmpty() || !idTokenClaims(idToken.toString().toLatin1()))
        malformed();
    const QJsonValue firstEmail = first.value(QLatin1String("email"));
    const QJsonValue claimEmail = claims.value(QLatin1String("email"));
    // The e-mail comes from the first answer, else from the claims, else there is none. The expiry
    // is read from the token itself.
    SignedIn signedIn {.uid = uid,
        .email = firstEmail.isString() ? std::optional(firstEmail.toString())
            : claimEmail.isString()    ? std::optional(claimEmail.toString())
                                       : std::nullopt,
        .idToken = idToken.toString(),
        .refreshToken = refreshToken.toString(),
        .expiry = expiryClaim(claims, m_o.clock.now())};
    if (idpProvider) {
        signedIn.providers = co_await idpProviderIds(idToken.toString(), first, uid, *idpProvider);
        if (!alive)
            throw RestAuthSuperseded();
    }
    co_await applySignIn(std::move(signedIn), generation, attempt);
    co_return SecondFactorResult {SecondFactorAnswer::signedIn};
}

// Runs one change of factors with a fresh ID token, which it passes to body to build the request.
// If the answer carries new tokens, they replace the held ones without a new session being
// published.
QCoro::Task<QJsonObject> RestAuthService::mfaEnrollmentCall(
    QString operation, std::function<QJsonObject(QString)> body)
{
    const std::optional<QString> token = co_await freshIdToken();
    if (!token)
        noSession();
    // Noted after freshIdToken, since that may itself await while the session changes.
    const int generation = m_generation;
    const int attempt = m_attempts;
    const LifeGuard::Token alive = m_life.token();
    const QString path = QStringLiteral("/v2/accounts/") + operation;
    const QJsonObject answer = co_await postJson(path, body(*token));
    const QJsonValue idToken = answer.value(QLatin1String("idToken"));
    const QJsonValue refreshToken = answer.value(QLatin1String("refreshToken"));
    // An answer without both tokens changes nothing here. Otherwise the generation moves, so that
    // a refresh still under way with the old token cannot put its result over the new ones.
    if (alive && m_generation == generation && m_attempts == attempt && idToken.isString()
        && refreshToken.isString()) {
        // The old tokens no longer hold; the session itself is unchanged.
        ++m_generation;
        const QJsonObject claims = idTokenClaims(idToken.toString().toLatin1()).value_or(QJsonObject {});
        m_tokens = std::make_unique<Tokens>(Tokens {secretOf(idToken.toString().toUtf8()),
            secretOf(refreshToken.toString().toUtf8()), expiryClaim(claims, m_o.clock.now())});
        // The service has already made the change, so a failing store must not report it as
        // failed.
        try {
            co_await storeRefreshToken(secretOf(refreshToken.toString().toUtf8()));
        } catch (const std::exception &) {
            qCWarning(lcAuth) << "the tokens after a change of factors could not be stored";
        }
    }
    co_return answer;
}

// An answer without a user gives an empty list, not a failure; being signed out throws.
QCoro::Task<QList<SecondFactorHint>> RestAuthService::listSecondFactors()
{
    const std::optional<QString> token = co_await freshIdToken();
    if (!token)
        noSession();
    const QString lookup = QStringLiteral("/v1/accounts:lookup");
    const QJsonObject asked {{QStringLiteral("idToken"), *token}};
    const QJsonObject looked = co_await postJson(lookup, asked);
    const QJsonArray users = looked.value(QLatin1String("users")).toArray();
    if (users.isEmpty() || !users.first().isObject())
        co_return QList<SecondFactorHint> {};
    co_return hintsOf(users.first().toObject().value(QLatin1String("mfaInfo")), false);
}

QCoro::Task<RestTotpSessionInfo> RestAuthService::startTotpEnrollment()
{
    const QString operation = QStringLiteral("mfaEnrollment:start");
    const QJsonObject answer = co_await mfaEnrollmentCall(operation, [](const QString &idToken) {
        return QJsonObject {
            {QStringLiteral("idToken"), idToken}, {QStringLiteral("totpEnrollmentInfo"), QJsonObject {}}};
    });
    const QJsonValue info = answer.value(QLatin1String("totpSessionInfo"));
    const QJsonObject session = info.toObject();
    const QJsonValue secret = session.value(QLatin1String("sharedSecretKey"));
    const QJsonValue handle = session.value(QLatin1String("sessionInfo"));
    // The secret and the session handle are required to enrol; the remaining fields may be absent.
    if (!info.isObject() || !secret.isString() || !handle.isString())
        malformed();
    // A missing number stays none, so that it is not mistaken for a real 0.
    const auto integer = [&](const char *key) -> std::optional<int> {
        const QJsonValue value = session.value(QLatin1String(key));
        return value.isDouble() ? std::optional(value.toInt()) : std::nullopt;
    };
    const QJsonValue algorithm = session.value(QLatin1String("hashingAlgorithm"));
    co_return RestTotpSessionInfo {.sharedSecretKey = secretOf(secret.toString().toUtf8()),
        .sessionInfo = secretOf(handle.toString().toUtf8()),
        .verificationCodeLength = integer("verificationCodeLength"),
        .periodSec = integer("periodSec"),
        .hashingAlgorithm = algorithm.isString() ? std::optional(algorithm.toString()) : std::nullopt,
        .finalizeEnrollmentTime = dateTimeOf(session.value(QLatin1String("finalizeEnrollmentTime")))};
}

// sessionInfo is the handle that startTotpEnrollment returned. The lambda may refer to the
// parameters because they live in this coroutine until the awaited call is done.
QCoro::Task<void> RestAuthService::finishTotpEnrollment(
    QString displayName, SecretBytes sessionInfo, SecretBytes verificationCode)
{
    const QString operation = QStringLiteral("mfaEnrollment:finalize");
    (void)co_await mfaEnrollmentCall(operation, [&](const QString &idToken) {
        return QJsonObject {{QStringLiteral("idToken"), idToken},
            {QStringLiteral("displayName"), displayName},
            {QStringLiteral("totpVerificationInfo"),
                QJsonObject {{QStringLiteral("sessionInfo"), textOf(sessionInfo)},
                    {QStringLiteral("verificationCode"), textOf(verificationCode)}}}};
    });
}

QCoro::Task<void> RestAuthService::withdrawSecondFactor(QString mfaEnrollmentId)
{
    const QString operation = QStringLiteral("mfaEnrollment:withdraw");
    (void)co_await mfaEnrollmentCall(operation, [&](const QString &idToken) {
        return QJsonObject {
            {QStringLiteral("idToken"), idToken}, {QStringLiteral("mfaEnrollmentId"), mfaEnrollmentId}};
    });
}

// The one place where a sign-in takes effect. It sets the tokens, stores the refresh token and
// then publishes, so a listener that asks for a token at once finds the new user's.
QCoro::Task<void> RestAuthService::applySignIn(SignedIn signedIn, int generation, int attempt)
{
    // Nothing awaits between this test and the setting of the tokens, so no other sign-in can slip
    // in between.
    if (m_generation != generation || m_attempts != attempt)
        throw RestAuthSuperseded();
    // From 7 to 8, for example: a refresh begun under 7 for the previous user now drops its
    // answer.
    const int mine = ++m_generation;
    const LifeGuard::Token alive = m_life.token();
    // Dereferenced without a test: both callers have already refused tokens whose claims cannot be
    // read.
    const QJsonObject claims = *idTokenClaims(signedIn.idToken.toLatin1());
    m_tokens = std::make_unique<Tokens>(Tokens {
        secretOf(signedIn.idToken.toUtf8()), secretOf(signedIn.refreshToken.toUtf8()), signedIn.expiry});
    bool kept = true;
    try {
        co_await storeRefreshToken(secretOf(signedIn.refreshToken.toUtf8()));
    } catch (const std::exception &) {
        // Signed in for this run only: the tokens and the published session
        // still name the same user.
        kept = false;
        qCWarning(lcAuth) << "the new session could not be stored: it lasts for this run only";
    }
    // If a sign-out or another sign-in came while storing, this session is not published and the
    // caller is told it was superseded.
    if (!alive || m_generation != mine)
        throw RestAuthSuperseded();
    m_kept = kept;
    publish(AuthSession {.userId = signedIn.uid,
        .email = signedIn.email,
        .emailVerified = claims.value(QLatin1String("email_verified")) == QJsonValue(true),
        .providers = signedIn.providers});
}

QCoro::Task<void> RestAuthService::signInWithEmailAndPassword(QString email, SecretBytes password)
{
    const QString operation = QStringLiteral("signInWithPassword");
    co_await authenticate(operation, passwordBody(email, password), std::nullopt);
}

// The answer is handled like that of a sign-in, so the new account is signed in at once.
QCoro::Task<void> RestAuthService::signUp(QString email, SecretBytes password)
{
    const QString operation = QStringLiteral("signUp");
    co_await authenticate(operation, passwordBody(email, password), std::nullopt);
}

QCoro::Task<void> RestAuthService::signInWithIdp(QString providerId, SecretBytes providerIdToken)
{
    // The provider's token travels as a URL-encoded form held in one string field of the JSON
    // body, hence the query object.
    QUrlQuery post;
    post.addQueryItem(QStringLiteral("id_token"), textOf(providerIdToken));
    post.addQueryItem(QStringLiteral("providerId"), providerId);
    const QJsonObject body {{QStringLiteral("requestUri"), QStringLiteral("http://localhost")},
        {QStringLiteral("postBody"), post.toString(QUrl::FullyEncoded)},
        {QStringLiteral("returnSecureToken"), true}};
    const QString operation = QStringLiteral("signInWithIdp");
    // The provider is also passed on as the fallback for an answer that does not name one.
    co_await authenticate(operation, body, providerId);
}

QCoro::Task<void> RestAuthService::sendPasswordReset(QString email)
{
    const QString path = QStringLiteral("/v1/accounts:sendOobCode");
    const QJsonObject body {
        {QStringLiteral("requestType"), QStringLiteral("PASSWORD_RESET")}, {QStringLiteral("email"), email}};
    try {
        (void)co_await postJson(path, body);
    } catch (const RestAuthException &e) {
        // An unknown address ends like a known one, so the caller cannot tell from the result
        // whether an account exists.
        if (e.code() != QLatin1String("EMAIL_NOT_FOUND"))
            throw;
    }
}

QCoro::Task<void> RestAuthService::sendEmailVerification()
{
    const std::optional<QString> token = co_await freshIdToken();
    if (!token)
        noSession();
    const QString path = QStringLiteral("/v1/accounts:sendOobCode");
    const QJsonObject body {
        {QStringLiteral("requestType"), QStringLiteral("VERIFY_EMAIL")}, {QStringLiteral("idToken"), *token}};
    (void)co_await postJson(path, body);
}

// Refreshes first because the verified flag changes at the service, not here; the refresh
// publishes a session with the current value.
QCoro::Task<bool> RestAuthService::checkEmailVerified()
{
    if (!m_tokens)
        noSession();
    const LifeGuard::Token alive = m_life.token();
    co_await refreshEndingOnRefusal(copyOf(m_tokens->refreshToken), m_generation);
    // alive is tested first, as m_session must not be read once the service is gone.
    co_return alive &&m_session.emailVerified;
}

// Confirms by a full sign-in with the session's e-mail: success replaces the tokens and publishes
// anew, and a second factor may be asked for.
QCoro::Task<void> RestAuthService::confirmPassword(SecretBytes password)
{
    if (!m_session.userId)
        noSession();
    if (!m_session.email || m_session.email->isEmpty())
        throw RestAuthException(0, QStringLiteral("NO_EMAIL"));
    co_await signInWithEmailAndPassword(*m_session.email, std::move(password));
}

// Signs in again first, as the service refuses to delete an account whose sign-in is too old. The
// stored session goes last, after the service has confirmed the deletion.
QCoro::Task<void> RestAuthService::deleteAccount(SecretBytes password)
{
    if (!m_session.userId)
        noSession();
    if (!m_session.email || m_session.email->isEmpty())
        throw RestAuthException(0, QStringLiteral("NO_EMAIL"));
    // Copied because each sign-in publishes a session and so replaces the one it is read from.
    const QString email = *m_session.email;
    const LifeGuard::Token alive = m_life.token();
    // At most two rounds: a refusal as too old in round 0 leads to one more sign-in, the same
    // refusal in round 1 is thrown.
    for (int attempt = 0;; ++attempt) {
        co_await signInWithEmailAndPassword(email, copyOf(password));
        if (!alive)
            throw RestAuthSuperseded();
        // Noted after the sign-in, which moves both counters itself.
        const int generation = m_generation;
        const int attempts = m_attempts;
        const std::optional<QString> idToken = idTokenText();
        if (!idToken)
            throw RestAuthSuperseded();
        const QString path = QStringLiteral("/v1/accounts:delete");
        const QJsonObject body {{QStringLiteral("idToken"), *idToken}};
        try {
            (void)co_await postJson(path, body);
        } catch (const RestAuthException &e) {
            // A repeat is allowed only while the session is still the one signed in above;
            // otherwise it would sign this user in over someone's newer choice.
            const bool unchanged = alive && m_generation == generation && m_attempts == attempts;
            if (attempt == 0 && unchanged
                && e.code().startsWith(QLatin1String("CREDENTIAL_TOO_OLD_LOGIN_AGAIN")))
                continue;
            throw;
        }
        // A session begun meanwhile is left alone. The account no longer exists, so a store that
        // fails to drop its token does not turn the deletion into a failure.
        if (alive && m_generation == generation && m_attempts == attempts)
            co_await endSession(true);
        co_return;
    }
}

} // namespace tl::auth
