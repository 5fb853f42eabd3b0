/*
 * Builds dates from year, month and day numbers that may lie outside their usual ranges, and
 * counts days between dates. Callers can therefore step months by plain arithmetic.
 */
#include "tl_core/time/calendar_days.h"

#include "day_math.h"

#include <QDateTime>

namespace tl {

namespace {

using detail::floorDiv;
using detail::kJulianDayOf1970;

// Days from 1970-01-01 to (year, month, 1) in the proleptic Gregorian calendar
// with astronomical year numbering; month in 1..12.
constexpr std::int64_t daysFromCivil(std::int64_t year, int month)
{
    // The year is counted from March, which puts the leap day last, so month lengths follow one
    // formula: April, shifted to 1, starts at day (153 + 2) / 5 = 31.
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = floorDiv(year, 400);
    const std::int64_t yearOfEra = year - era * 400;
    const int shiftedMonth = month > 2 ? month - 3 : month + 9;
    const std::int64_t dayOfYear = (153 * shiftedMonth + 2) / 5;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

} // namespace

QDate calendarDate(int year, int month, int day)
{
    // Month 0 becomes December of the year before and 13 January of the next; day 0 gives the last
    // day of the preceding month.
    const std::int64_t monthIndex = static_cast<std::int64_t>(month) - 1;
    const std::int64_t carriedYear = static_cast<std::int64_t>(year) + floorDiv(monthIndex, 12);
    const int carriedMonth = static_cast<int>(monthIndex - floorDiv(monthIndex, 12) * 12) + 1;
    return QDate::fromJulianDay(kJulianDayOf1970 + daysFromCivil(carriedYear, carriedMonth) + day - 1);
}

std::int64_t calendarDaysBetween(QDate first, QDate second)
{
    return second.toJulianDay() - first.toJulianDay();
}

std::int64_t calendarDaysBetween(const QDateTime &first, const QDateTime &second)
{
    // Compares dates only, so 23:59 to 00:01 counts as one day.
    return calendarDaysBetween(first.date(), second.date());
}

} // namespace tl
