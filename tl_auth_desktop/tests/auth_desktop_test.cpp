#include "tl_auth/rest_auth_service.h"
#include "tl_auth/secret_text.h"
#include "tl_auth_desktop/desktop_provider_sign_in.h"
#include "tl_auth_desktop/identity_provider_sign_in.h"
#include "tl_cloud_standin/cloud_standin.h"
#include "tl_core/identity/sign_in_actions.h"
#include "tl_secrets/credential_store.h"
#include "tl_testing/await.h"
#include "tl_testing/loopback_http.h"
#include "tl_testing/spin_until.h"

#include <QRegularExpression>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace tl::auth::test {
namespace {

using test_support::await;
using test_support::spinUntil;
using F = IdentitySignInFailure;

// An HTTP reply cut into the parts the tests look at, with redirects left unfollowed so that their
// Location header can be read.
struct RawAnswer {
    // Stays 0 when no status could be read, so it also tells that no answer has come yet.
    int status = 0;
    // The status line and headers, without the blank line that ends them.
    QByteArray head;
    QByteArray body;
};

// One request as a browser sends it, over a connection of its own.
RawAnswer rawRequest(
    quint16 port, const QByteArray &method, const QByteArray &target, const QByteArray &host = {})
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    // EXPECT and not ASSERT, here and below: a fatal assertion returns without a value, which only
    // a void function allows.
    EXPECT_TRUE(spinUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    const QByteArray named = host.isEmpty() ? "127.0.0.1:" + QByteArray::number(port) : host;
    socket.write(method + ' ' + target + " HTTP/1.1\r\nHost: " + named + "\r\nConnection: close\r\n\r\n");
    // Done when the server closes or the body its length names is in.
    QByteArray all;
    // True once the header block has ended and the body has reached its Content-Length. With no
    // such header it stays false, and only the server's close ends the wait.
    const auto complete = [&] {
        const qsizetype end = all.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        const QRegularExpressionMatch length
            = QRegularExpression(QStringLiteral("(?i)content-length: *(\\d+)"))
                  .match(QString::fromLatin1(all.left(end)));
        // The 4 is the blank line's "\r\n\r\n": with 200 bytes in all and the headers ending at
        // 150, the body so far is 46 bytes.
        return length.hasMatch() && all.size() - end - 4 >= length.captured(1).toLongLong();
    };
    EXPECT_TRUE(spinUntil([&] {
        // Each turn adds what has arrived before it judges, since complete() looks only at the
        // collected bytes.
        all += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState || complete();
    }));
    // Picks up bytes that came in between the last read and the close.
    all += socket.readAll();
    const qsizetype end = all.indexOf("\r\n\r\n");
    // In "HTTP/1.1 200 OK" the code is the three characters from index 9. An empty or broken reply
    // turns into 0.
    return {all.mid(9, 3).toInt(), all.left(end), end < 0 ? QByteArray() : all.mid(end + 4)};
}

QByteArray targetOf(const QUrl &url)
{
    // Fully encoded, so that a nested value such as the redirect_uri keeps its escapes and its own
    // "&" or "=" cannot split the outer query.
    return url.path(QUrl::FullyEncoded).toLatin1()
        + (url.hasQuery() ? "?" + url.query(QUrl::FullyEncoded).toLatin1() : "");
}

QString textOfCode(const CallbackResult &result)
{
    // Throws std::bad_variant_access for another outcome, so the caller asserts the alternative
    // first.
    return textOf(std::get<CallbackCode>(result).code);
}

// A scripted byte source makes the draw exact; the system source is then checked only for its
// shape, as its output differs from run to run.
TEST(AuthDesktopPkce, TheVerifierDrawsEvenlyAndTheChallengeIsItsSha256)
{
    // 198 and above are drawn again; the rest fall on the alphabet by their rest of 66.
    QList<std::uint8_t> bytes {198, 255, 0, 65, 66, 197};
    // Four of the six bytes above are kept, and these 60 fill the verifier up to its 64
    // characters.
    for (int i = 0; i < 60; ++i)
        bytes.append(std::uint8_t(i));
    qsizetype next = 0;
    const RandomByte scripted = [&] { return bytes[next++]; };
    const SecretBytes verifier = newVerifier(scripted);
    ASSERT_EQ(verifier.size(), 64u);
    const QString text = textOf(verifier);
    // 198 and 255 are skipped; 0 gives A, 65 gives ~, 66 wraps to A, 197 is 2 * 66 + 65 and gives
    // ~, then 0 and 1 give A and B.
    EXPECT_EQ(text.left(6), QStringLiteral("A~A~AB"));
    // All 66 scripted bytes are used: 64 kept and 2 refused. A draw too many or too few would show
    // here.
    EXPECT_EQ(next, qsizetype(bytes.size()));
    static const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9._~-]{64}$"));
    EXPECT_TRUE(alphabet.match(textOf(newVerifier(systemRandomByte()))).hasMatch());

