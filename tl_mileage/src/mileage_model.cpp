/*
 * Picks a default vehicle: the first one flagged, else the sole vehicle in the list, else nothing.
 */
#include "tl_mileage/mileage_model.h"

namespace tl::mileage {

std::optional<QString> resolveDefaultVehicleUid(const QList<Vehicle> &vehicles)
{
    for (const Vehicle &vehicle : vehicles) {
        if (vehicle.isDefault)
            return vehicle.uid;
    }
    if (vehicles.size() == 1)
        return vehicles.front().uid;
    return std::nullopt;
}

} // namespace tl::mileage
