// A trip's stored route: every polyline either decodes to points on the
// globe or is refused, and a refused one still gives a map plan.
#include "fuzz_bytes.h"
#include "tl_mileage/route_geometry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tl::mileage;
    const QString text = QString::fromUtf8(tl::fuzz::bytesOf(data, size));
    try {
        for (const GeoPoint &p : decodePolyline(text))
            if (!(p.latitude >= -90 && p.latitude <= 90 && p.longitude >= -180 && p.longitude <= 180))
                std::abort();
    } catch (const PolylineFormatError &) {
    }
    Trip trip;
    trip.routePolyline = text;
    trip.startPoint = GeoPoint {51.5, -0.1};
    trip.endPoint = GeoPoint {51.52, -0.12};
    const TripRouteDisplay display = resolveTripRouteDisplay(trip);
    if (display.routeUnreadable && display.kind == TripRouteDisplayKind::route)
        std::abort();
    (void)buildDesktopTripMapRenderPlan(display);
    return 0;
}
