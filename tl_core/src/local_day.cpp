/*
 * Passes the moment, as epoch seconds, to the clock that decides its day.
 */
#include "tl_core/local_day.h"

#include "day_math.h"

#include <QDateTime>

namespace tl {

QDate localDay(const QDateTime &moment, const ComputerClock &clock)
{
    return clock.dayOf(detail::floorDiv(moment.toMSecsSinceEpoch(), 1000));
}

} // namespace tl
