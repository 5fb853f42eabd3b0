#include "tl_mileage/route_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tl::mileage {
namespace {

const QString kPublished = QStringLiteral("_p~iF~ps|U_ulLnnqC_mqNvxq`@");

TEST(RouteGeometry, DecodesThePublishedExample)
{
    const QList<GeoPoint> points = decodePolyline(kPublished);
    ASSERT_EQ(points.size(), 3);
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
    try {
        (void)decodePolyline(cut);
        FAIL() << "no error";
    } catch (const PolylineFormatError &e) {
        EXPECT_EQ(std::string(e.what()), "truncated polyline at index " + std::to_string(cut.size()));
    }
    // Ends inside a value: a continuation unit last.
    EXPECT_THROW((void)decodePolyline(QStringLiteral("_p~")), PolylineFormatError);
}

Trip tripWith(std::optional<QString> polyline, std::optional<GeoPoint> start, std::optional<GeoPoint> end)
{
    Trip trip;
    trip.routePolyline = std::move(polyline);
    trip.startPoint = start;
    trip.endPoint = end;
    return trip;
}

TEST(RouteGeometry, DisplayFallsBackFromRouteToEndpointsToNone)
{
    const GeoPoint a {51.5, -0.1};
    const GeoPoint b {51.52, -0.12};
    EXPECT_EQ(resolveTripRouteDisplay(tripWith(kPublished, a, b)).kind, TripRouteDisplayKind::route);
    // One point is no route.
    const QString single = QStringLiteral("_p~iF~ps|U");
    EXPECT_EQ(resolveTripRouteDisplay(tripWith(single, a, b)).kind, TripRouteDisplayKind::endpointsOnly);
    EXPECT_EQ(resolveTripRouteDisplay(tripWith(single, a, std::nullopt)).kind, TripRouteDisplayKind::none);
    const TripRouteDisplay fallback = resolveTripRouteDisplay(tripWith(QStringLiteral("_p~iF~ps|U_ulL"), a, b));
    EXPECT_EQ(fallback.kind, TripRouteDisplayKind::endpointsOnly);
    EXPECT_EQ(fallback.points, (QList<GeoPoint> {a, b}));
    const TripRouteDisplay startOnly = resolveTripRouteDisplay(tripWith(std::nullopt, a, std::nullopt));
    EXPECT_EQ(startOnly.kind, TripRouteDisplayKind::none);
    EXPECT_EQ(buildDesktopTripMapRenderPlan(startOnly), std::nullopt);
}

TEST(RouteGeometry, PlanFitsTheBoundsUnlessEveryPointIsOnePlace)
{
    const GeoPoint a {51.5, -0.1};
    const auto same = buildDesktopTripMapRenderPlan({TripRouteDisplayKind::endpointsOnly, {a, a}});
    ASSERT_TRUE(same);
    EXPECT_FALSE(same->fitBounds);
    EXPECT_EQ(same->center, a);
    EXPECT_TRUE(same->routePoints.isEmpty());

    const QList<GeoPoint> route = decodePolyline(kPublished);
    const auto plan = buildDesktopTripMapRenderPlan({TripRouteDisplayKind::route, route});
    ASSERT_TRUE(plan && plan->fitBounds);
    EXPECT_NEAR(plan->fitBounds->first.latitude, 38.5, 1e-9);
    EXPECT_NEAR(plan->fitBounds->second.longitude, -120.2, 1e-9);
    EXPECT_NEAR(plan->center.latitude, (38.5 + 43.252) / 2, 1e-9);
    EXPECT_EQ(plan->endpoints.second, route.back());
    EXPECT_EQ(plan->routePoints.size(), 3);
}

TEST(RouteGeometry, BoundsOfNoneOneAndNotANumber)
{
    EXPECT_EQ(computeRouteBounds({}), std::nullopt);
    EXPECT_EQ(computeRouteBounds({{1, 2}}), (GeoBounds {1, 2, 1, 2}));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(computeRouteBounds({{1, 2}, {nan, 5}, {-3, nan}}), (GeoBounds {-3, 2, 1, 5}));
}

} // namespace
} // namespace tl::mileage
