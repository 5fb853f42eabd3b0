// Moving a plan so that its latest transaction falls on a given day.

#include "tl_models/legacy_import/redate.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tl {
namespace {

// The transaction of 30 January is the one that sets the shift. It stands first in the list and
// the bill falls a day after it, so taking the last element, or the latest date in the whole plan,
// would give different results. The remaining fields are filled so that each one kept or dropped
// by the move shows.
ImportPlan datedPlan()
{
    ImportPlan plan;
    plan.transactions = {{.id = 1, .date = QDate(2026, 1, 30)}, {.id = 2, .date = QDate(2026, 1, 10)}};
    plan.bills = {{.nextDate = QDate(2026, 1, 31), .sourceExpression = u"Balance()"_s, .amountExpression = u"1+1"_s}};
    plan.exchangeRates = {{.sourceCurrencyId = 1, .targetCurrencyId = 2, .rate = Decimal(2), .date = QDate(2026, 1, 1)}};
    plan.investments = {{.id = 5, .symbol = u"X"_s}};
    plan.budgetLimits = {{.categoryId = 3, .month = QDate(2026, 1, 1), .limit = Decimal(5)}};
    plan.rawPayload = u"{}"_s;
    return plan;
}

TEST(RedateToToday, MovesEveryDateByTheSameDays)
{
    struct Case {
        QDate today;
        QDate latest, earlier, bill;
    };
    // Shifts count from 30 January: 31 January gives +1 day, 2 February +3 across the month end,
    // and 27 January -3, which takes the bill from 31 back to 28 January.
    for (const Case &c : {Case {QDate(2026, 1, 31), QDate(2026, 1, 31), QDate(2026, 1, 11), QDate(2026, 2, 1)},
             Case {QDate(2026, 2, 2), QDate(2026, 2, 2), QDate(2026, 1, 13), QDate(2026, 2, 3)},
             Case {QDate(2026, 1, 27), QDate(2026, 1, 27), QDate(2026, 1, 7), QDate(2026, 1, 28)}}) {
        const ImportPlan moved = redateToToday(datedPlan(), c.today);
        EXPECT_EQ(moved.transactions[0].date, c.latest);
        EXPECT_EQ(moved.transactions[1].date, c.earlier);
        EXPECT_EQ(moved.bills[0].nextDate, c.bill);
        // A real move clears the bill's expressions and empties the three lists, but leaves the
        // raw payload alone.
        EXPECT_TRUE(moved.bills[0].sourceExpression.isEmpty());
        EXPECT_FALSE(moved.bills[0].amountExpression.has_value());
        EXPECT_TRUE(moved.exchangeRates.isEmpty() && moved.investments.isEmpty() && moved.budgetLimits.isEmpty());
        EXPECT_EQ(moved.rawPayload, u"{}"_s);
    }
}

TEST(RedateToToday, APlanAlreadyEndingTodayStaysWhole)
{
    // A shift of zero must skip that clearing too, hence the comparison of whole plans.
    EXPECT_EQ(redateToToday(datedPlan(), QDate(2026, 1, 30)), datedPlan());
    // Without transactions there is no latest day to measure from, so the plan comes back
    // unchanged.
    ImportPlan empty;
    empty.investments = {{.id = 5}};
    EXPECT_EQ(redateToToday(empty, QDate(2026, 1, 30)), empty);
}

} // namespace
} // namespace tl
