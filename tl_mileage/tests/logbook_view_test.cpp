/*
 * Checks which trips the logbook view keeps when tracked trips overlap and look like one drive
 * recorded twice. Each case is written as a Drive, turned into a Trip by trip(), and run through
 * buildLogbookView, whose surviving uids are compared. The deduplicator and the distance function
 * behind the tolerance are also tested directly.
 */
#include "tl_mileage/logbook_view.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace tl::mileage {
namespace {

// Meters due north of the origin, on a meridian.
GeoPoint north(double meters)
{
    // Divides by the meters in one degree of latitude, so 10'000 meters come to about 0.0899
    // degrees.
    return {meters / 111'194.926644559, 0};
}

// The defaults describe a tracked drive from the origin to 10 km north, so a case spells out only
// the fields up to the last one it changes.
struct Drive {
    const char *uid;
    int startMinute; // after 08:00
    int endMinute;
    double km;
    std::optional<GeoPoint> start = GeoPoint {};
    std::optional<GeoPoint> end = north(10'000);
    double confidence = 0.9;
    int points = 100;
    bool tracked = true;
};

Trip trip(const Drive &d)
{
    // A fixed UTC start keeps the times independent of the machine's zone.
    const QDateTime eight(QDate(2025, 5, 6), QTime(8, 0), QTimeZone::utc());
    Trip t;
    t.uid = QString::fromLatin1(d.uid);
    t.startTime = eight.addSecs(60 * d.startMinute);
    t.endTime = eight.addSecs(60 * d.endMinute);
    // Going through text with one decimal gives the Decimal exact digits: 21.5 km becomes 21500.0
    // meters.
    t.distanceMeters = Decimal::parse(QString::number(d.km * 1000, 'f', 1));
    t.startPoint = d.start;
    t.endPoint = d.end;
    t.confidence = d.confidence;
    t.pointCount = d.points;
    t.autoDetected = d.tracked;
    return t;
}

// Returns the uids in the order the view lists them, so the expectations check order as well as
// membership.
QStringList keptUids(const QList<Drive> &drives)
{
    QList<Trip> trips;
    for (const Drive &d : drives)
        trips.append(trip(d));
    QStringList uids;
    for (const Trip &t : buildLogbookView(trips).trips)
        uids.append(t.uid);
    return uids;
}

// The first row differs a little in every respect and still counts as a duplicate; later rows
// mostly change one thing to find the limits. An end 299.9 meters from a's end matches while one
// 300.5 meters away does not. The last rows settle which trip survives: higher confidence, then
// more points, then the smaller uid.
TEST(Logbook, PairsOfTrackedTripsKeepOneDrive)
{
    // The first trip of every case is "a" with confidence 0.9, 08:00-08:30,
    // 20 km; the second is "b" with the changes given.
    const Drive a {"a", 0, 30, 20.0};
    struct Case {
        const char *what;
        Drive b;
        QStringList kept;
    };
    const QStringList both {QStringLiteral("a"), QStringLiteral("b")};
    const QStringList onlyA {QStringLiteral("a")};
    const QList<Case> cases {
        {"near in time, distance and place", {"b", 3, 31, 21.5, north(120), north(10'080), 0.5}, onlyA},
        {"distances too far apart", {"b", 3, 31, 24.0, north(120), north(10'080), 0.5}, both},
        {"only touching in time", {"b", 30, 60, 20.0, GeoPoint {}, north(10'000), 0.5}, both},
        {"of zero duration", {"b", 10, 10, 20.0, GeoPoint {}, north(10'000), 0.5}, both},
        {"without points", {"b", 0, 30, 20.0, std::nullopt, std::nullopt, 0.5}, onlyA},
        {"ends just inside the tolerance", {"b", 0, 30, 20.0, GeoPoint {}, north(10'299.9), 0.5}, onlyA},
        {"ends just outside the tolerance", {"b", 0, 30, 20.0, GeoPoint {}, north(10'300.5), 0.5}, both},
        {"entered by hand", {"b", 0, 30, 20.0, GeoPoint {}, north(10'000), 1.0, 100, false}, both},
        {"higher confidence", {"b", 0, 30, 20.0, GeoPoint {}, north(10'000), 0.95}, {QStringLiteral("b")}},
        {"more points at equal confidence", {"b", 0, 30, 20.0, GeoPoint {}, north(10'000), 0.9, 101},
            {QStringLiteral("b")}},
        {"a larger uid, all else equal", {"b", 0, 30, 20.0, GeoPoint {}, north(10'000), 0.9, 100}, onlyA},
    };
    for (const Case &c : cases)
        EXPECT_EQ(keptUids({a, c.b}), c.kept) << c.what;
}

// The ends of a and b lie 250 meters apart, as do those of b and c, but a and c are 500 meters
// apart. Since b is dropped in favor of a, it must not take c with it.
TEST(Logbook, AMarkedDuplicateNeverKeepsAnother)
{
    // b duplicates a, c duplicates b but ends too far from a.
    const QList<Drive> drives {
        {"c", 5, 35, 20.0, GeoPoint {}, north(10'500), 0.7},
        {"a", 0, 30, 20.0, GeoPoint {}, north(10'000), 0.9},
        {"b", 2, 32, 20.0, GeoPoint {}, north(10'250), 0.8},
    };
    EXPECT_EQ(keptUids(drives), (QStringList {QStringLiteral("c"), QStringLiteral("a")}));
    QList<Trip> trips;
    for (const Drive &d : drives)
        trips.append(trip(d));
    // The result maps the dropped trip's uid to the uid of the trip kept in its place.
    EXPECT_EQ(TripDeduplicator().dedupe(trips), (QHash<QString, QString> {{"b", "a"}}));
    EXPECT_TRUE(buildLogbookView({}).trips.isEmpty());
}

TEST(Logbook, HaversineDistance)
{
    EXPECT_EQ(haversineMeters(10, 20, 10, 20), 0);
    // One degree of longitude along the equator, with a meter of slack for rounding.
    EXPECT_NEAR(haversineMeters(0, 0, 0, 1), 111'195, 1);
}

} // namespace
} // namespace tl::mileage
