/*
 * Supplies the ordered list of report periods to choose from and the localized name of each. The
 * list and the switch are separate, so a new period has to be added to both to be offered with a
 * name. PeriodType::customDates has a name but is not among the choices.
 */
#include "tl_design/period_names.h"

#include "tl_l10n/app_localizations.h"

#include <array>

namespace tl::design {

// The span points into a static array, so it stays valid after the call and callers need not copy
// it. The order of the array is the order they receive. The size is spelled out: a number larger
// than the list would silently add entries with the enum's zero value.
std::span<const PeriodType> periodChoices()
{
    static constexpr std::array<PeriodType, 18> choices {PeriodType::today, PeriodType::currentWeek,
        PeriodType::previousWeek, PeriodType::currentMonth, PeriodType::previousMonth, PeriodType::last30Days,
        PeriodType::currentQuarter, PeriodType::previousQuarter, PeriodType::currentYear, PeriodType::previousYear,
        PeriodType::monthToDate, PeriodType::quarterToDate, PeriodType::yearToDate, PeriodType::allToDate,
        PeriodType::allDates, PeriodType::last12Months, PeriodType::currentFiscalYear,
        PeriodType::previousFiscalYear};
    return choices;
}

// There is no default case, which lets compilers warn when an enumerator is not handled. A value
// that matches no case gives a null string.
QString periodLabel(const AppLocalizations &t, PeriodType type)
{
    switch (type) {
    case PeriodType::customDates: return t.reportsPeriodCustomDates();
    case PeriodType::today: return t.reportsPeriodToday();
    case PeriodType::currentWeek: return t.reportsPeriodCurrentWeek();
    case PeriodType::previousWeek: return t.reportsPeriodPreviousWeek();
    case PeriodType::currentMonth: return t.reportsPeriodCurrentMonth();
    case PeriodType::previousMonth: return t.reportsPeriodPreviousMonth();
    case PeriodType::last30Days: return t.reportsPeriodLast30Days();
    case PeriodType::currentQuarter: return t.reportsPeriodCurrentQuarter();
    case PeriodType::previousQuarter: return t.reportsPeriodPreviousQuarter();
    case PeriodType::currentYear: return t.reportsPeriodCurrentYear();
    case PeriodType::previousYear: return t.reportsPeriodPreviousYear();
    case PeriodType::monthToDate: return t.reportsPeriodMonthToDate();
    case PeriodType::quarterToDate: return t.reportsPeriodQuarterToDate();
    case PeriodType::yearToDate: return t.reportsPeriodYearToDate();
    case PeriodType::allToDate: return t.reportsPeriodAllToDate();
    case PeriodType::allDates: return t.reportsPeriodAllDates();
    case PeriodType::last12Months: return t.reportsPeriodLast12Months();
    case PeriodType::currentFiscalYear: return t.reportsPeriodCurrentFiscalYear();
    case PeriodType::previousFiscalYear: return t.reportsPeriodPreviousFiscalYear();
    }
    return {};
}

} // namespace tl::design
