/*
 * Signs in through a native plugin and turns what the plugin throws into the app's own failures
 * and second-factor answers. signIn hands the plugin's step to prompting, which catches a
 * multi-factor challenge, collects its factors and lets runSecondFactorPrompt ask for a code. Each
 * submitted code goes through resolveOne, where classifyNativeFailure decides between an answer
 * the prompt can show and a failure that travels on. What escapes ends in signIn, which rethrows
 * it with a reason from nativeSignInFailureReason or from guardedFailure.
 */
#include "tl_auth/native_identity_plugin.h"

#include "tl_auth/rest_sign_in_actions.h"
#include "tl_auth/secret_text.h"

#include <QDateTime>

#include <cmath>

namespace tl::auth {

namespace {

using A = SecondFactorAnswer;

// Returning a result keeps the prompt going; throwing ends it. A failure that
// classifyNativeFailure does not know is therefore rethrown unchanged, for signIn to translate.
QCoro::Task<SecondFactorResult> resolveOne(
    NativeMultiFactorFailure::Resolve resolve, QString id, QString code)
{
    std::optional<SecondFactorResult> classified;
    try {
        QCoro::Task<void> resolving = resolve(std::move(id), guardedUtf8(code));
        co_await std::move(resolving);
        co_return SecondFactorResult {A::signedIn};
    } catch (const NativePluginFailure &e) {
        classified = classifyNativeFailure(e.code(), e.message());
        if (!classified)
            throw;
    }
    co_return *classified;
}

// Runs a step of the plugin and answers its multi-factor challenge.
QCoro::Task<void> prompting(SecondFactorPrompt prompt, QCoro::Task<void> step)
{
    // The challenge is copied out of the handler because C++ allows no co_await inside a catch
    // block, and answering it has to await.
    std::optional<NativeMultiFactorFailure> challenge;
    try {
        co_await std::move(step);
        co_return;
    } catch (const NativeMultiFactorFailure &e) {
        challenge = e;
    }
    QList<SecondFactorHint> hints;
    for (const NativeFactorHint &factor : challenge->hints()) {
        if (factor.phone)
            continue;
        // The plugin gives seconds with a fraction: 1700000000.25 becomes 1700000000250 ms,
        // rounded to the nearest millisecond.
        hints.append({factor.uid, factor.displayName.value_or(QString()),
            QDateTime::fromMSecsSinceEpoch(qint64(std::llround(factor.enrolledAtSeconds * 1000)), Qt::UTC)});
    }
    // With only phone factors there is nothing to ask a code for. The challenge goes on as a plain
    // failure, and since its code is not in the reason table, signIn reports it as unknown.
    if (hints.isEmpty())
        throw *challenge;
    // The lambda holds its own resolve function, so it can be called again after a wrong code.
    SecondFactorSubmit submit = [resolve = challenge->resolve()](QString id, QString code) {
        return resolveOne(resolve, std::move(id), std::move(code));
    };
    QCoro::Task<void> answering
        = runSecondFactorPrompt(std::move(prompt), std::move(hints), std::move(submit));
    co_await std::move(answering);
}

} // namespace

NativePluginFailure::NativePluginFailure(QString code, std::optional<QString> message)
    : std::runtime_error("NativePluginFailure(" + code.toStdString() + ")")
    , m_code(std::move(code))
    , m_message(std::move(message))
{
}

NativeMultiFactorFailure::NativeMultiFactorFailure(QList<NativeFactorHint> hints, Resolve resolve)
    : NativePluginFailure(QStringLiteral("multi-factor-auth-required"))
    , m_hints(std::move(hints))
    , m_resolve(std::move(resolve))
{
}

// None means the failure is no answer to a code. Three codes decide by themselves; only
// "resolve-signin-failed" is told apart by the start of its message, and without a message it
// falls through to the last case.
std::optional<SecondFactorResult> classifyNativeFailure(
    const QString &code, const std::optional<QString> &message)
{
    if (code == QLatin1String("invalid-verification-code"))
        return SecondFactorResult {A::wrongCode};
    if (code == QLatin1String("invalid-multi-factor-session"))
        return SecondFactorResult {A::expired};
    if (code == QLatin1String("too-many-requests"))
        return SecondFactorResult {A::tooManyAttempts};
    if (code != QLatin1String("resolve-signin-failed"))
        return std::nullopt;
    const QString text = message.value_or(QString());
    if (text.startsWith(QLatin1String("Assertion could not be created")))
        return std::nullopt;
    if (text.startsWith(
            QLatin1String("The multifactor verification code used to create the auth credential is invalid")))
        return SecondFactorResult {A::wrongCode};
    // Anything else the plugin could not resolve: the user may start over.
    return SecondFactorResult {A::wrongCode, true};
}

SignInFailureReason nativeSignInFailureReason(const QString &code)
{
    using R = SignInFailureReason;
    // Compared by equality. An unknown user and a wrong password share one reason, so the reason
    // alone does not tell them apart.
    static const std::pair<const char *, R> table[] = {
        {"user-not-found", R::invalidCredentials},
        {"wrong-password", R::invalidCredentials},
        {"invalid-credential", R::invalidCredentials},
        {"invalid-email", R::invalidCredentials},
        {"email-already-in-use", R::emailAlreadyInUse},
        {"weak-password", R::weakPassword},
        {"password-does-not-meet-requirements", R::passwordPolicy},
        {"too-many-requests", R::tooManyAttempts},
        {"invalid-verification-code", R::secondFactorWrongCode},
        {"invalid-multi-factor-session", R::secondFactorExpired},
        {"account-exists-with-different-credential", R::accountExistsWithDifferentCredential},
        {"user-mismatch", R::differentAccount},
        {"network-request-failed", R::network},
    };
    for (const auto &[known, reason] : table) {
        if (code == QLatin1String(known))
            return reason;
    }
    return R::unknown;
}

QCoro::Task<void> NativeSignInActions::signIn(QString email, QString password)
{
    // Both handlers only store the translated failure; it is thrown once they are left. The
    // plugin's raw code travels beside the reason.
    std::exception_ptr failure;
    try {
        QCoro::Task<void> step = m_plugin.signInWithEmailAndPassword(std::move(email), guardedUtf8(password));
        QCoro::Task<void> answered = prompting(m_prompt, std::move(step));
        co_await std::move(answered);
        co_return;
    } catch (const NativePluginFailure &e) {
        failure
            = std::make_exception_ptr(SignInActionException(nativeSignInFailureReason(e.code()), e.code()));
    } catch (...) {
        failure = guardedFailure(SignInGuard::signIn, std::current_exception());
    }
    std::rethrow_exception(failure);
}

QCoro::Task<void> NativeSignInActions::signOut()
{
    QCoro::Task<void> step = m_plugin.signOut();
    co_await std::move(step);
}

} // namespace tl::auth
