/*
 * Picks the business mileage rate in force at a given moment in a jurisdiction, and prices a trip
 * with it. deduction uses the rate it is handed, so resolve comes first.
 */
#include "tl_mileage/rate_resolver.h"

#include "tl_core/money/fraction.h"

namespace tl::mileage {

std::optional<MileageRate> RateResolver::resolve(
    const QList<MileageRate> &rates, const QDateTime &when, const QString &jurisdiction)
{
    const MileageRate *best = nullptr;
    for (const MileageRate &rate : rates) {
        if (rate.jurisdiction != jurisdiction || rate.category != QLatin1String("business"))
            continue;
        if (rate.effectiveFrom > when)
            continue;
        // Strictly later, so of two rates starting at the same moment the first in the list stays.
        if (!best || rate.effectiveFrom > best->effectiveFrom)
            best = &rate;
    }
    if (!best)
        return std::nullopt;
    return *best;
}

Decimal RateResolver::distanceInUnit(const Decimal &meters, DistanceUnit unit)
{
    // Whole-number fractions keep the division exact until the result is brought to six places.
    const Fraction perUnit = unit == DistanceUnit::miles ? Fraction(1609344, 1000) : Fraction(1000, 1);
    return (Fraction(meters) / perUnit).toDecimal(6);
}

Decimal RateResolver::deduction(const Trip &trip, const MileageRate &rate)
{
    return distanceInUnit(trip.distanceMeters, rate.unit) * rate.ratePerUnit;
}

} // namespace tl::mileage
