#include "tl_schema/converters.h"

#include "tl_core/calendar_day.h"
#include "tl_core/failure.h"

#include <QTimeZone>

namespace tl::db {

tl::Decimal DecimalConverter::fromSql(QStringView text)
{
    std::optional<tl::Decimal> value = tl::Decimal::tryParse(text);
    if (!value)
        throw FormatFailure(QStringLiteral("A stored amount is not a decimal number."));
    return std::move(*value);
}

QDateTime CalendarDayConverter::bound(QDate day)
{
    return QDateTime::fromSecsSinceEpoch(toSql(day), QTimeZone::utc());
}

std::int64_t CalendarDayConverter::toSql(QDate day)
{
    return tl::storedSecondsOfCalendarDay(day);
}

QDate CalendarDayConverter::fromSql(std::int64_t storedSeconds)
{
    return tl::calendarDayOfStoredSeconds(storedSeconds);
}

// Moments are held in UTC: the same instant as the local date-time, without
// a time-zone lookup per value (which costs microseconds here and would
// dominate reading a large register). Display code converts with
// toLocalTime().
QDateTime nowTimestamp()
{
    return QDateTime::currentDateTimeUtc();
}

QDateTime timestampOfSeconds(std::int64_t seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc());
}

} // namespace tl::db
