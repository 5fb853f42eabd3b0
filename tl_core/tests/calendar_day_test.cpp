/*
 * Checks how a calendar day is turned into stored seconds, 10:00 UTC of that day, and how stored
 * seconds are read back. A value at exactly 10:00 UTC is normally the stored form. Other values
 * are read as somebody's local midnight, as a moment, or as undecided, and the kind of the
 * StoredDay says which. The options let a caller settle the ambiguous hours by a fixed choice or
 * by the zone of the computer. ZoneDays repeats its parameterised tests in each zone of kZoneIds,
 * and the tests after it cover zone gaps, range limits, years before 1 and day counts.
 */
#include "tl_core/failure.h"
#include "tl_core/time/calendar_day.h"
#include "tl_core/time/calendar_days.h"
#include "tl_core/time/local_day.h"

#include "zone_clocks.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

using testing::utcSeconds;
using K = StoredDayKind;

// calendarDayOfStoredSeconds takes no options, so the tables compare it with meantDayOfStored just
// for the rows this accepts. An option added to MeantDayOptions must be added here too, or rows
// that set it would be compared wrongly.
bool isDefault(const MeantDayOptions &o)
{
    return o.eleven == ElevenDecision::undecided && !o.useThisComputersZone
        && !o.settleTenOClockByThisComputer;
}

// Fills in the parts without checking them, so a day such as 30 February can be built; the
// TextForms test relies on that.
StoredDay sd(int y, int m, int d, StoredDayKind kind)
{
    return StoredDay {.year = y, .month = m, .day = d, .kind = kind};
}

// 10:00 is 36000 seconds into the day. For the day before 1970 that makes -86400 + 36000 = -50400,
// so a negative value is an ordinary stored day.
TEST(StoredSeconds, AreTenOClockUtc)
{
    EXPECT_EQ(storedSecondsOfCalendarDay(1970, 1, 1), 36000);
    EXPECT_EQ(storedSecondsOfCalendarDay(1969, 12, 31), -50400);
    EXPECT_EQ(storedSecondsOfCalendarDay(1970, 1, 2), 36000 + 86400);
    EXPECT_EQ(storedSecondsOfCalendarDay(2024, 3, 15), utcSeconds(2024, 3, 15, 10));
    EXPECT_EQ(storedSecondsOfCalendarDay(QDate(2024, 2, 29)), utcSeconds(2024, 2, 29, 10));
    // Out-of-range parts carry over.
    EXPECT_EQ(storedSecondsOfCalendarDay(2024, 2, 30), utcSeconds(2024, 3, 1, 10));
    // Month 13 is January of the next year, and day 0 below is the last day of the month before.
    EXPECT_EQ(storedSecondsOfCalendarDay(2024, 13, 1), utcSeconds(2025, 1, 1, 10));
    EXPECT_EQ(storedSecondsOfCalendarDay(2024, 1, 0), utcSeconds(2023, 12, 31, 10));
}

// The month is carried first, then the days are counted on from its first day. For month 14, day
// 31 of 2024 that means February 2025, then 30 days on from 1 February, which is 3 March. Month 0
// is December of the year before, and month -1 is November.
TEST(CalendarDate, CarriesOverMonthsAndDays)
{
    EXPECT_EQ(calendarDate(2024, 3, 0), QDate(2024, 2, 29));
    EXPECT_EQ(calendarDate(2023, 3, 0), QDate(2023, 2, 28));
    EXPECT_EQ(calendarDate(2024, 0, 1), QDate(2023, 12, 1));
    EXPECT_EQ(calendarDate(2024, -1, 15), QDate(2023, 11, 15));
    EXPECT_EQ(calendarDate(2024, 14, 31), QDate(2025, 3, 3));
    EXPECT_EQ(calendarDate(2024, 2, 30), QDate(2024, 3, 1));
    EXPECT_EQ(calendarDate(2024, 1, -30), QDate(2023, 12, 1));
    EXPECT_EQ(calendarDate(1600, 2, 29), QDate(1600, 2, 29));
    EXPECT_EQ(calendarDate(1900, 2, 29), QDate(1900, 3, 1));
}

