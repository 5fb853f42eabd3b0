#include "auth_fixture.h"

#include "tl_core/io_failure.h"
#include "tl_testing/spin_until.h"

#include <QLoggingCategory>
#include <QMutex>

namespace tl::auth::test {
namespace {

using test_support::await;
using test_support::spinUntil;

using AuthSession_Restore = AuthTest;

TEST_F(AuthSession_Restore, SignsInAgainOnlyWithAStoredTokenTheServiceStillTakes)
{
    signIn();
    // A token from a real sign-in, kept here because each case starts from an emptied store and
    // puts it back or not.
    const std::optional<QString> stored = storedToken();
    ASSERT_TRUE(stored);
    // "refused" has to stay the last row: faults are cleared between the cases but a revocation is
    // not undone, so a later row could not use the stored token.
    const struct {
        const char *label;
        bool entry;
        std::function<void(standin::CloudStandin &, const QString &)> before;
        bool signedIn;
        bool entryKept;
        bool refused;
    } cases[] = {
        {"no entry", false, {}, false, false, false},
        {"taken", true, {}, true, true, false},
        {"offline", true,
            [](standin::CloudStandin &s, const QString &) {
                s.addFault({.pathGlob = "/v1/token", .drop = true, .count = 3});
            },
            false, true, false},
        {"refused", true, [](standin::CloudStandin &s, const QString &u) { s.revokeTokens(u); }, false, false,
            true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        standin->clearFaults();
        credentials = MemoryCredentialStore();
        if (c.entry)
            (void)await(credentials.write(
                CredentialRefreshTokenStore::kService, CredentialRefreshTokenStore::kEntry, *stored));
        if (c.before)
            c.before(*standin, uid);
        auto restored = makeService();
        const int requests = standin->requestCount();
        await(restored->restoreSession());
        const AuthSession session = restored->current();
        EXPECT_EQ(session.userId.has_value(), c.signedIn);
        if (c.signedIn) {
            EXPECT_EQ(session.userId, uid);
            EXPECT_EQ(session.email, kEmail);
            EXPECT_EQ(session.providers, QSet<QString> {QStringLiteral("password")});
            EXPECT_TRUE(await(restored->freshIdToken()));
        } else {
            EXPECT_FALSE(await(restored->freshIdToken()));
        }
        // Being offline is no refusal: the session stays signed out without a reason and the entry
        // is kept, so a later start can try again.
        EXPECT_EQ(storedToken().has_value(), c.entryKept);
        EXPECT_EQ(session.endedBecause, c.refused ? std::optional(QString(kRefreshRefused)) : std::nullopt);
        if (!c.entry) {
            EXPECT_EQ(standin->requestCount(), requests) << "nothing is asked without a stored token";
        }
    }
}

TEST_F(AuthSession_Restore, ALateRestoreAfterTheStartGaveUpChangesNothing)
{
    signIn();
    auto restored = makeService();
    std::vector<AuthSession> seen;
    const auto watch
        = restored->watchSessions([&](const AsyncValue<AuthSession> &v) { seen.push_back(*v.dataOrNull()); });
    // The delay holds the token call open, so abandonRestore runs while the restore is still in
    // flight.
    standin->addFault({.pathGlob = "/v1/token", .delayMs = 300});
    auto restoring = restored->restoreSession();
    (void)restored->abandonRestore();
    await(std::move(restoring));
    EXPECT_EQ(seen, std::vector<AuthSession> {AuthSession::signedOut()}) << "only the first session, at once";
    EXPECT_FALSE(await(restored->freshIdToken()));
    EXPECT_TRUE(storedToken()) << "kept for the next start";
}

TEST_F(AuthSession_Restore, IsSignedInFromTheTokenAndEndsWhenTheLookUpBehindItIsRefused)
{
    signIn();
    auto restored = makeService();
    int published = 0;
    const auto watch = restored->watchSessions([&](const AsyncValue<AuthSession> &) { ++published; });
    // The fault hits the look-up and leaves the token call alone. The restore can thus sign in
    // from the token first, and the refusal arrives afterwards.
    standin->addFault({.pathGlob = "/v1/accounts:lookup", .status = 400, .message = "USER_DISABLED"});
    await(restored->restoreSession());
    EXPECT_EQ(restored->current().userId, uid) << "before the look-up answers";
    EXPECT_EQ(restored->current().email, kEmail);
    ASSERT_TRUE(spinUntil([&] { return restored->current().endedBecause.has_value(); }));
    EXPECT_EQ(published, 3) << "signed out, signed in, refused";
    EXPECT_FALSE(storedToken());
}

using AuthSession_Tokens = AuthTest;

TEST_F(AuthSession_Tokens, ACachedTokenIsHandedOutUntilAMinuteIsLeftWithoutAnyRequest)
{
    signIn();
    const std::optional<QString> first = await(service->freshIdToken());
    ASSERT_TRUE(first);
    // With a lifetime of 3,600 s, 61 s are left after 3,539 s and the cached token is still handed
    // out. Two seconds more leave 59, under the minute, and the next call refreshes.
    clock.advance(std::chrono::seconds(3600 - 61));
    const int requests = standin->requestCount();
    EXPECT_EQ(await(service->freshIdToken()), first);
    EXPECT_EQ(standin->requestCount(), requests);
    clock.advance(std::chrono::seconds(2));
    EXPECT_TRUE(await(service->freshIdToken()));
    EXPECT_EQ(standin->requestCount(), requests + 2) << "the token call and the look-up";
    EXPECT_EQ(service->current().userId, uid);
}

TEST_F(AuthSession_Tokens, TwoForcedRefreshesAtOnceEachRefreshAndTheSessionHolds)
{
    signIn();
    const int requests = standin->requestCount();
    // The two are not joined into one: two refreshes of two requests each, token call and look-up,
    // give the four counted below.
    auto a = service->forceFreshIdToken();
    auto b = service->forceFreshIdToken();
    EXPECT_TRUE(await(std::move(a)));
    EXPECT_TRUE(await(std::move(b)));
    EXPECT_EQ(standin->requestCount(), requests + 4);
    EXPECT_EQ(service->current().userId, uid);
    EXPECT_TRUE(await(service->forceFreshIdToken())) << "the refresh token was not used up";
}

TEST_F(AuthSession_Tokens, OnlyTheFourRefusalsEndTheSessionAndANetworkFailureKeepsIt)
{
    const struct {
        const char *label;
        standin::Fault fault;
        bool ends;
    } cases[] = {
        {"expired, with text after the code",
            {.pathGlob = "/v1/token", .status = 400, .message = "TOKEN_EXPIRED : the token has expired"},
            true},
        {"disabled", {.pathGlob = "/v1/token", .status = 400, .message = "USER_DISABLED"}, true},
        {"not found", {.pathGlob = "/v1/token", .status = 400, .message = "USER_NOT_FOUND"}, true},
        {"invalid", {.pathGlob = "/v1/token", .status = 400, .message = "INVALID_REFRESH_TOKEN"}, true},
        {"another code", {.pathGlob = "/v1/token", .status = 400, .message = "QUOTA_EXCEEDED"}, false},
        {"server fault", {.pathGlob = "/v1/token", .status = 500}, false},
        {"dropped", {.pathGlob = "/v1/token", .drop = true, .count = 3}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // An earlier row may have ended the session, so each row signs in anew before its fault is
        // set.
        signIn();
        standin->addFault(c.fault);
        auto refreshing = service->forceFreshIdToken();
        EXPECT_TRUE(spinUntil([&] { return refreshing.isReady(); }));
        EXPECT_ANY_THROW((void)test_support::resultOf(refreshing));
        const AuthSession session = service->current();
        EXPECT_EQ(session.userId.has_value(), !c.ends);
        EXPECT_EQ(session.endedBecause.has_value(), c.ends);
        EXPECT_EQ(storedToken().has_value(), !c.ends);
        // Where the session holds, this is the cached token: the clock has not moved, so no
        // refresh is needed.
        EXPECT_EQ(await(service->freshIdToken()).has_value(), !c.ends);
    }
}

TEST_F(AuthSession_Tokens, ARevokedTokenEndsTheSessionAtTheNextRefresh)
{
    signIn();
    standin->revokeTokens(uid);
    try {
        (void)await(service->forceFreshIdToken());
        ADD_FAILURE() << "the refresh was taken";
    } catch (const RestAuthException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("TOKEN_EXPIRED"));
        EXPECT_STREQ(e.what(), "RestAuthException(400, TOKEN_EXPIRED)");
    }
    EXPECT_STREQ(RestAuthSuperseded().what(), "RestAuthSuperseded()");
    EXPECT_EQ(service->current(), AuthSession {.endedBecause = QString(kRefreshRefused)});
    EXPECT_FALSE(storedToken());
}

// Writes that wait until the test lets them through, to line several up.
class GatedTokenStore final : public RestAuthTokenStore {
public:
    QCoro::Task<std::optional<SecretBytes>> readRefreshToken() override { co_return std::nullopt; }
    QCoro::Task<void> writeRefreshToken(std::optional<SecretBytes> token) override
    {
        // The local copy of the pointer keeps the gate alive and reachable while gates grows and
        // may move its elements.
        auto gate = gates.emplace_back(std::make_shared<OneShot<>>());
        co_await gate->wait();
        // Reached after the gate opens, so landed lists the writes that got through, in order; a
        // call without a token is a removal.
        landed.push_back(token
                ? QString::fromLatin1(reinterpret_cast<const char *>(token->data()), qsizetype(token->size()))
                : QStringLiteral("(removed)"));
    }
    std::vector<std::shared_ptr<OneShot<>>> gates;
    QStringList landed;
};

TEST_F(AuthSession_Tokens, OfWritesWaitingAtOnceOnlyTheNewestReachesTheStore)
{
    GatedTokenStore gated;
    const net::Endpoint origin = net::parseEndpoint(standin->origin()).value();
    RestAuthService gatedService(
        {.endpoints = {.identity = origin, .tokens = origin, .apiKey = standin->apiKey()},
            .http = http,
            .store = gated,
            .clock = clock});
    // With gate 0 shut, the first sign-in hangs in its write. The sign-out and two more sign-ins
    // come in behind it: the second gives way to the third, and the waiting writes do not reach
    // the store until the first is through.
    auto first = gatedService.signInWithEmailAndPassword(kEmail, utf8(kPassword));
    ASSERT_TRUE(spinUntil([&] { return gated.gates.size() == 1; }));
    auto out = gatedService.signOut();
    auto second = gatedService.signInWithEmailAndPassword(kEmail, utf8(kPassword));
    auto third = gatedService.signInWithEmailAndPassword(kEmail, utf8(kPassword));
    EXPECT_THROW(await(std::move(second)), RestAuthSuperseded) << "a newer sign-in started";
    ASSERT_TRUE(spinUntil([&] { return gatedService.generation() == 3; })) << "the third is being stored";
    gated.gates[0]->set();
    EXPECT_THROW(await(std::move(first)), RestAuthSuperseded) << "signed out while it was stored";
    // The second gate belongs to the newest waiting write, the third sign-in's token. The
    // sign-out's removal gets no gate, yet signOut() still completes below.
    ASSERT_TRUE(spinUntil([&] { return gated.gates.size() == 2; }));
    gated.gates[1]->set();
    await(std::move(out));
    await(std::move(third));
    EXPECT_EQ(gated.landed.size(), 2) << "the sign-out's removal was overtaken";
    EXPECT_NE(gated.landed.last(), QStringLiteral("(removed)"));
    EXPECT_EQ(gatedService.current().userId, uid);
}

using AuthSession_Faults = AuthTest;

TEST_F(AuthSession_Faults, AStoreThatRefusesTheNewTokenLeavesASessionForThisRunOnly)
{
    credentials.failing = true;
    signIn();
    EXPECT_EQ(service->current().userId, uid) << "the tokens and the session name the same user";
    EXPECT_FALSE(service->sessionIsKept());
    // The tokens are held in memory, so the session works for this run although nothing was
    // stored.
    EXPECT_TRUE(await(service->freshIdToken()));
    credentials.failing = false;
    signIn();
    EXPECT_TRUE(service->sessionIsKept());
}

TEST_F(AuthSession_Faults, ASignOutTheStoreRefusesStillEndsTheSessionAndTheEntryGoesBeforeTheNextRestore)
{
    signIn();
    credentials.failing = true;
    EXPECT_ANY_THROW(await(service->signOut()));
    EXPECT_EQ(service->current(), AuthSession::signedOut());
    EXPECT_FALSE(await(service->freshIdToken()));
    credentials.failing = false;
    ASSERT_TRUE(storedToken());
    // The next start, in a process of its own.
    CredentialRefreshTokenStore nextStart(credentials, dir.filePath(QStringLiteral("removal-pending")));
    // The new store shares the credentials and the path of the mark with the old one but not its
    // object, so it can learn of the pending removal from that file.
    const net::Endpoint origin = net::parseEndpoint(standin->origin()).value();
    RestAuthService restarted(
        {.endpoints = {.identity = origin, .tokens = origin, .apiKey = standin->apiKey()},
            .http = http,
            .store = nextStart,
            .clock = clock});
    await(restarted.restoreSession());
    EXPECT_EQ(restarted.current(), AuthSession::signedOut())
        << "not signed in again by a token signed out of";
    EXPECT_FALSE(storedToken());
    // A new sign-in writes a new entry through the first store. That it can be restored shows that
    // the pending removal does not linger and delete it.
    signIn();
    await(restarted.restoreSession());
    EXPECT_EQ(restarted.current().userId, uid) << "the mark went with the entry";
}

TEST_F(AuthSession_Faults, AnIdTokenWithoutItsClaimsIsNeverTakenAsSignedIn)
{
    // Three parts joined by dots, with a base64url payload. Its exp of 1 is one second after the
    // start of 1970, so reading the claims does not depend on the token still being in date.
    const QByteArray good = QByteArrayLiteral("eyJhbGciOiJIUzI1NiJ9.")
        + QByteArrayLiteral(R"({"exp":1,"user_id":"u"})")
              .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        + ".c2ln";
    EXPECT_TRUE(idTokenClaims(good));
    // Too few parts, too many, a payload that is not base64, a JSON array instead of an object,
    // and no JSON at all.
    for (const QByteArray &bad : {QByteArray("a.b"), QByteArray("a.b.c.d"), QByteArray("a.!!!.c"),
             "a." + QByteArray("[1]").toBase64(QByteArray::Base64UrlEncoding) + ".c",
             "a." + QByteArray("not json").toBase64(QByteArray::Base64UrlEncoding) + ".c"}) {
        SCOPED_TRACE(bad.constData());
        EXPECT_FALSE(idTokenClaims(bad));
    }
}

// Every line the process logs while it runs.
class CapturedLog {
public:
    CapturedLog()
    {
        // Set before the handler goes in: a message handler is a plain function without captures
        // and finds this object through the static pointer.
        instance() = this;
        QLoggingCategory::setFilterRules(QStringLiteral("RestAuthService.debug=true"));
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
            // Messages may come from several threads, so lines are added and read under the lock.
            QMutexLocker lock(&instance()->m_mutex);
            instance()->m_lines.append(text);
        });
    }
    ~CapturedLog()
    {
        // The old handler comes back first; if the pointer were cleared before that, a message in
        // between would go through null.
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules({});
        instance() = nullptr;
    }
    [[nodiscard]] QString text()
    {
        QMutexLocker lock(&m_mutex);
        return m_lines.join(u'\n');
    }

private:
    static CapturedLog *&instance()
    {
        static CapturedLog *current = nullptr;
        return current;
    }
    QtMessageHandler m_previous = nullptr;
    QMutex m_mutex;
    QStringList m_lines;
};

TEST_F(AuthSession_Faults, NoAddressPasswordOrTokenReachesALogOrAFailure)
{
    CapturedLog log;
    const QString other = QStringLiteral("bo@example.test");
    await(service->signUp(other, utf8(kPassword)));
    await(service->signOut());
    signIn();
    const QString idToken = await(service->forceFreshIdToken()).value();
    // Read before the revocation, since the refused refresh removes the entry and there would be
    // no value to take.
    const QString refreshToken = storedToken().value();
    standin->revokeTokens(uid);
    QString failure;
    try {
        (void)await(service->forceFreshIdToken());
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    await(service->signOut());
    const QString lines = log.text() + failure;
    // Without any output the search below would pass without testing anything.
    EXPECT_FALSE(lines.isEmpty()) << "the service logs";
    for (const QString &secret : {kEmail, other, QString::fromLatin1(kPassword), idToken, refreshToken})
        EXPECT_FALSE(lines.contains(secret)) << secret.left(4).toStdString();
}

} // namespace
} // namespace tl::auth::test
