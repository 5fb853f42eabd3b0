#include "auth_fixture.h"

#include "tl_auth/rest_sign_in_actions.h"
#include "tl_core/io_failure.h"
#include "tl_testing/loopback_http.h"

#include <QJsonDocument>

namespace tl::auth::test {
namespace {

using test_support::await;
using test_support::CannedReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;
using R = SignInFailureReason;

// Awaits the task and returns its SignInActionException by value, so a test can check reason and
// code in one expression. A task that succeeds records a test failure and yields a placeholder
// with reason unknown and code "none", which lets the calling test run on. An exception of another
// type is not caught here and ends the test.
template<class T> SignInActionException failureOf(QCoro::Task<T> task)
{
    try {
        (void)await(std::move(task));
    } catch (const SignInActionException &e) {
        return e;
    }
    ADD_FAILURE() << "no sign-in failure";
    return SignInActionException(R::unknown, QStringLiteral("none"));
}

class AuthSignIn : public AuthTest {
protected:
    void SetUp() override
    {
        // The base runs first because the actions are built on the fixture's service, which is
        // dereferenced on the next line.
        AuthTest::SetUp();
        actions = std::make_unique<RestSignInActions>(*service);
    }
    std::unique_ptr<RestSignInActions> actions;
};

TEST_F(AuthSignIn, SignUpAndSignInPublishThePasswordProviderAndTheRefreshAllOfThem)
{
    const QString bo = QStringLiteral("bo@example.test");
    await(actions->signUp(bo, QStringLiteral("Brand-n3w!")));
    const AuthSession up = service->current();
    ASSERT_TRUE(up.userId);
    EXPECT_EQ(up.userId->size(), 32);
    EXPECT_EQ(up.email, bo);
    EXPECT_FALSE(up.emailVerified);
    EXPECT_EQ(up.providers, QSet<QString> {QStringLiteral("password")});
    EXPECT_EQ(actions->recentSignInMethod(), RecentSignInMethod::password);
    EXPECT_EQ(service->sessionSignInProvider(), QStringLiteral("password"));

    // There is no sign-out before this call: bo is still signed in, so finding the fixture user's
    // id afterwards proves the replacement.
    await(actions->signIn(kEmail, QString::fromLatin1(kPassword)));
    EXPECT_EQ(service->current().userId, uid) << "a sign-in replaces whoever was signed in";

    await(actions->signOut());
    EXPECT_EQ(service->current(), AuthSession::signedOut());
    // With nobody signed in there is no method to report, and the call throws instead of returning
    // a default.
    EXPECT_THROW((void)actions->recentSignInMethod(), SignInActionException);
}

TEST_F(AuthSignIn, TheServicesRefusalsReachTheScreensAsTheirReasons)
{
    // Each case holds a callable, not a task. A QCoro task starts running when it is created, so a
    // table of tasks would have all these calls in flight at once, and overlapping sign-ins
    // supersede each other.
    const struct {
        const char *label;
        std::function<QCoro::Task<void>()> action;
        R reason;
        // Compared with the whole code(), so the text after the colon in the weak password case
        // must survive as well. Three different codes share the reason invalidCredentials, and
        // only this field tells them apart.
        const char *detail;
    } cases[] = {
        {"wrong password", [&] { return actions->signIn(kEmail, QStringLiteral("Wr0ng-pass")); },
            R::invalidCredentials, "INVALID_LOGIN_CREDENTIALS"},
        {"unknown e-mail",
            [&] { return actions->signIn(QStringLiteral("cy@example.test"), QStringLiteral("x")); },
            R::invalidCredentials, "INVALID_LOGIN_CREDENTIALS"},
        {"malformed e-mail", [&] { return actions->signIn(QStringLiteral("cy"), QStringLiteral("x")); },
            R::invalidCredentials, "INVALID_EMAIL"},
        {"taken", [&] { return actions->signUp(kEmail, QStringLiteral("An0ther-one")); },
            R::emailAlreadyInUse, "EMAIL_EXISTS"},
        {"weak", [&] { return actions->signUp(QStringLiteral("dee@example.test"), QStringLiteral("12345")); },
            R::weakPassword, "WEAK_PASSWORD : Password should be at least 6 characters"},
        {"no session", [&] { return actions->sendVerificationEmail(); }, R::unknown, "NO_SESSION"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const SignInActionException e = failureOf(c.action());
        EXPECT_EQ(e.signInReason(), c.reason);
        EXPECT_EQ(e.code(), QString::fromLatin1(c.detail));
        // A refusal must leave nobody signed in, a refused sign-up included. The last case depends
        // on it, since it expects NO_SESSION.
        EXPECT_EQ(service->current(), AuthSession::signedOut());
    }
    // The credentials below are the right ones, so the failure can come only from the server being
    // down.
    standin->down(std::chrono::seconds(5));
    EXPECT_EQ(failureOf(actions->signIn(kEmail, QString::fromLatin1(kPassword))).signInReason(), R::network);
}

TEST_F(AuthSignIn, OfTwoSignInsStartedOneAfterTheOtherOnlyTheSecondIsApplied)
{
    const QString bo = QStringLiteral("bo@example.test");
    ASSERT_TRUE(standin->addUser(bo, QStringLiteral("Brand-n3w!")));
    // Both calls are started before either is awaited. Awaiting the first here would let it finish
    // normally and nothing would be superseded.
    auto first = actions->signIn(kEmail, QString::fromLatin1(kPassword));
    auto second = actions->signIn(bo, QStringLiteral("Brand-n3w!"));
    // The superseded call must fail rather than finish quietly, or its caller would believe that
    // kEmail is signed in while the session belongs to bo.
    const SignInActionException e = failureOf(std::move(first));
    EXPECT_EQ(e.signInReason(), R::unknown);
    EXPECT_EQ(e.code(), QStringLiteral("SUPERSEDED"));
    await(std::move(second));
    EXPECT_EQ(service->current().email, bo);
}

TEST_F(AuthSignIn, TheGuardsSortFailuresAsTheScreensNeedThem)
{
    // Every failure is passed through both guards. They differ on two rows: a time-out and a
    // format failure pass the signIn guard untouched, while basics turns them into network and
    // unknown. The first two rows show the matching of codes: WEAK_PASSWORD counts with a tail,
    // EMAIL_EXISTS with a tail does not.
    const struct {
        const char *label;
        std::exception_ptr failure;
        std::optional<R> signIn; // none: passes unchanged
        std::optional<R> basics;
    } cases[] = {
        {"refusal by its start",
            std::make_exception_ptr(RestAuthException(400, QStringLiteral("WEAK_PASSWORD : x"))),
            R::weakPassword, R::weakPassword},
        {"equality only", std::make_exception_ptr(RestAuthException(400, QStringLiteral("EMAIL_EXISTS : x"))),
            R::unknown, R::unknown},
        {"superseded", std::make_exception_ptr(RestAuthSuperseded()), R::unknown, R::unknown},
        {"connection", std::make_exception_ptr(ConnectionFailure()), R::network, R::network},
        {"time-out", std::make_exception_ptr(TimeoutFailure()), std::nullopt, R::network},
        {"format", std::make_exception_ptr(Failure(FailureReason::format, Message(MessageId {}))),
            std::nullopt, R::unknown},
        {"other", std::make_exception_ptr(std::runtime_error("x")), std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        for (const auto &[guard, expected] :
            {std::pair {SignInGuard::signIn, c.signIn}, std::pair {SignInGuard::basics, c.basics}}) {
            const std::exception_ptr out = guardedFailure(guard, c.failure);
            try {
                std::rethrow_exception(out);
            } catch (const SignInActionException &e) {
                // Also catches a wrong conversion: if the case expects the failure to pass
                // unchanged, expected is empty and cannot equal a reason.
                EXPECT_EQ(std::optional(e.signInReason()), expected);
            } catch (...) {
                EXPECT_EQ(expected, std::nullopt);
                // Exception pointers are equal only when they refer to the same exception object,
                // so a rethrown copy would not pass.
                EXPECT_EQ(out, c.failure) << "passed unchanged";
            }
        }
    }
}

TEST_F(AuthSignIn, MailedLinksVerifyTheAddressAndAResetForAnUnknownOneReadsAsSent)
{
    // An unknown address completes without an exception, so the caller cannot learn from it
    // whether an account exists. Only the empty mailbox shows that nothing was sent.
    await(actions->sendPasswordReset(QStringLiteral("nobody@example.test")));
    EXPECT_TRUE(standin->mailbox().isEmpty());
    await(actions->signIn(kEmail, QString::fromLatin1(kPassword)));
    EXPECT_FALSE(await(actions->checkEmailVerified()));
    await(actions->sendVerificationEmail());
    const QList<standin::StandinMail> mails = standin->mailbox();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].to, kEmail);
    EXPECT_EQ(mails[0].requestType, QStringLiteral("VERIFY_EMAIL"));
    EXPECT_EQ(standin->followLink(mails[0].code), std::nullopt);
    // The check after the link must both return the new state and publish it in the current
    // session, which the next line reads.
    EXPECT_TRUE(await(actions->checkEmailVerified()));
    EXPECT_TRUE(service->current().emailVerified);

    await(actions->sendPasswordReset(kEmail));
    // The size is one again, so the verification mail is gone by now and index 0 is the reset
    // mail.
    ASSERT_EQ(standin->mailbox().size(), 1);
    EXPECT_EQ(standin->followLink(standin->mailbox()[0].code, QStringLiteral("N3w-password")), std::nullopt);
    EXPECT_EQ(failureOf(actions->checkEmailVerified()).code(), QStringLiteral("TOKEN_EXPIRED"))
        << "a reset ends the other sessions";
    EXPECT_EQ(service->current().endedBecause, QString(kRefreshRefused));
    await(actions->signIn(kEmail, QStringLiteral("N3w-password")));
}

TEST_F(AuthSignIn, DeletionProvesThePasswordAgainOnceWhenTheServiceFindsTheProofTooOld)
{
    const standin::Fault tooOld {
        .pathGlob = "/v1/accounts:delete", .status = 400, .message = "CREDENTIAL_TOO_OLD_LOGIN_AGAIN"};
    EXPECT_EQ(failureOf(actions->deleteAccount(QString::fromLatin1(kPassword))).code(),
        QStringLiteral("NO_SESSION"));
    await(actions->signIn(kEmail, QString::fromLatin1(kPassword)));

    // With a count of 2 the first deletion is refused, the password is proved again, and the
    // repeated deletion is refused too. That second refusal reaches the caller, and the user stays
    // signed in.
    standin->addFault({.method = tooOld.method,
        .pathGlob = tooOld.pathGlob,
        .status = tooOld.status,
        .count = 2,
        .message = tooOld.message});
    EXPECT_EQ(failureOf(actions->deleteAccount(QString::fromLatin1(kPassword))).code(),
        QStringLiteral("CREDENTIAL_TOO_OLD_LOGIN_AGAIN"))
        << "a second refusal ends it";
    EXPECT_EQ(service->current().userId, uid);

    // Now the refusal does not outlast the renewed proof, so the same call goes through, clearing
    // both the session and the stored token.
    standin->addFault(tooOld);
    await(actions->deleteAccount(QString::fromLatin1(kPassword)));
    EXPECT_EQ(service->current(), AuthSession::signedOut());
    EXPECT_FALSE(storedToken());
    // The password is still the right one; the refusal shows that the account itself is gone.
    EXPECT_EQ(failureOf(actions->signIn(kEmail, QString::fromLatin1(kPassword))).signInReason(),
        R::invalidCredentials);
}

// Keeps what the client asks for on its way out.
struct RecordingHttp final : net::HttpClient {
    explicit RecordingHttp(net::HttpClient &inner)
        : inner(inner)
    {
    }
    QCoro::Task<net::HttpResponse> send(net::HttpRequest request) override
    {
        // Copied before the move below, which leaves the request unspecified. It is recorded even
        // when the inner client fails.
        sent.push_back(request);
        return inner.send(std::move(request));
    }
    // Not owned: the wrapped client must outlive this one, so the test declares it first.
    net::HttpClient &inner;
    std::vector<net::HttpRequest> sent;
};

// Answers the client's calls from a table, to send what the stand-in never does.
TEST(AuthSignInAnswers, TheUidComesFromTheClaimsWhenTheAnswerHasNoneAndABadTokenIsRefused)
{
    // Builds a token of three parts joined by dots, with the claims in the middle as unpadded
    // base64url, the form a JWT uses. The "two parts" case bypasses this helper to leave one out.
    const auto token = [](const QByteArray &claims) {
        return "e30." + claims.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
            + ".c2ln";
    };
    const struct {
        const char *label;
        QByteArray idToken;
        std::optional<QString> uid; // none: refused as malformed
    } cases[] = {
        {"claims only", token(R"({"exp":4102444800,"user_id":"from-claims","email_verified":true})"),
            QStringLiteral("from-claims")},
        {"no expiry", token(R"({"user_id":"from-claims"})"), std::nullopt},
        {"no user", token(R"({"exp":4102444800})"), std::nullopt},
        {"two parts", "e30.e30", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // Gives the same answer to every request and puts no user id beside the tokens, so the id
        // can come only from the claims.
        LoopbackHttpServer server([&](const RecordedRequest &) {
            return CannedReply::json(
                QJsonDocument(QJsonObject {{QStringLiteral("idToken"), QString::fromLatin1(c.idToken)},
                                  {QStringLiteral("refreshToken"), QStringLiteral("r1")},
                                  {QStringLiteral("expiresIn"), QStringLiteral("3600")}})
                    .toJson());
        });
        net::QtHttpClient qt;
        RecordingHttp http(qt);
        ManualClock clock;
        MemoryCredentialStore credentials;
        CredentialRefreshTokenStore store(credentials);
        const net::Endpoint origin = net::parseEndpoint(server.address()).value();
        RestAuthService service(
            {.endpoints = {.identity = origin, .tokens = origin, .apiKey = QStringLiteral("k")},
                .http = http,
                .store = store,
                .clock = clock});
        auto signing = service.signInWithEmailAndPassword(kEmail, utf8(kPassword));
        if (c.uid) {
            await(std::move(signing));
            EXPECT_EQ(service.current().userId, c.uid);
            EXPECT_TRUE(service.current().emailVerified);
        } else {
            // The service is called directly here, without RestSignInActions, so its own
            // RestAuthException arrives and not a SignInActionException.
            try {
                await(std::move(signing));
                ADD_FAILURE() << "taken as signed in";
            } catch (const RestAuthException &e) {
                EXPECT_EQ(e.code(), QStringLiteral("MALFORMED_ANSWER"));
            }
            EXPECT_EQ(service.current(), AuthSession::signedOut());
            EXPECT_FALSE(await(service.freshIdToken()));
        }
        // Holds for the refused tokens too, because the request goes out before the answer can be
        // judged. The assertion guards the index below.
        ASSERT_FALSE(http.sent.empty());
        EXPECT_EQ(http.sent[0].timeout, kIdentityCallTimeout) << "a stalled call cannot hang a dialog";
        const RecordedRequest &sent = server.requests().at(0);
        EXPECT_EQ(sent.path, QStringLiteral("/v1/accounts:signInWithPassword"));
        EXPECT_EQ(sent.query.queryItemValue(QStringLiteral("key")), QStringLiteral("k"));
        EXPECT_EQ(sent.headers.value("content-type"), "application/json");
        EXPECT_EQ(
            QJsonDocument::fromJson(sent.body).object().value(QLatin1String("returnSecureToken")), true);
    }
}

} // namespace
} // namespace tl::auth::test
