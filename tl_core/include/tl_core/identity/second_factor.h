#pragma once

#include "tl_core/enums.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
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

} // namespace tl
