#pragma once

#include "tl_core/enums.h"
#include "tl_core/money/decimal.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <array>
#include <chrono>
#include <optional>

namespace tl::mileage {

// Stored by position, starting at 0.
enum class TripClassification { unclassified, business, personal };
enum class DistanceUnit { miles, kilometers };
enum class ClassificationRuleKind { matchPlace, matchRoute, commute };
// How a trip's route can be drawn; never stored.
enum class TripRouteDisplayKind { route, endpointsOnly, none };

// One position, in degrees: north and east positive.
struct GeoPoint {
    double latitude = 0;
    double longitude = 0;

    friend bool operator==(const GeoPoint &, const GeoPoint &) = default;
};

// One drive. Other records are named by uid, never by row id.
struct Trip {
    QString uid;
    std::optional<QString> vehicleUid;
    QDateTime startTime;
    QDateTime endTime;
    Decimal distanceMeters;
    // Recorded by tracking on the phone rather than typed in.
    bool autoDetected = false;
    TripClassification classification = TripClassification::unclassified;
    double confidence = 1.0;
    int pointCount = 0;
    std::optional<GeoPoint> startPoint;
    std::optional<GeoPoint> endPoint;
    std::optional<QString> routePolyline;
    QString purpose;
    QString note;
    std::optional<Decimal> odometerStart;
    std::optional<Decimal> odometerEnd;
    std::optional<QString> rateUid;
    // The expense the trip was posted as; none until posted.
    std::optional<QString> linkedTransactionUid;
    std::optional<QDateTime> deletedAt;

    // Signed: an end before the start gives a negative span.
    [[nodiscard]] std::chrono::milliseconds duration() const
    {
        return std::chrono::milliseconds(startTime.msecsTo(endTime));
    }
    [[nodiscard]] Trip copyWith(TripClassification newClassification) const
    {
        Trip copy = *this;
        copy.classification = newClassification;
        return copy;
    }

    friend bool operator==(const Trip &, const Trip &) = default;
};

struct Vehicle {
    QString uid;
    QString name;
    QString plate;
    std::optional<Decimal> odometerStart;
    bool active = true;
    std::optional<QDateTime> deletedAt;
    bool isDefault = false;

    friend bool operator==(const Vehicle &, const Vehicle &) = default;
};

// One standard rate per distance unit.
struct MileageRate {
    QString uid;
    // As the user typed it; matched exactly.
    QString jurisdiction;
    int year = 0;
    QString category = QStringLiteral("business");
    Decimal ratePerUnit;
    DistanceUnit unit = DistanceUnit::miles;
    // Local midnight of the first day the rate applies.
    QDateTime effectiveFrom;

    friend bool operator==(const MileageRate &, const MileageRate &) = default;
};

// Classifies trips by place.
struct ClassificationRule {
    QString uid;
    ClassificationRuleKind kind = ClassificationRuleKind::matchPlace;
    TripClassification classification = TripClassification::unclassified;
    std::optional<GeoPoint> pointA;
    std::optional<GeoPoint> pointB;
    double radiusMeters = 150;
    QString label;
    bool active = true;
    std::optional<QDateTime> deletedAt;

    friend bool operator==(const ClassificationRule &, const ClassificationRule &) = default;
};

// The vehicle preselected for new trips: the first one flagged as default;
// with none flagged, the only vehicle when there is exactly one.
[[nodiscard]] std::optional<QString> resolveDefaultVehicleUid(const QList<Vehicle> &vehicles);

} // namespace tl::mileage

namespace tl {

// Codes are positions; a code no value carries reads as the first value.
template<> struct CodedEnum<mileage::TripClassification> {
    using E = mileage::TripClassification;
    static constexpr std::string_view name = "TripClassification";
    static constexpr E fallback = E::unclassified;
    static constexpr std::array<CodedValue<E>, 3> values {{
        {E::unclassified, "unclassified", 0},
        {E::business, "business", 1},
        {E::personal, "personal", 2},
    }};
};

template<> struct CodedEnum<mileage::DistanceUnit> {
    using E = mileage::DistanceUnit;
    static constexpr std::string_view name = "DistanceUnit";
    static constexpr E fallback = E::miles;
    static constexpr std::array<CodedValue<E>, 2> values {{
        {E::miles, "miles", 0},
        {E::kilometers, "kilometers", 1},
    }};
};

template<> struct CodedEnum<mileage::ClassificationRuleKind> {
    using E = mileage::ClassificationRuleKind;
    static constexpr std::string_view name = "ClassificationRuleKind";
    static constexpr E fallback = E::matchPlace;
    static constexpr std::array<CodedValue<E>, 3> values {{
        {E::matchPlace, "matchPlace", 0},
        {E::matchRoute, "matchRoute", 1},
        {E::commute, "commute", 2},
    }};
};

} // namespace tl
