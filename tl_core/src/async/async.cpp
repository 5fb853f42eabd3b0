/*
 * Builds the failure, with reason cancelled, for awaited work that was dropped unfinished.
 */
#include "tl_core/async/async.h"

#include "tl_core/message_ids.h"

namespace tl {

AbandonedFailure::AbandonedFailure()
    : Failure(FailureReason::cancelled, msg::failureAbandoned(),
          QStringLiteral("the awaited work was dropped before it finished"))
{
}

} // namespace tl
