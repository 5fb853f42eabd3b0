/*
 * Checks which days a period covers and how periods and days are stored as text. A Period is
 * resolved against a reference day into a DateRange that includes both its ends. The table of
 * cases runs in several time zones, where the reference day is first taken from a local moment, to
 * show that the zone doesn't shift the result. Further tests cover the counting of days and
 * months, the reading and writing of stored periods and ISO days, including years before 1, and
 * the number of months an average is taken over.
 */
#include "tl_core/time/period.h"

#include "tl_core/time/calendar_day.h"
#include "tl_core/time/local_day.h"

#include "zone_clocks.h"

#include <gtest/gtest.h>

namespace tl {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in tl itself; inside the
// unnamed namespace below it would not be found. Failed comparisons then show the range as dates.
void PrintTo(const DateRange &r, std::ostream *os)
{
    *os << r.toString().toStdString();
}

namespace {

using PT = PeriodType;

// Fixes both ends as QDate, so that the tables can pass brace lists such as {2024, 3, 13};
// DateRange can also be built from QDateTime values.
DateRange dayRange(QDate a, QDate b)
{
    return DateRange(a, b);
}

// The options come last and have a default, so a row names them only when it needs a fiscal start
// or transaction dates. The default fiscal year starts on 1 January.
struct ResolveCase {
    PeriodType type;
    QDate reference;
    DateRange expected;
    ResolveOptions options = {};
};

// Both ends of a range count. The last 30 days up to 13 March 2024 start on 13 February: 17 days
// in that leap February and 13 in March. The last 12 months start the day after the same date a
// year earlier, 14 March 2023. A fiscal year from April puts 15 March 2024 in the year that began
// on 1 April 2023, while 1 April 2024 opens a new one. Without transaction dates, the two "all"
// types shrink to the reference day.
const ResolveCase kResolveCases[] = {
    // Wednesday 13 March 2024.
    {PT::today, {2024, 3, 13}, dayRange({2024, 3, 13}, {2024, 3, 13})},
    {PT::currentWeek, {2024, 3, 13}, dayRange({2024, 3, 11}, {2024, 3, 17})},
    {PT::previousWeek, {2024, 3, 13}, dayRange({2024, 3, 4}, {2024, 3, 10})},
    {PT::last30Days, {2024, 3, 13}, dayRange({2024, 2, 13}, {2024, 3, 13})},
    {PT::currentQuarter, {2024, 3, 13}, dayRange({2024, 1, 1}, {2024, 3, 31})},
    {PT::previousQuarter, {2024, 3, 13}, dayRange({2023, 10, 1}, {2023, 12, 31})},
    {PT::last12Months, {2024, 3, 13}, dayRange({2023, 3, 14}, {2024, 3, 13})},
    {PT::currentMonth, {2024, 2, 10}, dayRange({2024, 2, 1}, {2024, 2, 29})},
    {PT::currentYear, {2024, 3, 13}, dayRange({2024, 1, 1}, {2024, 12, 31})},
    {PT::previousYear, {2024, 3, 13}, dayRange({2023, 1, 1}, {2023, 12, 31})},
    {PT::monthToDate, {2024, 3, 13}, dayRange({2024, 3, 1}, {2024, 3, 13})},
    {PT::quarterToDate, {2024, 5, 20}, dayRange({2024, 4, 1}, {2024, 5, 20})},
    {PT::yearToDate, {2024, 3, 13}, dayRange({2024, 1, 1}, {2024, 3, 13})},
    // Week ends: Sunday closes its week, Monday opens one.
    {PT::currentWeek, {2024, 3, 17}, dayRange({2024, 3, 11}, {2024, 3, 17})},
    {PT::currentWeek, {2024, 3, 11}, dayRange({2024, 3, 11}, {2024, 3, 17})},
    {PT::previousWeek, {2024, 3, 17}, dayRange({2024, 3, 4}, {2024, 3, 10})},
    {PT::currentWeek, {2024, 12, 31}, dayRange({2024, 12, 30}, {2025, 1, 5})},
    // Year boundaries.
    {PT::previousMonth, {2024, 1, 15}, dayRange({2023, 12, 1}, {2023, 12, 31})},
    {PT::previousMonth, {2024, 3, 31}, dayRange({2024, 2, 1}, {2024, 2, 29})},
    {PT::previousQuarter, {2024, 2, 29}, dayRange({2023, 10, 1}, {2023, 12, 31})},
    {PT::currentQuarter, {2024, 12, 31}, dayRange({2024, 10, 1}, {2024, 12, 31})},
    {PT::previousQuarter, {2024, 11, 5}, dayRange({2024, 7, 1}, {2024, 9, 30})},
    {PT::last12Months, {2024, 2, 29}, dayRange({2023, 3, 1}, {2024, 2, 29})},
    {PT::last12Months, {2024, 12, 31}, dayRange({2024, 1, 1}, {2024, 12, 31})},
    {PT::last30Days, {2024, 3, 1}, dayRange({2024, 2, 1}, {2024, 3, 1})},
    // Fiscal years.
    {PT::currentFiscalYear, {2024, 3, 15}, dayRange({2024, 1, 1}, {2024, 12, 31})},
    {PT::currentFiscalYear, {2024, 3, 15}, dayRange({2023, 4, 1}, {2024, 3, 31}), {.fiscalMonth = 4}},
    {PT::previousFiscalYear, {2024, 3, 15}, dayRange({2022, 4, 1}, {2023, 3, 31}), {.fiscalMonth = 4}},
    {PT::currentFiscalYear, {2024, 4, 1}, dayRange({2024, 4, 1}, {2025, 3, 31}), {.fiscalMonth = 4}},
    {PT::currentFiscalYear, {2024, 7, 14}, dayRange({2023, 7, 15}, {2024, 7, 14}),
        {.fiscalMonth = 7, .fiscalDay = 15}},
    {PT::previousFiscalYear, {2024, 1, 1}, dayRange({2023, 1, 1}, {2023, 12, 31})},
    // All dates, with and without the transactions in view.
    {PT::allToDate, {2024, 3, 13}, dayRange({2024, 3, 13}, {2024, 3, 13})},
    {PT::allToDate, {2024, 3, 13}, dayRange({2019, 5, 2}, {2024, 3, 13}), {.firstTxDate = QDate(2019, 5, 2)}},
    {PT::allDates, {2024, 3, 13}, dayRange({2024, 3, 13}, {2024, 3, 13})},
    {PT::allDates, {2024, 3, 13}, dayRange({2019, 5, 2}, {2025, 1, 1}),
        {.firstTxDate = QDate(2019, 5, 2), .lastTxDate = QDate(2025, 1, 1)}},
    {PT::customDates, {2024, 3, 13}, dayRange({2024, 3, 13}, {2024, 3, 13})},
};

// The reference comes from "now" in the zone, as the application takes it; the
// ranges must not depend on the zone.
class ZonePeriods : public ::testing::TestWithParam<const char *> {
protected:
    // GoogleTest sets the parameter before it constructs the fixture, so this initializer can
    // already read it. Each test gets its own clock.
    NamedLocalZone clock {testing::zoneNamed(GetParam())};
};

// GoogleTest accepts only letters, digits and underscores in these names, and zone ids can contain
// slashes, so the ids can't be used as they are.
INSTANTIATE_TEST_SUITE_P(Zones, ZonePeriods, ::testing::ValuesIn(testing::kZoneIds),
    [](const auto &info) { return testing::zoneTestName(info.param); });

TEST_P(ZonePeriods, ResolvesEveryPeriodType)
{
    for (const auto &c : kResolveCases) {
        // The two ends of the day catch a detour through UTC. East of Greenwich, local midnight is
        // still the previous day in UTC; west of it, 23:59:59 is already the next.
        for (const QTime time : {QTime(0, 0), QTime(23, 59, 59)}) {
            const QDateTime now(c.reference, time, clock.zone());
            // resolve takes a plain day, so the zone matters only in localDay, which turns the
            // moment into the day it falls on there.
            const DateRange got = Period {.type = c.type}.resolve(localDay(now, clock), c.options);
            EXPECT_EQ(got, c.expected)
                << toString(c.type).toStdString() << " on " << c.reference.toString().toStdString();
        }
    }
}

TEST_P(ZonePeriods, RangesOfLocalMomentsKeepTheirDays)
{
    const QDateTime start(QDate(2024, 3, 1), QTime(18, 30), clock.zone());
    const QDateTime end(QDate(2024, 3, 31), QTime(6, 15), clock.zone());
    // The times are dropped and the days kept. Midnight on 1 March is therefore inside although
    // the start was 18:30, and so is the last millisecond of 31 March although the end was 06:15.
    const DateRange r(start, end);
    EXPECT_EQ(r, dayRange({2024, 3, 1}, {2024, 3, 31}));
    EXPECT_TRUE(r.contains(QDateTime(QDate(2024, 3, 31), QTime(23, 59, 59, 999), clock.zone())));
    EXPECT_TRUE(r.contains(QDateTime(QDate(2024, 3, 1), QTime(0, 0), clock.zone())));
    EXPECT_FALSE(r.contains(QDateTime(QDate(2024, 4, 1), QTime(0, 0), clock.zone())));
    EXPECT_FALSE(r.contains(QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59), clock.zone())));
    // The two moments are only about 29 and a half days apart; the count is of calendar days, both
    // ends included.
    EXPECT_EQ(r.numberOfDays(), 31);
    EXPECT_EQ(localMidnightOf(r.end(), clock).date(), QDate(2024, 3, 31));
}

