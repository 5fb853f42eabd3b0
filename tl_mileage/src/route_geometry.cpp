/*
 * Decodes a trip's stored polyline into points and works out what a map should draw from them.
 * resolveTripRouteDisplay chooses between the decoded route, the two trip ends and nothing;
 * buildDesktopTripMapRenderPlan then turns that choice into a center, endpoints, a line and an
 * area to fit. A malformed polyline throws inside the decoder and is caught in the first of these
 * steps, where it becomes a flag.
 */
#include "tl_mileage/route_geometry.h"

#include <cmath>
#include <cstdint>

namespace tl::mileage {

namespace {

// At precision 5 a coordinate lies within ±90° latitude and ±180° longitude,
// so no value, a step from one point to the next included, needs more than
// six five-bit groups (zig-zagged, 2 · 36,000,000 < 2^30).
constexpr std::int64_t kMaxLatitude = 9'000'000;
constexpr std::int64_t kMaxLongitude = 18'000'000;
constexpr int kMaxGroups = 6;

[[noreturn]] void refusedAt(const char *why, qsizetype index)
{
    throw PolylineFormatError(std::string(why) + " at index " + std::to_string(index));
}

// Reads one value starting at index and leaves index just past it, so calls in a row walk the
// text. Groups arrive lowest first, five bits each.
std::int64_t decodeNext(const QString &text, qsizetype &index)
{
    std::uint64_t result = 0;
    for (int group = 0; index < text.size(); ++group) {
        // Tested before a seventh group is read, which keeps the largest shift at 25 bits.
        if (group == kMaxGroups)
            refusedAt("polyline value too long", index);
        const int unit = text.at(index).unicode();
        ++index;
        result |= (std::uint64_t(unit - 63) & 0x1f) << (5 * group);
        // A character is 63 plus its group, with 32 more when another group follows, so a unit
        // below 95 ends the value.
        if (unit < 95) {
            const auto value = std::int64_t(result >> 1);
            // The low bit carries the sign: 4 gives 2, and 3 gives ~1, which is -2.
            return (result & 1) ? ~value : value;
        }
    }
    // Also reached at once when index is already at the end, as for a latitude with no longitude
    // after it.
    refusedAt("truncated polyline", index);
}

} // namespace

QList<GeoPoint> decodePolyline(const QString &encoded)
{
    QList<GeoPoint> points;
    qsizetype index = 0;
    std::int64_t lat = 0;
    std::int64_t lng = 0;
    while (index < encoded.size()) {
        // Each value is a step from the point before, the first from zero, with latitude ahead of
        // longitude.
        lat += decodeNext(encoded, index);
        lng += decodeNext(encoded, index);
        // Testing the sums after every point keeps them small enough that the next step cannot
        // overflow.
        if (lat > kMaxLatitude || lat < -kMaxLatitude || lng > kMaxLongitude || lng < -kMaxLongitude)
            refusedAt("polyline point off the globe", index);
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
    bool unreadable = false;
    if (trip.routePolyline && !trip.routePolyline->isEmpty()) {
        try {
            QList<GeoPoint> points = decodePolyline(*trip.routePolyline);
            // A lone point decodes without error but makes no line, so it falls through with
            // unreadable still false.
            if (points.size() >= 2)
                return {TripRouteDisplayKind::route, std::move(points)};
        } catch (const PolylineFormatError &) {
            // An unreadable route falls back to the trip's ends, and says so.
            unreadable = true;
        }
    }
    if (trip.startPoint && trip.endPoint)
        return {TripRouteDisplayKind::endpointsOnly, {*trip.startPoint, *trip.endPoint}, unreadable};
    return {TripRouteDisplayKind::none, {}, unreadable};
}

std::optional<DesktopTripMapRenderPlan> buildDesktopTripMapRenderPlan(const TripRouteDisplay &display)
{
    if (display.kind == TripRouteDisplayKind::none || display.points.isEmpty())
        return std::nullopt;
    // The dereference relies on the empty check above.
    const GeoBounds b = *computeRouteBounds(display.points);
    DesktopTripMapRenderPlan plan;
    plan.center = {(b.minLat + b.maxLat) / 2, (b.minLng + b.maxLng) / 2};
    plan.endpoints = {display.points.front(), display.points.back()};
    if (display.kind == TripRouteDisplayKind::route)
        plan.routePoints = display.points;
    // Points all in one place span no area, so fitBounds stays unset and the center alone places
    // the map.
    if (!(b.minLat == b.maxLat && b.minLng == b.maxLng))
        plan.fitBounds = std::pair {GeoPoint {b.minLat, b.minLng}, GeoPoint {b.maxLat, b.maxLng}};
    return plan;
}

} // namespace tl::mileage