// Readings that do not depend on the zone: they must be the same everywhere.
struct ZoneFreeCase {
    std::int64_t seconds;
    MeantDayOptions options;
    // Compared as a whole, so the kind must match as well as the date.
    StoredDay expected;
};

// A value off 10:00 is taken as a local midnight, and its hour tells the offset. 23:00 UTC is
// midnight of the next day at +1, and 05:00 is midnight of the same day at -5. 11:00 fits both -11
// and +13, so it stays notTold unless the eleven option picks a side. 12:00 fits -12 and +12 and
// is read as +12, the next day. 00:15 fits no offset and keeps its UTC date as notTold.
const ZoneFreeCase kZoneFreeCases[] = {
    {utcSeconds(2024, 3, 15, 10), {}, sd(2024, 3, 15, K::canonical)},
    {-50400, {}, sd(1969, 12, 31, K::canonical)},
    {utcSeconds(1900, 3, 1, 10), {}, sd(1900, 3, 1, K::canonical)},
    {utcSeconds(2024, 3, 14, 23), {}, sd(2024, 3, 15, K::midnight)},
    {utcSeconds(2024, 3, 15, 5), {}, sd(2024, 3, 15, K::midnight)},
    {utcSeconds(2024, 3, 15, 11), {}, sd(2024, 3, 16, K::notTold)},
    {utcSeconds(2024, 3, 15, 11), {.eleven = ElevenDecision::east}, sd(2024, 3, 16, K::midnight)},
    {utcSeconds(2024, 3, 15, 11), {.eleven = ElevenDecision::west}, sd(2024, 3, 15, K::midnight)},
    {utcSeconds(2024, 3, 15, 11), {.eleven = ElevenDecision::east, .useThisComputersZone = true},
        sd(2024, 3, 16, K::midnight)},
    {utcSeconds(2024, 3, 15, 12), {}, sd(2024, 3, 16, K::midnight)},
    {utcSeconds(2024, 3, 15, 14), {}, sd(2024, 3, 16, K::midnight)},
    {utcSeconds(2024, 3, 15, 0), {}, sd(2024, 3, 15, K::midnight)},
    {utcSeconds(2024, 3, 15, 0, 15), {}, sd(2024, 3, 15, K::notTold)},
    // Year end carries into the next year.
    {utcSeconds(2024, 12, 31, 23), {}, sd(2025, 1, 1, K::midnight)},
    {utcSeconds(2024, 12, 31, 11), {}, sd(2025, 1, 1, K::notTold)},
    // Half-hour and quarter-hour offsets: -9:30 (west) and +5:45 (east).
    {utcSeconds(2024, 3, 15, 9, 30), {}, sd(2024, 3, 15, K::midnight)},
    {utcSeconds(2024, 3, 15, 18, 15), {}, sd(2024, 3, 16, K::midnight)},
    // 10:45 UTC: neither -10:45 nor +13:15 is a real offset.
    {utcSeconds(2024, 3, 15, 10, 45), {}, sd(2024, 3, 15, K::notTold)},
    // 10:15 UTC is +13:45 east of the next day.
    {utcSeconds(2024, 3, 15, 10, 15), {}, sd(2024, 3, 16, K::midnight)},
    // Before 1970 the remainder is taken toward negative infinity.
    {utcSeconds(1960, 6, 30, 23), {}, sd(1960, 7, 1, K::midnight)},
    {utcSeconds(1960, 6, 30, 5), {}, sd(1960, 6, 30, K::midnight)},
};

class ZoneDays : public ::testing::TestWithParam<const char *> {
protected:
    // GoogleTest sets the parameter before it constructs the fixture, so GetParam() can be used in
    // a member initialiser.
    NamedLocalZone clock {testing::zoneNamed(GetParam())};
    // Compares the text; comparing two const char pointers would compare addresses.
    bool is(const char *id) const { return std::string_view(GetParam()) == id; }
};