TEST(DateRange, CountsDaysAndMonths)
{
    EXPECT_EQ(dayRange({2024, 3, 5}, {2024, 3, 5}).numberOfDays(), 1);
    EXPECT_EQ(dayRange({2024, 3, 1}, {2024, 3, 31}).numberOfDays(), 31);
    EXPECT_EQ(dayRange({2024, 1, 1}, {2024, 12, 31}).numberOfDays(), 366);
    // An end before its start is allowed and counts as no days. Only "zero or less" is promised
    // here, not an exact number.
    EXPECT_LE(dayRange({2024, 3, 5}, {2024, 3, 4}).numberOfDays(), 0);
    EXPECT_LE(dayRange({2024, 3, 5}, {2024, 3, 1}).numberOfDays(), 0);
    // Months are counted by the calendar months touched, not by length: 31 January to 1 February
    // is two days but two months.
    EXPECT_EQ(dayRange({2024, 1, 15}, {2024, 2, 2}).numberOfMonths(), 2);
    EXPECT_EQ(dayRange({2024, 1, 31}, {2024, 2, 1}).numberOfMonths(), 2);
    EXPECT_EQ(dayRange({2024, 3, 1}, {2024, 3, 31}).numberOfMonths(), 1);
    EXPECT_EQ(dayRange({2023, 11, 30}, {2024, 2, 1}).numberOfMonths(), 4);
    EXPECT_TRUE(dayRange({2024, 3, 1}, {2024, 3, 31}).contains(QDate(2024, 3, 31)));
    EXPECT_EQ(dayRange({2024, 3, 1}, {2024, 3, 31}).toString(), QStringLiteral("2024-03-01..2024-03-31"));
    // The year is written without padding, so these texts don't sort by date once a year has fewer
    // than four digits.
    EXPECT_EQ(dayRange({987, 3, 1}, {2024, 10, 9}).toString(), QStringLiteral("987-03-01..2024-10-09"));
    // November and December of year -1, then January and February of year 1, make 4. Taking the
    // plain difference of the year numbers would add a whole missing year and give 16.
    EXPECT_EQ(dayRange({-1, 11, 30}, {1, 2, 1}).numberOfMonths(), 4); // QDate has no year 0
}

