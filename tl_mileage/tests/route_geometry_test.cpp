/*
 * Checks polyline decoding, the fallback from a route to its ends, and the map plan built from the
 * result. A known good polyline serves the ordinary cases, while encodedValue() builds texts with
 * values a real route would not hold, to reach the decoder's limits. Malformed input must throw
 * from decodePolyline, but must come out of resolveTripRouteDisplay as a flag.
 */
#include "tl_mileage/route_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace tl::mileage {
namespace {

// Shared by several tests; it decodes to the three points listed in the first one.
const QString kPublished = QStringLiteral("_p~iF~ps|U_ulLnnqC_mqNvxq`@");

TEST(RouteGeometry, DecodesThePublishedExample)
{
    const QList<GeoPoint> points = decodePolyline(kPublished);
    ASSERT_EQ(points.size(), 3);
    // Only the first point is stored as is. The second comes from adding a step of 2.2 and -0.75
    // degrees, so a mistake in one value would shift the points after it.
    const GeoPoint expected[] = {{38.5, -120.2}, {40.7, -120.95}, {43.252, -126.453}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(points[i].latitude, expected[i].latitude, 1e-6);
        EXPECT_NEAR(points[i].longitude, expected[i].longitude, 1e-6);
    }
    EXPECT_TRUE(decodePolyline(QString()).isEmpty());
}

TEST(RouteGeometry, ATruncatedPolylineNamesWhereItRanOut)
{
    // The first point and a latitude without its longitude.
    const QString cut = QStringLiteral("_p~iF~ps|U_ulL");
    // A plain try block is used because the message is compared as well as the type.
    try {
        (void)decodePolyline(cut);
        FAIL() << "no error";
    } catch (const PolylineFormatError &e) {
        // The missing longitude is noticed only at the end of the text, so the index equals its
        // length.
        EXPECT_EQ(std::string(e.what()), "truncated polyline at index " + std::to_string(cut.size()));
    }
    // Ends inside a value: a continuation unit last.
    EXPECT_THROW((void)decodePolyline(QStringLiteral("_p~")), PolylineFormatError);
}

// Encodes one value as the format does, so a case can hold values no real
// route reaches.
constexpr std::int64_t kLeast = std::numeric_limits<std::int64_t>::min();

// The inverse of decodeNext, without its limit on groups, so it can write values the decoder has
// to refuse.
QString encodedValue(std::int64_t value)
{
    // Doubling makes room for the sign bit and negatives are then complemented: 2 becomes 4 and -2
    // becomes 3. The shift is done unsigned so that even kLeast is well defined; it turns into 64
    // set bits, which need thirteen groups.
    std::uint64_t rest = value < 0 ? ~(std::uint64_t(value) << 1) : std::uint64_t(value) << 1;
    QString out;
    // Sends the low five bits first, with 0x20 set while more remain. What is left is below 0x20,
    // so the last character is below 95, where the decoder stops.
    while (rest >= 0x20) {
        out += QChar(char16_t((0x20 | (rest & 0x1f)) + 63));
        rest >>= 5;
    }
    return out + QChar(char16_t(rest + 63));
}

TEST(RouteGeometry, AValueNoCoordinateNeedsMakesThePolylineInvalid)
{
    const auto point
        = [](std::int64_t lat, std::int64_t lng) { return encodedValue(lat) + encodedValue(lng); };
    struct Case {
        const char *what;
        QString text;
        bool valid;
    };
    // The valid case steps from one extreme corner to the opposite one; its longitude step of
    // -36'000'000 is written as 71'999'999 and fills all six groups. The cases named "by a sum"
    // use steps that are fine alone and fail only once added. The seven-group value is just zero,
    // refused for its length.
    const Case cases[] = {
        {"the poles and the date line", point(9'000'000, 18'000'000) + point(-18'000'000, -36'000'000), true},
        {"past the north pole", point(9'000'001, 0), false},
        {"past the south pole by a sum", point(-9'000'000, 0) + point(-1, 0), false},
        {"past the date line by a sum", point(0, 18'000'000) + point(0, 1), false},
        {"past the date line westwards", point(0, -18'000'001), false},
        // Two of the largest values the groups hold overflowed the sums.
        {"sums of the largest values", point(kLeast, kLeast) + point(kLeast, kLeast), false},
        // Seven groups: more than any coordinate at this precision needs.
        {"a value of seven groups", QString(6, u'_') + QStringLiteral("?") + encodedValue(0), false},
        {"thirteen groups", QString(12, u'~') + QStringLiteral("?") + encodedValue(0), false},
    };
    for (const Case &c : cases) {
        // The checks below share their lines among all cases, so the trace tells which one failed.
        SCOPED_TRACE(c.what);
        // The one valid text holds two points.
        if (c.valid)
            EXPECT_EQ(decodePolyline(c.text).size(), 2);
        else
            EXPECT_THROW((void)decodePolyline(c.text), PolylineFormatError);
    }
}

Trip tripWith(std::optional<QString> polyline, std::optional<GeoPoint> start, std::optional<GeoPoint> end)
{
    Trip trip;
    trip.routePolyline = std::move(polyline);
    trip.startPoint = start;
    trip.endPoint = end;
    return trip;
}

// Covers each step down: a route of two or more points, then both trip ends, then nothing. Having
// only one end counts as having none.
TEST(RouteGeometry, DisplayFallsBackFromRouteToEndpointsToNone)
{
    const GeoPoint a {51.5, -0.1};
    const GeoPoint b {51.52, -0.12};
    EXPECT_EQ(resolveTripRouteDisplay(tripWith(kPublished, a, b)).kind, TripRouteDisplayKind::route);
    // One point is no route.
    const QString single = QStringLiteral("_p~iF~ps|U");
    EXPECT_EQ(resolveTripRouteDisplay(tripWith(single, a, b)).kind, TripRouteDisplayKind::endpointsOnly);
    EXPECT_EQ(resolveTripRouteDisplay(tripWith(single, a, std::nullopt)).kind, TripRouteDisplayKind::none);
    // The same cut-off text that makes decodePolyline throw gives the trip's ends here, and no
    // exception escapes.
    const TripRouteDisplay fallback = resolveTripRouteDisplay(tripWith(QStringLiteral("_p~iF~ps|U_ulL"), a, b));
    EXPECT_EQ(fallback.kind, TripRouteDisplayKind::endpointsOnly);
    EXPECT_EQ(fallback.points, (QList<GeoPoint> {a, b}));
    const TripRouteDisplay startOnly = resolveTripRouteDisplay(tripWith(std::nullopt, a, std::nullopt));
    EXPECT_EQ(startOnly.kind, TripRouteDisplayKind::none);
    EXPECT_EQ(buildDesktopTripMapRenderPlan(startOnly), std::nullopt);
    // A single point is too short to draw but was read without error, so the flag stays false.
    EXPECT_FALSE(resolveTripRouteDisplay(tripWith(single, a, b)).routeUnreadable);
}

TEST(RouteGeometry, AnUnreadableRouteIsToldAndDrawsNoLine)
{
    const GeoPoint a {51.5, -0.1};
    const GeoPoint b {51.52, -0.12};
    // A good route follows the oversized values, yet none of it may be drawn, since decoding stops
    // at the first bad value.
    const QString overflowing = encodedValue(kLeast) + encodedValue(kLeast) + encodedValue(kLeast)
        + encodedValue(kLeast) + kPublished;
    const TripRouteDisplay withEnds = resolveTripRouteDisplay(tripWith(overflowing, a, b));
    EXPECT_EQ(withEnds.kind, TripRouteDisplayKind::endpointsOnly);
    EXPECT_EQ(withEnds.points, (QList<GeoPoint> {a, b}));
    EXPECT_TRUE(withEnds.routeUnreadable);
    EXPECT_TRUE(buildDesktopTripMapRenderPlan(withEnds)->routePoints.isEmpty());
    // With no ends to fall back on there is nothing to draw, but the flag must still tell this
    // apart from a trip without a route.
    const TripRouteDisplay alone = resolveTripRouteDisplay(tripWith(overflowing, std::nullopt, std::nullopt));
    EXPECT_EQ(alone.kind, TripRouteDisplayKind::none);
    EXPECT_TRUE(alone.routeUnreadable);
    // A cut-off route is unreadable too.
    EXPECT_TRUE(resolveTripRouteDisplay(tripWith(QStringLiteral("_p~iF~ps|U_ulL"), a, b)).routeUnreadable);
}

TEST(RouteGeometry, PlanFitsTheBoundsUnlessEveryPointIsOnePlace)
{
    const GeoPoint a {51.5, -0.1};
    // Two equal points make a box of no size: the plan keeps its center but has no bounds to fit.
    const auto same = buildDesktopTripMapRenderPlan({TripRouteDisplayKind::endpointsOnly, {a, a}});
    ASSERT_TRUE(same);
    EXPECT_FALSE(same->fitBounds);
    EXPECT_EQ(same->center, a);
    EXPECT_TRUE(same->routePoints.isEmpty());

    const QList<GeoPoint> route = decodePolyline(kPublished);
    const auto plan = buildDesktopTripMapRenderPlan({TripRouteDisplayKind::route, route});
    ASSERT_TRUE(plan && plan->fitBounds);
    // The first corner holds the smallest values and the second the largest. Here 38.5 and -120.2
    // both come from the same route point, so a corner need not be a point of the route.
    EXPECT_NEAR(plan->fitBounds->first.latitude, 38.5, 1e-9);
    EXPECT_NEAR(plan->fitBounds->second.longitude, -120.2, 1e-9);
    // The middle of the box, 40.876, and not the average of the three latitudes.
    EXPECT_NEAR(plan->center.latitude, (38.5 + 43.252) / 2, 1e-9);
    EXPECT_EQ(plan->endpoints.second, route.back());
    EXPECT_EQ(plan->routePoints.size(), 3);
}

TEST(RouteGeometry, BoundsOfNoneOneAndNotANumber)
{
    EXPECT_EQ(computeRouteBounds({}), std::nullopt);
    EXPECT_EQ(computeRouteBounds({{1, 2}}), (GeoBounds {1, 2, 1, 2}));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The coordinates of a point count separately: the second point still raises the largest
    // longitude to 5, and the third still lowers the smallest latitude to -3.
    EXPECT_EQ(computeRouteBounds({{1, 2}, {nan, 5}, {-3, nan}}), (GeoBounds {-3, 2, 1, 5}));
}

} // namespace
} // namespace tl::mileage