// GoogleTest allows just letters, digits and underscores in these names, while zone ids contain
// slashes and plus signs, so each id has to be converted.
INSTANTIATE_TEST_SUITE_P(Zones, ZoneDays, ::testing::ValuesIn(testing::kZoneIds),
    [](const auto &info) { return testing::zoneTestName(info.param); });

// Fails by itself when the system has no data for a zone, which makes the cause of failures in the
// other tests easier to see.
TEST_P(ZoneDays, ZoneIsKnown)
{
    ASSERT_TRUE(clock.zone().isValid()) << GetParam();
}

TEST_P(ZoneDays, ReadingsWithoutTheZoneAreTheSameEverywhere)
{
    // The whole table runs in every zone against the same expected values; a reading that
    // consulted the clock would differ in at least one of them.
    for (const auto &c : kZoneFreeCases) {
        EXPECT_EQ(meantDayOfStored(c.seconds, c.options, clock), c.expected) << c.seconds;
        // The short form must give the same date as the full reading with default options.
        if (isDefault(c.options)) {
            EXPECT_EQ(calendarDayOfStoredSeconds(c.seconds, clock), c.expected.localMidnight()) << c.seconds;
        }
    }
}

// The three ranges cover the end of February in 1900, which was no leap year, the change of sign
// at 1970, and a whole leap year. Kiritimati is the hard zone: 10:00 UTC is its own midnight of
// the next day, yet with default options the stored form must win.
TEST_P(ZoneDays, StoredFormRoundTripsEveryDay)
{
    for (QDate day(1899, 12, 25); day <= QDate(1900, 3, 5); day = day.addDays(1))
        ASSERT_EQ(calendarDayOfStoredSeconds(storedSecondsOfCalendarDay(day), clock), day);
    for (QDate day(1969, 12, 1); day <= QDate(1970, 1, 31); day = day.addDays(1))
        ASSERT_EQ(calendarDayOfStoredSeconds(storedSecondsOfCalendarDay(day), clock), day);
    for (QDate day(2023, 12, 1); day <= QDate(2024, 12, 31); day = day.addDays(1))
        ASSERT_EQ(calendarDayOfStoredSeconds(storedSecondsOfCalendarDay(day), clock), day);
}

// What an older version wrote: this computer's local midnight. With both zone
// flags the computer that wrote it reads back the day it meant.
TEST_P(ZoneDays, ThisComputersOwnMidnightsReadBackAsTheirDay)
{
    // Each flag is needed by one of the zones. Midnight in Kiritimati, at +14, is 10:00 UTC of the
    // day before and looks like that day's stored form. Midnight in Etc/GMT+12 is 12:00 UTC, which
    // would otherwise be read as +12 and land a day late.
    const MeantDayOptions options {.useThisComputersZone = true, .settleTenOClockByThisComputer = true};
    for (QDate day(2023, 12, 20); day <= QDate(2024, 12, 31); day = day.addDays(1)) {
        const StoredDay read = meantDayOfStored(clock.midnightSeconds(day), options, clock);
        ASSERT_EQ(read.localMidnight(), day) << read.toString().toStdString();
        // A canonical or notTold reading would be wrong here even with the right date, since the
        // value was written as a midnight.
        ASSERT_TRUE(read.kind == K::midnight || read.kind == K::tiedByThisComputer)
            << read.toString().toStdString();
    }
}

// Expected dates, per zone, for readings that this computer's zone settles.
struct ZoneCase {
    // Printed on failure to tell which row went wrong.
    const char *what;
    std::int64_t seconds;
    MeantDayOptions options;
    // UTC, Berlin, New York, Kiritimati, GMT+12 (in the order of kZoneIds)
    StoredDay expected[5];
};

