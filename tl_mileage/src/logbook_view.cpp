/*
 * Reduces recorded trips to a logbook in which each drive appears once. dedupe ranks the tracked
 * trips, compares them in pairs and maps the uid of each duplicate to that of the trip kept;
 * buildLogbookView then filters its input by that map. Trips are told apart by uid alone, so uids
 * must be distinct.
 */
#include "tl_mileage/logbook_view.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tl::mileage {

namespace {

double radians(double degrees)
{
    return degrees * std::numbers::pi / 180;
}

// Zero or less when the trips do not overlap.
qint64 overlapMs(const Trip &a, const Trip &b)
{
    // Trips of 8:00–8:30 and 8:10–8:40 share 20 minutes; for 8:00–9:00 and 10:00–11:00 the result
    // is minus 60 minutes.
    const QDateTime start = std::max(a.startTime, b.startTime);
    const QDateTime end = std::min(a.endTime, b.endTime);
    return start.msecsTo(end);
}

} // namespace

double haversineMeters(double lat1, double lng1, double lat2, double lng2)
{
    const double dLat = radians(lat2 - lat1);
    const double dLng = radians(lng2 - lng1);
    const double a = std::pow(std::sin(dLat / 2), 2)
        + std::cos(radians(lat1)) * std::cos(radians(lat2)) * std::pow(std::sin(dLng / 2), 2);
    // The factor is twice the earth's radius in meters. Rounding can push the root just above 1,
    // where asin gives NaN, hence the cap. One degree of latitude comes to about 111,195 m.
    return 1.2742e7 * std::asin(std::min(1.0, std::sqrt(a)));
}

QHash<QString, QString> TripDeduplicator::dedupe(const QList<Trip> &trips) const
{
    // Holds pointers into `trips`, which stays unchanged throughout the call.
    QList<const Trip *> candidates;
    for (const Trip &trip : trips) {
        if (trip.autoDetected && !trip.deletedAt)
            candidates.append(&trip);
    }
    // Best trip first, so in the loops below the earlier of two duplicates is the one to keep.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Trip *a, const Trip *b) {
        if (a->confidence != b->confidence)
            return a->confidence > b->confidence;
        if (a->pointCount != b->pointCount)
            return a->pointCount > b->pointCount;
        return a->uid < b->uid;
    });

    const auto endpointsClose = [this](const std::optional<GeoPoint> &p, const std::optional<GeoPoint> &q) {
        // A missing point cannot speak against a match, so it counts as close.
        if (!p || !q)
            return true;
        return haversineMeters(p->latitude, p->longitude, q->latitude, q->longitude)
            <= endpointToleranceMeters;
    };
    const auto isDuplicatePair = [&](const Trip &a, const Trip &b) {
        const qint64 overlap = overlapMs(a, b);
        if (overlap <= 0)
            return false;
        const qint64 shorter = std::min(a.duration().count(), b.duration().count());
        // The limit itself passes: 24 shared minutes of a 30-minute trip give 0.8.
        if (shorter <= 0 || double(overlap) / double(shorter) < minOverlapRatio)
            return false;
        const double da = a.distanceMeters.toDouble();
        const double db = b.distanceMeters.toDouble();
        const double longer = std::max(da, db);
        // 10,000 m and 8,500 m differ by 0.15 and still match; 8,400 m does not. Two zero
        // distances agree without a division.
        if (longer > 0 && std::abs(da - db) / longer > maxDistanceRatio)
            return false;
        return endpointsClose(a.startPoint, b.startPoint) && endpointsClose(a.endPoint, b.endPoint);
    };

    QHash<QString, QString> duplicates;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const Trip &kept = *candidates[i];
        // A marked trip marks no others, so matches do not chain: if B matches A, and C matches
        // only B, then B goes and C stays.
        if (duplicates.contains(kept.uid))
            continue;
        for (qsizetype j = i + 1; j < candidates.size(); ++j) {
            const Trip &other = *candidates[j];
            if (!duplicates.contains(other.uid) && isDuplicatePair(kept, other))
                duplicates.insert(other.uid, kept.uid);
        }
    }
    return duplicates;
}

LogbookView buildLogbookView(const QList<Trip> &trips)
{
    const QHash<QString, QString> duplicates = TripDeduplicator().dedupe(trips);
    LogbookView view;
    for (const Trip &trip : trips) {
        if (!duplicates.contains(trip.uid))
            view.trips.append(trip);
    }
    return view;
}

} // namespace tl::mileage
