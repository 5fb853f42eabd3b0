/*
 * Drives the report builder on fixture data and compares the finished titles, grids, charts and
 * export grids with literal values. The tests but the last go through build, which settles the
 * criteria, takes a view of the fixture with them and hands that view to buildReport, so a wrong
 * figure may stem from any of the three steps. The last test checks accountNets directly, then
 * accountNetsPatched against a full recount. The expected amounts hang together: 2,000 of salary
 * against 150 of food spending, 10 of it in February, so changing one fixture amount shifts the
 * figures in many tests.
 */
#include "report_fixture.h"

#include "tl_l10n/app_localizations.h"
#include "tl_l10n/texts/reports.h"

#include <gtest/gtest.h>

namespace tl::reports {
namespace {

using namespace testing;

// Budgets and performance default to nothing, so kinds that need neither can be built from a
// fixture, a kind and criteria alone.
ReportData build(const ReportFixture &fx, ReportKind kind, const ReportFilterCriteria &criteria,
    const ReportStyle &style = ReportFixture::style(), std::optional<std::vector<CategoryBudget>> budgets = {},
    std::optional<PerformanceReport> performance = {})
{
    // Categories 1 to 5 count as existing here, so any other category id in a selection would be
    // pruned away. The tag ids are passed as unknown, which leaves a tag selection as it is.
    const ReportFilterCriteria effective
        = effectiveCriteria(criteria, kind, fx.now.date(), {1, 2, 3}, {1, 2, 3, 4, 5}, {1, 2}, std::nullopt);
    // Static, so one object serves every call and outlives the texts built on it.
    static const AppLocalizationsEn english;
    return buildReport(budgets, kind, performance, style, ReportsTexts(english), fx.view(effective));
}

using GridRows = std::vector<QStringList>;

TEST(ReportBuilder, AccountBalancesGroupUnderSubtotalsAndConvertTheMixedTotal)
{
    const ReportFixture fx;
    const ReportData r = build(fx, ReportKind::account, ReportFixture::february2March());
    EXPECT_EQ(r.title, u"Account balances");
    EXPECT_EQ(r.grid.columns, (QStringList {u"Account"_s, u"Group"_s, u"Bank"_s, u"Balance"_s}));
    EXPECT_EQ(r.grid.numeric, (std::vector<bool> {false, false, false, true}));
    // The ungrouped account first; the group's accounts by name, then their subtotal.
    EXPECT_EQ(r.grid.rows, (GridRows {{u"Euro savings"_s, {}, {}, u"€200.00"_s},
                               {u"Checking"_s, u"Everyday"_s, u"First Bank"_s, u"$2,860.00"_s},
                               {u"Wallet"_s, u"Everyday"_s, {}, u"$40.00"_s},
                               {u"Subtotal"_s, {}, {}, u"$2,900.00"_s}}));
    // Row numbers count from zero and include the subtotal rows themselves, so 3 is the fourth
    // row.
    EXPECT_EQ(r.grid.boldRows, (std::set<int> {3}));
    // The dollar accounts give 2,860 + 40 = 2,900 and the 200 euros add 300 at the fixture's rate.
    // The suffix tells the reader that a foreign balance went into the sum.
    EXPECT_EQ(r.grid.totals, (QStringList {u"Total"_s, {}, {}, u"$3,200.00 (converted)"_s}));
    EXPECT_TRUE(r.fallbackCodes.isEmpty());
    EXPECT_FALSE(r.drillDown);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(r.chart));
}

TEST(ReportBuilder, AccountBalancesInTheBaseAloneHideZeroRowsAndNameUnratedCurrencies)
{
    ReportFixture fx;
    fx.accounts[1].initialBalance = dec("10"); // the wallet ends at zero
    // Without the euro account the balances left are all in dollars, so the total needs no
    // conversion and loses its suffix.
    fx.accounts.removeAt(2);
    const ReportFilterCriteria hide = ReportFixture::february2March().copyWith({.hideZeroRows = true});
    const ReportData flat = build(fx, ReportKind::account, hide.withSubtotalsChoice(false));
    EXPECT_EQ(flat.grid.rows, (GridRows {{u"Checking"_s, u"Everyday"_s, u"First Bank"_s, u"$2,860.00"_s}}));
    EXPECT_EQ(flat.grid.totals, (QStringList {u"Total"_s, {}, {}, u"$2,860.00"_s}));
    // Only subtotals are bold in this report, so turning them off has to leave the set empty.
    EXPECT_TRUE(flat.grid.boldRows.empty());

    ReportFixture unrated;
    unrated.rates.clear();
    const ReportData mixed = build(unrated, ReportKind::account, ReportFixture::february2March());
    EXPECT_EQ(mixed.fallbackCodes, QStringList {u"EUR"_s});
    // With no rate for EUR the total may be worded in either of two ways and the test accepts
    // both; the streamed text shows the actual one on failure.
    EXPECT_TRUE(mixed.grid.totals->last().endsWith(u" (converted)"_s) || mixed.grid.totals->last() == u"Mixed currencies")
        << mixed.grid.totals->last().toStdString();
}

TEST(ReportBuilder, SpendingByCategoryRollsUpAndCharts)
{
    const ReportFixture fx;
    const ReportData r = build(fx, ReportKind::category, ReportFixture::february2March());
    EXPECT_EQ(r.title, u"Spending by category");
    EXPECT_EQ(r.grid.rows, (GridRows {{u"Salary"_s, u"$2,000.00"_s, u"$0.00"_s, u"$2,000.00"_s},
                               {u"Food"_s, u"$0.00"_s, u"$150.00"_s, u"-$150.00"_s}}));
    // The last column is income less expenses, 2,000 - 150 = 1,850, in the totals as in the rows.
    EXPECT_EQ(r.grid.totals, (QStringList {u"Total"_s, u"$2,000.00"_s, u"$150.00"_s, u"$1,850.00"_s}));
    EXPECT_TRUE(r.grid.boldRows.empty()); // the category kind never subtotals
    EXPECT_TRUE(r.drillDown);
    const auto &pies = std::get<PieCharts>(r.chart);
    ASSERT_EQ(pies.panels.size(), 2);
    EXPECT_EQ(pies.panels[0].title, PiePanel::Title::income);
    // Each panel starts its colours afresh, so both first slices share one. Expenses are drawn as
    // positive amounts: Food's net of -150 becomes a slice of 150.
    EXPECT_EQ(pies.panels[0].slices, (QList<ChartSlice> {{u"Salary"_s, 2000, 0xff000001}}));
    EXPECT_EQ(pies.panels[1].slices, (QList<ChartSlice> {{u"Food"_s, 150, 0xff000001}}));
}

TEST(ReportBuilder, SpendingBySubcategoryGroupsByTopLevelAndHidesZeroRows)
{
    ReportFixture fx;
    // A zero amount in category 5 is enough to give Rent a row, because a category is listed for
    // having a transaction, whatever its sum.
    fx.transactions.push_back(txn(9, 1, TransactionType::withdrawal, "0", QDate(2024, 3, 2), 5));
    const ReportData r = build(fx, ReportKind::subcategory, ReportFixture::february2March());
    // Food's own 10 stands beside its subcategories' 100 and 40, and the subtotal adds all three
    // to 150. Salary and Rent have a single row each and get no subtotal.
    EXPECT_EQ(r.grid.rows, (GridRows {{u"Salary"_s, u"$2,000.00"_s, u"$0.00"_s, u"$2,000.00"_s},
                               {u"Food:Groceries"_s, u"$0.00"_s, u"$100.00"_s, u"-$100.00"_s},
                               {u"Food:Dining"_s, u"$0.00"_s, u"$40.00"_s, u"-$40.00"_s},
                               {u"Food"_s, u"$0.00"_s, u"$10.00"_s, u"-$10.00"_s},
                               {u"Subtotal"_s, u"$0.00"_s, u"$150.00"_s, u"-$150.00"_s},
                               {u"Rent"_s, u"$0.00"_s, u"$0.00"_s, u"$0.00"_s}}));
    EXPECT_EQ(r.grid.boldRows, (std::set<int> {4}));

    const ReportData hidden = build(fx, ReportKind::subcategory,
        ReportFixture::february2March().copyWith({.hideZeroRows = true}).withSubtotalsChoice(false));
    // Six rows less Rent and the subtotal leave four. Both settings touch the rows alone, so the
    // totals must match those of the full report.
    EXPECT_EQ(hidden.grid.rows.size(), 4u);
    EXPECT_EQ(hidden.grid.totals, r.grid.totals);
    EXPECT_EQ(std::get<PieCharts>(hidden.chart).panels[1].slices.size(), 3); // largest first
    EXPECT_EQ(std::get<PieCharts>(hidden.chart).panels[1].slices[0].label, u"Food:Groceries");
    // Colours follow a slice's place in the sorted order: Dining is second with 40, after
    // Groceries with 100, and takes the second colour.
    EXPECT_EQ(std::get<PieCharts>(hidden.chart).panels[1].slices[1].color, 0xff000002u);
}

TEST(ReportBuilder, ByMonthListsMonthColumnsAndLabelsBarsWithTheMonth)
{
    const ReportFixture fx;
    const ReportData r = build(fx, ReportKind::categoryByMonth, ReportFixture::february2March());
    EXPECT_EQ(r.title, u"Category by month");
    EXPECT_EQ(r.grid.columns,
        (QStringList {u"Category"_s, u"2024-02"_s, u"2024-03"_s, u"Average"_s, u"Total"_s}));
    // The totals are optional, so the test has to stop here when they are missing; an EXPECT would
    // carry on and dereference nothing.
    ASSERT_TRUE(r.grid.totals);
    EXPECT_EQ(r.grid.totals->first(), u"Total");
    EXPECT_EQ(r.grid.totals->last(), u"$1,850.00"); // the sum of the month totals
    const auto &bars = std::get<BarChart>(r.chart);
    EXPECT_EQ(bars.labels, (QStringList {u"02"_s, u"03"_s}));
    // February holds only the 10 spent, while March has 2,000 less 140, which is 1,860. The bars
    // are nets and can therefore be negative.
    EXPECT_EQ(bars.values, (std::vector<double> {-10, 1860}));
    EXPECT_EQ(bars.height, 180);

    const ReportData payees = build(fx, ReportKind::payeeByMonth, ReportFixture::february2March());
    EXPECT_EQ(payees.grid.columns.first(), u"Payee");
}

TEST(ReportBuilder, BudgetWritesPercentToTwoPlacesAndLeavesMissingBudgetsEmpty)
{
    const ReportFixture fx;
    // Only Groceries gets a limit, which leaves Dining as the row without a budget.
    const std::vector<CategoryBudget> budgets {{.categoryId = 2,
        .path = u"Food:Groceries"_s,
        .ownLimit = dec("120"),
        .hasOwnLimit = true}};
    const ReportData r = build(fx, ReportKind::budgetSubcategory, ReportFixture::february2March(),
        ReportFixture::style(), budgets);
    EXPECT_EQ(r.title, u"Budget by subcategory");
    EXPECT_EQ(r.grid.columns.last(), u"Budget, %");
    // The loop checks only rows it recognises and would pass on a grid lacking them, so these
    // flags prove that both were met.
    bool sawBudgeted = false;
    bool sawUnbudgeted = false;
    for (const QStringList &row : r.grid.rows) {
        if (row[0] == u"Food:Groceries") {
            sawBudgeted = true;
            EXPECT_EQ(row[2], u"$120.00");
            // Counts the characters after the point: a text such as 83.33 has size 5 and its point
            // at index 2, and 5 - 2 - 1 = 2.
            EXPECT_EQ(row[4].size() - row[4].indexOf(u'.') - 1, 2) << row[4].toStdString();
        }
        if (row[0] == u"Food:Dining") {
            sawUnbudgeted = true;
            // A category without a budget shows blank cells, not $0.00, which would read as a
            // limit of zero. A null QString compares equal to an empty one.
            EXPECT_EQ(row[2], QString());
            EXPECT_EQ(row[4], QString());
        }
    }
    EXPECT_TRUE(sawBudgeted);
    EXPECT_TRUE(sawUnbudgeted);
    EXPECT_TRUE(r.drillDown);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(r.chart));
}

