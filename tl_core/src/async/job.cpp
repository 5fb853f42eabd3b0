/*
 * Turns a cancel request into an exception at the points where a job checks for it, and tells that
 * exception from other failures.
 */
#include "tl_core/async/job.h"

#include "tl_core/message_ids.h"

namespace tl {

JobCancelledFailure::JobCancelledFailure()
    : Failure(FailureReason::cancelled, msg::failureAbandoned(), QStringLiteral("the job was cancelled"))
{
}

bool isCancellation(const std::exception_ptr &failure)
{
    if (!failure)
        return false;
    // The type behind an exception_ptr shows only when it is rethrown.
    try {
        std::rethrow_exception(failure);
    } catch (const JobCancelledFailure &) {
        return true;
    } catch (...) {
        return false;
    }
}

void JobControl::stopIfCancelled() const
{
    if (cancelRequested())
        throw JobCancelledFailure();
}

} // namespace tl