// Etc/GMT+12 lies twelve hours behind UTC, since the sign in these ids is reversed. A tie is
// settled when the value is a midnight in the computer's own zone: 10:00 in Kiritimati, 12:00 in
// Etc/GMT+12. If it is not, an undecided value takes the local date of that moment, so 11:00 UTC
// is the 14th in Etc/GMT+12 and the 16th in Kiritimati. Seconds other than zero mark a time stamp,
// which ignores the flags and also takes the local date.
const ZoneCase kZoneCases[] = {
    {"10:00 with the ten o'clock settled", utcSeconds(2024, 3, 15, 10),
        {.settleTenOClockByThisComputer = true},
        {sd(2024, 3, 15, K::canonical), sd(2024, 3, 15, K::canonical), sd(2024, 3, 15, K::canonical),
            sd(2024, 3, 16, K::tiedByThisComputer), sd(2024, 3, 15, K::canonical)}},
    {"12:00 with the zone", utcSeconds(2024, 3, 15, 12), {.useThisComputersZone = true},
        {sd(2024, 3, 16, K::midnight), sd(2024, 3, 16, K::midnight), sd(2024, 3, 16, K::midnight),
            sd(2024, 3, 16, K::midnight), sd(2024, 3, 15, K::tiedByThisComputer)}},
    {"11:00 undecided with the zone", utcSeconds(2024, 3, 15, 11), {.useThisComputersZone = true},
        {sd(2024, 3, 15, K::notTold), sd(2024, 3, 15, K::notTold), sd(2024, 3, 15, K::notTold),
            sd(2024, 3, 16, K::notTold), sd(2024, 3, 14, K::notTold)}},
    {"00:15 with the zone", utcSeconds(2024, 3, 15, 0, 15), {.useThisComputersZone = true},
        {sd(2024, 3, 15, K::notTold), sd(2024, 3, 15, K::notTold), sd(2024, 3, 14, K::notTold),
            sd(2024, 3, 15, K::notTold), sd(2024, 3, 14, K::notTold)}},
    {"a time stamp", utcSeconds(2024, 3, 15, 10, 0, 30), {},
        {sd(2024, 3, 15, K::moment), sd(2024, 3, 15, K::moment), sd(2024, 3, 15, K::moment),
            sd(2024, 3, 16, K::moment), sd(2024, 3, 14, K::moment)}},
    {"a time stamp, whatever the flags", utcSeconds(2024, 3, 15, 10, 0, 30),
        {.eleven = ElevenDecision::west, .useThisComputersZone = true, .settleTenOClockByThisComputer = true},
        {sd(2024, 3, 15, K::moment), sd(2024, 3, 15, K::moment), sd(2024, 3, 15, K::moment),
            sd(2024, 3, 16, K::moment), sd(2024, 3, 14, K::moment)}},
    {"a time stamp late in the UTC evening", utcSeconds(2024, 3, 15, 22, 59, 59), {},
        {sd(2024, 3, 15, K::moment), sd(2024, 3, 15, K::moment), sd(2024, 3, 15, K::moment),
            sd(2024, 3, 16, K::moment), sd(2024, 3, 15, K::moment)}},
};

TEST_P(ZoneDays, ReadingsThisComputerSettles)
{
    // Finds the column of expected[] that belongs to this zone. The search has no end check and
    // relies on the parameter coming from kZoneIds, so a change to the order or number of ids
    // there means changing each row of kZoneCases.
    std::size_t zoneIndex = 0;
    while (std::string_view(testing::kZoneIds[zoneIndex]) != GetParam())
        ++zoneIndex;
    for (const auto &c : kZoneCases) {
        EXPECT_EQ(meantDayOfStored(c.seconds, c.options, clock), c.expected[zoneIndex]) << c.what;
        if (isDefault(c.options)) {
            EXPECT_EQ(calendarDayOfStoredSeconds(c.seconds, clock), c.expected[zoneIndex].localMidnight())
                << c.what;
        }
    }
}

