/*
 * Steps a date one month on for the calculators' schedules.
 */
#include "tl_core/calculators/calc_dates.h"

namespace tl {

QDate calcNextMonth(const QDate &date)
{
    if (!date.isValid())
        return {};
    const QDate next = QDate(date.year(), date.month(), 1).addMonths(1);
    const int nextDays = next.daysInMonth();
    // 30 April gives 31 May, and 30 January the last day of February.
    const bool toMonthEnd = date.day() == date.daysInMonth() || date.day() >= nextDays;
    return QDate(next.year(), next.month(), toMonthEnd ? nextDays : date.day());
}

} // namespace tl