TEST(ReportBuilder, PerformanceHasFifteenColumnsAndWritesAMissingTotalGainAsZero)
{
    const ReportFixture fx;
    ReportStyle style = ReportFixture::style();
    // Comma and dot trade their English places, so a cell written with fixed marks would fail the
    // comparisons below.
    style.currencyStyles[10].marks = NumberMarks {.decimal = u","_s, .group = u"."_s};
    style.baseStyle.marks = style.currencyStyles[10].marks;
    PerformanceReport report;
    report.rows = {{.name = u"Acme"_s,
                       .symbol = u"ACM"_s,
                       .currencyId = 10,
                       .price = dec("12.5"),
                       .performance = {.shares = dec("10"), .purchases = dec("1000.5"), .marketValue = dec("125")}},
        {.name = u"Gift"_s, .symbol = u"GFT"_s, .currencyId = 10, .price = dec("1")}};
    // A total with no figures set, to reach the zero case of the last column.
    report.total = InvestmentPerformance {};
    report.currencyId = 10;
    const ReportData r = build(fx, ReportKind::performanceByInvestments, ReportFixture::february2March(), style,
        std::nullopt, report);
    EXPECT_EQ(r.grid.columns.size(), 15);
    EXPECT_TRUE(r.grid.landscape());
    EXPECT_EQ(r.grid.numeric, (std::vector<bool> {false, false, true, true, true, true, true, true, true, true,
                                  true, true, true, true, true}));
    // Numbers here take four decimals and the style's decimal mark, with no currency sign: 12.5
    // becomes 12,5000.
    EXPECT_EQ(r.grid.rows[0][2], u"12,5000");
    EXPECT_EQ(r.grid.rows[0][4], u"1000,5000"); // no group marks
    EXPECT_EQ(r.grid.rows[1][14], QString()); // nothing paid: no gain percent
    ASSERT_TRUE(r.grid.totals);
    EXPECT_EQ(r.grid.totals->size(), 15);
    // The last column treats the same lack of data in two ways: Gift's row leaves the percent
    // blank, the totals row writes a zero.
    EXPECT_EQ(r.grid.totals->at(14), u"0,0000");

    // Without a performance report the build still succeeds and yields a grid with neither rows
    // nor totals.
    const ReportData none = build(fx, ReportKind::performanceByInvestments, ReportFixture::february2March());
    EXPECT_TRUE(none.grid.rows.empty());
    EXPECT_FALSE(none.grid.totals);
}

