/*
 * Finds a moment's day in a zone, rounding milliseconds down before 1970 too.
 */
#include "tl_core/time/local_day.h"

#include "day_math.h"

#include <QDateTime>

namespace tl {

QDate localDay(const QDateTime &moment, const LocalZone &zone)
{
    return zone.dayOf(detail::floorDiv(moment.toMSecsSinceEpoch(), 1000));
}

} // namespace tl