    EXPECT_EQ(newState(systemRandomByte()).size(), 22);
    // The worked example of RFC 7636, a 43-character verifier with its known challenge. It pins
    // both the hash and the unpadded base64url form.
    const QByteArray known = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    EXPECT_EQ(
        s256Challenge(SecretBytes(std::span(reinterpret_cast<const unsigned char *>(known.data()), 43))),
        QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
}

// Most rows spoil one part of an otherwise good redirect. The one with a wrong state and an error
// spoils two, and must be refused for its state: an error counts only from someone who knows the
// state.
TEST(AuthDesktopCallback, ARedirectIsJudgedHostPortPathStateErrorCodeInThatOrder)
{
    // 22 characters, as newState makes them. One row changes the last character and another adds
    // one, so both the content and the length must match.
    const QString state = QStringLiteral("abcdefghijklmnopqrstuv");
    const QString path = QStringLiteral("/oauth2/idp");
    const struct {
        const char *uri;
        const char *rejected; // none: accepted
        bool denied;
    } cases[] = {
        {"http://localhost:5000/oauth2/idp?state=abcdefghijklmnopqrstuv&code=c", "wrong host", false},
        {"http://127.0.0.1:5001/oauth2/idp?state=abcdefghijklmnopqrstuv&code=c", "wrong port", false},
        {"http://127.0.0.1:5000/oauth2/other?state=abcdefghijklmnopqrstuv&code=c", "wrong path", false},
        {"http://127.0.0.1:5000/oauth2/idp?state=&code=c", "missing state", false},
        {"http://127.0.0.1:5000/oauth2/idp?state=abcdefghijklmnopqrstuw&code=c", "state mismatch", false},
        {"http://127.0.0.1:5000/oauth2/idp?state=abcdefghijklmnopqrstuvw&code=c", "state mismatch", false},
        {"http://127.0.0.1:5000/oauth2/idp?state=wrong&error=access_denied", "state mismatch", false},
        {"http://127.0.0.1:5000/oauth2/idp?state=abcdefghijklmnopqrstuv&error=access_denied", nullptr, true},
        {"http://127.0.0.1:5000/oauth2/idp?state=abcdefghijklmnopqrstuv", "missing code", false},
        {"http://127.0.0.1:5000/oauth2/idp?state=abcdefghijklmnopqrstuv&error=&code=c%2B1", nullptr, false},
    };
    for (const auto &c : cases) {
        const CallbackResult result = parseCallback(QUrl(QLatin1String(c.uri)), 5000, path, state);
        // A row with neither a reason nor the denied flag must yield the code. That is the last
        // row, where an empty error counts as none and "c%2B1" is decoded to "c+1".
        if (c.rejected) {
            ASSERT_TRUE(std::holds_alternative<CallbackRejected>(result)) << c.uri;
            EXPECT_EQ(std::get<CallbackRejected>(result).reason, QLatin1String(c.rejected)) << c.uri;
        } else if (c.denied) {
            EXPECT_TRUE(std::holds_alternative<CallbackDenied>(result)) << c.uri;
        } else {
            ASSERT_TRUE(std::holds_alternative<CallbackCode>(result)) << c.uri;
            EXPECT_EQ(textOfCode(result), QStringLiteral("c+1"));
        }
    }
}

// The backend's error text is passed on only if it looks like a code. Capitals, spaces or 65
// letters make it "unknown", and so does a 200 reply with an empty idToken, so a good status alone
// is not a success.
TEST(AuthDesktopExchange, OnlyACodeShapedErrorReachesTheDetail)
{
    test_support::LoopbackHttpServer function;
    net::QtHttpClient http;
    const struct {
        int status;
        QByteArray body;
        const char *detail; // none: tokens
    } cases[] = {
        {200, R"({"idToken":"id.t.k","accessToken":"at"})", nullptr},
        {400, R"({"error":"invalid_grant_2"})", "invalid_grant_2"},
        {400, R"({"error":"Invalid_grant"})", "unknown"},
        {400, R"({"error":"bad code"})", "unknown"},
        {400, "{\"error\":\"" + QByteArray(65, 'a') + "\"}", "unknown"},
        {200, R"({"idToken":""})", "unknown"},
        {502, "not json", "unknown"},
    };
    for (const auto &c : cases) {
        // Set anew for each row. The handler refers to the row itself, which lives until the
        // loop's turn ends.
        function.setHandler([&](const test_support::RecordedRequest &) {
            return test_support::CannedReply::json(c.body, c.status);
        });
        try {
            const DesktopIdentityTokens tokens = await(exchangeIdentityCode(http,
                QUrl(function.address() + QStringLiteral("/x")), guardedUtf8(QStringLiteral("code")),
                guardedUtf8(QStringLiteral("verifier")), QStringLiteral("http://127.0.0.1:5000/oauth2/idp")));
            // Reached only when tokens came back, so a row that expects a detail fails here.
            EXPECT_FALSE(c.detail) << c.body.toStdString();
            EXPECT_EQ(textOf(tokens.idToken), QStringLiteral("id.t.k"));
            EXPECT_EQ(textOf(tokens.accessToken.value()), QStringLiteral("at"));
        } catch (const IdentitySignInException &e) {
            // The reverse check: a row without a detail must not throw. It is fatal because the
            // null detail would be read two lines further down.
            ASSERT_TRUE(c.detail) << c.body.toStdString();
            EXPECT_EQ(e.failure(), F::exchange);
            EXPECT_EQ(e.code(), QLatin1String(c.detail));
        }
    }
    // The first request stands for all, as every row sends the same values. The verifier travels
    // in the JSON body, and no authorization header goes with it.
    const QJsonObject sent = QJsonDocument::fromJson(function.requests().first().body).object();
    EXPECT_EQ(sent.value(QLatin1String("codeVerifier")).toString(), QStringLiteral("verifier"));
    EXPECT_FALSE(function.requests().first().headers.contains("authorization"));
}

// The desktop sign-in against the stand-in, which plays the provider, its
// authorization page and the backend's exchange.
class AuthDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        standin = std::make_unique<standin::CloudStandin>(standin::StandinOptions {.dataDir = dir.path()});
        ASSERT_TRUE(standin->start());
        uid = standin->addUser(QStringLiteral("ann@example.test"), QStringLiteral("Corr3ct-horse")).value();
        standin->writeCloudConfig();
        settings
            = std::make_unique<QSettings>(dir.filePath(QStringLiteral("cloud.ini")), QSettings::IniFormat);
        // The last argument takes the place of the system browser, so each URL the sign-in wants
        // shown ends up in open().
        signIn = desktopIdentitySignInFor(
            *settings, http, clock, [this](QUrl url) { return open(std::move(url)); });
        // A null pointer means that the configuration offers no provider sign-in, and every test
        // below dereferences it.
        ASSERT_TRUE(signIn) << "the development build offers the sign-in";
    }

    // The identity client over the stand-in, its session kept in memory.
    std::unique_ptr<RestAuthService> identityService()
    {
        const net::Endpoint origin = net::parseEndpoint(standin->origin()).value();
        return std::make_unique<RestAuthService>(RestAuthService::Options {
            .endpoints = {.identity = origin, .tokens = origin, .apiKey = standin->apiKey()},
            .http = http,
            .store = store,
            .clock = clock});
    }

    // Stands in for the system's URL opener. With browse off it only records the URL, and the test
    // sends the redirect itself or lets the attempt end without one.
    QCoro::Task<bool> open(QUrl url)
    {
        opened.append(url);
        // Put off to the event loop, so that open() can report success before the browser's
        // requests start. The lambda holds its own copy of the URL, since this coroutine has ended
        // by then.
        if (browse)
            QTimer::singleShot(0, [this, url] { follow(url); });
        co_return true;
    }

    // The browser: the provider's page, its "Continue as", then the redirect.
    void follow(const QUrl &url)
    {
        const RawAnswer shown = rawRequest(standin->port(), "GET", targetOf(url));
        // Kept even when the page offers no link, so a test can read why the provider stopped.
        page = shown.body;
        const QRegularExpressionMatch link
            = QRegularExpression(QStringLiteral("href=\"([^\"]+)\"")).match(QString::fromUtf8(page));
        // Without a link there is nothing to continue to: landed stays as it was and the attempt
        // goes on waiting.
        if (!link.hasMatch())
            return;
        const RawAnswer redirected = rawRequest(standin->port(), "GET", link.captured(1).toLatin1());
        const QRegularExpressionMatch location = QRegularExpression(QStringLiteral("Location: (\\S+)"))
                                                     .match(QString::fromLatin1(redirected.head));
        // A fatal assertion is possible here because follow() returns nothing.
        ASSERT_TRUE(location.hasMatch());
        const QUrl back(location.captured(1));
        // The port comes from the redirect, so this request reaches the listener of the attempt
        // that made the URL.
        landed = rawRequest(quint16(back.port()), "GET", targetOf(back));
    }

    QTemporaryDir dir;
    // Time moves only when a test advances it, so a time-out of minutes costs no waiting.
    ManualClock clock {QDateTime::currentDateTimeUtc()};
    net::QtHttpClient http;
    MemoryCredentialStore credentials;
    CredentialRefreshTokenStore store {credentials};
    std::unique_ptr<standin::CloudStandin> standin;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<DesktopIdentitySignIn> signIn;
    QString uid;
    QList<QUrl> opened;
    // Read when the sign-in opens a URL, so a test sets it before that happens.
    bool browse = true;
    QByteArray page;
    // The answer of the attempt's own listener to the redirect; its status is 0 until the first
    // one arrives.
    RawAnswer landed;
};

