#include "../auth_fixture.h"

#include "tl_auth/rest_second_factor_actions.h"
#include "tl_auth/rest_sign_in_actions.h"
#include "tl_core/async/async.h"

namespace tl::auth::test {
namespace {

using test_support::await;
using A = SecondFactorAnswer;
using F = SecondFactorEnrollmentFailure;

// Awaits the task and hands back the E it throws, or nullopt when it finishes normally. An
// exception of another type is not caught here, so it leaves the test as an error instead of
// passing for "no failure".
template<class E, class T> std::optional<E> failureOf(QCoro::Task<T> task)
{
    try {
        (void)await(std::move(task));
    } catch (const E &e) {
        return e;
    }
    return std::nullopt;
}

TEST(AuthMfaUri, TheKeyUriNamesItsAlgorithmAndEncodesItsLabel)
{
    // Algorithm names are normalised: "hmac_sha512" becomes SHA512, "sha256-512" also gives SHA512
    // although it holds 256 too, and a missing name or one such as MD5 falls back to SHA1. In the
    // label @ becomes %40, + becomes %2B and a space becomes %20, not a plus sign.
    const struct {
        std::optional<QString> algorithm;
        QString account;
        QString expected;
    } cases[] = {
        {std::nullopt, QStringLiteral("ann@example.test"),
            QStringLiteral("otpauth://totp/Tillora:ann%40example.test?secret=JBSWY3DP&issuer=Tillora"
                           "&algorithm=SHA1&digits=6&period=30")},
        {QStringLiteral("hmac_sha512"), QStringLiteral("a+b@x.test"),
            QStringLiteral("otpauth://totp/Tillora:a%2Bb%40x.test?secret=JBSWY3DP&issuer=Tillora"
                           "&algorithm=SHA512&digits=6&period=30")},
        {QStringLiteral("SHA256"), QStringLiteral("ann smith@x.test"),
            QStringLiteral("otpauth://totp/Tillora:ann%20smith%40x.test?secret=JBSWY3DP&issuer=Tillora"
                           "&algorithm=SHA256&digits=6&period=30")},
        {QStringLiteral("sha256-512"), QStringLiteral("a@x.test"),
            QStringLiteral("otpauth://totp/Tillora:a%40x.test?secret=JBSWY3DP&issuer=Tillora"
                           "&algorithm=SHA512&digits=6&period=30")},
        {QStringLiteral("MD5"), QStringLiteral("a@x.test"),
            QStringLiteral("otpauth://totp/Tillora:a%40x.test?secret=JBSWY3DP&issuer=Tillora"
                           "&algorithm=SHA1&digits=6&period=30")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(buildOtpauthUri(c.account, 6, c.algorithm, 30, u"JBSWY3DP"), c.expected)
            << c.account.toStdString();
    // Groups of four from the left: ten letters leave a last group of two, eight leave no trailing
    // space.
    EXPECT_EQ(setupKeyGroups(u"ABCDEFGHIJ"), QStringLiteral("ABCD EFGH IJ"));
    EXPECT_EQ(setupKeyGroups(u"ABCDEFGH"), QStringLiteral("ABCD EFGH"));
}

TEST(AuthMfaCodes, EnrolmentFailuresComeFromTheServicesCodeByItsStart)
{
    // The code is compared from its first character, so "INVALID_CODE : the code is wrong" still
    // gives wrongCode, while XINVALID_CODE, which merely contains the code, gives unknown.
    const std::pair<const char *, F> cases[] = {
        {"INVALID_CODE : the code is wrong", F::wrongCode},
        {"INVALID_SESSION_INFO", F::sessionExpired},
        {"SESSION_EXPIRED", F::sessionExpired},
        {"CREDENTIAL_TOO_OLD_LOGIN_AGAIN", F::recentLoginRequired},
        {"MISSING_MFA_ENROLLMENT_ID", F::notFound},
        {"TOO_MANY_ATTEMPTS_TRY_LATER : later", F::tooManyAttempts},
        {"NO_SESSION", F::unknown},
        {"XINVALID_CODE", F::unknown},
    };
    for (const auto &[code, failure] : cases)
        EXPECT_EQ(failureForRestCode(QString::fromLatin1(code)), failure) << code;
}

// A prompt that plays the dialog: it submits the codes it is given in
// turn, the first two at once so the second meets the first in flight.
struct ScriptedDialog {
    QList<QString> codes;
    // Needs at least two entries in codes, as play then submits both together.
    bool overlapFirstTwo = false;
    QList<SecondFactorResult> answers;

    // A plain coroutine, not a capturing lambda: the prompt's closure may
    // go before the dialog does.
    static QCoro::Task<void> play(
        ScriptedDialog *self, QList<SecondFactorHint> hints, SecondFactorSubmit submit)
    {
        const QString id = hints.value(0).mfaEnrollmentId;
        const QList<QString> codes = self->codes;
        for (qsizetype i = 0; i < codes.size(); ++i) {
            // Both submits start before either is awaited. The second is awaited first because it
            // is answered at once, while the first may hang on its check; prepending puts the
            // answers back in the order of submission.
            if (self->overlapFirstTwo && i == 0) {
                auto first = submit(id, codes[0]);
                auto second = submit(id, codes[1]);
                self->answers.append(co_await std::move(second));
                self->answers.prepend(co_await std::move(first));
                // Together with the loop's own step this moves past both codes, on to index 2.
                ++i;
                continue;
            }
            auto check = submit(id, codes[i]);
            const SecondFactorResult result = co_await std::move(check);
            self->answers.append(result);
            // A wrong code moves on to the next one, as a user would retry; another answer closes
            // the dialog.
            if (result.answer != A::wrongCode)
                break;
        }
    }
    // The closure keeps a pointer to this object, so the dialog has to outlive the run it is used
    // in.
    SecondFactorPrompt prompt()
    {
        return [this](QList<SecondFactorHint> hints, SecondFactorSubmit submit) {
            return play(this, std::move(hints), std::move(submit));
        };
    }
};

TEST(AuthMfaPrompt, TheRunnerKeepsOneCheckInFlightAndEndsByTheFinalAnswer)
{
    const QList<SecondFactorHint> hints {{QStringLiteral("f1")}};
    // No dialog at all, and a dialog closed without a code: cancelled.
    for (const SecondFactorPrompt &prompt : {SecondFactorPrompt(),
             SecondFactorPrompt(
                 [](QList<SecondFactorHint>, SecondFactorSubmit) -> QCoro::Task<void> { co_return; })}) {
        const auto failure = failureOf<SecondFactorException>(
            runSecondFactorPrompt(prompt, hints, [](QString, QString) -> QCoro::Task<SecondFactorResult> {
                ADD_FAILURE() << "nothing is checked";
                co_return SecondFactorResult {A::signedIn};
            }));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->failure(), SecondFactorFailure::cancelled);
    }

    // The second code meets the first in flight: wrongCode, never sent.
    OneShot<> release;
    QList<QString> sent;
    ScriptedDialog overlapping {.codes = {QStringLiteral("111111"), QStringLiteral("222222")},
        .overlapFirstTwo = true,
        .answers = {}};
    auto run = runSecondFactorPrompt(
        overlapping.prompt(), hints, [&](QString, QString code) -> QCoro::Task<SecondFactorResult> {
            // Recorded before the wait, so sent shows which codes reached the check even while the
            // gate is shut.
            sent.append(code);
            co_await release.wait();
            co_return SecondFactorResult {A::signedIn};
        });
    // Read before anything is awaited: the tasks run at once up to their first suspension, so both
    // codes have been submitted by now and just the first got through.
    EXPECT_EQ(sent, QList<QString> {QStringLiteral("111111")});
    release.set();
    await(std::move(run));
    EXPECT_EQ(overlapping.answers, (QList<SecondFactorResult> {{A::signedIn}, {A::wrongCode}}));

    // Wrong codes keep the dialog; expired and a failed check end it so.
    const struct {
        // The entries are the check's results in turn. A::failed is not returned but stands for a
        // throw, and failure is empty in that row because the thrown exception comes out, not a
        // SecondFactorException.
        QList<SecondFactorResult> script;
        std::optional<SecondFactorFailure> failure;
        bool rethrown;
    } endings[] = {
        {{{A::wrongCode}, {A::expired}}, SecondFactorFailure::expired, false},
        {{{A::tooManyAttempts}}, SecondFactorFailure::tooManyAttempts, false},
        {{{A::wrongCode}, {A::failed}}, std::nullopt, true},
    };
    for (const auto &ending : endings) {
        qsizetype next = 0;
        ScriptedDialog dialog {
            .codes = {QStringLiteral("1"), QStringLiteral("2")}, .overlapFirstTwo = false, .answers = {}};
        auto task = runSecondFactorPrompt(
            dialog.prompt(), hints, [&](QString, QString) -> QCoro::Task<SecondFactorResult> {
                // The index stays inside the script because the dialog stops after the first
                // answer that is not wrongCode, and each script ends with such an answer.
                const SecondFactorResult result = ending.script[next++];
                if (result.answer == A::failed)
                    throw RestAuthSuperseded();
                co_return result;
            });
        if (ending.rethrown) {
            EXPECT_TRUE(failureOf<RestAuthSuperseded>(std::move(task))) << "the check's own failure, kept";
            // The dialog is told A::failed in place of the exception, while the task itself throws
            // the original one to its caller.
            EXPECT_EQ(dialog.answers.last().answer, A::failed);
        } else {
            const auto failure = failureOf<SecondFactorException>(std::move(task));
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->failure(), *ending.failure);
        }
    }
}

class AuthMfa : public AuthTest {
protected:
    void SetUp() override
    {
        AuthTest::SetUp();
        factors = std::make_unique<RestSecondFactorActions>(*service, clock);
    }

