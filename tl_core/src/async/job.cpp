#include "tl_core/async/job.h"

#include "tl_l10n/app_localizations.h"

namespace tl {

JobCancelledFailure::JobCancelledFailure()
    : Failure(FailureReason::cancelled, AppLocalizationsEn().failureAbandoned())
{
}

void JobControl::stopIfCancelled() const
{
    if (cancelRequested())
        throw JobCancelledFailure();
}

} // namespace tl
