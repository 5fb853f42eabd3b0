/*
 * Signs in through the system browser and trades the returned code for tokens. begin builds a
 * shared State, starts the loopback receiver, forms the URL from its port, arms the timer and then
 * asks for the browser. A denial, the time-out and a cancel go straight to finishAttempt, while a
 * code first passes through exchangeAndFinish; the one-shot result in State is where they all
 * meet. The attempt and the running coroutines hold State strongly, the receiver's and timer's
 * callbacks only weakly. State points at the sign-in's options, so the sign-in has to outlive its
 * attempts.
 */
#include "tl_auth_desktop/identity_provider_sign_in.h"

#include "tl_auth/secret_text.h"
#include "tl_core/async/resilience.h"
#include "tl_core/io_failure.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSettings>

namespace tl::auth {

Q_LOGGING_CATEGORY(lcIdentitySignIn, "DesktopIdentitySignIn")

namespace {

// Maps onto the general failure reasons. A denial counts as cancelled, and a listener that did not
// start ends up as internal.
FailureReason reasonOf(IdentitySignInFailure failure)
{
    switch (failure) {
    case IdentitySignInFailure::cancelled:
    case IdentitySignInFailure::denied:
        return FailureReason::cancelled;
    case IdentitySignInFailure::timedOut:
        return FailureReason::timeout;
    case IdentitySignInFailure::network:
        return FailureReason::offline;
    case IdentitySignInFailure::exchange:
        return FailureReason::server;
    case IdentitySignInFailure::listen:
        break;
    }
    return FailureReason::internal;
}

// Without a detail the comma goes too: "IdentitySignInException(listen)".
QString textForm(IdentitySignInFailure failure, const std::optional<QString> &detail)
{
    QString text = QStringLiteral("IdentitySignInException(") + valueNameText(failure);
    if (detail)
        text += QStringLiteral(", ") + *detail;
    return text + QLatin1Char(')');
}

// Encodes reserved characters such as "&", "=" and "+", so a value cannot split the query: "openid
// email" becomes "openid%20email".
QString component(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

SecretBytes copyOf(const SecretBytes &secret)
{
    return SecretBytes(secret.bytes());
}

} // namespace

// The base is built before m_detail, so textForm reads the detail before it is moved away.
IdentitySignInException::IdentitySignInException(IdentitySignInFailure failure, std::optional<QString> detail)
    : Failure(reasonOf(failure), classifiedMessage(reasonOf(failure)), textForm(failure, detail))
    , m_failure(failure)
    , m_detail(std::move(detail))
{
}

// The parameters taken by value live in the coroutine's frame across the wait. The HTTP client is
// only referenced and must outlast the exchange.
QCoro::Task<DesktopIdentityTokens> exchangeIdentityCode(
    net::HttpClient &http, QUrl exchangeEndpoint, SecretBytes code, SecretBytes verifier, QString redirectUri)
{
    // The redirect address must be the same one the authorization URL carried, since the provider
    // compares the two when the code is redeemed.
    const QJsonObject body {{QStringLiteral("code"), textOf(code)},
        {QStringLiteral("codeVerifier"), textOf(verifier)}, {QStringLiteral("redirectUri"), redirectUri}};
    net::HttpRequest request;
    request.url = exchangeEndpoint;
    request.method = net::HttpMethod::post;
    request.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kIdentityExchangeTimeout);
    net::HttpResponse answer;
    bool unreachable = false;
    try {
        QCoro::Task<net::HttpResponse> sending = http.send(std::move(request));
        answer = co_await std::move(sending);
    } catch (const Failure &e) {
        // Offline and both forms of time-out count as a network failure. Any other Failure is
        // rethrown as it is, and exchangeAndFinish turns it into an exchange failure.
        unreachable = e.reason() == FailureReason::offline || e.reason() == FailureReason::timeout
            || dynamic_cast<const TimeoutFailure *>(&e) != nullptr;
        if (!unreachable)
            throw;
    }
    if (unreachable)
        throw IdentitySignInException(IdentitySignInFailure::network);
    // A body that is not a JSON object gives an empty object here, so the lookups below find
    // nothing and the function ends in the exchange failure.
    const QJsonObject value = QJsonDocument::fromJson(answer.body).object();
    const QJsonValue idToken = value.value(QLatin1String("idToken"));
    if (answer.status == 200 && idToken.isString() && !idToken.toString().isEmpty()) {
        const QJsonValue access = value.value(QLatin1String("accessToken"));
        DesktopIdentityTokens tokens {guardedUtf8(idToken.toString()), std::nullopt};
        // The access token is optional: a missing, empty or non-string value leaves it unset and
        // the sign-in still succeeds.
        if (access.isString() && !access.toString().isEmpty())
            tokens.accessToken = guardedUtf8(access.toString());
        co_return tokens;
    }
    // Only a short code-like text is passed on, which keeps free text from the answer out of the
    // failure's message. "bad_code" is kept, "Bad code" becomes "unknown".
    static const QRegularExpression codeShape(QStringLiteral("^[a-z0-9_]{1,64}$"));
    const QJsonValue error = value.value(QLatin1String("error"));
    const bool shaped = error.isString() && codeShape.match(error.toString()).hasMatch();
    throw IdentitySignInException(
        IdentitySignInFailure::exchange, shaped ? error.toString() : QStringLiteral("unknown"));
}

// --- the attempt ------------------------------------------------------------------

struct IdentitySignInAttempt::State {
    // Borrowed from the sign-in that began the attempt, which must be neither moved nor destroyed
    // while this is in use.
    DesktopIdentitySignIn::Options *o = nullptr;
    // Closed at the end but kept in place: redirectUri still reads it, and a denial finishes the
    // attempt from inside the receiver's own callback.
    std::unique_ptr<LoopbackReceiver> receiver;
    QUrl url;
    SecretBytes verifier;
    // Shared with the waiters, which copy what they hand on.
    OneShot<std::shared_ptr<const DesktopIdentityTokens>> result;
    OneShot<bool> opened;
    std::unique_ptr<Timer> timer;
};

namespace {

using AttemptState = std::shared_ptr<IdentitySignInAttempt::State>;

}

// The first end wins; every end closes the listener and stops the timer.
static void finishAttempt(IdentitySignInAttempt::State &state, std::exception_ptr failure,
    std::shared_ptr<const DesktopIdentityTokens> tokens = nullptr)
{
    state.timer.reset();
    if (state.receiver)
        state.receiver->close();
    // The tokens decide the case. With them the failure is ignored and may be null; without them
    // it must hold an exception.
    if (tokens)
        state.result.set(std::move(tokens));
    else
        state.result.fail(std::move(failure));
}

// Holds State by value, so the exchange can finish after the attempt object is gone. Its caller
// drops the task, so a failure has to be put into the result here or a waiter would never hear of
// it.
static QCoro::Task<void> exchangeAndFinish(
    std::shared_ptr<IdentitySignInAttempt::State> state, SecretBytes code)
{
    std::exception_ptr failure;
    try {
        // The code is moved because it is used once. The verifier is copied and stays with State.
        QCoro::Task<DesktopIdentityTokens> exchanging
            = exchangeIdentityCode(state->o->http, state->o->exchangeEndpoint, std::move(code),
                copyOf(state->verifier), state->receiver->redirectUri());
        DesktopIdentityTokens tokens = co_await std::move(exchanging);
        finishAttempt(*state, nullptr, std::make_shared<const DesktopIdentityTokens>(std::move(tokens)));
        co_return;
    } catch (const IdentitySignInException &) {
        failure = std::current_exception();
    } catch (const std::exception &) {
        // Keeps the promise that result() fails with IdentitySignInException, whatever standard
        // exception the exchange threw.
        failure = std::make_exception_ptr(
            IdentitySignInException(IdentitySignInFailure::exchange, QStringLiteral("unknown")));
    }
    finishAttempt(*state, failure);
}

static QCoro::Task<void> openInBrowser(std::shared_ptr<IdentitySignInAttempt::State> state)
{
    bool opened = false;
    try {
        QCoro::Task<bool> opening = state->o->openBrowser(state->url);
        opened = co_await std::move(opening);
    } catch (const std::exception &) {
        qCInfo(lcIdentitySignIn) << "the browser could not be started";
    }
    // A browser that did not start does not end the attempt. It goes on waiting for the redirect,
    // and only opened() tells of it.
    state->opened.set(opened);
}

IdentitySignInAttempt::IdentitySignInAttempt(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

IdentitySignInAttempt::~IdentitySignInAttempt()
{
    // Closes the listener and wakes waiters that still hold State. After a finished sign-in the
    // earlier result stands.
    cancel();
}

const QUrl &IdentitySignInAttempt::authorizationUrl() const noexcept
{
    return m_state->url;
}

QString IdentitySignInAttempt::redirectUri() const
{
    return m_state->receiver->redirectUri();
}

QCoro::Task<DesktopIdentityTokens> IdentitySignInAttempt::result()
{
    // Copied into the coroutine's frame, because the attempt may be destroyed while this waits.
    const AttemptState state = m_state;
    const std::shared_ptr<const DesktopIdentityTokens> tokens = co_await state->result.wait();
    // The stored tokens are shared and const, so each waiter gets guarded copies of its own.
    co_return DesktopIdentityTokens {copyOf(tokens->idToken),
        tokens->accessToken ? std::optional(copyOf(*tokens->accessToken)) : std::nullopt};
}

QCoro::Task<bool> IdentitySignInAttempt::opened()
{
    const AttemptState state = m_state;
    co_return co_await state->opened.wait();
}

void IdentitySignInAttempt::cancel()
{
    // An exchange already under way is not stopped by this; its answer comes too late to change
    // the result.
    finishAttempt(
        *m_state, std::make_exception_ptr(IdentitySignInException(IdentitySignInFailure::cancelled)));
}

// --- the sign-in ------------------------------------------------------------------

DesktopIdentitySignIn::DesktopIdentitySignIn(Options options)
    : m_o(std::move(options))
{
    // The same address rule as every endpoint: https unless on loopback.
    if (!net::isAllowedEndpoint(m_o.authorization) || !net::isAllowedAddress(m_o.exchangeEndpoint))
        throw std::invalid_argument(
            "DesktopIdentitySignIn: the authorization and exchange addresses must be https "
            "unless on the loopback address");
}

QString DesktopIdentitySignIn::callbackPath() const
{
    // Used for both the redirect address and the receiver's path check, so the two agree:
    // "example" gives "/oauth2/example".
    return QStringLiteral("/oauth2/") + m_o.provider;
}

QUrl DesktopIdentitySignIn::authorizationUrl(const QString &challenge,
    const std::optional<QString> &loginHint, const QString &redirectUri, const QString &state) const
{
    QUrl url = m_o.authorization.url(QStringLiteral("/o/oauth2/v2/auth"));
    const std::pair<const char *, QString> parameters[] = {
        {"response_type", QStringLiteral("code")},
        {"client_id", m_o.clientId},
        {"redirect_uri", redirectUri},
        {"scope", QStringLiteral("openid email")},
        {"code_challenge", challenge},
        {"code_challenge_method", QStringLiteral("S256")},
        {"state", state},
        {"prompt", QStringLiteral("select_account")},
    };
    QStringList query;
    for (const auto &[name, value] : parameters)
        query.append(QLatin1String(name) + QLatin1Char('=') + component(value));
    if (loginHint && !loginHint->isEmpty())
        query.append(QStringLiteral("login_hint=") + component(*loginHint));
    url.setQuery(query.join(QLatin1Char('&')), QUrl::StrictMode);
    return url;
}

std::unique_ptr<IdentitySignInAttempt> DesktopIdentitySignIn::begin(std::optional<QString> loginHint)
{
    auto state = std::make_shared<IdentitySignInAttempt::State>();
    state->o = &m_o;
    state->verifier = newVerifier(m_o.random);
    // The same value goes to the receiver and into the URL; the redirect is accepted only when it
    // brings it back.
    const QString expected = newState(m_o.random);
    // State owns the receiver and the timer, and they own their callbacks. A strong pointer in a
    // callback would be a cycle that keeps State alive.
    const std::weak_ptr<IdentitySignInAttempt::State> weak = state;
    try {
        state->receiver
            = std::make_unique<LoopbackReceiver>(callbackPath(), expected, [weak](CallbackResult result) {
                  const AttemptState state = weak.lock();
                  if (!state)
                      return;
                  // The redirect has come, so the 300 s wait is over; the exchange has its own 30
                  // s limit on the request.
                  state->timer.reset();
                  // Only a denial or a code arrives here, as the receiver does not deliver
                  // rejections. The std::get below relies on that.
                  if (std::holds_alternative<CallbackDenied>(result)) {
                      finishAttempt(*state,
                          std::make_exception_ptr(IdentitySignInException(IdentitySignInFailure::denied)));
                      return;
                  }
                  // A code after a cancel or the time-out is not exchanged.
                  if (state->result.isDone())
                      return;
                  (void)exchangeAndFinish(state, std::move(std::get<CallbackCode>(result).code));
              });
    } catch (const ListenerFailure &) {
        throw IdentitySignInException(IdentitySignInFailure::listen);
    }
    // Built after the receiver, whose port is known only once it listens. The URL carries the
    // challenge; the verifier itself leaves only with the exchange.
    state->url = authorizationUrl(
        s256Challenge(state->verifier), loginHint, state->receiver->redirectUri(), expected);
    // Armed before the browser is asked for, so the time it takes to open counts towards the 300
    // s.
    state->timer = m_o.clock.startTimer(kIdentityAttemptTimeout, [weak] {
        if (const AttemptState state = weak.lock())
            finishAttempt(
                *state, std::make_exception_ptr(IdentitySignInException(IdentitySignInFailure::timedOut)));
    });
    (void)openInBrowser(state);
    // The constructor is private, which rules out std::make_unique.
    return std::unique_ptr<IdentitySignInAttempt>(new IdentitySignInAttempt(std::move(state)));
}

std::unique_ptr<DesktopIdentitySignIn> desktopIdentitySignInFor(const QSettings &settings,
    net::HttpClient &http, Clock &clock, std::function<QCoro::Task<bool>(QUrl)> openBrowser)
{
    if constexpr (!kDesktopIdentitySignInOffered)
        return nullptr;
    // The build's client id wins; the settings are read only when it is empty.
    QString clientId = QStringLiteral(TL_IDENTITY_CLIENT_ID);
    if (clientId.isEmpty())
        clientId = settings.value(QStringLiteral("identityProvider/clientId")).toString();
    const std::optional<net::Endpoint> authorization
        = net::parseEndpoint(settings.value(QStringLiteral("identityProvider/authorize")).toString());
    const QUrl exchange(settings.value(QStringLiteral("identityProvider/exchange")).toString());
    const QString provider = settings.value(QStringLiteral("identityProvider/name")).toString();
    // The name becomes the last part of the redirect path, hence the narrow alphabet: "my-idp"
    // passes, "My/idp" gives no sign-in.
    static const QRegularExpression name(QStringLiteral("^[a-z0-9-]{1,32}$"));
    // The exchange address is tested here as well as in the constructor, so a bad setting gives
    // null here and not an exception.
    if (clientId.isEmpty() || !authorization || !net::isAllowedAddress(exchange)
        || !name.match(provider).hasMatch())
        return nullptr;
    return std::make_unique<DesktopIdentitySignIn>(DesktopIdentitySignIn::Options {.clientId = clientId,
        .authorization = *authorization,
        .exchangeEndpoint = exchange,
        .provider = provider,
        .http = http,
        .clock = clock,
        .openBrowser = std::move(openBrowser)});
}

} // namespace tl::auth