// Two attempts in a row: one whose hinted address has no account and is given up, then one without
// a hint that runs through to a signed-in user.
TEST_F(AuthDesktop, TheBrowsersRedirectIsExchangedAndSignsIn)
{
    std::unique_ptr<IdentitySignInAttempt> attempt = signIn->begin(QStringLiteral("ann+1@example.test"));
    const QUrlQuery query(attempt->authorizationUrl());
    QStringList names;
    for (const auto &[name, value] : query.queryItems())
        names.append(name);
    // Compares the order too. login_hint comes last and is there only when begin() is given an
    // address.
    EXPECT_EQ(names,
        QString::fromLatin1("response_type client_id redirect_uri scope code_challenge "
                            "code_challenge_method state prompt login_hint")
            .split(QLatin1Char(' ')));
    // The plus must be escaped, because a bare one in a query is commonly read as a space and
    // would name another address.
    EXPECT_TRUE(attempt->authorizationUrl().toEncoded().contains("login_hint=ann%2B1%40example.test"));
    EXPECT_TRUE(await(attempt->opened()));
    // The hinted address has no account here: the provider says so and nothing comes back.
    EXPECT_TRUE(spinUntil([&] { return !page.isEmpty(); }));
    EXPECT_TRUE(page.contains("No account"));
    attempt->cancel();

    // Emptied so that the later check sees the second attempt's page and not what the first one
    // left.
    page.clear();
    attempt = signIn->begin(std::nullopt);
    EXPECT_FALSE(attempt->authorizationUrl().toEncoded().contains("login_hint"));
    // Awaiting the result is enough to get the browser opened; opened() need not be awaited first.
    const DesktopIdentityTokens tokens = await(attempt->result());
    EXPECT_TRUE(page.contains("Continue as ann@example.test"));
    EXPECT_EQ(landed.status, 200);
    EXPECT_TRUE(landed.body.contains("Return to Tillora Atelio to finish. You can close this window."));

    const std::unique_ptr<RestAuthService> identity = identityService();
    RestAuthService &service = *identity;
    const QString provider = settings->value(QStringLiteral("identityProvider/providerId")).toString();
    await(service.signInWithIdp(provider, SecretBytes(tokens.idToken.bytes())));
    EXPECT_EQ(service.current().userId, uid);
    // The same uid with both ways in: the provider joins the account made with a password in
    // SetUp, and no second account appears.
    EXPECT_EQ(service.current().providers, (QSet<QString> {provider, QStringLiteral("password")}));
}