TEST_P(ZoneDays, LocalDayOfAMoment)
{
    // 23:30 UTC is already 00:30 on the 16th in Berlin, at +1 in mid-March, and 13:30 on the 16th
    // in Kiritimati.
    const QDateTime lateUtc(QDate(2024, 3, 15), QTime(23, 30), QTimeZone::utc());
    const QDate expectedLate
        = is("Europe/Berlin") || is("Pacific/Kiritimati") ? QDate(2024, 3, 16) : QDate(2024, 3, 15);
    EXPECT_EQ(localDay(lateUtc, clock), expectedLate);

    const QDateTime morningUtc(QDate(2024, 3, 15), QTime(8, 0), QTimeZone::utc());
    // 08:00 UTC is 20:00 of the day before at twelve hours behind. New York, at -4, is at 04:00
    // and still on the 15th.
    EXPECT_EQ(localDay(morningUtc, clock), is("Etc/GMT+12") ? QDate(2024, 3, 14) : QDate(2024, 3, 15));

    // A millisecond before 1970 belongs to the day before in UTC.
    const QDateTime justBefore1970 = QDateTime::fromMSecsSinceEpoch(-1, QTimeZone::utc());
    // Milliseconds must be rounded down to seconds. Cutting -1 ms off toward zero would give
    // second 0 and so 1 January 1970.
    EXPECT_EQ(localDay(justBefore1970, NamedLocalZone(QTimeZone::utc())), QDate(1969, 12, 31));
}

// A day begins at its midnight and the moment before belongs to the day before,
// also where daylight saving starts or ends.
TEST_P(ZoneDays, MidnightsBoundTheirDays)
{
    for (QDate day(2024, 1, 1); day <= QDate(2024, 12, 31); day = day.addDays(1)) {
        const std::int64_t midnight = clock.midnightSeconds(day);
        ASSERT_EQ(clock.dayOf(midnight), day);
        // Together with the line above, this pins the midnight to the first second of its day; a
        // value an hour off around a clock change would fail one of the two.
        ASSERT_EQ(clock.dayOf(midnight - 1), day.addDays(-1));
        // The same midnight by way of QDateTime must not differ from the clock's own seconds.
        ASSERT_EQ(localMidnightOf(day, clock).toSecsSinceEpoch(), midnight);
        ASSERT_EQ(localDay(localMidnightOf(day, clock), clock), day);
    }
}

// A plain TEST may share the suite name, because the parameterised tests are registered as
// Zones/ZoneDays.
TEST(ZoneDays, MidnightInADaylightSavingGapIsTheDaysFirstMoment)
{
    // Havana moves its clocks from 00:00 to 01:00 on 10 March 2024.
    const NamedLocalZone havana(testing::zoneNamed("America/Havana"));
    ASSERT_TRUE(havana.zone().isValid());
    const QDate day(2024, 3, 10);
    const std::int64_t begin = havana.midnightSeconds(day);
    // Midnight would have been 05:00 UTC at the winter offset of -5. At that instant the clocks
    // jump to 01:00 at -4, so the day starts there.
    EXPECT_EQ(begin, utcSeconds(2024, 3, 10, 5)); // 01:00 CDT
    EXPECT_EQ(havana.dayOf(begin - 1), QDate(2024, 3, 9));
    EXPECT_EQ(localMidnightOf(day, havana).time(), QTime(1, 0));
    EXPECT_EQ(localDay(localMidnightOf(day, havana), havana), day);
}

// 11:00 UTC is midnight of the 15th at -11 and midnight of the 16th at +13. Fixed offsets are
// used, so no zone data or clock change plays a part.
TEST(ZoneDays, ElevenOClockTiesInZonesAtMinusElevenAndPlusThirteen)
{
    const std::int64_t eleven = utcSeconds(2024, 3, 15, 11);
    const MeantDayOptions withZone {.useThisComputersZone = true};
    EXPECT_EQ(meantDayOfStored(eleven, withZone, NamedLocalZone(QTimeZone(-11 * 3600))),
        sd(2024, 3, 15, K::tiedByThisComputer));
    EXPECT_EQ(meantDayOfStored(eleven, withZone, NamedLocalZone(QTimeZone(13 * 3600))),
        sd(2024, 3, 16, K::tiedByThisComputer));
    // Without the zone the same values stay untold.
    EXPECT_EQ(
        meantDayOfStored(eleven, {}, NamedLocalZone(QTimeZone(-11 * 3600))), sd(2024, 3, 16, K::notTold));
}

