#pragma once

// Which standard rate prices a trip, and the deduction it earns.

#include "tl_mileage/mileage_model.h"

namespace tl::mileage {

class RateResolver {
public:
    // The latest "business" rate of the jurisdiction (matched exactly) in
    // force at `when`; the first listed wins a tie. A rate's year plays no part.
    [[nodiscard]] static std::optional<MileageRate> resolve(
        const QList<MileageRate> &rates, const QDateTime &when, const QString &jurisdiction);
    // Exact when the quotient terminates, else cut toward zero at 6 places.
    [[nodiscard]] static Decimal distanceInUnit(const Decimal &meters, DistanceUnit unit);
    // Exact: never rounded here; the screens round where they show it.
    [[nodiscard]] static Decimal deduction(const Trip &trip, const MileageRate &rate);
};

} // namespace tl::mileage
