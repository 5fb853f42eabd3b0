#include "tl_core/async/job.h"

#include "tl_core/message_ids.h"

namespace tl {

JobCancelledFailure::JobCancelledFailure()
    : Failure(FailureReason::cancelled, msg::failureAbandoned(), QStringLiteral("the job was cancelled"))
{
}

void JobControl::stopIfCancelled() const
{
    if (cancelRequested())
        throw JobCancelledFailure();
}

} // namespace tl
