/*
 * Lays out the reports that sum money per category, payee, budget and investment as grids of
 * formatted text. The functions for names take their totals from Build::totals, work out columns,
 * cells and a total row, and add a chart where the kind has one; the performance function formats
 * figures already worked out by its caller. Money is summed as Decimal and turned into text last,
 * so a total never adds up rounded cells. Cells are matched to columns by position alone, so a
 * column added in one place needs its cell in the rows, subtotals and totals as well.
 */
#include "report_build.h"

#include "tl_reports/budget_report.h"
#include "tl_reports/subtotals.h"

namespace tl::reports::detail {
namespace {

// Income, expense and their difference of each row, as the category and
// payee reports list them.
template<class Total> QStringList incomeExpenseCells(const Build &b, const QString &name, const Total &t)
{
    // Expense is subtracted, so it is expected as a positive size: income 500 and expense 120 give
    // a net of 380. The order of the four cells is that of the column lists in categoryReport and
    // payeeReport.
    return {name, b.base(t.income), b.base(t.expense), b.base(t.income - t.expense)};
}

// Adds up the plain amounts and formats each sum once. The template needs just income and expense
// members, which lets CategoryTotal and PayeeTotal share it. With no rows the sums stay as default
// Decimals and the row is still returned.
template<class Total> QStringList incomeExpenseTotals(const Build &b, const QList<Total> &rows)
{
    Decimal income;
    Decimal expense;
    for (const Total &t : rows) {
        income += t.income;
        expense += t.expense;
    }
    return {b.texts.reportsRowTotal(), b.base(income), b.base(expense), b.base(income - expense)};
}

QString monthLabel(QDate start)
{
    // The month is padded to two digits, so March 2024 gives 2024-03. byMonthReport cuts the first
    // five characters off this text for its chart, so a change of format here must be matched
    // there.
    return QStringLiteral("%1-%2").arg(start.year()).arg(start.month(), 2, 10, QLatin1Char('0'));
}

} // namespace

ReportData categoryReport(Build &b, ReportKind kind)
{
    const FilteredReportView &v = b.view;
    QList<CategoryTotal> totals = b.totals(kind).totals();
    // Only the plain category kind folds its rows together; the subcategory kind keeps full names,
    // which rolledName needs later to find each row's group.
    if (kind == ReportKind::category)
        totals = rolledUp(totals);
    ReportData data;
    data.title = kind == ReportKind::category ? b.texts.reportsTitleSpendingByCategory()
                                              : b.texts.reportsTitleSpendingBySubcategory();
    data.grid.columns = {b.texts.reportsColumnCategory(), b.texts.reportsColumnIncome(), b.texts.reportsColumnExpense(),
        b.texts.reportsColumnNet()};
    data.grid.numeric = numericAfterFirst(4);
    // A row is hidden only when both sides are zero. Income 50 with expense 50 nets to zero and
    // still shows, because money did move.
    const auto shown = [&](const CategoryTotal &t) {
        return !b.hideZero() || !t.income.isZero() || !t.expense.isZero();
    };
    const auto cells = [&](const CategoryTotal &t) { return incomeExpenseCells(b, t.name, t); };
    QList<std::pair<QString, Decimal>> incomes;
    QList<std::pair<QString, Decimal>> expenses;
    // The pies are fed from the shown rows before any subtotal lines exist, so a subtotal can't
    // turn up as a slice.
    for (const CategoryTotal &t : totals)
        if (shown(t)) {
            incomes.push_back({t.name, t.income});
            expenses.push_back({t.name, t.expense});
        }
    if (kind == ReportKind::subcategory && subtotalsOn(v.criteria, kind)) {
        // The same net figure orders the groups and the rows inside them, and rowsBySize is also
        // given the name.
        const auto net = [](const CategoryTotal &t) { return t.income - t.expense; };
        const auto lines = withSubtotals<CategoryTotal>(totals, groupsBySize<CategoryTotal>(net),
            rowsBySize<CategoryTotal>(net, [](const CategoryTotal &t) { return t.name; }),
            [](const CategoryTotal &t) { return rolledName(t.name); }, shown);
        SubtotalGridRows grid = subtotalGrid<CategoryTotal>(lines, cells, [&](const QList<CategoryTotal> &rows) {
            QStringList sums = incomeExpenseTotals(b, rows);
            // The subtotal line is the total line of the group's rows with its first cell
            // relabelled, so both keep the same columns.
            sums[0] = b.texts.reportsRowSubtotal();
            return sums;
        });
        data.grid.rows = std::move(grid.rows);
        data.grid.boldRows = std::move(grid.boldRows);
    } else {
        for (const CategoryTotal &t : totals)
            if (shown(t))
                data.grid.rows.push_back(cells(t));
    }
    // Sums every row, hidden ones too. This gives the same result as summing the shown rows, since
    // a hidden row has zero on both sides.
    data.grid.totals = incomeExpenseTotals(b, totals);
    data.chart = PieCharts {{{PiePanel::Title::income, pieSlices(incomes, b.style.palette)},
        {PiePanel::Title::expense, pieSlices(expenses, b.style.palette)}}};
    data.drillDown = true;
    data.fallbackCodes = b.fallbackCodes();
    return data;
}

ReportData byMonthReport(Build &b, ReportKind kind)
{
    const FilteredReportView &v = b.view;
    const CriteriaFields &f = v.criteria.fields();
    // Without a date filter there is no chosen period to take a month count from, so the count
    // stays unset and byMonth is left to deal with that.
    const std::optional<int> months
        = f.useDateFilter ? averageMonths(f.period.type, v.today()) : std::optional<int> {};
    const int places = b.style.baseStyle.decimalPlaces;
    CategoryByMonth report = b.totals(kind).byMonth(months, places);
    // Rolling up comes after the split by month, so the columns below are read from the final
    // report in either case.
    if (kind == ReportKind::categoryByMonth)
        report = rolledUpByMonth(report, places);
    ReportData data;
    data.title = kind == ReportKind::payeeByMonth ? b.texts.reportsTitlePayeeByMonth()
        : kind == ReportKind::categoryByMonth     ? b.texts.reportsTitleCategoryByMonth()
                                                  : b.texts.reportsTitleSubcategoryByMonth();
    data.grid.columns
        = {kind == ReportKind::payeeByMonth ? b.texts.reportsColumnPayee() : b.texts.reportsColumnCategory()};
    for (const QDate &m : report.months)
        data.grid.columns.push_back(monthLabel(m));
    data.grid.columns += QStringList {b.texts.reportsColumnAverage(), b.texts.reportsColumnTotal()};
    // The flags are counted from the finished column list, as the number of months varies: 12
    // months give 1 + 12 + 2 = 15 columns, of which just the name is text. Call this after the
    // last column is added.
    data.grid.numeric = numericAfterFirst(int(data.grid.columns.size()));
    // Gives name, months, average and total, in column order. It relies on row.amounts having one
    // entry for each of report.months, since it adds no filler cells.
    const auto cells = [&](const CategoryMonthRow &row) {
        QStringList out {row.name};
        for (const Decimal &amount : row.amounts)
            out.push_back(b.base(amount));
        out.push_back(b.base(row.average));
        out.push_back(b.base(row.total));
        return out;
    };
    // The test looks at the row's total over all months and not at the single months.
    const auto shown = [&](const CategoryMonthRow &row) { return !b.hideZero() || !row.total.isZero(); };
    if (kind == ReportKind::subcategoryByMonth && subtotalsOn(v.criteria, kind)) {
        const auto total = [](const CategoryMonthRow &row) { return row.total; };
        const auto lines = withSubtotals<CategoryMonthRow>(report.rows, groupsBySize<CategoryMonthRow>(total),
            rowsBySize<CategoryMonthRow>(total, [](const CategoryMonthRow &row) { return row.name; }),
            [](const CategoryMonthRow &row) { return rolledName(row.name); }, shown);
        SubtotalGridRows grid
            = subtotalGrid<CategoryMonthRow>(lines, cells, [&](const QList<CategoryMonthRow> &rows) {
                  QStringList out {b.texts.reportsRowSubtotal()};
                  // Walks the months by index so that the line gets one cell per month column.
                  // value(m) gives a default Decimal when a row has fewer amounts, where at(m)
                  // would need the entry to exist.
                  for (qsizetype m = 0; m < report.months.size(); ++m) {
                      Decimal sum;
                      for (const CategoryMonthRow &row : rows)
                          sum += row.amounts.value(m);
                      out.push_back(b.base(sum));
                  }
                  // The subtotal's average is the sum of the rows' averages and is not divided
                  // again: rows averaging 10 and 15 give 25.
                  Decimal averages;
                  Decimal totals;
                  for (const CategoryMonthRow &row : rows) {
                      averages += row.average;
                      totals += row.total;
                  }
                  out.push_back(b.base(averages));
                  out.push_back(b.base(totals));
                  return out;
              });
        data.grid.rows = std::move(grid.rows);
        data.grid.boldRows = std::move(grid.boldRows);
    } else {
        for (const CategoryMonthRow &row : report.rows)
            if (shown(row))
                data.grid.rows.push_back(cells(row));
    }
    QStringList totals {b.texts.reportsRowTotal()};
    Decimal sum;
    // The grand total is added up from the month totals, so the last cell agrees with the month
    // cells before it. The average comes ready from the report.
    for (const Decimal &m : report.monthTotals) {
        totals.push_back(b.base(m));
        sum += m;
    }
    totals.push_back(b.base(report.averageTotal));
    totals.push_back(b.base(sum));
    data.grid.totals = totals;
    QStringList labels;
    std::vector<double> values;
    for (qsizetype m = 0; m < report.months.size(); ++m) {
        // Drops the year and its dash to keep the bar labels short: 2024-03 becomes 03. A range
        // longer than a year therefore repeats labels, and the bars are told apart by their order.
        labels.push_back(monthLabel(report.months[m]).mid(5));
        // The change to double is for drawing; the grid cells are made from the Decimal itself.
        values.push_back(report.monthTotals.value(m).toDouble());
    }
    data.chart = barChart(b, labels, values, 180);
    data.fallbackCodes = b.fallbackCodes();
    return data;
}

ReportData payeeReport(Build &b)
{
    QList<PayeeTotal> totals;
    for (CategoryTotal &t : b.totals(ReportKind::payee).totals())
        totals.push_back(
            {.name = std::move(t.name), .income = std::move(t.income), .expense = std::move(t.expense)});
    ReportData data;
    data.title = b.texts.reportsTitleSpendingByPayee();
    data.grid.columns
        = {b.texts.reportsColumnPayee(), b.texts.reportsColumnIncome(), b.texts.reportsColumnExpense(),
            b.texts.reportsColumnNet()};
    data.grid.numeric = numericAfterFirst(4);
    QList<std::pair<QString, Decimal>> expenses;
    for (const PayeeTotal &t : totals) {
        // Skipping here leaves the payee out of the grid and the pie alike. The total row below
        // still runs over the full list, to which such a payee adds zero.
        if (b.hideZero() && t.income.isZero() && t.expense.isZero())
            continue;
        data.grid.rows.push_back(incomeExpenseCells(b, t.name, t));
        expenses.push_back({t.name, t.expense});
    }
    data.grid.totals = incomeExpenseTotals(b, totals);
    // One panel, for expenses. Income by payee appears in the grid and has no pie.
    data.chart = PieCharts {{{PiePanel::Title::expenseByPayee, pieSlices(expenses, b.style.palette)}}};
    data.fallbackCodes = b.fallbackCodes();
    return data;
}

ReportData budgetReportData(Build &b, ReportKind kind, const std::vector<CategoryBudget> &budgets)
{
    const FilteredReportView &v = b.view;
    const QList<CategoryTotal> totals = b.totals(kind).totals();
    // The zero-row setting goes into budgetReport, so report.rows arrives already filtered and the
    // plain branch below tests nothing. report.allRows is the list the subtotals are built from.
    const BudgetReportData report
        = budgetReport(totals, budgets, kind == ReportKind::budgetCategory, v.criteria->hideZeroRows);
    ReportData data;
    data.title = kind == ReportKind::budgetCategory ? b.texts.reportsTitleBudgetByCategory()
                                                    : b.texts.reportsTitleBudgetBySubcategory();
    data.grid.columns = {b.texts.reportsColumnCategory(), b.texts.reportsColumnActual(),
        b.texts.reportsColumnBudgeted(), b.texts.reportsColumnDifference(), b.texts.reportsColumnBudgetPercent()};
    data.grid.numeric = numericAfterFirst(5);
    const MoneyStyle &base = b.style.baseStyle;
    // A missing percentage gives an empty cell, which keeps it apart from a real 0.00.
    const auto percent = [&](const std::optional<Decimal> &p) { return p ? fixed(*p, 2, base) : QString(); };
    const auto cells = [&](const BudgetReportRow &row) {
        return QStringList {row.name, b.base(row.actual), row.budget ? b.base(*row.budget) : QString(),
            b.base(row.difference), percent(row.percent)};
    };
    if (kind == ReportKind::budgetSubcategory && subtotalsOn(v.criteria, kind)) {
        // The choice of shown rows was made in budgetReport. It is passed on by name, so the hide
        // rule isn't written twice; this relies on a name standing for one row.
        QSet<QString> shownNames;
        for (const BudgetReportRow &row : report.rows)
            shownNames.insert(row.name);
        // Groups and rows are both ordered by compareBudgetNames, unlike the category report,
        // which orders by size.
        const auto lines = withSubtotals<BudgetReportRow>(report.allRows,
            [](const QString &x, const QList<BudgetReportRow> &, const QString &y, const QList<BudgetReportRow> &) {
                return compareBudgetNames(x, y);
            },
            [](const BudgetReportRow &x, const BudgetReportRow &y) { return compareBudgetNames(x.name, y.name); },
            [](const BudgetReportRow &row) { return rolledName(row.name); },
            [&](const BudgetReportRow &row) { return shownNames.contains(row.name); });
        // A row without a budget counts as zero here. Actuals of 120 and 80 against budgets of 150
        // and none give 200, 150 and a difference of 50. The percent cell stays empty to fill the
        // fifth column.
        SubtotalGridRows grid = subtotalGrid<BudgetReportRow>(lines, cells, [&](const QList<BudgetReportRow> &rows) {
            Decimal actual;
            Decimal budget;
            for (const BudgetReportRow &row : rows) {
                actual += row.actual;
                budget += row.budget.value_or(Decimal {});
            }
            return QStringList {
                b.texts.reportsRowSubtotal(), b.base(actual), b.base(budget), b.base(actual - budget), QString()};
        });
        data.grid.rows = std::move(grid.rows);
        data.grid.boldRows = std::move(grid.boldRows);
    } else {
        for (const BudgetReportRow &row : report.rows)
            data.grid.rows.push_back(cells(row));
    }
    data.grid.totals = QStringList {b.texts.reportsRowTotal(), b.base(report.actualTotal), b.base(report.budgetTotal),
        b.base(report.differenceTotal), percent(report.percent)};
    data.drillDown = true;
    data.fallbackCodes = b.fallbackCodes();
    return data;
}

ReportData performanceReportData(Build &b, const PerformanceReport &report)
{
    ReportData data;
    data.title = b.texts.reportsTitlePerformanceByInvestments();
    const ReportsTexts &t = b.texts;
    data.grid.columns = {t.reportsColumnInvestment(), t.reportsColumnSymbol(), t.reportsColumnCurrentPrice(),
        t.reportsColumnShares(), t.reportsColumnPurchaseValue(), t.reportsColumnPurchaseCommissions(),
        t.reportsColumnSaleValue(), t.reportsColumnSaleCommissions(), t.reportsColumnDividends(),
        t.reportsColumnShortTermGain(), t.reportsColumnLongTermGain(), t.reportsColumnCost(),
        t.reportsColumnIncome(), t.reportsColumnGain(), t.reportsColumnGainPercent()};
    // The first two columns, investment and symbol, are text and the other thirteen are numbers.
    data.grid.numeric = numericAfterFirst(15, 2);
    const auto figures = [](const InvestmentPerformance &p, const MoneyStyle &style) {
        QStringList out;
        // Ten figures in the order of the columns from purchase value to gain. With the four cells
        // before them and the percentage after them they fill the fifteen columns, so the order
        // here must follow the column list.
        for (const Decimal &d : {p.purchases, p.commissions, p.proceeds, p.saleCommissions, p.dividends,
                 p.shortTermGains, p.longTermGains, p.cost(), p.income(), p.gain()})
            out.push_back(fixed(d, 4, style));
        return out;
    };
    for (const PerformanceRow &row : report.rows) {
        // The style belongs to the row's currency, so the decimal mark may differ from line to
        // line. The number of places is fixed at four whatever the style says.
        const MoneyStyle style = b.currencyStyle(row.currencyId);
        const std::optional<Decimal> gain = row.performance.gainPercent();
        data.grid.rows.push_back(QStringList {row.name, row.symbol, fixed(row.price, 4, style),
                                     fixed(row.performance.shares, 4, style)}
            + figures(row.performance, style) + QStringList {gain ? fixed(*gain, 4, style) : QString()});
    }
    if (report.total) {
        // With no rows there is no holding to take a currency from, so the base style is used;
        // otherwise report.currencyId chooses the style.
        const MoneyStyle style = report.rows.isEmpty() ? b.style.baseStyle : b.currencyStyle(report.currencyId);
        // Symbol, price and shares are left blank, as prices and share counts of different
        // investments have no useful sum. A total without a percentage prints as zero, while a row
        // without one is blank.
        data.grid.totals = QStringList {b.texts.reportsRowTotal(), QString(), QString(), QString()}
            + figures(*report.total, style) + QStringList {fixed(report.total->gainPercent().value_or(Decimal {}), 4, style)};
    }
    // The currencies come from the finished report, because nothing in this function goes through
    // b.converter.
    data.fallbackCodes = b.codesOf(report.currenciesWithoutRate);
    return data;
}

} // namespace tl::reports::detail
