/*
 * Tests the adapter that lets a platform sign-in plugin take part in the app's own sign-in flow.
 * The first test covers two pure mappings, from plugin error codes to second-factor results and to
 * sign-in reasons. The second runs NativeSignInActions against FakePlugin: the plugin throws a
 * multi-factor failure carrying its factors and a resolver, the adapter offers the usable factors
 * to the prompt, and submitted codes go back through the resolver until one signs in.
 */
#include "tl_auth/native_identity_plugin.h"
#include "tl_auth/secret_text.h"
#include "tl_testing/await.h"

#include <gtest/gtest.h>

namespace tl::auth::test {
namespace {

using test_support::await;
using A = SecondFactorAnswer;
using R = SignInFailureReason;

TEST(AuthMfaNative, PluginFailuresAreClassifiedByCodeAndMessage)
{
    // For "resolve-signin-failed" the message decides: the assertion text passes the failure on,
    // the verification-code text is a plain wrongCode, and a missing or unknown message gives
    // wrongCode with the result's second field set. The other codes in the table are settled
    // without a message.
    const struct {
        const char *code;
        std::optional<QString> message;
        std::optional<SecondFactorResult> answer; // none: the failure passes on
    } cases[] = {
        {"invalid-verification-code", std::nullopt, SecondFactorResult {A::wrongCode}},
        {"invalid-multi-factor-session", std::nullopt, SecondFactorResult {A::expired}},
        {"too-many-requests", std::nullopt, SecondFactorResult {A::tooManyAttempts}},
        {"resolve-signin-failed", QStringLiteral("Assertion could not be created: x"), std::nullopt},
        {"resolve-signin-failed",
            QStringLiteral(
                "The multifactor verification code used to create the auth credential is invalid."),
            SecondFactorResult {A::wrongCode}},
        {"resolve-signin-failed", std::nullopt, SecondFactorResult {A::wrongCode, true}},
        {"resolve-signin-failed", QStringLiteral("session gone"), SecondFactorResult {A::wrongCode, true}},
        {"internal-error", std::nullopt, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(classifyNativeFailure(QLatin1String(c.code), c.message), c.answer) << c.code;

    // Codes are matched whole: "wrong-password " with its trailing space is unknown. A wrong
    // password and a bad address share one reason, so the two cannot be told apart from it.
    const std::pair<const char *, R> reasons[] = {
        {"wrong-password", R::invalidCredentials},
        {"invalid-email", R::invalidCredentials},
        {"email-already-in-use", R::emailAlreadyInUse},
        {"password-does-not-meet-requirements", R::passwordPolicy},
        {"invalid-multi-factor-session", R::secondFactorExpired},
        {"user-mismatch", R::differentAccount},
        {"network-request-failed", R::network},
        {"wrong-password ", R::unknown},
        {"multi-factor-auth-required", R::unknown},
    };
    for (const auto &[code, reason] : reasons)
        EXPECT_EQ(nativeSignInFailureReason(QLatin1String(code)), reason) << code;
}

// A plugin with one account whose factors it is given.
class FakePlugin final : public NativeIdentityPlugin {
public:
    QList<NativeFactorHint> factors;
    QString rightCode = QStringLiteral("424242");
    bool signedIn = false;
    QList<QString> resolvedWith;

    // Three ways out: a wrong password throws, an account without factors is signed in, and one
    // with factors throws a challenge whose resolver calls back into this object. The plugin must
    // therefore outlive that exception.
    QCoro::Task<void> signInWithEmailAndPassword(QString, SecretBytes password) override
    {
        if (textOf(password) != QLatin1String("pw"))
            throw NativePluginFailure(QStringLiteral("wrong-password"));
        if (factors.isEmpty()) {
            signedIn = true;
            co_return;
        }
        throw NativeMultiFactorFailure(
            factors, [this](QString, SecretBytes code) { return resolve(std::move(code)); });
    }
    QCoro::Task<void> signOut() override
    {
        signedIn = false;
        co_return;
    }

private:
    QCoro::Task<void> resolve(SecretBytes code)
    {
        // Recorded before the comparison, so rejected codes are listed too.
        resolvedWith.append(textOf(code));
        if (textOf(code) != rightCode)
            throw NativePluginFailure(QStringLiteral("resolve-signin-failed"),
                QStringLiteral(
                    "The multifactor verification code used to create the auth credential is invalid"));
        signedIn = true;
        co_return;
    }
};

TEST(AuthMfaNative, TheChallengeIsAnsweredThroughThePromptAndFailuresGetReasons)
{
    FakePlugin plugin;
    QList<SecondFactorHint> shown;
    QList<SecondFactorResult> answers;
    const SecondFactorPrompt prompt = [&](QList<SecondFactorHint> hints, SecondFactorSubmit submit) {
        shown = hints;
        // The coroutine captures nothing and gets its state as parameters, which are kept in its
        // own frame. Captures would live in the temporary closure, which is gone once this return
        // is done, while the coroutine may still be suspended.
        return [](SecondFactorSubmit submit, QString id,
                   QList<SecondFactorResult> *answers) -> QCoro::Task<void> {
            for (const QString &code : {QStringLiteral("000000"), QStringLiteral("424242")}) {
                auto check = submit(id, code);
                answers->append(co_await std::move(check));
            }
        }(std::move(submit), hints.value(0).mfaEnrollmentId, &answers);
    };
    NativeSignInActions actions(plugin, prompt);

    // nullopt means signed in; exceptions other than SignInActionException pass through.
    const auto reasonOf = [&](const QString &password) -> std::optional<R> {
        try {
            await(actions.signIn(QStringLiteral("ann@example.test"), password));
        } catch (const SignInActionException &e) {
            return e.signInReason();
        }
        return std::nullopt;
    };
    EXPECT_EQ(reasonOf(QStringLiteral("nope")), R::invalidCredentials);

    // Phone factors only: the challenge fails as itself, with no dialog.
    plugin.factors = {{QStringLiteral("p1"), std::nullopt, 0, true}};
    EXPECT_EQ(reasonOf(QStringLiteral("pw")), R::unknown);
    EXPECT_TRUE(shown.isEmpty());

    plugin.factors.append({QStringLiteral("t1"), QStringLiteral("Phone app"), 1700000000.1234, false});
    EXPECT_EQ(reasonOf(QStringLiteral("pw")), std::nullopt);
    EXPECT_TRUE(plugin.signedIn);
    // Of the two factors the phone one is left out, so the prompt sees t1 alone.
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].mfaEnrollmentId, QStringLiteral("t1"));
    // 1700000000.1234 seconds are 1700000000123.4 ms; the part below a millisecond is lost.
    EXPECT_EQ(shown[0].enrolledAt->toMSecsSinceEpoch(), 1700000000123);
    EXPECT_EQ(answers, (QList<SecondFactorResult> {{A::wrongCode}, {A::signedIn}}));
    EXPECT_EQ(plugin.resolvedWith, (QList<QString> {QStringLiteral("000000"), QStringLiteral("424242")}));
}

} // namespace
} // namespace tl::auth::test
