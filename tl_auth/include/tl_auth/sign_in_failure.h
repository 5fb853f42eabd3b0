#pragma once

#include "tl_core/identity/sign_in_actions.h"

#include <QString>
#include <QStringView>

namespace tl::auth {

// The reason of an identity service's error code. Some codes are told by
// their start (the service appends an explanation), the rest only by equality.
[[nodiscard]] SignInFailureReason signInFailureReasonFor(QStringView code);

using ::tl::passwordRuleIsSatisfiedBy;

} // namespace tl::auth
