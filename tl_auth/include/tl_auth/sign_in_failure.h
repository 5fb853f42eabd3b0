#pragma once

#include "tl_core/identity/sign_in_actions.h"

#include <QString>
#include <QStringView>

namespace tl::auth {

// The reason of an identity service's error code. Some codes are told by
// their start (the service appends an explanation), the rest only by equality.
[[nodiscard]] SignInFailureReason signInFailureReasonFor(QStringView code);

// The rule a new password meets before a sign-up is asked for: at least 8
// UTF-16 units with an ASCII lower-case letter, an upper-case letter, a digit
// and one of 30 ASCII symbols (not "+" or "="). Reads the text, keeps nothing.
[[nodiscard]] bool passwordRuleIsSatisfiedBy(QStringView password);

} // namespace tl::auth
