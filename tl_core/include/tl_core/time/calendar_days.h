#pragma once

#include <QDate>

#include <cstdint>

class QDateTime;

namespace tl {

// The date (year, month, day) with a month or day outside its range carried
// over by the calendar: month 0 is December of the year before, day 0 the last
// day of the month before, (2024, 2, 30) is 1 March 2024.
[[nodiscard]] QDate calendarDate(int year, int month, int day);

// The whole calendar days from `first` to `second`, positive when `second` is
// later. Counted on the calendar, so a daylight-saving change has no effect.
[[nodiscard]] std::int64_t calendarDaysBetween(QDate first, QDate second);
// Each moment counts by its date in its own zone.
[[nodiscard]] std::int64_t calendarDaysBetween(const QDateTime &first, const QDateTime &second);

} // namespace tl