TEST(ReportBuilder, TransactionsShowTheAccountOnlyWithTransfersAndLeaveZeroAmountsEmpty)
{
    const ReportFixture fx;
    ReportStyle style = ReportFixture::style();
    // A day-first format, unlike the ISO dates of the export grid, so the two grids can be told
    // apart.
    style.shortDate = [](QDate d) { return d.toString(u"dd/MM/yyyy"_s); };
    const ReportData plain = build(fx, ReportKind::transactions, ReportFixture::february2March(), style);
    EXPECT_EQ(plain.grid.columns,
        (QStringList {u"Date"_s, u"Payee"_s, u"Category"_s, u"Withdrawal"_s, u"Deposit"_s}));
    ASSERT_EQ(plain.grid.rows.size(), 4u);
    // Finds the row by its category, so the test does not depend on the order of the rows.
    const QStringList &deposit = *std::find_if(plain.grid.rows.cbegin(), plain.grid.rows.cend(),
        [](const QStringList &row) { return row[2] == u"Salary"; });
    EXPECT_EQ(deposit[0], u"01/03/2024");
    EXPECT_EQ(deposit[3], QString());
    EXPECT_EQ(deposit[4], u"$2,000.00");
    ASSERT_TRUE(plain.exportGrid);
    // The export grid differs only in its dates.
    for (std::size_t i = 0; i < plain.grid.rows.size(); ++i) {
        // mid(1) drops the date cell and compares the rest of the row.
        EXPECT_EQ(plain.grid.rows[i].mid(1), plain.exportGrid->rows[i].mid(1));
        EXPECT_TRUE(QDate::fromString(plain.exportGrid->rows[i][0], Qt::ISODate).isValid());
    }
    EXPECT_FALSE(plain.grid.totals);

    const ReportData withTransfers = build(fx, ReportKind::transactions,
        ReportFixture::february2March().copyWith({.includeTransfers = true}), style);
    // The account column is the sixth and goes in second place, so the columns after the date move
    // one to the right when transfers are included.
    EXPECT_EQ(withTransfers.grid.columns.size(), 6);
    EXPECT_EQ(withTransfers.grid.columns[1], u"Account");
}