// 1 BC is QDate's year -1: periods around it stay in their own year.
TEST(Period, ResolvesBeforeYearOne)
{
    const QDate reference(-1, 6, 15);
    EXPECT_EQ(
        Period {.type = PeriodType::currentYear}.resolve(reference), dayRange({-1, 1, 1}, {-1, 12, 31}));
    EXPECT_EQ(
        Period {.type = PeriodType::previousYear}.resolve(reference), dayRange({-2, 1, 1}, {-2, 12, 31}));
    EXPECT_EQ(
        Period {.type = PeriodType::currentMonth}.resolve(reference), dayRange({-1, 6, 1}, {-1, 6, 30}));
    // The year before 1 is -1; subtracting one would give year 0, which is no valid QDate.
    EXPECT_EQ(Period {.type = PeriodType::previousYear}.resolve(QDate(1, 3, 1)),
        dayRange({-1, 1, 1}, {-1, 12, 31}));
    // The text does have a year 0, so years before 1 are written one higher than QDate's number:
    // -1 becomes 0. Parsing must undo the same shift.
    EXPECT_EQ(isoDayText(QDate(-1, 3, 5)), QStringLiteral("0-03-05"));
    EXPECT_EQ(parseIsoDay(isoDayText(QDate(-1, 3, 5))), QDate(-1, 3, 5));
}

