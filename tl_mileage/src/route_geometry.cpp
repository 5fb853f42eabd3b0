#include "tl_mileage/route_geometry.h"

#include <cmath>
#include <cstdint>

namespace tl::mileage {

namespace {

[[noreturn]] void truncatedAt(qsizetype index)
{
    throw PolylineFormatError("truncated polyline at index " + std::to_string(index));
}

std::int64_t decodeNext(const QString &text, qsizetype &index)
{
    std::uint64_t result = 0;
    int shift = 0;
    while (index < text.size()) {
        const int unit = text.at(index).unicode();
        ++index;
        const std::uint64_t chunk = std::uint64_t(unit - 63) & 0x1f;
        if (shift < 64)
            result |= chunk << shift;
        shift += 5;
        if (unit < 95) {
            const auto value = std::int64_t(result >> 1);
            return (result & 1) ? ~value : value;
        }
    }
    truncatedAt(index);
}

} // namespace

QList<GeoPoint> decodePolyline(const QString &encoded)
{
    QList<GeoPoint> points;
    qsizetype index = 0;
    std::int64_t lat = 0;
    std::int64_t lng = 0;
    while (index < encoded.size()) {
        lat += decodeNext(encoded, index);
        lng += decodeNext(encoded, index);
        points.push_back({double(lat) / 100000.0, double(lng) / 100000.0});
    }
    return points;
}

std::optional<GeoBounds> computeRouteBounds(const QList<GeoPoint> &points)
{
    if (points.isEmpty())
        return std::nullopt;
    GeoBounds b {points.front().latitude, points.front().longitude, points.front().latitude,
        points.front().longitude};
    for (qsizetype i = 1; i < points.size(); ++i) {
        const GeoPoint &p = points.at(i);
        // A NaN compares false both ways, so it never moves a bound.
        if (p.latitude < b.minLat)
            b.minLat = p.latitude;
        if (p.longitude < b.minLng)
            b.minLng = p.longitude;
        if (p.latitude > b.maxLat)
            b.maxLat = p.latitude;
        if (p.longitude > b.maxLng)
            b.maxLng = p.longitude;
    }
    return b;
}

TripRouteDisplay resolveTripRouteDisplay(const Trip &trip)
{
    if (trip.routePolyline && !trip.routePolyline->isEmpty()) {
        try {
            QList<GeoPoint> points = decodePolyline(*trip.routePolyline);
            if (points.size() >= 2)
                return {TripRouteDisplayKind::route, std::move(points)};
        } catch (const PolylineFormatError &) {
            // A cut-off route falls back to the trip's ends.
        }
    }
    if (trip.startPoint && trip.endPoint)
        return {TripRouteDisplayKind::endpointsOnly, {*trip.startPoint, *trip.endPoint}};
    return {};
}

std::optional<DesktopTripMapRenderPlan> buildDesktopTripMapRenderPlan(const TripRouteDisplay &display)
{
    if (display.kind == TripRouteDisplayKind::none || display.points.isEmpty())
        return std::nullopt;
    const GeoBounds b = *computeRouteBounds(display.points);
    DesktopTripMapRenderPlan plan;
    plan.center = {(b.minLat + b.maxLat) / 2, (b.minLng + b.maxLng) / 2};
    plan.endpoints = {display.points.front(), display.points.back()};
    if (display.kind == TripRouteDisplayKind::route)
        plan.routePoints = display.points;
    if (!(b.minLat == b.maxLat && b.minLng == b.maxLng))
        plan.fitBounds = std::pair {GeoPoint {b.minLat, b.minLng}, GeoPoint {b.maxLat, b.maxLng}};
    return plan;
}

} // namespace tl::mileage
