/*
 * Lists, adds and removes second factors of the time-based code kind through a REST service.
 * startEnrollment fetches a shared key and returns an object holding the key text, an otpauth URI
 * and the session handle; finishEnrollment takes that same object back with the user's code and
 * sends the handle on. The two calls therefore need that order and one shared object. Service
 * errors pass through enrollmentFailure, which gives REST codes and network trouble one exception
 * type, while confirmPassword uses the mapping of the sign-in actions.
 */
#include "tl_auth/rest_second_factor_actions.h"

#include "tl_auth/rest_sign_in_actions.h"
#include "tl_auth/secret_text.h"
#include "tl_core/io_failure.h"

#include <QUrl>

namespace tl::auth {

namespace {

// Goes into the URI twice, as the prefix of the label and as the issuer parameter, so both always
// agree.
const QString kIssuer = QStringLiteral("Tillora");

// Qt escapes the UTF-8 bytes, so the result is pure ASCII and fromLatin1 loses nothing. "a+b:c"
// becomes "a%2Bb%3Ac", which keeps a colon in the account name apart from the one that follows the
// issuer.
QString component(QStringView text)
{
    // Letters, digits and the unreserved marks stay; everything else, the
    // at sign and the plus included, is escaped.
    return QString::fromLatin1(QUrl::toPercentEncoding(text.toString(), "!*'()"));
}

// What the two-step page holds while the user sets up the app; every
// text is made only when the page asks for it.
class RestEnrollmentSecret final : public EnrollmentSecret {
public:
    RestEnrollmentSecret(
        SecretBytes setupKey, SecretBytes otpauthUri, SecretBytes handle, std::optional<QDateTime> expiresAt)
        : m_setupKey(std::move(setupKey))
        , m_uri(std::move(otpauthUri))
        , m_handle(std::move(handle))
        , m_expiresAt(std::move(expiresAt))
    {
    }

    std::optional<QString> setupKey() const override
    {
        return m_cleared ? std::nullopt : std::optional(textOf(m_setupKey));
    }
    std::optional<QString> otpauthUri() const override
    {
        return m_cleared ? std::nullopt : std::optional(textOf(m_uri));
    }
    std::optional<QDateTime> expiresAt() const override { return m_expiresAt; }
    // The flag makes the getters answer nullopt afterwards instead of an empty text. The expiry
    // stays readable, and a second call does no harm.
    void clear() override
    {
        m_cleared = true;
        m_setupKey = SecretBytes();
        m_uri = SecretBytes();
        m_handle = SecretBytes();
    }
    // Hands out a new SecretBytes built from the stored bytes and leaves the stored one in place,
    // so a second attempt after a wrong code still finds its handle.
    [[nodiscard]] std::optional<SecretBytes> takeHandle() const
    {
        return m_cleared ? std::nullopt : std::optional(SecretBytes(m_handle.bytes()));
    }

private:
    SecretBytes m_setupKey;
    SecretBytes m_uri;
    SecretBytes m_handle;
    std::optional<QDateTime> m_expiresAt;
    bool m_cleared = false;
};

// Rethrows the failure to sort it by type. A SecondFactorEnrollmentException comes back as it is,
// so a failure already mapped keeps its code; what no rule covers is returned unchanged too.
std::exception_ptr enrollmentFailure(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SecondFactorEnrollmentException &) {
        return failure;
    } catch (const RestAuthException &e) {
        return std::make_exception_ptr(
            SecondFactorEnrollmentException(failureForRestCode(e.code()), e.code()));
    } catch (const TimeoutFailure &e) {
        return std::make_exception_ptr(
            SecondFactorEnrollmentException(SecondFactorEnrollmentFailure::network, failureTypeName(e)));
    } catch (const Failure &e) {
        if (e.reason() == FailureReason::offline)
            return std::make_exception_ptr(
                SecondFactorEnrollmentException(SecondFactorEnrollmentFailure::network, failureTypeName(e)));
        return failure;
    } catch (...) {
        return failure;
    }
}

// Awaits the task and maps whatever it throws. The last line is reached only through the catch,
// since the try block otherwise returns, so failure is never null there.
template<class T> QCoro::Task<T> guarded(QCoro::Task<T> task)
{
    std::exception_ptr failure;
    try {
        co_return co_await std::move(task);
    } catch (...) {
        failure = enrollmentFailure(std::current_exception());
    }
    std::rethrow_exception(failure);
}

} // namespace

// Compares by prefix, so a code followed by details still matches: "INVALID_CODE : x" gives
// wrongCode. The first matching row wins, which matters if a new row begins with the text of
// another.
SecondFactorEnrollmentFailure failureForRestCode(QStringView code)
{
    using F = SecondFactorEnrollmentFailure;
    static const struct {
        const char *start;
        F failure;
    } table[] = {
        {"UNVERIFIED_EMAIL", F::unverifiedEmail},
        {"INVALID_SESSION_INFO", F::sessionExpired},
        {"SESSION_EXPIRED", F::sessionExpired},
        {"CREDENTIAL_TOO_OLD_LOGIN_AGAIN", F::recentLoginRequired},
        {"INVALID_CODE", F::wrongCode},
        {"SECOND_FACTOR_EXISTS", F::alreadyEnrolled},
        {"SECOND_FACTOR_LIMIT_EXCEEDED", F::limitExceeded},
        {"UNSUPPORTED_FIRST_FACTOR", F::unsupportedFirstFactor},
        {"MFA_ENROLLMENT_NOT_FOUND", F::notFound},
        {"MISSING_MFA_ENROLLMENT_ID", F::notFound},
        {"TOO_MANY_ATTEMPTS_TRY_LATER", F::tooManyAttempts},
    };
    for (const auto &row : table) {
        if (code.startsWith(QLatin1String(row.start)))
            return row.failure;
    }
    return F::unknown;
}

