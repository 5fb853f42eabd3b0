#pragma once

#include "tl_core/time/calendar_day.h"
#include "tl_core/enums.h"
#include "tl_core/time/period.h"

#include <array>
#include <optional>

class QDateTime;

namespace tl {

// The period to which a category's own limit applies. Declaration order is
// the order of the labels; the database holds the code.
enum class BudgetPeriod {
    oneWeek,
    twoWeeks,
    oneMonth,
    twoMonths,
    threeMonths,
    fourMonths,
    sixMonths,
    nineMonths,
    oneYear,
    halfMonth,
};

template<> struct CodedEnum<BudgetPeriod> {
    using E = BudgetPeriod;
    static constexpr std::string_view name = "BudgetPeriod";
    static constexpr E fallback = E::oneMonth;
    static constexpr std::array<CodedValue<E>, 10> values {{
        {E::oneWeek, "oneWeek", 1},
        {E::twoWeeks, "twoWeeks", 2},
        {E::oneMonth, "oneMonth", 3},
        {E::twoMonths, "twoMonths", 4},
        {E::threeMonths, "threeMonths", 5},
        {E::fourMonths, "fourMonths", 6},
        {E::sixMonths, "sixMonths", 7},
        {E::nineMonths, "nineMonths", 8},
        {E::oneYear, "oneYear", 9},
        {E::halfMonth, "halfMonth", 10},
    }};
};

// A stored period column: null and unknown codes read as oneMonth.
[[nodiscard]] constexpr BudgetPeriod budgetPeriodFromCode(std::optional<int> storedCode)
{
    return fromCodeOrNull<BudgetPeriod>(storedCode).value_or(BudgetPeriod::oneMonth);
}

// The window of `period` that holds the calendar date of `now` in `zone`: the
// week from Monday, the 14-day block counted from 1 January, the half month,
// or the block of 1 to 12 months counted from January (a nine-month block may
// reach into the next year).
[[nodiscard]] DateRange currentWindow(
    BudgetPeriod period, const QDateTime &now, const LocalZone &zone = thisComputer());

} // namespace tl
