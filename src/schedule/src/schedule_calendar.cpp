/*
 * Works out which days a calendar shows and which schedule occurrences fall on them. The month
 * helpers do plain date arithmetic on the first of a month, and the week's first day comes from
 * the locale's region. The occurrence cache walks a schedule's dates once, a little past the range
 * asked for, and keeps them by schedule id. Each request then cuts its range out of the kept dates
 * and works out the amounts afresh, so only a change to the dates costs a new walk.
 */
#include "tl_schedule/schedule_calendar.h"

#include "tl_core/finance/schedule.h"
#include "tl_schedule/scheduled_amount.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <algorithm>

namespace tl::schedule {
namespace {

QString millisOf(QDate day)
{
    return QString::number(day.startOfDay().toMSecsSinceEpoch());
}

// Two states of a schedule with one signature have the same dates.
QString signatureOf(const db::ScheduledTransaction &s)
{
    // Holds only what the walk takes in. A changed amount or payee leaves it the same, which is
    // harmless because amounts are never kept with the dates.
    return QStringList {millisOf(s.nextDate), millisOf(s.anchorDate), QString::number(s.frequencyCode),
        s.remainingPayments ? QString::number(*s.remainingPayments) : QStringLiteral("null"),
        s.endDate ? millisOf(*s.endDate) : QString()}
        .join(u'|');
}

} // namespace

QDate monthOf(QDate day)
{
    return QDate(day.year(), day.month(), 1);
}

std::vector<QDate> calendarGridDays(QDate firstOfMonth, int firstWeekday)
{
    // Qt numbers Monday 1 to Sunday 7; the remainder turns Sunday into 0, the numbering
    // firstWeekday uses.
    const int weekday = firstOfMonth.dayOfWeek() % 7; // 0 Sunday
    // Days shown from the month before. With Monday first (1), a month starting on Sunday gives (0
    // - 1 + 7) % 7 = 6; adding 7 keeps the remainder from going negative.
    const int lead = (weekday - firstWeekday + 7) % 7;
    std::vector<QDate> days;
    // Six full weeks whatever the month: at most 6 leading days and 31 of its own make 37, so the
    // grid always holds it and never changes height.
    days.reserve(42);
    const QDate start = firstOfMonth.addDays(-lead);
    for (int i = 0; i < 42; ++i)
        days.push_back(start.addDays(i));
    return days;
}

QDate calendarFirstMonth(const QList<db::ScheduledTransaction> &schedules, QDate today)
{
    QDate first = monthOf(today);
    for (const db::ScheduledTransaction &s : schedules)
        if (!s.deletedAt)
            first = std::min(first, monthOf(s.nextDate));
    return first;
}

QDate calendarLastMonth(QDate today)
{
    return monthOf(today).addMonths(60);
}

bool calendarHolds(QDate day, QDate firstMonth, QDate lastMonth)
{
    // Both bounds may be any day of their month; the last month counts through its final day.
    return day >= monthOf(firstMonth) && day < monthOf(lastMonth).addMonths(1);
}

QDate sameDayInMonth(QDate day, int months)
{
    // Steps from the first of the month, then clamps the day: 31 January plus one month gives 28
    // February, or 29 in a leap year.
    const QDate target = monthOf(day).addMonths(months);
    return QDate(target.year(), target.month(), std::min(day.day(), target.daysInMonth()));
}

// Gives 0 for Sunday through 6 for Saturday, or none when the locale is absent or names no region,
// leaving the choice to the caller.
std::optional<int> firstDayOfWeekIndexFor(const std::optional<QString> &locale)
{
    if (!locale)
        return std::nullopt;
    const qsizetype at = locale->indexOf(QRegularExpression(QStringLiteral("[_-]")));
    if (at < 0)
        return std::nullopt;
    // Cuts off what follows the region: "pt_BR.UTF-8" leaves "BR".
    QString country = locale->mid(at + 1).section(QRegularExpression(QStringLiteral("[_.@-]")), 0, 0);
    if (country.isEmpty())
        return std::nullopt;
    static const QHash<QString, QString> retired {{QStringLiteral("BU"), QStringLiteral("MM")},
        {QStringLiteral("DD"), QStringLiteral("DE")}, {QStringLiteral("FX"), QStringLiteral("FR")},
        {QStringLiteral("TP"), QStringLiteral("TL")}, {QStringLiteral("YD"), QStringLiteral("YE")},
        {QStringLiteral("ZR"), QStringLiteral("CD")}};
    // Withdrawn region codes take their successor's rule: "BU" becomes "MM", which is in the
    // Sunday set and gives 0.
    country = retired.value(country, country).toUpper();
    static const QSet<QString> sunday = [] {
        QSet<QString> s;
        for (const char *c : {"AG", "AS", "BD", "BR", "BS", "BT", "BW", "BZ", "CA", "CO", "DM", "DO", "ET",
                 "GT", "GU", "HK", "HN", "ID", "IL", "IN", "JM", "JP", "KE", "KH", "KR", "LA", "MH", "MM",
                 "MO", "MT", "MX", "MZ", "NI", "NP", "PA", "PE", "PH", "PK", "PR", "PT", "PY", "SA", "SG",
                 "SV", "TH", "TT", "TW", "UM", "US", "VE", "VI", "WS", "YE", "ZA", "ZW"})
            s.insert(QString::fromLatin1(c));
        return s;
    }();
    static const QSet<QString> saturday = [] {
        QSet<QString> s;
        for (const char *c :
            {"AE", "AF", "BH", "DJ", "DZ", "EG", "IQ", "IR", "JO", "KW", "LY", "OM", "QA", "SD", "SY"})
            s.insert(QString::fromLatin1(c));
        return s;
    }();
    if (sunday.contains(country))
        return 0;
    if (saturday.contains(country))
        return 6;
    if (country == QLatin1String("MV"))
        return 5;
    return 1;
}

TransactionType CalendarEntry::type() const
{
    return fromCode<TransactionType>(static_cast<int>(schedule.type));
}

// The reference points into the cache and holds until this schedule is walked again or its walk is
// dropped; adding other schedules does not move it. The dates may run past lastDay, so the caller
// must stop there itself.
const std::vector<QDate> &ScheduleOccurrenceCache::datesUntil(
    const db::ScheduledTransaction &s, QDate lastDay)
{
    const QString signature = signatureOf(s);
    const auto found = m_walks.find(s.id);
    // A longer walk serves a shorter request, but a changed signature discards it even if it
    // reaches far enough.
    if (found != m_walks.end() && found->second.signature == signature && found->second.horizon >= lastDay)
        return found->second.dates;
    // A margin of three months, so paging on a little reuses the walk.
    const QDate horizon = sameDayInMonth(lastDay, 3);
    std::optional<int> remaining;
    if (s.remainingPayments)
        remaining = static_cast<int>(*s.remainingPayments);
    Walk walk {signature, horizon,
        scheduledPostingDates(s.anchorDate, fromCode<FrequencyType>(static_cast<int>(s.frequencyCode)),
            s.nextDate, horizon, {.endDate = s.endDate, .limit = 5000, .remainingPayments = remaining})};
    ++m_walksMade;
    return m_walks.insert_or_assign(s.id, std::move(walk)).first->second.dates;
}

std::map<QDate, QList<CalendarEntry>> ScheduleOccurrenceCache::byDay(
    const QList<db::ScheduledTransaction> &schedules, QDate firstDay, QDate lastDay,
    db::ScheduleAmountContext *source, QDate today)
{
    std::map<QDate, QList<CalendarEntry>> days;
    QSet<std::int64_t> live;
    for (const db::ScheduledTransaction &s : schedules) {
        if (s.deletedAt)
            continue;
        live.insert(s.id);
        const std::vector<QDate> &dates = datesUntil(s, lastDay);
        // The binary search relies on the dates being in ascending order.
        for (auto it = std::lower_bound(dates.begin(), dates.end(), firstDay);
             it != dates.end() && *it <= lastDay; ++it) {
            // An occurrence due today is not yet overdue. The amount is worked out for this very
            // day, as a formula may give another one on each date.
            days[*it].append(CalendarEntry {.schedule = s,
                .isNext = *it == s.nextDate,
                .overdue = *it < today,
                .workedOut = scheduleAmountOn(s, *it, source)});
        }
    }
    // Drops the walks of schedules deleted or no longer passed in, so the cache cannot outgrow the
    // list. Calling with only some of the schedules therefore costs the others a new walk next
    // time.
    std::erase_if(m_walks, [&](const auto &walk) { return !live.contains(walk.first); });
    for (auto &[day, entries] : days)
        std::stable_sort(entries.begin(), entries.end(),
            [](const CalendarEntry &a, const CalendarEntry &b) { return a.schedule.id < b.schedule.id; });
    return days;
}

} // namespace tl::schedule
