/*
 * Computes edit stamps that come after the stamps passed in, and builds the key for a skipped
 * record's stamp.
 */
#include "tl_store/stamp_rule.h"

#include <algorithm>

namespace tl::db {

QDateTime editStampFor(const QDateTime &now, std::optional<qint64> currentSecs,
    std::optional<qint64> cursorSecs, std::optional<qint64> serverNewestMillis)
{
    qint64 secs = now.toSecsSinceEpoch();
    if (currentSecs)
        secs = std::max(secs, *currentSecs + 1);
    if (cursorSecs)
        secs = std::max(secs, *cursorSecs + 1);
    // Whole seconds first, then one more: 1999 ms becomes 1, then 2, still later than 1.999 s.
    if (serverNewestMillis)
        secs = std::max(secs, *serverNewestMillis / 1000 + 1);
    return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
}

QString skippedRecordStampKey(QStringView recordUid)
{
    return QStringLiteral("sync.skippedStamp.") + recordUid.toString();
}

} // namespace tl::db
