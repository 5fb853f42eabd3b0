/*
 * Finds the calendar window, given by its first and last day, in which the current local day falls
 * for a budget period. The instant is turned into a day of the given zone first, since the same
 * moment can belong to different days, and windows, elsewhere. All windows are fixed to the
 * calendar rather than to a starting date of the budget.
 */
#include "tl_core/finance/budget_period.h"

#include "tl_core/time/local_day.h"

namespace tl {

namespace {

// The block of `months` months, counted from January of the day's year, that
// holds the day.
DateRange monthBlock(QDate day, int months)
{
    // May with three-month blocks gives (5 - 1) / 3 = 1, so April to June. Nine-month blocks do
    // not fill the year: October falls in block 1, which runs to the next June, yet January starts
    // block 0 again.
    const int block = (day.month() - 1) / months;
    const QDate start = QDate(day.year(), 1, 1).addMonths(block * months);
    return DateRange(start, start.addMonths(months).addDays(-1));
}

} // namespace

DateRange currentWindow(BudgetPeriod period, const QDateTime &now, const LocalZone &zone)
{
    const QDate day = localDay(now, zone);
    switch (period) {
    case BudgetPeriod::oneWeek: {
        // Qt counts Monday as 1 and Sunday as 7, so a Sunday goes back six days.
        const QDate monday = day.addDays(1 - day.dayOfWeek());
        return DateRange(monday, monday.addDays(6));
    }
    case BudgetPeriod::twoWeeks: {
        // The last block of a year runs into January; the next year starts afresh.
        const QDate newYear(day.year(), 1, 1);
        // The integer division drops the part block: 20 January is 19 days in, 19 / 14 * 14 = 14,
        // so the block starts on 15 January.
        const QDate start = newYear.addDays(newYear.daysTo(day) / 14 * 14);
        return DateRange(start, start.addDays(13));
    }
    case BudgetPeriod::halfMonth:
        if (day.day() > 15)
            return DateRange(
                QDate(day.year(), day.month(), 16), QDate(day.year(), day.month(), day.daysInMonth()));
        return DateRange(QDate(day.year(), day.month(), 1), QDate(day.year(), day.month(), 15));
    case BudgetPeriod::oneMonth:
        return monthBlock(day, 1);
    case BudgetPeriod::twoMonths:
        return monthBlock(day, 2);
    case BudgetPeriod::threeMonths:
        return monthBlock(day, 3);
    case BudgetPeriod::fourMonths:
        return monthBlock(day, 4);
    case BudgetPeriod::sixMonths:
        return monthBlock(day, 6);
    case BudgetPeriod::nineMonths:
        return monthBlock(day, 9);
    case BudgetPeriod::oneYear:
        return monthBlock(day, 12);
    }
    return monthBlock(day, 1);
}

} // namespace tl