TEST(StoredDay, ValuesBeyondTheDateRangeAreRefused)
{
    const NamedLocalZone utc(QTimeZone::utc());
    // The limits are inclusive on both sides.
    EXPECT_NO_THROW((void)meantDayOfStored(kMaxStoredSecondsMagnitude, {}, utc));
    EXPECT_NO_THROW((void)meantDayOfStored(-kMaxStoredSecondsMagnitude, {}, utc));
    // Thirty seconds below the limit is no whole minute, so this goes through the time stamp
    // reading, which must accept the edge as well.
    EXPECT_NO_THROW((void)meantDayOfStored(kMaxStoredSecondsMagnitude - 30, {}, utc));
    EXPECT_THROW((void)meantDayOfStored(kMaxStoredSecondsMagnitude + 1, {}, utc), FormatFailure);
    EXPECT_THROW((void)meantDayOfStored(-kMaxStoredSecondsMagnitude - 1, {}, utc), FormatFailure);
    // This is 10:00 UTC on the last day, the regular stored form, and it is refused all the same
    // because the limit applies to the seconds.
    EXPECT_THROW((void)calendarDayOfStoredSeconds(kMaxStoredSecondsMagnitude + 36000, utc), FormatFailure);
    // Taking ten hours off the smallest 64-bit value would overflow, so the range has to be
    // checked before such arithmetic.
    EXPECT_THROW((void)canonicalDay(std::numeric_limits<std::int64_t>::min()), FormatFailure);
    // The upper limit is 00:00 UTC on 13 September 275760, read as the midnight of offset 0.
    EXPECT_EQ(meantDayOfStored(kMaxStoredSecondsMagnitude, {}, utc), sd(275760, 9, 13, K::midnight));
}

// QDate has no year 0; a stored day counts 1 BC as year 0, as calendarDate does.
TEST(StoredDay, DaysBeforeYearOneKeepTheirYear)
{
    // QDate goes from year -1 straight to year 1. Counting 1 BC as year 0 closes that gap, so
    // carrying over months and years is plain arithmetic: month 0 of year 1 is December of year 0.
    EXPECT_EQ(calendarYear(QDate(1, 1, 1)), 1);
    EXPECT_EQ(calendarYear(QDate(-1, 12, 31)), 0);
    EXPECT_EQ(calendarYear(QDate(-2, 1, 1)), -1);
    EXPECT_EQ(calendarDate(0, 12, 31), QDate(-1, 12, 31));
    EXPECT_EQ(calendarDate(1, 0, 1), QDate(-1, 12, 1));

    const NamedLocalZone berlin(testing::zoneNamed("Europe/Berlin"));
    // The range runs over two year ends, 3 BC to 2 BC and 2 BC to 1 BC, and then over the missing
    // year 0 into year 1.
    for (QDate day(-3, 12, 25); day <= QDate(1, 1, 5); day = day.addDays(1)) {
        const std::int64_t stored = storedSecondsOfCalendarDay(day);
        // 00:00 UTC is the midnight of offset 0: not the stored form, read by meaning.
        const std::int64_t utcMidnight = stored - kStoredDayHourSeconds;
        const StoredDay meant = meantDayOfStored(utcMidnight, {}, berlin);
        EXPECT_EQ(meant, sd(calendarYear(day), day.month(), day.day(), K::midnight)) << day.toJulianDay();
        EXPECT_EQ(meant.localMidnight(), day) << day.toJulianDay();
        EXPECT_EQ(calendarDayOfStoredSeconds(utcMidnight, berlin), day) << day.toJulianDay();
        EXPECT_EQ(calendarDayOfStoredSeconds(stored, berlin), day) << day.toJulianDay();
        // The year in a StoredDay is already in the counting that storedSecondsOfCalendarDay
        // expects. Passing the year of QDate instead would put days before year 1 a year too
        // early.
        EXPECT_EQ(storedSecondsOfCalendarDay(meant.year, meant.month, meant.day), stored);
    }
}