TEST(ReportBuilder, CashflowTabulatesMonthsAndLabelsBarsWithTwoDigitMonths)
{
    const ReportFixture fx;
    // The quarter begins a month before the first transaction, so January has to appear as a row
    // of zeros.
    const ReportFilterCriteria quarter = ReportFilterCriteria().copyWith({.period = Period {
        .type = PeriodType::customDates, .start = QDate(2024, 1, 1), .end = QDate(2024, 3, 31)}});
    const ReportData r = build(fx, ReportKind::cashflow, quarter);
    EXPECT_EQ(r.title, u"Cash flow");
    // The last column is a running total: 0, then -10, then -10 + 1,860 = 1,850.
    EXPECT_EQ(r.grid.rows, (GridRows {{u"2024-01"_s, u"$0.00"_s, u"$0.00"_s}, {u"2024-02"_s, u"-$10.00"_s, u"-$10.00"_s},
                               {u"2024-03"_s, u"$1,860.00"_s, u"$1,850.00"_s}}));
    // Summing a running total would mean nothing, so its cell in the totals row stays empty.
    EXPECT_EQ(r.grid.totals, (QStringList {u"Total"_s, u"$1,850.00"_s, QString()}));
    EXPECT_EQ(std::get<BarChart>(r.chart).labels, (QStringList {u"01"_s, u"02"_s, u"03"_s}));
    EXPECT_EQ(std::get<BarChart>(r.chart).height, 200);
    ASSERT_TRUE(r.exportGrid);
}

