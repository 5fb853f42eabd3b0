/*
 * Turns the reason a document could not be opened into a failure with a user message and a broader
 * failure category. The constructor passes the refusal through two separate mappings for the base
 * class and keeps the refusal itself, so callers can still tell apart cases that share a category.
 */
#include "tl_store/open_failure.h"

#include "tl_core/message_ids.h"

namespace tl::db {

namespace {

Message messageFor(OpenRefusal refusal)
{
    switch (refusal) {
    case OpenRefusal::notADocument:
        return msg::storeOpenNotADocument();
    case OpenRefusal::needsKey:
        return msg::storeOpenNeedsKey();
    case OpenRefusal::notEncrypted:
        return msg::storeOpenNotEncrypted();
    case OpenRefusal::wrongKey:
        return msg::storeOpenWrongKey();
    case OpenRefusal::readOnly:
        return msg::storeOpenReadOnly();
    case OpenRefusal::unreadable:
        return msg::storeOpenUnreadable();
    case OpenRefusal::newerCopyFailed:
        return msg::storeOpenNewerCopyFailed();
    }
    // Reached only by a value outside the listed enumerators; neither switch has a default, so a
    // new enumerator needs its own case in both.
    return msg::storeOpenUnreadable();
}

FailureReason reasonFor(OpenRefusal refusal)
{
    switch (refusal) {
    case OpenRefusal::notADocument:
        return FailureReason::format;
    case OpenRefusal::readOnly:
    case OpenRefusal::unreadable:
    case OpenRefusal::newerCopyFailed:
        return FailureReason::io;
    case OpenRefusal::needsKey:
    case OpenRefusal::notEncrypted:
    case OpenRefusal::wrongKey:
        return FailureReason::database;
    }
    return FailureReason::database;
}

} // namespace

DocumentOpenFailure::DocumentOpenFailure(OpenRefusal refusal, const QString &detail)
    : Failure(reasonFor(refusal), messageFor(refusal), detail)
    , m_refusal(refusal)
{
}

} // namespace tl::db
