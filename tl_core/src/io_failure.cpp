/*
 * Ties each failure type to a fixed reason and message, leaving only the detail to the thrower.
 * Four types share the offline reason, so code that branches on the reason cannot tell them apart;
 * their messages differ. Timeout and file permission have their own reasons.
 */
#include "tl_core/io_failure.h"

#include "tl_core/message_ids.h"

namespace tl {

OfflineFailure::OfflineFailure(const QString &detail)
    : Failure(FailureReason::offline, msg::failureOffline(), detail)
{
}

TlsFailure::TlsFailure(const QString &detail)
    : Failure(FailureReason::offline, msg::failureTls(), detail)
{
}

ConnectionFailure::ConnectionFailure(const QString &detail)
    : Failure(FailureReason::offline, msg::failureConnectionLost(), detail)
{
}

ClientFailure::ClientFailure(const QString &detail)
    : Failure(FailureReason::offline, msg::failureRequest(), detail)
{
}

TimeoutFailure::TimeoutFailure(const QString &detail)
    : Failure(FailureReason::timeout, msg::failureTimeout(), detail)
{
}

FilePermissionFailure::FilePermissionFailure(const QString &detail)
    : Failure(FailureReason::permissionDenied, msg::failureFilePermission(), detail)
{
}

} // namespace tl
