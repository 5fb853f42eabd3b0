#include "tl_schema/converters.h"

#include "tl_core/failure.h"
#include "tl_core/time/calendar_day.h"
#include "tl_core/message_ids.h"

#include <QTimeZone>

namespace tl::db {

namespace {

// Building a UTC zone object costs more than the date-time made with it, and
// reading a register makes one per time stamp; the zone is immutable and
// shared.
const QTimeZone &utcZone()
{
    static const QTimeZone zone = QTimeZone::utc();
    return zone;
}

} // namespace

QString DecimalConverter::toSql(const tl::Decimal &value)
{
    const std::string text = toSqlText(value);
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

std::string DecimalConverter::toSqlText(const tl::Decimal &value)
{
    std::string text = value.toStdString();
    const std::size_t digits
        = text.size() - (text.starts_with('-') ? 1 : 0) - (text.find('.') != std::string::npos ? 1 : 0);
    if (digits > std::size_t(tl::Decimal::kMaxParsedDigits))
        throw FormatFailure(msg::failureAmountTooLong());
    return text;
}

tl::Decimal DecimalConverter::fromSql(QStringView text)
{
    std::optional<tl::Decimal> value = tl::Decimal::tryParse(text);
    if (!value)
        throw FormatFailure(msg::storeStoredValueUnreadable(),
            QStringLiteral("a stored amount is not a decimal number"));
    return std::move(*value);
}

QDateTime CalendarDayConverter::bound(QDate day)
{
    return QDateTime::fromSecsSinceEpoch(toSql(day), utcZone());
}

std::int64_t CalendarDayConverter::toSql(QDate day)
{
    return tl::storedSecondsOfCalendarDay(day);
}

QDate CalendarDayConverter::fromSql(std::int64_t storedSeconds)
{
    return tl::calendarDayOfStoredSeconds(storedSeconds);
}

QDateTime timestampOfSeconds(std::int64_t seconds)
{
    // Moments are held in UTC: the same instant as the local date-time,
    // without a time-zone lookup per value (which costs microseconds here and
    // would dominate reading a large register). Display code converts with
    // toLocalTime().
    // The UTC time description keeps the value inline: no zone object and no
    // allocation per time stamp. It is the same instant, and compares and
    // hashes like one held with the UTC zone.
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

} // namespace tl::db
