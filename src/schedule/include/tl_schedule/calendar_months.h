#pragma once

#include <QDate>
#include <QString>

#include <optional>
#include <vector>

namespace tl::schedule {

enum class ScheduleView { list, calendar };

// The 1st of the day's month.
[[nodiscard]] QDate monthOf(QDate day);
// The 42 days of a month's grid, from the first weekday (0 Sunday .. 6
// Saturday) on or before the 1st.
[[nodiscard]] std::vector<QDate> calendarGridDays(QDate firstOfMonth, int firstWeekday);
// Today's month plus five years.
[[nodiscard]] QDate calendarLastMonth(QDate today);
// Whether the day lies in the months from the first through the last.
[[nodiscard]] bool calendarHolds(QDate day, QDate firstMonth, QDate lastMonth);
// The same day number that many months away, clamped to the month's length.
[[nodiscard]] QDate sameDayInMonth(QDate day, int months);
// The first weekday (0 Sunday .. 6 Saturday) of the country of a locale name
// such as "en_US" or "de-DE"; none without a country.
[[nodiscard]] std::optional<int> firstDayOfWeekIndexFor(const std::optional<QString> &locale);

} // namespace tl::schedule