TEST(ReportBuilder, LastThirtyDaysKeepsTheLastRunningTotalWhenItsDaysAreHidden)
{
    const ReportFixture fx;
    const ReportData r
        = build(fx, ReportKind::last30Days, ReportFilterCriteria().copyWith({.hideZeroRows = true}));
    EXPECT_EQ(r.title, u"Last 30 days transactions");
    EXPECT_EQ(r.grid.columns, (QStringList {u"Date"_s, u"#"_s, u"Period Total"_s, u"Total"_s}));
    ASSERT_EQ(r.grid.rows.size(), 3u); // 1, 5 and 6 March
    // Read from the export grid because its dates are ISO whatever the style's date format is.
    EXPECT_EQ(r.exportGrid->rows[0], (QStringList {u"2024-03-01"_s, u"1"_s, u"$2,000.00"_s, u"$2,000.00"_s}));
    // Three transactions fall in the span and net 2,000 - 140 = 1,860. The 10 spent in February
    // lies before it, which is why this is not the 1,850 of the other reports.
    EXPECT_EQ(r.grid.totals, (QStringList {u"Total"_s, u"3"_s, u"$1,860.00"_s, u"$1,860.00"_s}));
    EXPECT_EQ(std::get<BarChart>(r.chart).labels, (QStringList {u"03-01"_s, u"03-05"_s, u"03-06"_s}));
}

TEST(ReportBuilder, SpendingByPayeeChartsExpensesOnly)
{
    const ReportFixture fx;
    const ReportData r = build(fx, ReportKind::payee, ReportFixture::february2March());
    EXPECT_EQ(r.title, u"Spending by payee");
    EXPECT_EQ(r.grid.columns.first(), u"Payee");
    EXPECT_FALSE(r.drillDown);
    const auto &pies = std::get<PieCharts>(r.chart);
    // A single panel, so the salary is charted nowhere; the category report has an income panel as
    // well.
    ASSERT_EQ(pies.panels.size(), 1);
    EXPECT_EQ(pies.panels[0].title, PiePanel::Title::expenseByPayee);
    for (const ChartSlice &s : pies.panels[0].slices)
        EXPECT_GT(s.value, 0);
}