// A request that is wrong in any one point must neither end the attempt nor use it up, or any
// local program could break a sign-in by knocking on the port.
TEST_F(AuthDesktop, ForgedRequestsAre400AndTheAttemptWaitsForTheRightOne)
{
    // No browser here: the test plays every caller itself, with the state and path taken from the
    // attempt.
    browse = false;
    std::unique_ptr<IdentitySignInAttempt> attempt = signIn->begin();
    auto result = attempt->result();
    const QUrl redirect(attempt->redirectUri());
    const quint16 port = quint16(redirect.port());
    const QString state = QUrlQuery(attempt->authorizationUrl()).queryItemValue(QStringLiteral("state"));
    const QByteArray path = redirect.path().toLatin1();
    const QByteArray good = path + "?code=c1&state=" + state.toLatin1();
    // A state one character too long, a wrong method, a wrong path and a wrong Host header. The
    // braced list is built first, so all four requests are answered before the first check.
    for (const RawAnswer &refused :
        {rawRequest(port, "GET", path + "?code=c1&state=" + state.toLatin1() + "x"),
            rawRequest(port, "POST", good),
            rawRequest(port, "GET", "/elsewhere?code=c1&state=" + state.toLatin1()),
            rawRequest(port, "GET", good, "localhost:" + QByteArray::number(port))}) {
        EXPECT_EQ(refused.status, 400);
        EXPECT_TRUE(refused.body.isEmpty());
    }
    // The refusals left the attempt pending, which is why the right request below can still be
    // taken.
    EXPECT_FALSE(result.isReady());

    // The code is exchanged once; this one the backend never issued.
    const RawAnswer answered = rawRequest(port, "GET", good);
    // The page is sent for a well-formed redirect, whatever the exchange brings: here it is 200
    // although the code turns out to be unknown.
    EXPECT_EQ(answered.status, 200);
    EXPECT_FALSE(answered.body.contains("c1")) << "the page echoes nothing";
    try {
        (void)await(std::move(result));
        ADD_FAILURE() << "an unknown code gave tokens";
    } catch (const IdentitySignInException &e) {
        EXPECT_EQ(e.failure(), F::exchange);
        EXPECT_EQ(e.code(), QStringLiteral("invalid_grant"));
    }
}

