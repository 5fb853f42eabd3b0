#include "tl_store/open_failure.h"

#include "tl_l10n/app_localizations.h"

namespace tl::db {

namespace {

QString sentenceFor(OpenRefusal refusal)
{
    const AppLocalizationsEn text;
    switch (refusal) {
    case OpenRefusal::notADocument:
        return text.storeOpenNotADocument();
    case OpenRefusal::needsKey:
        return text.storeOpenNeedsKey();
    case OpenRefusal::notEncrypted:
        return text.storeOpenNotEncrypted();
    case OpenRefusal::wrongKey:
        return text.storeOpenWrongKey();
    case OpenRefusal::readOnly:
        return text.storeOpenReadOnly();
    case OpenRefusal::unreadable:
        return text.storeOpenUnreadable();
    case OpenRefusal::newerCopyFailed:
        return text.storeOpenNewerCopyFailed();
    }
    return text.storeOpenUnreadable();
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
    : Failure(reasonFor(refusal), sentenceFor(refusal), detail)
    , m_refusal(refusal)
{
}

} // namespace tl::db
