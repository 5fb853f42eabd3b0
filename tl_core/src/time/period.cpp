/*
 * Turns a named period into a range of dates around a reference day, and writes and reads periods
 * as text. Ranges include both their first and last day. Resolving leans on calendarDate() to
 * carry months and days past their ends, so most cases need no special handling at year
 * boundaries. Only custom periods store dates of their own; the text form adds them after the
 * token, and reading it back tolerates absent ones.
 */
#include "tl_core/time/period.h"

#include "tl_core/time/calendar_day.h"
#include "tl_core/time/calendar_days.h"

#include <QDateTime>

namespace tl {

namespace {

// The order must be that of the PeriodType values, because token() and periodTypeFromToken() cast
// between index and value. The assertion below checks the count only, not the order.
constexpr std::array<std::string_view, 19> kTokens {
    "CUSTOM_DATES",
    "TODAY",
    "CURRENT_WEEK",
    "PREVIOUS_WEEK",
    "CURRENT_MONTH",
    "PREVIOUS_MONTH",
    "LAST_30_DAYS",
    "CURRENT_QUARTER",
    "PREVIOUS_QUARTER",
    "CURRENT_YEAR",
    "PREVIOUS_YEAR",
    "MONTH_TO_DATE",
    "QUARTER_TO_DATE",
    "YEAR_TO_DATE",
    "ALL_TO_DATE",
    "ALL_DATES",
    "LAST_12_MONTHS",
    "CURRENT_FISCAL_YEAR",
    "PREVIOUS_FISCAL_YEAR",
};
static_assert(kTokens.size() == CodedEnum<PeriodType>::values.size());

QLatin1String latin1(std::string_view text)
{
    return QLatin1String(text.data(), static_cast<qsizetype>(text.size()));
}

QString paddedTwoDigits(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

QDate lastDayOfMonth(int year, int month)
{
    // Day 0 of the following month is the last day of this one; for December, month 13 carries
    // into January and day 0 steps back to 31 December.
    return calendarDate(year, month + 1, 0);
}

int quarterStartMonth(int month)
{
    // Integer division groups the months by three: August gives (7 / 3) * 3 + 1 = 7.
    return ((month - 1) / 3) * 3 + 1;
}

DateRange fiscalYear(QDate today, int fiscalMonth, int fiscalDay, int shift)
{
    const int y = calendarYear(today);
    const QDate startThisYear = calendarDate(y, fiscalMonth, fiscalDay);
    // Before this year's start day the fiscal year began last year. With a start of 1 April,
    // 2024-02-10 has base 2023 and the range 2023-04-01 to 2024-03-31.
    const int base = today < startThisYear ? y - 1 : y;
    return DateRange(calendarDate(base + shift, fiscalMonth, fiscalDay),
        calendarDate(base + shift + 1, fiscalMonth, fiscalDay).addDays(-1));
}

QString isoOrEmpty(const std::optional<QDate> &day)
{
    return day ? isoDayText(*day) : QString();
}

} // namespace

// Each end takes the date in its own QDateTime's time zone; the time of day is dropped.
DateRange::DateRange(const QDateTime &start, const QDateTime &end)
    : m_start(start.date())
    , m_end(end.date())
{
}

bool DateRange::contains(const QDateTime &moment) const
{
    return contains(moment.date());
}

int DateRange::numberOfMonths() const
{
    // Counts the calendar months touched, not full ones: 31 January to 1 February gives 2.
    return (calendarYear(m_end) - calendarYear(m_start)) * 12 + m_end.month() - m_start.month() + 1;
}

QString DateRange::toString() const
{
    return isoDayText(m_start) + QStringLiteral("..") + isoDayText(m_end);
}

QString token(PeriodType type)
{
    return latin1(kTokens[static_cast<std::size_t>(type)]);
}

PeriodType periodTypeFromToken(QStringView text)
{
    for (std::size_t i = 0; i < kTokens.size(); ++i) {
        if (text == latin1(kTokens[i]))
            return static_cast<PeriodType>(i);
    }
    // Unknown text falls back to the current year and is not reported.
    return PeriodType::currentYear;
}

std::optional<int> averageMonths(PeriodType type, QDate reference)
{
    using T = PeriodType;
    switch (type) {
    case T::today:
    case T::currentWeek:
    case T::previousWeek:
    case T::currentMonth:
    case T::previousMonth:
        return 1;
    case T::last30Days:
        // The range starts 29 days back, so on the 30th it still begins on the 1st of the same
        // month, while on the 29th it reaches into the month before.
        return reference.day() < 30 ? 2 : 1;
    case T::currentQuarter:
    case T::previousQuarter:
        return 3;
    case T::last12Months:
    case T::currentYear:
    case T::previousYear:
    case T::currentFiscalYear:
    case T::previousFiscalYear:
        return 12;
    case T::customDates:
    case T::monthToDate:
    case T::quarterToDate:
    case T::yearToDate:
    case T::allToDate:
    case T::allDates:
        // These have no fixed length, so the caller gets no month count.
        return std::nullopt;
    }
    return std::nullopt;
}

DateRange Period::resolve(QDate reference, const ResolveOptions &options) const
{
    using T = PeriodType;
    const QDate t = reference;
    const int y = calendarYear(t);
    const int m = t.month();
    const int w = t.dayOfWeek();
    const int q = quarterStartMonth(m);
    switch (type) {
    case T::customDates:
        // A missing end of a custom period is replaced by the reference day.
        return DateRange(start.value_or(t), end.value_or(t));
    case T::today:
        return DateRange(t, t);
    case T::currentWeek: {
        // dayOfWeek() runs from 1 for Monday to 7 for Sunday, so weeks start on Monday.
        const QDate monday = t.addDays(1 - w);
        return DateRange(monday, monday.addDays(6));
    }
    case T::previousWeek: {
        // On a Wednesday w is 3, and 9 days back is the Monday of the week before.
        const QDate monday = t.addDays(-(w + 6));
        return DateRange(monday, monday.addDays(6));
    }
    case T::currentMonth:
        return DateRange(calendarDate(y, m, 1), lastDayOfMonth(y, m));
    case T::previousMonth: {
        // In January the month is 0 and carries to December, so the year for the last day is taken
        // from the resulting date.
        const QDate first = calendarDate(y, m - 1, 1);
        return DateRange(first, lastDayOfMonth(calendarYear(first), first.month()));
    }
    case T::last30Days:
        // Both ends count, so 29 days back makes 30 days.
        return DateRange(t.addDays(-29), t);
    case T::currentQuarter:
        return DateRange(calendarDate(y, q, 1), lastDayOfMonth(y, q + 2));
    case T::previousQuarter: {
        int previous = q - 3;
        int year = y;
        // In the first quarter q is 1, and 1 - 3 + 12 = 10 gives October of the year before.
        if (previous < 1) {
            previous += 12;
            year -= 1;
        }
        return DateRange(calendarDate(year, previous, 1), lastDayOfMonth(year, previous + 2));
    }
    case T::currentYear:
        return DateRange(calendarDate(y, 1, 1), calendarDate(y, 12, 31));
    case T::previousYear:
        return DateRange(calendarDate(y - 1, 1, 1), calendarDate(y - 1, 12, 31));
    case T::monthToDate:
        return DateRange(calendarDate(y, m, 1), t);
    case T::quarterToDate:
        return DateRange(calendarDate(y, q, 1), t);
    case T::yearToDate:
        return DateRange(calendarDate(y, 1, 1), t);
    case T::allToDate:
        return DateRange(options.firstTxDate.value_or(t), t);
    case T::allDates:
        return DateRange(options.firstTxDate.value_or(t), options.lastTxDate.value_or(t));
    case T::last12Months: {
        // A year back from 29 February starts after 28 February.
        const int d = (m == 2 && t.day() == 29) ? 28 : t.day();
        // 2024-03-15 starts at 2023-03-16. On the 31st, day 32 carries over: 2024-12-31 starts at
        // 2024-01-01.
        return DateRange(calendarDate(y - 1, m, d + 1), t);
    }
    case T::currentFiscalYear:
        return fiscalYear(t, options.fiscalMonth, options.fiscalDay, 0);
    case T::previousFiscalYear:
        return fiscalYear(t, options.fiscalMonth, options.fiscalDay, -1);
    }
    return DateRange(t, t);
}

QString Period::serialize() const
{
    if (type != PeriodType::customDates)
        return token(type);
    // Both separators are written even when a date is missing, so parse() can tell a start from an
    // end by position.
    return token(type) + QLatin1Char('|') + isoOrEmpty(start) + QLatin1Char('|') + isoOrEmpty(end);
}

Period Period::parse(QStringView text)
{
    if (!text.startsWith(QLatin1String("CUSTOM_DATES")))
        return Period {.type = periodTypeFromToken(text)};
    const auto parts = text.split(QLatin1Char('|'));
    Period period {.type = PeriodType::customDates};
    // A field that is absent or unreadable leaves that end unset, and resolve() fills it in later.
    if (parts.size() >= 2)
        period.start = parseIsoDay(parts[1]);
    if (parts.size() >= 3)
        period.end = parseIsoDay(parts[2]);
    return period;
}

QString isoDayText(QDate day)
{
    return QString::number(calendarYear(day)) + QLatin1Char('-') + paddedTwoDigits(day.month())
        + QLatin1Char('-') + paddedTwoDigits(day.day());
}

std::optional<QDate> parseIsoDay(QStringView text)
{
    // A year before 0 is written with its sign, which is no separator.
    const bool beforeYearZero = text.startsWith(QLatin1Char('-'));
    const auto parts = (beforeYearZero ? text.mid(1) : text).split(QLatin1Char('-'));
    if (parts.size() != 3)
        return std::nullopt;
    int numbers[3] = {};
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        numbers[i] = parts[i].toInt(&ok, 10);
        if (!ok)
            return std::nullopt;
    }
    // Month and day are not checked alone but carried by calendarDate(), so 2023-02-30 reads as
    // 2023-03-02. The range check then refuses days that stored seconds cannot hold.
    const QDate day = calendarDate(beforeYearZero ? -numbers[0] : numbers[0], numbers[1], numbers[2]);
    if (!isInStoredDayRange(day))
        return std::nullopt;
    return day;
}

} // namespace tl