QString buildOtpauthUri(QStringView accountName, int digits, const std::optional<QString> &hashingAlgorithm,
    int period, QStringView secret)
{
    // SHA1 stands when the service names no algorithm or one without 512 or 256 in it.
    // "HmacSha256" gives SHA256.
    QString algorithm = QStringLiteral("SHA1");
    if (hashingAlgorithm) {
        const QString upper = hashingAlgorithm->toUpper();
        if (upper.contains(QLatin1String("512")))
            algorithm = QStringLiteral("SHA512");
        else if (upper.contains(QLatin1String("256")))
            algorithm = QStringLiteral("SHA256");
    }
    return QStringLiteral("otpauth://totp/") + component(kIssuer) + QLatin1Char(':') + component(accountName)
        + QStringLiteral("?secret=") + component(secret) + QStringLiteral("&issuer=") + component(kIssuer)
        + QStringLiteral("&algorithm=") + algorithm + QStringLiteral("&digits=") + QString::number(digits)
        + QStringLiteral("&period=") + QString::number(period);
}

// Splits the key into blocks of four for reading; the last may be shorter, so "ABCDEFGHIJ" becomes
// "ABCD EFGH IJ". An empty key gives an empty text.
QString setupKeyGroups(QStringView secret)
{
    QStringList groups;
    for (qsizetype at = 0; at < secret.size(); at += 4)
        groups.append(secret.mid(at, 4).toString());
    return groups.join(QLatin1Char(' '));
}

QCoro::Task<QList<SecondFactorHint>> RestSecondFactorActions::listFactors()
{
    co_return co_await guarded(m_service.listSecondFactors());
}

QCoro::Task<std::unique_ptr<EnrollmentSecret>> RestSecondFactorActions::startEnrollment()
{
    // The email becomes the account name in the URI, so without one the enrolment stops before the
    // service is asked.
    const std::optional<QString> email = m_service.current().email;
    if (!email || email->isEmpty())
        throw SecondFactorEnrollmentException(
            SecondFactorEnrollmentFailure::unknown, QStringLiteral("NO_EMAIL"));
    RestTotpSessionInfo session = co_await guarded(m_service.startTotpEnrollment());
    const QString secret = textOf(session.sharedSecretKey);
    // Six digits and a period of 30 seconds apply where the service sends no values of its own.
    const QString uri = buildOtpauthUri(*email, session.verificationCodeLength.value_or(6),
        session.hashingAlgorithm, session.periodSec.value_or(30), secret);
    co_return std::make_unique<RestEnrollmentSecret>(guardedUtf8(setupKeyGroups(secret)), guardedUtf8(uri),
        std::move(session.sessionInfo), session.finalizeEnrollmentTime);
}

QCoro::Task<void> RestSecondFactorActions::finishEnrollment(
    EnrollmentSecret &secret, QString code, QString displayName)
{
    // An object of another class, or one already cleared, yields no handle and is treated like an
    // expired one. The expiry moment itself already counts as expired; without an expiry time this
    // check never ends the enrolment.
    auto *enrollment = dynamic_cast<RestEnrollmentSecret *>(&secret);
    std::optional<SecretBytes> handle = enrollment ? enrollment->takeHandle() : std::nullopt;
    if (!handle || (secret.expiresAt() && !(m_clock.now() < *secret.expiresAt()))) {
        secret.clear();
        throw SecondFactorEnrollmentException::expired();
    }
    // Taken before the first await. The secret is only a reference, so after a suspension it is
    // touched only while this token still holds.
    const LifeGuard::Token alive = m_life.token();
    try {
        QString name = displayName;
        // A name of blanks counts as missing, while any other name is sent as typed. The lookup
        // sits inside the try, so its failure is handled like one of the finishing call.
        if (name.trimmed().isEmpty()) {
            // The names the service keeps for the factors; the first is the
            // one most accounts ever have.
            const QList<SecondFactorHint> factors = co_await m_service.listSecondFactors();
            name = factors.isEmpty() ? QStringLiteral("Authenticator app")
                                     : QStringLiteral("Backup authenticator");
        }
        // Named, not temporaries of the await: the compiler mishandles those.
        QCoro::Task<void> finishing
            = m_service.finishTotpEnrollment(name, std::move(*handle), guardedUtf8(code));
        co_await std::move(finishing);
    } catch (...) {
        const std::exception_ptr failure = enrollmentFailure(std::current_exception());
        // Thrown again so that the type can be examined. A failure that enrollmentFailure left in
        // another type skips this handler and reaches the caller with the secret uncleared.
        try {
            std::rethrow_exception(failure);
        } catch (const SecondFactorEnrollmentException &e) {
            // A wrong code keeps the enrolment for another try.
            if (alive && e.failure() != SecondFactorEnrollmentFailure::wrongCode)
                secret.clear();
            throw;
        }
    }
    if (alive)
        secret.clear();
}

QCoro::Task<void> RestSecondFactorActions::removeFactor(QString mfaEnrollmentId)
{
    co_await guarded(m_service.withdrawSecondFactor(std::move(mfaEnrollmentId)));
}

// Fails with the sign-in exception type, not the enrolment one. Under the basics guard a timeout
// is reported as network.
QCoro::Task<void> RestSecondFactorActions::confirmPassword(QString password)
{
    std::exception_ptr failure;
    try {
        QCoro::Task<void> confirming = m_service.confirmPassword(guardedUtf8(password));
        co_await std::move(confirming);
        co_return;
    } catch (...) {
        failure = guardedFailure(SignInGuard::basics, std::current_exception());
    }
    std::rethrow_exception(failure);
}

} // namespace tl::auth
