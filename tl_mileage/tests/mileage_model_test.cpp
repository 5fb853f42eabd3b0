/*
 * Checks the default vehicle choice, the stored codes of the enumerations, and a trip's duration
 * and copying.
 */
#include "tl_mileage/mileage_model.h"

#include <gtest/gtest.h>

namespace tl::mileage {
namespace {

Vehicle vehicle(const char *uid, bool isDefault)
{
    Vehicle v;
    v.uid = QString::fromLatin1(uid);
    v.isDefault = isDefault;
    return v;
}

TEST(MileageModel, DefaultVehicleIsTheFirstFlaggedOrTheOnlyOne)
{
    EXPECT_EQ(resolveDefaultVehicleUid({}), std::nullopt);
    // Two vehicles with no flag leave the choice open, so there is no default.
    EXPECT_EQ(resolveDefaultVehicleUid({vehicle("a", false), vehicle("b", false)}), std::nullopt);
    EXPECT_EQ(resolveDefaultVehicleUid({vehicle("a", false)}), QStringLiteral("a"));
    // Both b and c are flagged; the first in list order wins.
    EXPECT_EQ(resolveDefaultVehicleUid({vehicle("a", false), vehicle("b", true), vehicle("c", true)}),
        QStringLiteral("b"));
}

// Codes are positions in the enumeration, so reordering the values would change what stored
// numbers mean. A code out of range, above or below, reads as position 0.
TEST(MileageModel, EnumerationsAreStoredByPositionAndUnknownCodesReadAsTheFirst)
{
    EXPECT_EQ(code(TripClassification::personal), 2);
    EXPECT_EQ(code(DistanceUnit::kilometers), 1);
    EXPECT_EQ(code(ClassificationRuleKind::commute), 2);
    EXPECT_EQ(fromCode<TripClassification>(7), TripClassification::unclassified);
    EXPECT_EQ(fromCode<DistanceUnit>(-1), DistanceUnit::miles);
    EXPECT_EQ(toString(TripClassification::business), QStringLiteral("TripClassification.business"));
}

TEST(MileageModel, DurationIsSignedAndCopyWithChangesOnlyTheClassification)
{
    Trip trip;
    trip.uid = QStringLiteral("t");
    trip.startTime = QDateTime::fromSecsSinceEpoch(1000);
    trip.endTime = trip.startTime;
    EXPECT_EQ(trip.duration(), std::chrono::milliseconds::zero());
    // An end before the start gives a negative duration instead of being clamped to zero.
    trip.endTime = trip.startTime.addSecs(-60);
    EXPECT_EQ(trip.duration(), std::chrono::minutes(-1));
    const Trip business = trip.copyWith(TripClassification::business);
    EXPECT_EQ(business.classification, TripClassification::business);
    // Setting the classification back must give an equal trip, which shows that the copy altered
    // no other compared field.
    EXPECT_EQ(business.copyWith(TripClassification::unclassified), trip);
}

} // namespace
} // namespace tl::mileage
