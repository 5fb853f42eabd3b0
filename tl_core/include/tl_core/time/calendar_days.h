#pragma once

#include <QDate>

#include <cstdint>

class QDateTime;

namespace tl {

// The date (year, month, day) with a month or day outside its range carried
// over by the calendar: month 0 is December of the year before, day 0 the last
// day of the month before, (2024, 2, 30) is 1 March 2024.
// Years count astronomically: the year before 1 is 0 (1 BC), as ISO days do.
[[nodiscard]] QDate calendarDate(int year, int month, int day);

// The year of `date` in the numbering of calendarDate. QDate::year() has no
// year 0 and calls 1 BC -1, so every year before 1 is one more here.
[[nodiscard]] constexpr int calendarYear(int qtYear) noexcept
{
    return qtYear < 0 ? qtYear + 1 : qtYear;
}
[[nodiscard]] inline int calendarYear(QDate date)
{
    return calendarYear(date.year());
}

// The whole calendar days from `first` to `second`, positive when `second` is
// later. Counted on the calendar, so a daylight-saving change has no effect.
[[nodiscard]] std::int64_t calendarDaysBetween(QDate first, QDate second);
// Each moment counts by its date in its own zone.
[[nodiscard]] std::int64_t calendarDaysBetween(const QDateTime &first, const QDateTime &second);

} // namespace tl
