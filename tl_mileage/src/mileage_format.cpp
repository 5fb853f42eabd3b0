/*
 * Turns stored trip figures into display text: distances held in meters become miles, and odometer
 * readings and trip times become labels. Number text goes through plainNumberText, which applies
 * the caller's decimal mark, while clock times take no marks and come out in twelve-hour form.
 */
#include "tl_mileage/mileage_format.h"

namespace tl::mileage {

const Decimal &metersPerMile()
{
    static const Decimal value = Decimal::parse(std::string_view("1609.344"));
    return value;
}

Decimal metersToMiles(const Decimal &meters)
{
    // A quotient that does not end is held to two places, so 1000 meters give 0.62.
    return meters.dividedBy(metersPerMile(), 2);
}

Decimal milesToMeters(const Decimal &miles)
{
    return miles * metersPerMile();
}

QString plainNumberText(const Decimal &value, const NumberMarks &marks)
{
    return withDecimalMark(value.toString(), marks);
}

QString formatMiles(const Decimal &meters, const NumberMarks &marks)
{
    return plainNumberText(metersToMiles(meters), marks) + QStringLiteral(" mi");
}

std::optional<QString> odometerLabel(
    const std::optional<Decimal> &start, const std::optional<Decimal> &end, const NumberMarks &marks)
{
    const QString prefix = QStringLiteral("Odometer ");
    if (start && end)
        return prefix + plainNumberText(*start, marks) + QStringLiteral(" → ") + plainNumberText(*end, marks)
            + QStringLiteral(" (+") + plainNumberText(*end - *start, marks) + QStringLiteral(")");
    if (start)
        return prefix + plainNumberText(*start, marks);
    if (end)
        return prefix + plainNumberText(*end, marks);
    return std::nullopt;
}

QString formatClockTime(const QDateTime &when)
{
    const QTime time = when.toLocalTime().time();
    // Hours 0 and 12 both leave remainder 0 and must read 12; hour 13 gives 1.
    const int hour = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    return QStringLiteral("%1:%2 %3")
        .arg(hour)
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

QString tripTimeLabel(const QDateTime &start, const QDateTime &end)
{
    const QString from = formatClockTime(start);
    const QString to = formatClockTime(end);
    // Comparing the texts, not the times, folds a trip within one minute into a single time.
    return from == to ? from : from + QStringLiteral(" – ") + to;
}

} // namespace tl::mileage