TEST(Period, SerializesTokensAndCustomDates)
{
    EXPECT_EQ(Period {.type = PT::last12Months}.serialize(), QStringLiteral("LAST_12_MONTHS"));
    EXPECT_EQ(Period {.type = PT::previousFiscalYear}.serialize(), QStringLiteral("PREVIOUS_FISCAL_YEAR"));
    EXPECT_EQ(
        (Period {.type = PT::customDates, .start = QDate(2024, 3, 1), .end = QDate(2024, 3, 31)}.serialize()),
        QStringLiteral("CUSTOM_DATES|2024-03-01|2024-03-31"));
    // An absent day leaves its place empty but keeps its bar, so the other day can still be told
    // apart as start or end.
    EXPECT_EQ((Period {.type = PT::customDates, .start = QDate(2024, 3, 1)}.serialize()),
        QStringLiteral("CUSTOM_DATES|2024-03-01|"));
    EXPECT_EQ(Period {.type = PT::customDates}.serialize(), QStringLiteral("CUSTOM_DATES||"));
    // Custom days are ignored by every other type.
    EXPECT_EQ((Period {.type = PT::today, .start = QDate(2024, 3, 1)}.serialize()), QStringLiteral("TODAY"));
}

TEST(Period, EveryTokenReadsBack)
{
    // Walks the enum's own table, so a type added there is checked without a change here. The
    // custom type has no days in this loop and must read back from "CUSTOM_DATES||" equal to the
    // original.
    for (const auto &entry : CodedEnum<PeriodType>::values) {
        const Period p {.type = entry.value};
        EXPECT_EQ(Period::parse(p.serialize()), p) << entry.name;
        EXPECT_EQ(periodTypeFromToken(token(entry.value)), entry.value) << entry.name;
        EXPECT_EQ(code(entry.value), static_cast<int>(entry.value));
    }
}

