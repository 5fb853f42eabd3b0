/*
 * Checks the budget report and the investment performance report on small inputs whose results can
 * be worked out by hand. The budget tests pair category totals with category budgets and read
 * rows, totals and percentage from the report that comes back. The performance test hands trades,
 * investments, prices and a currency converter to one call, then checks which trades were counted
 * and in which currency the sum is given. Builder functions fill the input structs, and each test
 * makes its own data, so no state is shared and the order of the tests does not matter.
 */
#include "tl_reports/budget_report.h"
#include "tl_reports/investment_performance_report.h"

#include "report_fixtures.h"

#include <gtest/gtest.h>

namespace tl::reports {
namespace {

using namespace testing;

// Income and expense are both passed as positive amounts. The report takes expense from income, so
// total("food", 0, 30) ends up as an actual of -30.
CategoryTotal total(const char *name, int income, int expense)
{
    return {.name = QString::fromUtf8(name), .income = income, .expense = expense, .count = 1};
}

// Limits are signed: a spending limit is negative, an income goal positive. A zero also clears the
// matching flag, so budget(3, "Idle", 0) sets nothing at all, while budget(5, "Home:Power", 0,
// -60) has month limits but no limit of its own.
CategoryBudget budget(std::int64_t id, const char *path, int own, int months = 0)
{
    return {.categoryId = id,
        .path = QString::fromUtf8(path),
        .ownLimit = own,
        .monthLimits = months,
        .hasOwnLimit = own != 0,
        .hasMonthRecords = months != 0};
}

QStringList namesOf(const QList<BudgetReportRow> &rows)
{
    QStringList out;
    for (const BudgetReportRow &r : rows)
        out.push_back(r.name);
    return out;
}

TEST(BudgetReport, RowsForActualsAndBudgets)
{
    // Names are matched by exact case: the 30 spent on "food" does not meet the budget of "Food",
    // so each gets a row.
    const QList<CategoryTotal> totals {
        total("food", 0, 30), total("(Unassigned)", 0, 5), total("Fun", 0, 10)};
    const std::vector<CategoryBudget> budgets {budget(1, "Food", -100), budget(2, "Fun", -40),
        budget(3, "Idle", 0), budget(4, "Home:Rent", -500), budget(5, "Home:Power", 0, -60)};
    const auto report = budgetReport(totals, budgets, false, false);
    // "(Unassigned)" last, the upper case first among equal folds; the empty budget gives no row.
    EXPECT_EQ(namesOf(report.allRows),
        (QStringList {QStringLiteral("Food"), QStringLiteral("food"), QStringLiteral("Fun"),
            QStringLiteral("Home:Power"), QStringLiteral("Home:Rent"), QStringLiteral("(Unassigned)")}));
    EXPECT_EQ(report.allRows[1],
        (BudgetReportRow {.name = QStringLiteral("food"), .actual = -30, .difference = -30}));
    // The difference is actual less budget, -10 - (-40) = 30; the percentage is 10 out of 40.
    EXPECT_EQ(report.allRows[2],
        (BudgetReportRow {
            .name = QStringLiteral("Fun"), .actual = -10, .budget = -40, .difference = 30, .percent = 25}));
    EXPECT_EQ(report.allRows[0].actual, 0);
    // -100 - 40 - 500 - 60: the month limits of Home:Power add up with the own limits of the
    // others.
    EXPECT_EQ(report.budgetTotal, -700);
    EXPECT_EQ(report.actualTotal, -45);
    // 45 / 700 * 100, cut after 20 decimals and not rounded: the next digit would be an 8.
    EXPECT_EQ(report.percent, dec("6.42857142857142857142"));

    // Hidden zero rows still count in the totals.
    const auto hidden = budgetReport(totals, budgets, false, true);
    // An actual of zero hides a row even when it has a budget, so Food, Home:Power and Home:Rent
    // go.
    EXPECT_EQ(namesOf(hidden.rows),
        (QStringList {QStringLiteral("food"), QStringLiteral("Fun"), QStringLiteral("(Unassigned)")}));
    EXPECT_EQ(hidden.budgetTotal, -700);

    // Rolled up, the two budgets of Home are one row.
    const auto rolled = budgetReport(totals, budgets, true, false);
    const auto home = std::find_if(rolled.allRows.cbegin(), rolled.allRows.cend(),
        [](const BudgetReportRow &r) { return r.name == QStringLiteral("Home"); });
    // Must stop the test on failure, because the next check dereferences the iterator.
    ASSERT_NE(home, rolled.allRows.cend());
    EXPECT_EQ(home->budget, -560);

    const ReportFilterCriteria filtered(
        CriteriaFields {.useCategoriesFilter = true, .categoryIds = {1, 2, 4}});
    // A budget has to pass both the filter (1, 2, 4) and the id set (2, 4, 5), which leaves 2 and
    // 4. With neither limit, even the empty budget 3 is in scope.
    EXPECT_EQ(budgetsInScope(budgets, filtered, QSet<std::int64_t> {2, 4, 5}).size(), 2u);
    EXPECT_EQ(budgetsInScope(budgets, ReportFilterCriteria(), std::nullopt).size(), 5u);
}

TEST(BudgetReport, AMonthsIncomeStaysOutOfTheSpendingPlansTotal)
{
    // Salary came in, food was budgeted, fun was spent without a budget.
    const QList<CategoryTotal> totals {
        total("Salary", 4200, 0), total("Food", 0, 300), total("Fun", 0, 50), total("Refunds", 20, 0)};
    const std::vector<CategoryBudget> budgets {budget(1, "Food", -450)};
    const auto report = budgetReport(totals, budgets, false, false);
    EXPECT_EQ(report.allRows.size(), 4u); // every row is still shown
    // -300 - 50: spending without a budget counts, while the income rows Salary and Refunds do
    // not.
    EXPECT_EQ(report.actualTotal, -350);
    EXPECT_EQ(report.budgetTotal, -450);
    EXPECT_EQ(report.differenceTotal, 100);
    EXPECT_EQ(report.percent, dec("77.77777777777777777777"));

    // A plan of income totals its income side instead.
    const std::vector<CategoryBudget> salaryPlan {budget(2, "Salary", 4000)};
    const auto income = budgetReport(totals, salaryPlan, false, false);
    // 4200 + 20: the refund counts although it has no budget, and the 350 spent is left out.
    EXPECT_EQ(income.actualTotal, 4220);
    EXPECT_EQ(income.budgetTotal, 4000);
}

ReportTrade trade(
    std::int64_t id, std::int64_t investment, std::int64_t account, QDate date, int count, int price)
{
    return {.id = id,
        .investmentId = investment,
        .accountId = account,
        .date = date,
        .type = code(InvestmentTransactionType::buy),
        .count = count,
        .price = price};
}

TEST(PerformanceReport, SelectsTradesAndTotalsInOneCurrency)
{
    const QDate in(2024, 3, 10);
    const DateRange range(QDate(2024, 3, 1), QDate(2024, 3, 31));
    const QList<ReportInvestment> investments {
        {.id = 1, .symbol = QStringLiteral("B"), .name = QStringLiteral("beta"), .currencyId = 2},
        {.id = 2, .symbol = QStringLiteral("A"), .name = QStringLiteral("Alpha"), .currencyId = 2},
        {.id = 3, .symbol = QStringLiteral("E"), .name = QStringLiteral("Euro"), .currencyId = 1},
        {.id = 4, .symbol = QStringLiteral("L"), .name = QStringLiteral("Late")}};
    ReportTrade deleted = trade(5, 1, 1, in, 100, 1);
    deleted.deleted = true;
    // Purchases counted are 20 + 10 for beta, 5 for Alpha and 7 for Euro, hence the 42 below.
    // Trade 5 is deleted, trade 3 belongs to account 9 and trade 7 falls in April; counting either
    // of the first two would add 100.
    const QList<ReportTrade> trades {trade(2, 1, 1, in, 2, 10), trade(1, 1, 1, in, 1, 10), deleted,
        trade(3, 1, 9, in, 100, 1), trade(4, 2, 1, in, 1, 5), trade(6, 3, 1, in, 1, 7),
        trade(7, 4, 1, QDate(2024, 4, 1), 1, 1)};
    const QHash<std::int64_t, std::optional<std::int64_t>> accountCurrencies {{1, 1}};
    const QHash<std::int64_t, Decimal> prices {{1, 12}};

    // Base EUR (1), no USD (2) rate: USD at face value, and named.
    BaseConverter c(accountCurrencies, {}, 1, 1, {});
    const auto report = performanceReport(accountCurrencies, {1}, c, prices, investments, range, trades);
    ASSERT_EQ(report.rows.size(), 3); // "Late" trades only after the range
    EXPECT_EQ(report.rows[0].name, QStringLiteral("Alpha"));
    // The order ignores letter case; by character code "Euro" would come before "beta".
    EXPECT_EQ(report.rows[1].name, QStringLiteral("beta"));
    EXPECT_EQ(report.rows[1].performance.shares, 3);
    // 3 shares at the price of 12.
    EXPECT_EQ(report.rows[1].performance.marketValue, 36);
    EXPECT_EQ(report.rows[1].currencyId, 2);
    ASSERT_TRUE(report.total);
    EXPECT_EQ(report.total->purchases, 42);
    EXPECT_EQ(report.currencyId, 1);
    EXPECT_EQ(report.currenciesWithoutRate, (QSet<std::int64_t> {2}));

    // Without currency, an investment takes its first trade's account's.
    BaseConverter none(accountCurrencies, {}, std::nullopt, std::nullopt, {});
    // No range is given, so the trade of 1 April that was left out above counts here.
    const auto own
        = performanceReport(accountCurrencies, {1}, none, prices, {investments[3]}, std::nullopt, trades);
    ASSERT_EQ(own.rows.size(), 1);
    EXPECT_EQ(own.currencyId, 1);
    EXPECT_TRUE(own.total);
    // With no base currency to convert to, investments in currencies 1 and 2 have no common sum.
    EXPECT_FALSE(performanceReport(accountCurrencies, {1}, none, prices, investments, range, trades).total);
}

} // namespace
} // namespace tl::reports
