#pragma once

#include "tl_auth/rest_auth_service.h"
#include "tl_core/identity/second_factor.h"
#include "tl_core/time/clock.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace tl::auth {

// The enrolment failure of an identity service's code, by the first
// matching start.
[[nodiscard]] SecondFactorEnrollmentFailure failureForRestCode(QStringView code);

// The key URI an authenticator app reads from the QR code. The algorithm
// is told by "512" or "256" in its name, SHA1 otherwise; label and query
// are percent-encoded as URI components.
[[nodiscard]] QString buildOtpauthUri(QStringView accountName, int digits,
    const std::optional<QString> &hashingAlgorithm, int period, QStringView secret);
// The secret in groups of four characters, for typing into an app.
[[nodiscard]] QString setupKeyGroups(QStringView secret);

// The authenticator factors over the identity client. The service and the
// clock outlive it. An enrolment's secret, URI and handle stay in guarded
// memory until it is cleared.
class RestSecondFactorActions final : public SecondFactorActions {
public:
    RestSecondFactorActions(RestAuthService &service, Clock &clock)
        : m_service(service)
        , m_clock(clock)
    {
    }

    QCoro::Task<QList<SecondFactorHint>> listFactors() override;
    QCoro::Task<std::unique_ptr<EnrollmentSecret>> startEnrollment() override;
    QCoro::Task<void> finishEnrollment(EnrollmentSecret &secret, QString code, QString displayName) override;
    QCoro::Task<void> removeFactor(QString mfaEnrollmentId) override;
    QCoro::Task<void> confirmPassword(QString password) override;

private:
    RestAuthService &m_service;
    Clock &m_clock;
    LifeGuard m_life;
};

} // namespace tl::auth
