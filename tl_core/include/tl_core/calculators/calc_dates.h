#pragma once

#include <QDate>

namespace tl {

// The next month's payment date: the same day of month, or the month's last
// day when the day is missing there or `date` is the last day of its month.
[[nodiscard]] QDate calcNextMonth(const QDate &date);

} // namespace tl
