#pragma once

// The distance, odometer and clock texts of the mileage screens. Distances
// are held in meters and shown in miles.

#include "tl_core/money/decimal.h"
#include "tl_core/money/money.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace tl::mileage {

[[nodiscard]] const Decimal &metersPerMile();
// Exact when the quotient terminates, else cut toward zero at 2 places.
[[nodiscard]] Decimal metersToMiles(const Decimal &meters);
// Exact, not rounded.
[[nodiscard]] Decimal milesToMeters(const Decimal &miles);
// The shortest decimal text with the user's decimal mark and no group marks.
[[nodiscard]] QString plainNumberText(const Decimal &value, const NumberMarks &marks);
// "7.8125 mi".
[[nodiscard]] QString formatMiles(const Decimal &meters, const NumberMarks &marks = {});
// "Odometer 100 → 142.5 (+42.5)", "Odometer 12345.6", or none without readings.
[[nodiscard]] std::optional<QString> odometerLabel(
    const std::optional<Decimal> &start, const std::optional<Decimal> &end, const NumberMarks &marks = {});
// Local time on the 12-hour clock: "1:07 PM".
[[nodiscard]] QString formatClockTime(const QDateTime &when);
// "8:00 AM – 8:30 AM", or one time when both read the same.
[[nodiscard]] QString tripTimeLabel(const QDateTime &start, const QDateTime &end);

} // namespace tl::mileage