// Covers the ends that come without a provider's answer. The first half cancels at the latest
// point, with the redirect already accepted; the second lets the clock run out with no redirect at
// all.
TEST_F(AuthDesktop, CancelAndTheTimeOutEndTheAttemptAndALateExchangeIsDropped)
{
    // Cancelled while the exchange runs: cancelled, whatever it answers later.
    standin->addFault({.pathGlob = "/Exchange*", .delayMs = 500});
    std::unique_ptr<IdentitySignInAttempt> attempt = signIn->begin();
    auto result = attempt->result();
    // The page, its link and the exchange, which the backend holds back.
    ASSERT_TRUE(spinUntil([&] { return landed.status == 200 && standin->requestCount() == 3; }));
    // The exchange is still held back by the 500 ms delay, so the cancel comes before its answer.
    attempt->cancel();
    for (auto *task : {&result}) {
        try {
            (void)await(std::move(*task));
            ADD_FAILURE() << "tokens after a cancel";
        } catch (const IdentitySignInException &e) {
            EXPECT_EQ(e.failure(), F::cancelled);
        }
    }

    // No redirect within 300 s: timed out, and the listener is gone.
    browse = false;
    attempt = signIn->begin();
    auto waiting = attempt->result();
    const quint16 port = quint16(QUrl(attempt->redirectUri()).port());
    clock.advance(std::chrono::seconds(299));
    // One second short of the limit the attempt must still wait; the next advance makes it exactly
    // 300 s.
    EXPECT_FALSE(waiting.isReady());
    clock.advance(std::chrono::seconds(1));
    try {
        (void)await(std::move(waiting));
        ADD_FAILURE() << "no time-out";
    } catch (const IdentitySignInException &e) {
        EXPECT_EQ(e.failure(), F::timedOut);
    }
    QTcpSocket late;
    late.connectToHost(QStringLiteral("127.0.0.1"), port);
    // A refused connection falls back to this state. If the port were still open, the socket would
    // become connected and the wait would fail.
    EXPECT_TRUE(spinUntil([&] { return late.state() == QAbstractSocket::UnconnectedState; }));
}

