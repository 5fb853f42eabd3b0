#include "tl_core/io_failure.h"

#include "tl_l10n/app_localizations.h"

namespace tl {

OfflineFailure::OfflineFailure(const QString &detail)
    : Failure(FailureReason::offline, AppLocalizationsEn().failureOffline(), detail)
{
}

TlsFailure::TlsFailure(const QString &detail)
    : Failure(FailureReason::offline, AppLocalizationsEn().failureTls(), detail)
{
}

ConnectionFailure::ConnectionFailure(const QString &detail)
    : Failure(FailureReason::offline, AppLocalizationsEn().failureConnectionLost(), detail)
{
}

ClientFailure::ClientFailure(const QString &detail)
    : Failure(FailureReason::offline, AppLocalizationsEn().failureRequest(), detail)
{
}

TimeoutFailure::TimeoutFailure(const QString &detail)
    : Failure(FailureReason::timeout, AppLocalizationsEn().failureTimeout(), detail)
{
}

FilePermissionFailure::FilePermissionFailure(const QString &detail)
    : Failure(FailureReason::permissionDenied, AppLocalizationsEn().failureFilePermission(), detail)
{
}

} // namespace tl
