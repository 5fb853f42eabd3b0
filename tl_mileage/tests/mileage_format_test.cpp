/*
 * Checks the text made from distances, clock times and odometer readings, and then the choice of a
 * mileage rate and the deduction it yields. Amounts are built from text and compared as decimals,
 * so the expected digits are exact. The rate tests build their lists with rate() and compare only
 * the uid that resolvedUid() gives back.
 */
#include "tl_mileage/mileage_format.h"
#include "tl_mileage/rate_resolver.h"

#include <gtest/gtest.h>

namespace tl::mileage {
namespace {

// Parsing from text avoids the binary rounding a double literal would bring in.
Decimal dec(const char *text)
{
    return Decimal::parse(std::string_view(text));
}

// 12573 meters are exactly 7.8125 miles, so all four places appear, while 1000 meters never divide
// evenly and stop at 0.62. Whole results show no decimal mark at all.
TEST(MileageFormat, MilesAreExactWhenTheQuotientEndsElseCutAtTwoPlaces)
{
    const NumberMarks comma {.decimal = QStringLiteral(","), .group = QStringLiteral(".")};
    const struct {
        const char *meters;
        NumberMarks marks;
        const char *text;
    } cases[] = {
        {"0", {}, "0 mi"},
        {"1609.344", {}, "1 mi"},
        {"804.672", {}, "0.5 mi"},
        {"1000", {}, "0.62 mi"},
        {"1000", comma, "0,62 mi"},
        {"12573", {}, "7.8125 mi"},
        {"-1609.344", {}, "-1 mi"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatMiles(dec(c.meters), c.marks), QString::fromUtf8(c.text)) << c.meters;
    // The way back is a plain product, 12.5 times 1609.344, with nothing rounded.
    EXPECT_EQ(milesToMeters(dec("12.5")), dec("20116.8"));
}

TEST(MileageFormat, ClockTimesUseTheTwelveHourClock)
{
    const QDate day(2024, 3, 5);
    // Built in local time because formatClockTime converts to local time; the expected texts then
    // hold whatever zone the machine uses.
    const auto at = [&](int h, int m) { return QDateTime(day, QTime(h, m), Qt::LocalTime); };
    EXPECT_EQ(formatClockTime(at(0, 5)), QStringLiteral("12:05 AM"));
    EXPECT_EQ(formatClockTime(at(12, 0)), QStringLiteral("12:00 PM"));
    EXPECT_EQ(formatClockTime(at(13, 7)), QStringLiteral("1:07 PM"));
    EXPECT_EQ(formatClockTime(at(23, 59)), QStringLiteral("11:59 PM"));
    // Forty seconds later is still 8:00 AM, so the label shows one time and no range.
    EXPECT_EQ(tripTimeLabel(at(8, 0), at(8, 0).addSecs(40)), QStringLiteral("8:00 AM"));
    EXPECT_EQ(tripTimeLabel(at(8, 0), at(8, 30)), QStringLiteral("8:00 AM – 8:30 AM"));
}

TEST(MileageFormat, OdometerLineNamesWhatIsKnown)
{
    EXPECT_EQ(odometerLabel(std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(odometerLabel(std::nullopt, dec("12345.6")), QStringLiteral("Odometer 12345.6"));
    EXPECT_EQ(odometerLabel(dec("100"), dec("142.5")), QStringLiteral("Odometer 100 → 142.5 (+42.5)"));
    // A whole number has no fraction, so the comma mark leaves no trace.
    EXPECT_EQ(odometerLabel(dec("100"), std::nullopt, {.decimal = QStringLiteral(","), .group = {}}),
        QStringLiteral("Odometer 100"));
}

// Takes effect at local midnight of the given day, and year follows from the same date. The
// defaults make a business rate of 0.67 per mile.
MileageRate rate(const char *uid, const char *jurisdiction, QDate from, const char *perUnit = "0.67",
    DistanceUnit unit = DistanceUnit::miles, const char *category = "business")
{
    MileageRate r;
    r.uid = QString::fromLatin1(uid);
    r.jurisdiction = QString::fromLatin1(jurisdiction);
    r.year = from.year();
    r.category = QString::fromLatin1(category);
    r.ratePerUnit = dec(perUnit);
    r.unit = unit;
    r.effectiveFrom = QDateTime(from, QTime(0, 0), Qt::LocalTime);
    return r;
}

// Reducing the rate to its uid lets a test state the expected winner, or none, in one value.
std::optional<QString> resolvedUid(const QList<MileageRate> &rates, const QDateTime &when, const char *where)
{
    const std::optional<MileageRate> r = RateResolver::resolve(rates, when, QString::fromLatin1(where));
    return r ? std::optional(r->uid) : std::nullopt;
}

// The medical and the capitalized Business rates both start later than y23, so either would win in
// December 2023 if the category were not matched exactly.
TEST(RateResolver, TakesTheLatestBusinessRateOfTheJurisdictionInForce)
{
    const QList<MileageRate> rates {rate("y23", "US", QDate(2023, 1, 1)), rate("y24", "US", QDate(2024, 1, 1)),
        rate("medical", "US", QDate(2023, 6, 1), "0.22", DistanceUnit::miles, "medical"),
        rate("Business", "US", QDate(2023, 7, 1), "0.9", DistanceUnit::miles, "Business"),
        rate("ca", "CA", QDate(2020, 1, 1))};
    // One hour before y24 takes effect, the older rate still applies.
    EXPECT_EQ(resolvedUid(rates, QDateTime(QDate(2023, 12, 31), QTime(23, 0), Qt::LocalTime), "US"),
        QStringLiteral("y23"));
    EXPECT_EQ(resolvedUid(rates, QDateTime(QDate(2024, 1, 1), QTime(0, 30), Qt::LocalTime), "US"),
        QStringLiteral("y24"));
    // The jurisdiction is matched with case, so "us" finds nothing.
    EXPECT_EQ(resolvedUid(rates, QDateTime(QDate(2024, 1, 1), QTime(0, 30), Qt::LocalTime), "us"), std::nullopt);
    // Earlier than the first US rate; the CA rate was already in force but belongs to another
    // jurisdiction.
    EXPECT_EQ(resolvedUid(rates, QDateTime(QDate(2022, 5, 1), QTime(9, 0), Qt::LocalTime), "US"), std::nullopt);
    EXPECT_EQ(resolvedUid({rate("medical", "US", QDate(2020, 1, 1), "0.2", DistanceUnit::miles, "medical")},
                  QDateTime(QDate(2024, 1, 1), QTime(9, 0), Qt::LocalTime), "US"),
        std::nullopt);
    // With equal start times the earlier entry in the list wins.
    EXPECT_EQ(resolvedUid({rate("first", "US", QDate(2024, 1, 1)), rate("second", "US", QDate(2024, 1, 1))},
                  QDateTime(QDate(2024, 2, 1), QTime(9, 0), Qt::LocalTime), "US"),
        QStringLiteral("first"));
}

TEST(RateResolver, DistanceInTheRateUnitAndTheUnroundedDeduction)
{
    EXPECT_EQ(RateResolver::distanceInUnit(dec("1609.344"), DistanceUnit::miles), dec("1"));
    EXPECT_EQ(RateResolver::distanceInUnit(dec("1000"), DistanceUnit::miles), dec("0.621371"));
    EXPECT_EQ(RateResolver::distanceInUnit(dec("1500"), DistanceUnit::kilometers), dec("1.5"));
    Trip trip;
    trip.distanceMeters = dec("16093.44");
    const MileageRate us = rate("us", "US", QDate(2024, 1, 1));
    EXPECT_EQ(RateResolver::deduction(trip, us), dec("6.7"));
    trip.distanceMeters = dec("1000");
    EXPECT_EQ(RateResolver::deduction(trip, us), dec("0.41631857"));
}

} // namespace
} // namespace tl::mileage