TEST_F(AuthDesktop, TheProvidersPageRefusesAnyRedirectButTheLoopbackReceiver)
{
    browse = false;
    std::unique_ptr<IdentitySignInAttempt> attempt = signIn->begin();
    const QUrl url = attempt->authorizationUrl();
    const QString redirect = attempt->redirectUri();
    const QString path = QUrl(redirect).path();
    // Two ports below 1024, a host name in place of the address, another scheme, another path and
    // an added query. Each differs from an acceptable redirect in one respect.
    for (const QString &forged :
        {QStringLiteral("http://127.0.0.1:1023") + path, QStringLiteral("http://127.0.0.1:80") + path,
            QStringLiteral("http://localhost:5000") + path, QStringLiteral("https://127.0.0.1:5000") + path,
            QStringLiteral("http://127.0.0.1:5000/oauth2/elsewhere"), redirect + QStringLiteral("?x=1")}) {
        // Starts from the attempt's real URL and swaps only the redirect, so nothing else in the
        // request can cause the refusal.
        QUrl changed = url;
        QUrlQuery query(changed);
        query.removeQueryItem(QStringLiteral("redirect_uri"));
        // Encoded first, as QUrlQuery expects; the "?x=1" of the last address must stay inside the
        // value.
        query.addQueryItem(
            QStringLiteral("redirect_uri"), QString::fromLatin1(QUrl::toPercentEncoding(forged)));
        changed.setQuery(query);
        const RawAnswer answer = rawRequest(standin->port(), "GET", targetOf(changed));
        EXPECT_EQ(answer.status, 400) << forged.toStdString();
        EXPECT_FALSE(answer.body.contains("href")) << forged.toStdString();
    }
    // The control: the unchanged URL is accepted, so the 400s above come from the redirect alone.
    EXPECT_EQ(rawRequest(standin->port(), "GET", targetOf(url)).status, 200);
}

