#pragma once

// A tracked trip's route: the encoded polyline decoded, its bounds, and what
// a map of it draws.

#include "tl_mileage/mileage_model.h"

#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>
#include <utility>

namespace tl::mileage {

// A polyline that ends inside a value, holds a value longer than a
// coordinate needs, or reaches a point off the globe.
class PolylineFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct GeoBounds {
    double minLat = 0;
    double minLng = 0;
    double maxLat = 0;
    double maxLng = 0;
    friend bool operator==(const GeoBounds &, const GeoBounds &) = default;
};

struct TripRouteDisplay {
    TripRouteDisplayKind kind = TripRouteDisplayKind::none;
    // The route (two or more) for `route`; start and end for `endpointsOnly`.
    QList<GeoPoint> points;
    // The trip holds a route that does not decode, so none is drawn.
    bool routeUnreadable = false;
};

struct DesktopTripMapRenderPlan {
    GeoPoint center;
    std::pair<GeoPoint, GeoPoint> endpoints;
    // Empty unless the display is a route.
    QList<GeoPoint> routePoints;
    // South-west and north-east corners; none when every point is one position.
    std::optional<std::pair<GeoPoint, GeoPoint>> fitBounds;
};

// Precision 5. Throws PolylineFormatError "truncated polyline at index N",
// "polyline value too long at index N" or "polyline point off the globe at
// index N".
[[nodiscard]] QList<GeoPoint> decodePolyline(const QString &encoded);
[[nodiscard]] std::optional<GeoBounds> computeRouteBounds(const QList<GeoPoint> &points);
// Never fails on a bad polyline: it falls back to the endpoints, else none,
// and marks the route unreadable.
[[nodiscard]] TripRouteDisplay resolveTripRouteDisplay(const Trip &trip);
[[nodiscard]] std::optional<DesktopTripMapRenderPlan> buildDesktopTripMapRenderPlan(
    const TripRouteDisplay &display);

} // namespace tl::mileage