TEST(Period, ParsesStoredText)
{
    struct Case {
        const char *text;
        Period expected;
    };
    // Text that begins with CUSTOM_DATES is a custom period, even with more behind it. Other
    // tokens must match exactly, in case and blanks too, or the result is the current year. Each
    // day is read on its own: a missing or unreadable one is left unset without harm to the other,
    // and fields after the second are ignored. A day past its month's end carries over, so
    // 2024-02-30 becomes 1 March.
    const Case cases[] = {
        {"CUSTOM_DATES|2024-03-01|2024-03-31", {PT::customDates, QDate(2024, 3, 1), QDate(2024, 3, 31)}},
        {"CUSTOM_DATES", {PT::customDates, std::nullopt, std::nullopt}},
        {"CUSTOM_DATES|2024-03-01|", {PT::customDates, QDate(2024, 3, 1), std::nullopt}},
        {"CUSTOM_DATES|2024-03-01", {PT::customDates, QDate(2024, 3, 1), std::nullopt}},
        {"CUSTOM_DATES||2024-03-31", {PT::customDates, std::nullopt, QDate(2024, 3, 31)}},
        {"CUSTOM_DATES|2024-3-5|2024-02-30", {PT::customDates, QDate(2024, 3, 5), QDate(2024, 3, 1)}},
        {"CUSTOM_DATES|2024-03|x-1-1", {PT::customDates, std::nullopt, std::nullopt}},
        {"CUSTOM_DATES|2024-03-01|2024-03-31|extra",
            {PT::customDates, QDate(2024, 3, 1), QDate(2024, 3, 31)}},
        {"CUSTOM_DATESX", {PT::customDates, std::nullopt, std::nullopt}},
        {"custom_dates", {PT::currentYear, std::nullopt, std::nullopt}},
        {"today", {PT::currentYear, std::nullopt, std::nullopt}},
        {"", {PT::currentYear, std::nullopt, std::nullopt}},
        {"LAST_30_DAYS", {PT::last30Days, std::nullopt, std::nullopt}},
        {"LAST_30_DAYS ", {PT::currentYear, std::nullopt, std::nullopt}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Period::parse(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST(Period, CustomPeriodWithoutDaysIsTheReferenceDay)
{
    const QDate today(2024, 3, 13);
    EXPECT_EQ(Period::parse(u"CUSTOM_DATES").resolve(today), dayRange(today, today));
    // Each missing end is filled separately with the reference day, so a start alone gives the
    // range from that day to today.
    EXPECT_EQ(Period::parse(u"CUSTOM_DATES|2024-03-01|").resolve(today), dayRange({2024, 3, 1}, today));
    EXPECT_EQ(Period::parse(u"CUSTOM_DATES|2024-03-01|2024-04-30").resolve(today),
        dayRange({2024, 3, 1}, {2024, 4, 30}));
}

TEST(Period, IsoDays)
{
    EXPECT_EQ(isoDayText(QDate(2024, 3, 5)), QStringLiteral("2024-03-05"));
    EXPECT_EQ(isoDayText(QDate(987, 11, 25)), QStringLiteral("987-11-25"));
    EXPECT_EQ(parseIsoDay(u"2024-3-5"), QDate(2024, 3, 5));
    // Month 13 carries into January of the next year instead of being refused.
    EXPECT_EQ(parseIsoDay(u"2024-13-01"), QDate(2025, 1, 1));
    // Exactly three numbers are needed. Too few, too many, an empty one or one with a stray letter
    // gives no day.
    EXPECT_EQ(parseIsoDay(u"2024-03"), std::nullopt);
    EXPECT_EQ(parseIsoDay(u"2024-03-05-1"), std::nullopt);
    EXPECT_EQ(parseIsoDay(u"2024-03-0x"), std::nullopt);
    EXPECT_EQ(parseIsoDay(u"2024--05"), std::nullopt);
    EXPECT_EQ(parseIsoDay(u""), std::nullopt);
    EXPECT_EQ(parseIsoDay(u"99999999999-01-01"), std::nullopt);
    // One leading minus belongs to the year, but a second makes it unreadable.
    EXPECT_EQ(parseIsoDay(u"--1-01-01"), std::nullopt);
}

// Every day a stored day can hold is written in a form that reads back to
// it, the years before 1 with their sign; a day beyond them is refused.
TEST(Period, IsoDaysReadBackAndStayWithinTheStoredDays)
{
    const QDate epoch(1970, 1, 1);
    // The stored days run from 100,000,000 days before the epoch to 99,999,999 after it, so the
    // upper end lies one day nearer than the lower.
    const QDate first = epoch.addDays(-100'000'000);
    const QDate last = epoch.addDays(100'000'000 - 1);
    for (const QDate day :
        {QDate(-2, 12, 1), QDate(-1, 3, 5), QDate(1, 1, 1), QDate(-9999, 2, 28), first, last}) {
        // Names the failing day by its Julian number, which doesn't depend on the text form being
        // tested.
        SCOPED_TRACE(day.toJulianDay());
        EXPECT_EQ(parseIsoDay(isoDayText(day)), day);
    }
    EXPECT_EQ(isoDayText(QDate(-2, 12, 1)), QStringLiteral("-1-12-01"));
    // Year 0 with month 0 is December of the year before.
    EXPECT_EQ(parseIsoDay(u"00-0-01"), QDate(-2, 12, 1));
    // isoDayText isn't what sets the limit: the days just outside are refused when their text is
    // parsed.
    EXPECT_EQ(parseIsoDay(isoDayText(first.addDays(-1))), std::nullopt);
    EXPECT_EQ(parseIsoDay(isoDayText(last.addDays(1))), std::nullopt);
    // Carried past the range by the month or the day.
    EXPECT_EQ(parseIsoDay(u"2024-2147483647-01"), std::nullopt);
    EXPECT_EQ(parseIsoDay(u"2024-01--2147483648"), std::nullopt);
    // An out-of-range day inside a stored period counts as missing, and the period itself is still
    // read.
    EXPECT_EQ(Period::parse(u"CUSTOM_DATES|300000-01-01|2024-01-01").start, std::nullopt);
}

TEST(Period, AverageMonths)
{
    const QDate mid(2024, 3, 13);
    EXPECT_EQ(averageMonths(PT::today, mid), 1);
    EXPECT_EQ(averageMonths(PT::previousMonth, mid), 1);
    // This type counts the months its range touches. From 29 March 2024 the 30 days reach back to
    // 29 February, which makes 2; from 30 March they start on 1 March, which makes 1.
    EXPECT_EQ(averageMonths(PT::last30Days, QDate(2024, 3, 29)), 2);
    EXPECT_EQ(averageMonths(PT::last30Days, QDate(2024, 3, 30)), 1);
    EXPECT_EQ(averageMonths(PT::last30Days, QDate(2024, 3, 31)), 1);
    EXPECT_EQ(averageMonths(PT::previousQuarter, mid), 3);
    EXPECT_EQ(averageMonths(PT::last12Months, mid), 12);
    EXPECT_EQ(averageMonths(PT::currentFiscalYear, mid), 12);
    // These types have no set number of months, so callers get no value and need another way to
    // find the divisor.
    for (const PT type :
        {PT::customDates, PT::monthToDate, PT::quarterToDate, PT::yearToDate, PT::allToDate, PT::allDates})
        EXPECT_EQ(averageMonths(type, mid), std::nullopt) << toString(type).toStdString();
}

// The two texts serve different ends: toString gives the enumerator's name, as in the failure
// messages above, while token gives the word that serialize writes. Changing a token would make
// stored periods read back as the current year.
TEST(Period, TextForm)
{
    EXPECT_EQ(toString(PT::last12Months), QStringLiteral("PeriodType.last12Months"));
    EXPECT_EQ(token(PT::previousQuarter), QStringLiteral("PREVIOUS_QUARTER"));
}

} // namespace
} // namespace tl
