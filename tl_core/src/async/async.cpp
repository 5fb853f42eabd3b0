#include "tl_core/async/async.h"

#include "tl_l10n/app_localizations.h"

namespace tl {

AbandonedFailure::AbandonedFailure()
    : Failure(FailureReason::cancelled, AppLocalizationsEn().failureAbandoned())
{
}

} // namespace tl
