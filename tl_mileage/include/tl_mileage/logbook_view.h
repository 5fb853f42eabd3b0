#pragma once

#include "tl_mileage/mileage_model.h"

#include <QHash>
#include <QList>
#include <QString>

namespace tl::mileage {

// Great-circle distance in meters between two points given in degrees, on a
// sphere of radius 6,371 km.
[[nodiscard]] double haversineMeters(double lat1, double lng1, double lat2, double lng2);

// Finds tracked trips that record the same drive: they overlap for most of
// the shorter one, agree in distance and start and end close together.
struct TripDeduplicator {
    double minOverlapRatio = 0.8;
    double maxDistanceRatio = 0.15;
    double endpointToleranceMeters = 300;

    // Each duplicate's uid mapped to the uid of the trip kept in its place.
    // Of two duplicates the higher confidence stays, then more route points,
    // then the smaller uid; trips entered by hand and trashed trips take no
    // part, and a trip once marked is never compared again.
    [[nodiscard]] QHash<QString, QString> dedupe(const QList<Trip> &trips) const;
};

// The logbook: the trips to keep, duplicates left out, in input order.
struct LogbookView {
    QList<Trip> trips;

    friend bool operator==(const LogbookView &, const LogbookView &) = default;
};

[[nodiscard]] LogbookView buildLogbookView(const QList<Trip> &trips);

} // namespace tl::mileage
