/*
 * Moves an import plan in time so that its newest transaction falls on a given day, keeping the
 * gaps between dates.
 */
#include "tl_models/legacy_import/redate.h"

namespace tl {

ImportPlan redateToToday(const ImportPlan &plan, QDate today)
{
    if (plan.transactions.isEmpty())
        return plan;
    QDate latest = plan.transactions.first().date;
    for (const PlanTransaction &t : plan.transactions)
        if (t.date > latest)
            latest = t.date;
    // Calendar dates carry no time of day, so a daylight-saving change
    // cannot shift the count.
    const qint64 shift = latest.daysTo(today);
    // A plan that needs no shift comes back whole, including the rates, investments and budget
    // limits that a shifted plan loses.
    if (shift == 0)
        return plan;
    ImportPlan moved = plan;
    for (PlanTransaction &t : moved.transactions)
        t.date = t.date.addDays(shift);
    // Bills move by the same number of days but lose their expressions, leaving only plain values.
    for (PlanBill &b : moved.bills) {
        b.nextDate = b.nextDate.addDays(shift);
        b.sourceExpression.clear();
        b.amountExpression.reset();
        b.transferAmountExpression.reset();
    }
    moved.exchangeRates.clear();
    moved.investments.clear();
    moved.investmentTransactions.clear();
    moved.budgetLimits.clear();
    return moved;
}

} // namespace tl
