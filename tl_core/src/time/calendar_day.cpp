/*
 * Converts between calendar days and stored seconds, and works out which day a stored value was
 * meant to name. Days are written at 10:00 UTC, but a value may also be some zone's local
 * midnight, so reading looks at the time of day in UTC and asks which offsets have midnight then.
 * The answer carries a kind that tells how it was reached. Where two offsets fit, the options and
 * the given LocalZone may settle it. Values outside the stored range throw before any date is
 * made.
 */
#include "tl_core/time/calendar_day.h"

#include "day_math.h"
#include "tl_core/failure.h"
#include "tl_core/time/calendar_days.h"
#include "tl_core/message_ids.h"

#include <QDateTime>
#include <QMutex>

#include <chrono>
#include <unordered_set>

namespace tl {

namespace {

using detail::floorDiv;
using detail::floorMod;
using detail::kJulianDayOf1970;
using detail::kSecondsPerDay;

// Each offset in the table below is a multiple of this, so a time of day off the quarter hour
// matches no midnight there.
constexpr std::int64_t kQuarterHour = 900;
constexpr std::int64_t kElevenUtc = 39600;
constexpr std::int64_t kNoonUtc = 43200;

// Every UTC offset at which some real zone has or had its clocks, in seconds
// east of UTC.
const std::unordered_set<std::int64_t> &realOffsets()
{
    static const std::unordered_set<std::int64_t> offsets {
        -43200,
        -39600,
        -37800,
        -36000,
        -34200,
        -32400,
        -30600,
        -28800,
        -25200,
        -21600,
        -18000,
        -16200,
        -14400,
        -13500,
        -12600,
        -10800,
        -9000,
        -7200,
        -5400,
        -3600,
        0,
        3600,
        7200,
        10800,
        12600,
        14400,
        16200,
        18000,
        19800,
        20700,
        21600,
        23400,
        25200,
        27000,
        28800,
        30600,
        31500,
        32400,
        34200,
        35100,
        36000,
        37800,
        39600,
        41400,
        43200,
        45000,
        45900,
        46800,
        49500,
        50400,
    };
    return offsets;
}

void checkRange(std::int64_t seconds)
{
    if (seconds > kMaxStoredSecondsMagnitude || seconds < -kMaxStoredSecondsMagnitude)
        throw FormatFailure(msg::failureStoredDayOutOfRange(),
            QStringLiteral("stored seconds %1 lie outside the range of dates").arg(seconds));
}

// Rounds down, so times before 1970 fall on the right day: -1 second gives day -1, which is
// 1969-12-31.
QDate utcDateOf(std::int64_t seconds)
{
    return QDate::fromJulianDay(kJulianDayOf1970 + floorDiv(seconds, kSecondsPerDay));
}

StoredDay storedDay(QDate date, StoredDayKind kind)
{
    return StoredDay {.year = calendarYear(date), .month = date.month(), .day = date.day(), .kind = kind};
}

QString twoDigits(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

// Gives the first moment of the day, which is later than 00:00 where a clock change skips
// midnight.
std::int64_t zoneMidnight(QDate day, const QTimeZone &zone)
{
    return day.startOfDay(zone).toSecsSinceEpoch();
}

QDate zoneDayOf(std::int64_t seconds, const QTimeZone &zone)
{
    return QDateTime::fromSecsSinceEpoch(seconds, zone).date();
}

} // namespace

namespace {

// Building the system zone reads its rules from disk; the zone's name is
// asked again only every few seconds, so a change of the operating system's
// zone is seen soon without a look-up per day converted.
QTimeZone systemZone()
{
    using Steady = std::chrono::steady_clock;
    constexpr auto recheck = std::chrono::seconds(5);
    static QMutex mutex;
    static QTimeZone zone;
    static QByteArray zoneId;
    static Steady::time_point checked;
    // Callers on several threads share the cached zone, and the copy returned is made while the
    // lock is still held.
    const QMutexLocker lock(&mutex);
    const Steady::time_point now = Steady::now();
    if (!zone.isValid() || now - checked >= recheck) {
        checked = now;
        const QByteArray id = QTimeZone::systemTimeZoneId();
        // The rules are loaded again only when the name differs, or when no valid zone is held
        // yet.
        if (!zone.isValid() || id != zoneId) {
            zone = QTimeZone::systemTimeZone();
            zoneId = id;
        }
    }
    return zone;
}

} // namespace

int SystemLocalZone::offsetFromUtc(std::int64_t unixSeconds) const
{
    return systemZone().offsetFromUtc(QDateTime::fromSecsSinceEpoch(unixSeconds, QTimeZone::utc()));
}

QDate SystemLocalZone::dayOf(std::int64_t unixSeconds) const
{
    return zoneDayOf(unixSeconds, systemZone());
}

std::int64_t SystemLocalZone::midnightSeconds(QDate day) const
{
    return zoneMidnight(day, systemZone());
}

NamedLocalZone::NamedLocalZone(QTimeZone zone)
    : m_zone(std::move(zone))
{
}

int NamedLocalZone::offsetFromUtc(std::int64_t unixSeconds) const
{
    return m_zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(unixSeconds, QTimeZone::utc()));
}

QDate NamedLocalZone::dayOf(std::int64_t unixSeconds) const
{
    return zoneDayOf(unixSeconds, m_zone);
}

std::int64_t NamedLocalZone::midnightSeconds(QDate day) const
{
    return zoneMidnight(day, m_zone);
}

const LocalZone &thisComputer()
{
    // The object holds no zone of its own and asks systemZone() on each call, so a kept reference
    // follows a change of the system's zone.
    static const SystemLocalZone zone;
    return zone;
}

QDateTime localMidnightOf(QDate day, const LocalZone &zone)
{
    // The offset is the one in force at that midnight, not now, so a summer day keeps its summer
    // offset when asked in winter.
    return QDateTime::fromSecsSinceEpoch(
        zone.midnightSeconds(day), Qt::OffsetFromUTC, zone.offsetFromUtc(zone.midnightSeconds(day)));
}

std::int64_t storedSecondsOfCalendarDay(int year, int month, int day)
{
    return storedSecondsOfCalendarDay(calendarDate(year, month, day));
}

std::int64_t storedSecondsOfCalendarDay(QDate day)
{
    // 1970-01-02 is one day after the epoch, so it gives 86400 + 36000 = 122400.
    return (day.toJulianDay() - kJulianDayOf1970) * kSecondsPerDay + kStoredDayHourSeconds;
}

bool isInStoredDayRange(QDate day)
{
    if (!day.isValid())
        return false;
    // Held to whole days first, so the seconds below stay inside 64 bits.
    constexpr std::int64_t kMaxDays = kMaxStoredSecondsMagnitude / kSecondsPerDay;
    const std::int64_t days = day.toJulianDay() - kJulianDayOf1970;
    if (days > kMaxDays || days < -kMaxDays)
        return false;
    // The day limit is rounded down to whole days, and the 10:00 added to each day can still pass
    // the limit in seconds, hence the second check.
    const std::int64_t seconds = storedSecondsOfCalendarDay(day);
    return seconds <= kMaxStoredSecondsMagnitude && seconds >= -kMaxStoredSecondsMagnitude;
}

QDate canonicalDay(std::int64_t seconds)
{
    checkRange(seconds);
    return utcDateOf(seconds);
}

QDate StoredDay::localMidnight() const
{
    return calendarDate(year, month, day);
}

QString StoredDay::toString() const
{
    const QString kindName = tl::toString(kind).section(QLatin1Char('.'), 1);
    return QString::number(year) + QLatin1Char('-') + twoDigits(month) + QLatin1Char('-') + twoDigits(day)
        + QStringLiteral(" (") + kindName + QLatin1Char(')');
}

// Tests run from the surest reading to the least sure. With r the second within the UTC day, u is
// the UTC date and next the day after: zones west of Greenwich reach midnight of u after 00:00
// UTC, and zones east reach midnight of next before 24:00 UTC. The hours 10, 11 and 12 fit an
// offset on both sides and must be handled before the table look-ups.
StoredDay meantDayOfStored(std::int64_t seconds, const MeantDayOptions &options, const LocalZone &zone)
{
    checkRange(seconds);
    const std::int64_t r = floorMod(seconds, kSecondsPerDay);
    const QDate u = utcDateOf(seconds);
    const QDate next = u.addDays(1);
    const auto isMidnightOf = [&](QDate day) { return zone.midnightSeconds(day) == seconds; };

    // No offset in the table has midnight here, so the value is taken as a point in time and read
    // in the given zone.
    if (r % kQuarterHour != 0)
        return storedDay(zone.dayOf(seconds), StoredDayKind::moment);

    if (r == kStoredDayHourSeconds) {
        // Only at UTC+14 is 10:00 UTC also the local midnight of the next day.
        if (options.settleTenOClockByThisComputer && isMidnightOf(next))
            return storedDay(next, StoredDayKind::tiedByThisComputer);
        return storedDay(u, StoredDayKind::canonical);
    }

    // 11:00 UTC is midnight of u at UTC-11 and midnight of next at UTC+13. A decision in the
    // options wins over the zone.
    if (r == kElevenUtc) {
        switch (options.eleven) {
        case ElevenDecision::east:
            return storedDay(next, StoredDayKind::midnight);
        case ElevenDecision::west:
            return storedDay(u, StoredDayKind::midnight);
        case ElevenDecision::undecided:
            break;
        }
        // Without the zone's help the eastern reading is taken, but marked as notTold.
        if (!options.useThisComputersZone)
            return storedDay(next, StoredDayKind::notTold);
        if (isMidnightOf(u))
            return storedDay(u, StoredDayKind::tiedByThisComputer);
        if (isMidnightOf(next))
            return storedDay(next, StoredDayKind::tiedByThisComputer);
        return storedDay(zone.dayOf(seconds), StoredDayKind::notTold);
    }

    // Noon UTC is midnight of next at UTC+12 and of u at UTC-12; the eastern reading holds unless
    // the given zone itself has midnight of u then.
    if (r == kNoonUtc) {
        if (options.useThisComputersZone && isMidnightOf(u))
            return storedDay(u, StoredDayKind::tiedByThisComputer);
        return storedDay(next, StoredDayKind::midnight);
    }

    const auto &offsets = realOffsets();
    // 05:00 UTC is r = 18000, and -18000 is in the table, so this is midnight of u at UTC-5.
    // Exactly 00:00 matches offset 0.
    if (r <= kNoonUtc && offsets.contains(-r))
        return storedDay(u, StoredDayKind::midnight);
    // 22:00 UTC is r = 79200, which leaves 7200 to the day's end: midnight of next at UTC+2.
    if (r >= kStoredDayHourSeconds && offsets.contains(kSecondsPerDay - r))
        return storedDay(next, StoredDayKind::midnight);
    // A quarter hour that fits no known offset, such as 08:15 UTC, ends here.
    return storedDay(options.useThisComputersZone ? zone.dayOf(seconds) : u, StoredDayKind::notTold);
}

QDate calendarDayOfStoredSeconds(std::int64_t seconds, const LocalZone &zone)
{
    checkRange(seconds);
    // A value at 10:00 UTC is answered without asking the zone; others go through
    // meantDayOfStored() with default options.
    if (floorMod(seconds, kSecondsPerDay) == kStoredDayHourSeconds)
        return utcDateOf(seconds);
    return meantDayOfStored(seconds, {}, zone).localMidnight();
}

} // namespace tl