    // Enrols an authenticator for the signed-in user, as the two-step page does.
    void enrol()
    {
        std::unique_ptr<EnrollmentSecret> secret = await(factors->startEnrollment());
        await(factors->finishEnrollment(*secret, standin->currentCode(uid).value(), QString()));
    }

    std::unique_ptr<RestSecondFactorActions> factors;
};

TEST_F(AuthMfa, AWrongCodeKeepsTheEnrolmentAndTheRightOneFinishesIt)
{
    signIn();
    const int before = service->generation();
    std::unique_ptr<EnrollmentSecret> secret = await(factors->startEnrollment());
    ASSERT_TRUE(secret->setupKey());
    // The key is shown in groups, so the spaces come out before it is compared with the key in the
    // URI. Thirty-two base32 characters of five bits make 160 bits.
    const QString key = secret->setupKey()->remove(QLatin1Char(' '));
    EXPECT_EQ(key.size(), 32);
    EXPECT_TRUE(
        secret->otpauthUri()->startsWith(QStringLiteral("otpauth://totp/Tillora:ann%40example.test?secret=")
            + key + QStringLiteral("&issuer=")));

    // The wrong code is 000000 unless that happens to be the code of the moment; then 111111 is
    // sent, so the test cannot hit the right code by chance.
    const auto wrong = failureOf<SecondFactorEnrollmentException>(factors->finishEnrollment(*secret,
        QStringLiteral("000000") == standin->currentCode(uid) ? QStringLiteral("111111")
                                                              : QStringLiteral("000000"),
        QString()));
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->failure(), F::wrongCode);
    EXPECT_TRUE(secret->setupKey()) << "a wrong code keeps the secret";

