/*
 * Holds the boot log category and the messages a bounded boot step writes when its body fails, its
 * time runs out or its give-up hook throws.
 */
#include "tl_startup/boot_step.h"

#include "tl_core/swallowed.h"

#include <chrono>

namespace tl {

Q_LOGGING_CATEGORY(lcBoot, "Boot")

namespace detail {

void logBootStepFailed(const QString &label, std::exception_ptr error)
{
    // Both texts go in with one arg call, so a "%2" inside the label is not replaced.
    qCDebug(lcBoot).noquote()
        << QStringLiteral("[Q-380] boot step \"%1\" failed: %2").arg(label, describeException(error));
}

void logBootStepTimedOut(const QString &label, Duration timeout)
{
    // Whole seconds only: 2500 ms would print as 2s.
    qCDebug(lcBoot).noquote() << QStringLiteral(
        "[Q-380] boot step \"%1\" did not complete within %2s — proceeding as if it had not run.")
                                     .arg(label)
                                     .arg(std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
}

void logBootStepGiveUpFailed(const QString &label, std::exception_ptr error)
{
    qCDebug(lcBoot).noquote() << QStringLiteral("[Q-917] boot step \"%1\" onGiveUp failed: %2")
                                     .arg(label, describeException(error));
}

} // namespace detail
} // namespace tl