// Month and day are padded to two digits, but the year is not, as 987 shows. The last check turns
// 30 February 2024 into 1 March: the parts are kept as given, and localMidnight() carries them
// over.
TEST(StoredDay, TextForms)
{
    EXPECT_EQ(sd(2024, 3, 5, K::midnight).toString(), QStringLiteral("2024-03-05 (midnight)"));
    EXPECT_EQ(
        sd(987, 12, 25, K::tiedByThisComputer).toString(), QStringLiteral("987-12-25 (tiedByThisComputer)"));
    EXPECT_EQ(toString(K::notTold), QStringLiteral("StoredDayKind.notTold"));
    EXPECT_EQ(toString(ElevenDecision::east), QStringLiteral("ElevenDecision.east"));
    EXPECT_EQ(sd(2024, 2, 30, K::notTold).localMidnight(), QDate(2024, 3, 1));
}

TEST(ZoneDays, SystemZoneIsTheComputersZone)
{
    const NamedLocalZone system(QTimeZone::systemTimeZone());
    // One moment in winter and one in summer, so a zone with daylight saving is compared at both
    // of its offsets.
    for (std::int64_t s : {utcSeconds(2024, 1, 15, 12), utcSeconds(2024, 7, 15, 23, 30)}) {
        EXPECT_EQ(thisComputer().dayOf(s), system.dayOf(s));
        EXPECT_EQ(thisComputer().offsetFromUtc(s), system.offsetFromUtc(s));
    }
    EXPECT_EQ(thisComputer().midnightSeconds(QDate(2024, 3, 31)), system.midnightSeconds(QDate(2024, 3, 31)));
}

TEST(CalendarDaysBetween, CountsCalendarDays)
{
    EXPECT_EQ(calendarDaysBetween(QDate(2024, 3, 1), QDate(2024, 3, 1)), 0);
    EXPECT_EQ(calendarDaysBetween(QDate(2024, 3, 1), QDate(2024, 3, 31)), 30);
    EXPECT_EQ(calendarDaysBetween(QDate(2024, 3, 31), QDate(2024, 3, 1)), -30);
    // 366 and not 365, since 29 February 2024 lies in between.
    EXPECT_EQ(calendarDaysBetween(QDate(2023, 3, 1), QDate(2024, 3, 1)), 366);

    // Across the Berlin change to summer time the day is 23 hours long.
    const QTimeZone berlin = testing::zoneNamed("Europe/Berlin");
    // From 30 March to 1 April these midnights are just 47 hours apart. Dividing elapsed time by
    // 24 hours would give 1, so the dates have to be counted.
    const QDateTime before(QDate(2024, 3, 30), QTime(0, 0), berlin);
    const QDateTime after(QDate(2024, 4, 1), QTime(0, 0), berlin);
    EXPECT_EQ(calendarDaysBetween(before, after), 2);
    // Two minutes apart, but over a midnight, so it counts as one day.
    EXPECT_EQ(calendarDaysBetween(QDateTime(QDate(2024, 3, 30), QTime(23, 59), berlin),
                  QDateTime(QDate(2024, 3, 31), QTime(0, 1), berlin)),
        1);
    // Each side by its own zone: 23:00 UTC is already the next day in Berlin.
    EXPECT_EQ(calendarDaysBetween(QDateTime(QDate(2024, 3, 15), QTime(23, 0), QTimeZone::utc()),
                  QDateTime(QDate(2024, 3, 16), QTime(0, 30), berlin)),
        1);
}

} // namespace
} // namespace tl