    await(factors->finishEnrollment(*secret, standin->currentCode(uid).value(), QString()));
    EXPECT_FALSE(secret->setupKey()) << "a finished enrolment holds nothing";
    EXPECT_GT(service->generation(), before) << "the service's new tokens are kept";
    const QList<SecondFactorHint> listed = await(factors->listFactors());
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].displayName, QStringLiteral("Authenticator app"));
    EXPECT_TRUE(listed[0].enrolledAt);

    // The next one, unnamed, is the backup; a cleared secret sends nothing.
    std::unique_ptr<EnrollmentSecret> second = await(factors->startEnrollment());
    second->clear();
    const int requests = standin->requestCount();
    const auto gone = failureOf<SecondFactorEnrollmentException>(
        factors->finishEnrollment(*second, QStringLiteral("123456"), QString()));
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->code(), QStringLiteral("enrollment-expired"));
    EXPECT_EQ(standin->requestCount(), requests);
    second = await(factors->startEnrollment());
    // A name of blanks counts as none, and with one factor already enrolled the default is then
    // "Backup authenticator" instead of "Authenticator app".
    await(factors->finishEnrollment(*second, standin->currentCode(uid).value(), QStringLiteral("  ")));
    EXPECT_EQ(await(factors->listFactors()).value(1).displayName, QStringLiteral("Backup authenticator"));

    // The second removal below names an id that is gone and gets notFound, not silent success.
    await(factors->removeFactor(listed[0].mfaEnrollmentId));
    EXPECT_EQ(await(factors->listFactors()).size(), 1);
    const auto missing
        = failureOf<SecondFactorEnrollmentException>(factors->removeFactor(listed[0].mfaEnrollmentId));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->failure(), F::notFound);
}

TEST_F(AuthMfa, APasswordSignInAsksForTheCodeAndEndsSignedIn)
{
    signIn();
    enrol();
    await(service->signOut());

    // Without a prompt the sign-in is cancelled, and the screens hear so.
    RestSignInActions actions(*service);
    try {
        await(actions.signIn(kEmail, QString::fromLatin1(kPassword)));
        ADD_FAILURE() << "signed in without a code";
    } catch (const SignInActionException &e) {
        EXPECT_EQ(e.signInReason(), SignInFailureReason::secondFactorCancelled);
    }
    EXPECT_FALSE(service->current().userId);

    // A wrong code keeps the dialog; the authenticator's code signs in.
    QList<SecondFactorHint> shown;
    ScriptedDialog dialog;
    service->setSecondFactorPrompt([&](QList<SecondFactorHint> hints, SecondFactorSubmit submit) {
        shown = hints;
        // The code is read when the prompt opens, not when the test starts, since it changes with
        // time.
        const QString right = standin->currentCode(uid).value();
        dialog.codes
            = {right == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000"), right};
        return dialog.prompt()(std::move(hints), std::move(submit));
    });
    await(actions.signIn(kEmail, QString::fromLatin1(kPassword)));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].displayName, QStringLiteral("Authenticator app"));
    EXPECT_EQ(dialog.answers, (QList<SecondFactorResult> {{A::wrongCode}, {A::signedIn}}));
    EXPECT_EQ(service->current().userId, uid);
    EXPECT_EQ(service->current().email, kEmail);
    EXPECT_TRUE(storedToken());
}

} // namespace
} // namespace tl::auth::test
