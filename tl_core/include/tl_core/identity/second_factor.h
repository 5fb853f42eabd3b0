#pragma once

#include "tl_core/enums.h"
#include "tl_core/failure.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tl {

// One enrolled authenticator of the account. Its text form names only the id.
struct SecondFactorHint {
    QString mfaEnrollmentId;
    QString displayName = {}; // empty when the service gives none
    std::optional<QDateTime> enrolledAt = std::nullopt;
    friend bool operator==(const SecondFactorHint &, const SecondFactorHint &) = default;
};

// In this order, which the code dialog relies on.
enum class SecondFactorAnswer { signedIn, wrongCode, expired, tooManyAttempts, failed };

template<> struct CodedEnum<SecondFactorAnswer> {
    using E = SecondFactorAnswer;
    static constexpr std::string_view name = "SecondFactorAnswer";
    static constexpr std::array<CodedValue<E>, 5> values {{
        {E::signedIn, "signedIn", 0},
        {E::wrongCode, "wrongCode", 1},
        {E::expired, "expired", 2},
        {E::tooManyAttempts, "tooManyAttempts", 3},
        {E::failed, "failed", 4},
    }};
};

// The answer to one code; only a native arm ever offers to start over.
struct SecondFactorResult {
    SecondFactorAnswer answer = SecondFactorAnswer::failed;
    bool offerStartOver = false;
    friend bool operator==(const SecondFactorResult &, const SecondFactorResult &) = default;
};

enum class SecondFactorFailure { cancelled, expired, tooManyAttempts };

template<> struct CodedEnum<SecondFactorFailure> {
    using E = SecondFactorFailure;
    static constexpr std::string_view name = "SecondFactorFailure";
    static constexpr std::array<CodedValue<E>, 3> values {{
        {E::cancelled, "cancelled", 0},
        {E::expired, "expired", 1},
        {E::tooManyAttempts, "tooManyAttempts", 2},
    }};
};

// A sign-in that asked for a second factor did not complete. Its detail
// reads "SecondFactorException(cancelled)".
class SecondFactorException : public Failure {
public:
    explicit SecondFactorException(SecondFactorFailure failure);
    [[nodiscard]] SecondFactorFailure failure() const noexcept { return m_failure; }

private:
    SecondFactorFailure m_failure;
};

// The check of one code the user typed for one of the hints. The screen
// hands the text over; the arm turns it into guarded memory at once.
using SecondFactorSubmit
    = std::function<QCoro::Task<SecondFactorResult>(QString mfaEnrollmentId, QString code)>;

// Shows the code dialog for the hints and completes when it closes, however
// it closes. The dialog calls submit for each code and reacts to its answer:
// signedIn closes it, wrongCode keeps it open, the others are shown until
// the user closes it. An empty prompt cannot show a dialog: the sign-in ends
// as cancelled.
using SecondFactorPrompt
    = std::function<QCoro::Task<void>(QList<SecondFactorHint> hints, SecondFactorSubmit submit)>;

// Drives one code step through the prompt: one check in flight at a time (a
// submit during a check answers wrongCode and sends nothing), the first
// answer other than wrongCode final. Completes when signed in; otherwise
// fails with SecondFactorException, or with the failure of the last check.
[[nodiscard]] QCoro::Task<void> runSecondFactorPrompt(
    SecondFactorPrompt prompt, QList<SecondFactorHint> hints, SecondFactorSubmit submit);

enum class SecondFactorEnrollmentFailure {
    alreadyEnrolled,
    limitExceeded,
    network,
    notFound,
    recentLoginRequired,
    sessionExpired,
    tooManyAttempts,
    unknown,
    unsupportedFirstFactor,
    unverifiedEmail,
    wrongCode,
};

template<> struct CodedEnum<SecondFactorEnrollmentFailure> {
    using E = SecondFactorEnrollmentFailure;
    static constexpr std::string_view name = "SecondFactorEnrollmentFailure";
    static constexpr std::array<CodedValue<E>, 11> values {{
        {E::alreadyEnrolled, "alreadyEnrolled", 0},
        {E::limitExceeded, "limitExceeded", 1},
        {E::network, "network", 2},
        {E::notFound, "notFound", 3},
        {E::recentLoginRequired, "recentLoginRequired", 4},
        {E::sessionExpired, "sessionExpired", 5},
        {E::tooManyAttempts, "tooManyAttempts", 6},
        {E::unknown, "unknown", 7},
        {E::unsupportedFirstFactor, "unsupportedFirstFactor", 8},
        {E::unverifiedEmail, "unverifiedEmail", 9},
        {E::wrongCode, "wrongCode", 10},
    }};
};

// A change to the account's factors failed; the detail is the service's
// code, never a secret. Its detail reads
// "SecondFactorEnrollmentException(INVALID_CODE)".
class SecondFactorEnrollmentException : public Failure {
public:
    SecondFactorEnrollmentException(SecondFactorEnrollmentFailure failure, QString detail);
    [[nodiscard]] SecondFactorEnrollmentFailure failure() const noexcept { return m_failure; }
    [[nodiscard]] const QString &code() const noexcept { return m_code; }
    // A lost or expired enrolment.
    [[nodiscard]] static SecondFactorEnrollmentException expired();

private:
    SecondFactorEnrollmentFailure m_failure;
    QString m_code;
};

// An enrolment under way, as the two-step page holds it while the user sets
// up the app. The shared secret lives only in the arm's guarded memory; the
// texts are made when the page draws them. Gone once cleared: on success, a
// failure for good, or its deadline.
class EnrollmentSecret {
public:
    virtual ~EnrollmentSecret() = default;
    // The shared secret in groups of four, for typing into an app.
    [[nodiscard]] virtual std::optional<QString> setupKey() const = 0;
    // The key URI for the QR code.
    [[nodiscard]] virtual std::optional<QString> otpauthUri() const = 0;
    [[nodiscard]] virtual std::optional<QDateTime> expiresAt() const = 0;
    virtual void clear() = 0;
};

// The authenticator factors of the signed-in account, for the two-step
// page. Every operation fails with SecondFactorEnrollmentException, except
// confirmPassword, which fails as a sign-in action does.
class SecondFactorActions {
public:
    virtual ~SecondFactorActions() = default;
    [[nodiscard]] virtual QCoro::Task<QList<SecondFactorHint>> listFactors() = 0;
    [[nodiscard]] virtual QCoro::Task<std::unique_ptr<EnrollmentSecret>> startEnrollment() = 0;
    // A wrong code keeps the secret for another try; any other failure clears it.
    [[nodiscard]] virtual QCoro::Task<void> finishEnrollment(
        EnrollmentSecret &secret, QString code, QString displayName)
        = 0;
    [[nodiscard]] virtual QCoro::Task<void> removeFactor(QString mfaEnrollmentId) = 0;
    [[nodiscard]] virtual QCoro::Task<void> confirmPassword(QString password) = 0;
};

} // namespace tl