// The screens' side: the browser's tokens stay inside the grant, which names
// the e-mail and signs in under the provider's id; each end of the browser's
// part reads as the screens expect it.
TEST_F(AuthDesktop, TheProviderSignInGrantsASignInAndSpeaksTheScreensFailures)
{
    const std::unique_ptr<RestAuthService> identity = identityService();
    RestAuthService &service = *identity;
    const std::unique_ptr<DesktopProviderSignIn> provider = desktopProviderSignInFor(
        *settings, service, http, clock, [this](QUrl url) { return open(std::move(url)); });
    // Null when the settings offer no provider, as with the sign-in in SetUp.
    ASSERT_TRUE(provider);
    EXPECT_EQ(provider->providerName(), QStringLiteral("Google"));

    std::unique_ptr<ProviderSignInAttempt> attempt = provider->begin(std::nullopt);
    const std::unique_ptr<ProviderGrant> grant = await(attempt->result());
    EXPECT_EQ(grant->emailClaim(), QStringLiteral("ann@example.test"));
    EXPECT_EQ(service.current().userId, std::nullopt) << "the grant alone signs nobody in";
    // The second step is separate, so the screens can read the e-mail before any session exists.
    await(grant->signIn());
    EXPECT_EQ(service.current().userId, uid);

    // Runs one attempt to its end and hands back what it threw, or null if it gave a grant. The
    // result is taken before the cancel, so the cancel meets an attempt that is being waited for.
    const auto failureOf
        = [&](std::unique_ptr<ProviderSignInAttempt> running, bool cancel) -> std::exception_ptr {
        auto result = running->result();
        if (cancel)
            running->cancel();
        try {
            (void)await(std::move(result));
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    };
    // Without a browser no redirect can get in ahead of the cancel.
    browse = false;
    EXPECT_THROW(
        std::rethrow_exception(failureOf(provider->begin(std::nullopt), true)), ProviderFlowCancelled);
    browse = true;
    // A fault for the exchange and what the screens must be told. An error reply adds its code
    // after the step's name; a lost connection has no code and leaves the name alone.
    struct Case {
        standin::Fault fault;
        SignInFailureReason reason;
        const char *detail;
    };
    // The dropped one last: the client may send it again on a new connection.
    const Case cases[] = {
        {{.pathGlob = QStringLiteral("/Exchange*"), .status = 500}, SignInFailureReason::unknown,
            "identity-exchange:unknown"},
        {{.pathGlob = QStringLiteral("/Exchange*"), .drop = true, .count = 5}, SignInFailureReason::network,
            "identity-exchange"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.detail);
        // Added before the attempt begins, so that its exchange meets the fault. Five drops leave
        // some to spare for a repeated request, and being last they cannot touch another case.
        standin->addFault(c.fault);
        const std::exception_ptr failure = failureOf(provider->begin(std::nullopt), false);
        // Null would mean that the attempt gave a grant, and a null pointer must not be rethrown.
        ASSERT_TRUE(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const SignInActionException &e) {
            EXPECT_EQ(e.signInReason(), c.reason);
            EXPECT_EQ(e.code(), QLatin1String(c.detail));
        } catch (...) {
            ADD_FAILURE() << "another failure";
        }
    }
}

// The claim is only read, not verified: the bare letters h and s do for header and signature.
// Anything but three parts with a JSON object and a non-empty e-mail string in the middle gives no
// claim, and no exception.
TEST(IdentityEmailClaim, ReadsOnlyAThreePartTokenWithAJsonEmail)
{
    // Encodes a payload as a token carries it, in base64url without padding.
    const auto part = [](const char *json) {
        return QByteArray(json).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    const QByteArray good = part(R"({"email":"ann@example.test"})");
    const std::pair<QByteArray, std::optional<QString>> cases[] = {
        {"h." + good + ".s", QStringLiteral("ann@example.test")},
        {"h." + good, std::nullopt},
        {"h." + good + ".s.x", std::nullopt},
        {"h." + part("not json") + ".s", std::nullopt},
        {"h." + part(R"(["ann@example.test"])") + ".s", std::nullopt},
        {"h." + part(R"({"email":""})") + ".s", std::nullopt},
        {"h." + part(R"({"email":7})") + ".s", std::nullopt},
        {"h.!!.s", std::nullopt},
    };
    // The rows fail in turn on two parts, four parts, text that is not JSON, an array, an empty
    // e-mail, a number, and characters outside base64url.
    for (const auto &[token, claim] : cases) {
        SCOPED_TRACE(token.toStdString());
        EXPECT_EQ(identityEmailClaimOf(std::span(
                      reinterpret_cast<const unsigned char *>(token.data()), std::size_t(token.size()))),
            claim);
    }
}

} // namespace
} // namespace tl::auth::test
