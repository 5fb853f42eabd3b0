#include "standin_fixture.h"

#include <QDir>
#include <QSettings>
#include <QUrl>

namespace tl::standin::test {
namespace {

using StandinIdentity = StandinTest;

TEST_F(StandinIdentity, AccountsSignUpSignInAndRefreshWithTheServicesCodes)
{
    const QByteArray key = "?key=" + standin->apiKey().toLatin1();
    // The last argument, which carries the ID token further down, stays empty: these calls go with
    // the API key alone.
    auto accounts = [&](const QByteArray &verb, const QByteArray &body) {
        return send("POST", "/v1/accounts:" + verb + key, body, QByteArray());
    };
    // The body is a form, so the token is percent-encoded; a raw "&" or "+" in it would be read as
    // form syntax.
    auto refresh = [&](const QString &refreshToken) {
        return send("POST", "/v1/token" + key,
            "grant_type=refresh_token&refresh_token=" + QUrl::toPercentEncoding(refreshToken), QByteArray());
    };
    auto code = [](const RawReply &reply) {
        return reply.object()
            .value(QLatin1String("error"))
            .toObject()
            .value(QLatin1String("message"))
            .toString();
    };
    // The address is signed up in mixed case, while the lookup and the later sign-ins use lower
    // case, so the test also shows that one account answers to both.
    const RawReply up
        = accounts("signUp", R"({"email":"Ann@Example.test","password":"s3cret!","returnSecureToken":true})");
    ASSERT_EQ(up.status, 200) << up.body.toStdString();
    const QString uid = up.object().value(QLatin1String("localId")).toString();
    EXPECT_EQ(uid.size(), 32);
    // With this token the read of the user's own path is expected to give 404: it was let through
    // and found no document, where a refusal would have another status.
    const QByteArray idToken = up.object().value(QLatin1String("idToken")).toString().toLatin1();

    // The ID token opens the user's own documents and names the account.
    EXPECT_EQ(send("GET", base("/users/" + uid.toLatin1() + "/profile/main"), {}, idToken).status, 404);
    const RawReply looked = accounts("lookup", R"({"idToken":")" + idToken + R"("})");
    ASSERT_EQ(looked.status, 200);
    EXPECT_EQ(looked.object()
                  .value(QLatin1String("users"))
                  .toArray()
                  .at(0)
                  .toObject()
                  .value(QLatin1String("email"))
                  .toString(),
        QStringLiteral("ann@example.test"));

    // Each row is meant to fail for one reason. "weak" has a good address and five characters,
    // "malformed" a password of six and a bad address. "taken" repeats the first address in lower
    // case. A wrong password and an unknown address share one code, so the reply does not tell
    // which addresses have accounts.
    const struct {
        const char *label;
        QByteArray verb;
        QByteArray body;
        const char *code;
    } refusals[] = {
        {"taken", "signUp", R"({"email":"ann@example.test","password":"another1"})", "EMAIL_EXISTS"},
        {"weak", "signUp", R"({"email":"bo@example.test","password":"12345"})", "WEAK_PASSWORD"},
        {"malformed", "signUp", R"({"email":"bo","password":"123456"})", "INVALID_EMAIL"},
        {"wrong password", "signInWithPassword", R"({"email":"ann@example.test","password":"nope"})",
            "INVALID_LOGIN_CREDENTIALS"},
        {"unknown e-mail", "signInWithPassword", R"({"email":"cy@example.test","password":"s3cret!"})",
            "INVALID_LOGIN_CREDENTIALS"},
        {"forged token", "lookup", R"({"idToken":"a.b.c"})", "INVALID_ID_TOKEN"},
    };
    for (const auto &r : refusals) {
        const RawReply reply = accounts(r.verb, r.body);
        EXPECT_EQ(reply.status, 400) << r.label;
        // Only the start is compared, which leaves room for a message to carry text after its
        // code.
        EXPECT_TRUE(code(reply).startsWith(QLatin1String(r.code)))
            << r.label << ": " << code(reply).toStdString();
    }
    EXPECT_EQ(send("POST", "/v1/accounts:signInWithPassword?key=wrong", R"({"email":"ann@example.test"})",
                  QByteArray())
                  .status,
        400);

    const RawReply in
        = accounts("signInWithPassword", R"({"email":"ann@example.test","password":"s3cret!"})");
    ASSERT_EQ(in.status, 200);
    EXPECT_EQ(in.object().value(QLatin1String("localId")).toString(), uid);
    const QString refreshToken = in.object().value(QLatin1String("refreshToken")).toString();

    // A refresh does not use its token up, so two at once both succeed.
    RawExchange first(standin->port(), "POST", "/v1/token" + key,
        "grant_type=refresh_token&refresh_token=" + QUrl::toPercentEncoding(refreshToken), QByteArray());
    RawExchange second(standin->port(), "POST", "/v1/token" + key,
        "grant_type=refresh_token&refresh_token=" + QUrl::toPercentEncoding(refreshToken), QByteArray());
    // Both exchanges are created before either is waited for, so the two refreshes overlap;
    // calling the refresh helper twice would run them one after the other.
    ASSERT_TRUE(test_support::spinUntil([&] { return first.done() && second.done(); }));
    EXPECT_EQ(first.reply().status, 200);
    EXPECT_EQ(second.reply().status, 200);
    EXPECT_EQ(first.reply().object().value(QLatin1String("user_id")).toString(), uid);
    EXPECT_EQ(code(refresh(QStringLiteral("unknown"))), QStringLiteral("INVALID_REFRESH_TOKEN"));

    // Revoking hits the tokens already given out, not the account: the old one now reads as
    // expired, yet a new sign-in yields one that refreshes.
    standin->revokeTokens(uid);
    EXPECT_EQ(code(refresh(refreshToken)), QStringLiteral("TOKEN_EXPIRED"));
    const QString later
        = accounts("signInWithPassword", R"({"email":"ann@example.test","password":"s3cret!"})")
              .object()
              .value(QLatin1String("refreshToken"))
              .toString();
    EXPECT_EQ(refresh(later).status, 200);
    // The token in later has just worked, so the refusal that follows can only come from the
    // account's state. The right password is refused with the same code.
    standin->disableUser(uid);
    EXPECT_EQ(code(refresh(later)), QStringLiteral("USER_DISABLED"));
    EXPECT_EQ(code(accounts("signInWithPassword", R"({"email":"ann@example.test","password":"s3cret!"})")),
        QStringLiteral("USER_DISABLED"));
}

TEST_F(StandinIdentity, TheDemoSeedHasItsUserAndTheConfigNamesTheIdentityService)
{
    // The sign-in below uses the password from the first call, so a second seeding that replaced
    // it would show there too.
    const QString password = standin->seedDemo();
    EXPECT_EQ(standin->seedDemo(), password) << "seeding again keeps the user";
    const QByteArray body = R"({"email":"demo@example.test","password":")" + password.toLatin1() + R"("})";
    EXPECT_EQ(send("POST", "/v1/accounts:signInWithPassword?key=" + standin->apiKey().toLatin1(), body,
                  QByteArray())
                  .status,
        200);
    standin->writeCloudConfig();
    const QSettings ini(QDir(dir.path()).filePath(QStringLiteral("cloud.ini")), QSettings::IniFormat);
    EXPECT_EQ(ini.value(QStringLiteral("cloud/apiKey")).toString(), standin->apiKey());
    EXPECT_EQ(ini.value(QStringLiteral("cloud/identity")).toString(), standin->origin());
    EXPECT_EQ(ini.value(QStringLiteral("cloud/tokens")).toString(), standin->origin());
}

} // namespace
} // namespace tl::standin::test