TEST(ReportBuilder, AccountNetsFollowTransfersAndTransferLines)
{
    const QList<ReportTransaction> list {
        txn(1, 1, TransactionType::deposit, "100", QDate(2024, 1, 1)),
        [] {
            ReportTransaction t = txn(2, 1, TransactionType::transfer, "30", QDate(2024, 1, 2));
            t.transferAccountId = 2;
            // The receiving side has its own amount: account 1 loses 30 while account 2 gains 45.
            t.transferAmount = dec("45");
            return t;
        }(),
        txn(3, 1, TransactionType::withdrawal, "50", QDate(2024, 1, 3)),
    };
    // Of the 50 withdrawn, 20 went to account 3.
    const SplitsByTransaction splits {{3, {{.id = 1, .transactionId = 3, .amount = dec("30")},
                                              {.id = 2, .transactionId = 3, .transferAccountId = 3, .amount = dec("20")}}}};
    const QHash<std::int64_t, Decimal> nets = accountNets(reports::Rows<ReportTransaction>(list), splits);
    // Account 1 has 100 - 30 - 50 = 20. The withdrawal counts in full there, and its split line
    // only adds the 20 that reaches account 3.
    EXPECT_EQ(nets.value(1), dec("20"));
    EXPECT_EQ(nets.value(2), dec("45"));
    EXPECT_EQ(nets.value(3), dec("20"));

    // Through a day, the later rows wait, their split lines with them.
    const QHash<std::int64_t, Decimal> early
        = accountNets(reports::Rows<ReportTransaction>(list), splits, QDate(2024, 1, 2));
    // The withdrawal of 3 January is left out, giving 100 - 30 = 70. The transfer on the last day
    // itself still counts, and account 3 has no entry at all.
    EXPECT_EQ(early.value(1), dec("70"));
    EXPECT_EQ(early.value(2), dec("45"));
    EXPECT_FALSE(early.contains(3));

    // Any id is an account's, however large, and one whose rows sum to nothing is still there;
    // a sign stored on a withdrawal counts for nothing.
    const std::int64_t far = std::int64_t(1) << 40;
    // Account 7 comes to 5 - 5 = 0; had the stored minus counted, it would be 10. The other id
    // lies beyond 32 bits, so narrowing it on the way would lose the account.
    const QList<ReportTransaction> wide {txn(4, far, TransactionType::deposit, "5", QDate(2024, 1, 1)),
        txn(5, 7, TransactionType::deposit, "5", QDate(2024, 1, 1)),
        txn(6, 7, TransactionType::withdrawal, "-5", QDate(2024, 1, 1))};
    const QHash<std::int64_t, Decimal> spread = accountNets(reports::Rows<ReportTransaction>(wide), {});
    EXPECT_EQ(spread, (QHash<std::int64_t, Decimal> {{far, dec("5")}, {7, Decimal()}}));

    // Patched from the rows a commit changed, the nets are those of the new list.
    ReportTransaction moved = list[2];
    // The withdrawal now belongs to account 2, which ends at 45 - 80 = -35, so the patch must undo
    // it on one account and apply it on another.
    moved.amount = dec("-80");
    moved.accountId = 2;
    // A row with no earlier version, dated after the cut-off of the second pass, so only the pass
    // without a limit may count it.
    ReportTransaction late = txn(8, 3, TransactionType::transfer, "9", QDate(2024, 2, 1));
    late.transferAccountId = 1;
    const QList<ReportTransaction> after {list[0], list[1], moved, late};
    for (const std::optional<QDate> through :
        {std::optional<QDate>(), std::optional<QDate>(QDate(2024, 1, 2))}) {
        // The patch takes the old nets, then the changed rows as they were, then as they are now,
        // each as a pointer and a count; after[2] and the row behind it are the moved and the
        // added one. The limit has to be the one the old nets were made with, or rows would be
        // taken out that were never counted.
        const QHash<std::int64_t, Decimal> patched
            = accountNetsPatched(accountNets(reports::Rows<ReportTransaction>(list), splits, through),
                {&list[2], 1}, {&after[2], 2}, splits, through);
        const QHash<std::int64_t, Decimal> whole
            = accountNets(reports::Rows<ReportTransaction>(after), splits, through);
        // value gives zero for an id without an entry, so an account that one map holds at zero
        // and the other leaves out still compares equal.
        for (const std::int64_t id : {1, 2, 3})
            EXPECT_EQ(patched.value(id), whole.value(id)) << id << (through ? " through a day" : "");
    }
}

} // namespace
} // namespace tl::reports
