// The reports page over a real document and the app-wide state, driven with
// real key and mouse events.
#include "tl_ui_destination/print_key.h"
#include "tl_ui_reports/report_view.h"
#include "tl_ui_reports/reports_page.h"

#include "tl_testing/await.h"
#include "tl_testing/page_fixture.h"
#include "tl_testing/pdf_cells.h"
#include "tl_testing/pdf_printer.h"
#include "tl_testing/pixels.h"
#include "tl_testing/trades.h"

#include "tl_design/bind.h"
#include "tl_design/feedback.h"
#include "tl_design/gauge_and_reveal.h"
#include "tl_design/money_charts.h"
#include "tl_design/theme.h"
#include "tl_schema/companions.h"
#include "tl_schema/table_classes.h"
#include "tl_schema/table_registry.h"
#include "tl_state/app_state.h"
#include "tl_state/areas/home/home_cells.h"
#include "tl_state/areas/navigation_cells.h"
#include "tl_state/areas/register_cells.h"
#include "tl_state/areas/reports/report_cells.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_testing/find_widget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPdfWriter>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace tl::ui {
namespace {

using page_testing::eventually;
using reports::ReportKind;
using tl::test_support::child;

// Wires a real page to the fixture's state and catches what would leave the program: save
// requests, the chosen path and prints. Tests fill the document and usually pick the report first,
// then call page(), which waits for the first report to be built.
class ReportsPageTest : public page_testing::PageFixture {
protected:
    // Two accounts in one group, Food with two subcategories and a salary, in
    // the month of the fixture's day.
    void seed()
    {
        onDocument([](db::AppDatabase &d) {
            db::AccountGroupsCompanion g;
            g.name = QStringLiteral("Everyday");
            const std::int64_t group = d.tables().accountGroups().insert(g);
            const auto account = [&](const char *name, const char *opening) {
                db::AccountsCompanion a;
                a.name = QString::fromUtf8(name);
                a.groupId = group;
                a.initialBalance = Decimal::parse(std::string_view(opening));
                return d.tables().accounts().insert(a);
            };
            // Later tests write the plain id 1 for an account and for a category, so the order of
            // the inserts here matters.
            const std::int64_t checking = account("Checking", "1000");
            account("Wallet", "50");
            const auto category = [&](const char *name) {
                db::CategoriesCompanion c;
                c.name = QString::fromUtf8(name);
                return d.tables().categories().insert(c);
            };
            const std::int64_t food = category("Food");
            const std::int64_t groceries = category("Food:Groceries");
            category("Food:Dining");
            const std::int64_t salary = category("Salary");
            const auto txn = [&](TransactionType type, const char *amount, int day, std::int64_t cat) {
                db::TransactionsCompanion t;
                t.accountId = checking;
                t.date = QDate(2026, 11, day);
                t.type = code(type);
                t.amount = Decimal::parse(std::string_view(amount));
                t.categoryId = cat;
                d.tables().transactions().insert(t);
            };
            // The sums checked below come from these three rows: income 2,000, expense 100 + 15 =
            // 115, net 1,885. Checking therefore ends at 1,000 + 1,885 = 2,885. Wallet and
            // Food:Dining have no transactions.
            txn(TransactionType::withdrawal, "100", 3, groceries);
            txn(TransactionType::withdrawal, "15", 4, food);
            txn(TransactionType::deposit, "2000", 1, salary);
        });
    }

    ReportsPage &page(QSize size = {1000, 700})
    {
        ReportsPage &p = show(
            std::make_unique<ReportsPage>(ReportsPage::Options {.reports = state->reports(),
                .clock = clock,
                .saveFile = [this](reports::SaveRequest request) -> QCoro::Task<std::optional<QString>> {
                    // The request is kept before the answer is given, so a test can read the
                    // suggested name and the extension. While savePath is unset the answer carries
                    // no path.
                    asked.push_back(request);
                    co_return savePath;
                },
                .printer = [this](QWidget *) -> std::unique_ptr<reports::PrintHandOff> {
                    // Prints share one file name, so a test that reads the PDF must do so before
                    // the next print.
                    return std::make_unique<test_support::PdfPrinter>(
                        dir.filePath(QStringLiteral("printed.pdf")), printed);
                },
                .printKey =
                    [this](QWidget *shown, std::function<void()> print) {
                        // Ties the page's print action to the navigation state under the Reports
                        // destination, which is how a print asked for outside the page gets to it.
                        onPrintKey(shown, state->navigation(), DestinationId::reports, std::move(print));
                    }}),
            size);
        // After this wait a test can read report() straight away; reading it before the first
        // build would find no value.
        EXPECT_TRUE(eventually([&] { return view(p).report().has_value(); }));
        return p;
    }
    ReportCells &reportState() { return state->reports(); }
    static ReportView &view(ReportsPage &p) { return *child<ReportView>(p, "report-view"); }
    QString title(ReportsPage &p) { return child<QLabel>(p, "report-title")->text(); }
    // The rectangle of a table row's first cell, in the table's viewport.
    QRect rowRect(ReportsPage &p, int row)
    {
        QTableView &table = *child<QTableView>(p, "report-table");
        return table.visualRect(table.model()->index(row, 0));
    }
    // Gives an empty string when no failure is showing, so current() is read only while there is a
    // message.
    QString failureShown() { return snacks.isShowingFailureSnackBar() ? snacks.current()->text : QString(); }

    std::vector<reports::SaveRequest> asked;
    std::optional<QString> savePath;
    QStringList printed;
};

TEST_F(ReportsPageTest, TheCatalogGivesWayToThePickerBelowSixHundredPixels)
{
    seed();
    // 600 is the smallest width that still shows the catalog; one pixel less, below, swaps it for
    // the picker.
    ReportsPage &p = page({600, 600});
    EXPECT_TRUE(p.catalogShown());
    EXPECT_FALSE(child<QComboBox>(p, "report-picker")->isVisible());
    p.resize(599, 600);
    EXPECT_FALSE(p.catalogShown());
    EXPECT_TRUE(child<QComboBox>(p, "report-picker")->isVisible());

    // Choosing in the picker by keys selects the kind.
    child<QComboBox>(p, "report-picker")->setFocus();
    QTest::keyClick(child<QComboBox>(p, "report-picker"),
        Qt::Key_Up); // "Transactions" comes before "Spending by category"
    EXPECT_TRUE(eventually([&] { return title(p) == u"Transactions"; }));
    EXPECT_EQ(reportState().selectedReport().value(), ReportKind::transactions);
}

TEST_F(ReportsPageTest, TheCatalogIsDrivenByArrowsAndReturnAndShowsRealReports)
{
    seed();
    ReportsPage &p = page();
    EXPECT_EQ(title(p), u"Spending by category");
    QListWidget &catalog = *child<QListWidget>(p, "report-catalog");
    // The page opens on Spending by category, and the catalog's current row agrees with the title.
    EXPECT_EQ(catalog.currentItem()->text(), u"Spending by category");
    catalog.setFocus();
    QTest::keyClick(&catalog, Qt::Key_Down);
    QTest::keyClick(&catalog, Qt::Key_Return);
    EXPECT_TRUE(eventually([&] { return title(p) == u"Spending by subcategory"; }));
    // Subtotals by default for this kind: the Food group's three rows and its bold subtotal.
    const reports::ReportGrid &grid = view(p).report()->grid;
    EXPECT_EQ(grid.columns, (QStringList {u"Category"_s, u"Income"_s, u"Expense"_s, u"Net"_s}));
    // A single bold row means that Salary, a group of one, gets no subtotal of its own.
    EXPECT_EQ(grid.boldRows.size(), 1u);
    // isHidden asks whether the switch itself was hidden, whatever its parents do.
    EXPECT_FALSE(child<QCheckBox>(p, "report-subtotals")->isHidden());
    EXPECT_TRUE(child<QCheckBox>(p, "report-subtotals")->isChecked());

    // Turning subtotals off by a click on the switch.
    QTest::mouseClick(child<QCheckBox>(p, "report-subtotals"), Qt::LeftButton, {},
        QPoint(8, child<QCheckBox>(p, "report-subtotals")->height() / 2));
    // The report is fetched anew on each poll, because a rebuild may replace the one the grid
    // reference above was taken from.
    EXPECT_TRUE(eventually([&] { return view(p).report()->grid.boldRows.empty(); }));
    // The setting is optional: an explicit false differs from no value, which leaves the choice to
    // the report's kind.
    EXPECT_EQ(reportState().criteria().value()->showSubTotals, std::optional<bool>(false));

    // Headings are no entries to choose.
    for (int i = 0; i < catalog.count(); ++i)
        if (catalog.item(i)->text() == u"GENERAL") {
            EXPECT_FALSE(catalog.item(i)->flags() & Qt::ItemIsEnabled);
        }
}

TEST_F(ReportsPageTest, ATapOnACategoryDrillsIntoItsTransactionsAndASubtotalDoesNothing)
{
    seed();
    reportState().selectedReport().set(ReportKind::subcategory);
    ReportsPage &p = page();
    ASSERT_TRUE(eventually([&] { return title(p) == u"Spending by subcategory"; }));
    // The grid is copied, since the row numbers found in it are used after clicks that could
    // rebuild the report.
    const reports::ReportGrid grid = view(p).report()->grid;
    const int subtotal = *grid.boldRows.begin();
    QTest::mouseClick(
        child<QTableView>(p, "report-table")->viewport(), Qt::LeftButton, {}, rowRect(p, subtotal).center());
    // A click that should do nothing gives no signal to wait for, so a wrong change is given a
    // moment to appear.
    QTest::qWait(20);
    EXPECT_EQ(reportState().selectedReport().value(), ReportKind::subcategory);

    // The totals row does nothing either.
    QTest::mouseClick(child<QTableView>(p, "report-table")->viewport(), Qt::LeftButton, {},
        rowRect(p, int(grid.rows.size())).center());
    // The row number rows.size() in that click is one past the last data row, which is where the
    // table puts the totals.
    QTest::qWait(20);
    EXPECT_EQ(reportState().selectedReport().value(), ReportKind::subcategory);

    // -1 stands for not found, and the assertion after the loop stops the test before it is used
    // as a row.
    int groceries = -1;
    for (std::size_t i = 0; i < grid.rows.size(); ++i)
        if (grid.rows[i][0] == u"Food:Groceries")
            groceries = int(i);
    ASSERT_GE(groceries, 0);
    QTest::mouseClick(
        child<QTableView>(p, "report-table")->viewport(), Qt::LeftButton, {}, rowRect(p, groceries).center());
    EXPECT_TRUE(eventually([&] { return title(p) == u"Transactions"; }));
    const reports::ReportFilterCriteria stored = reportState().criteria().value();
    EXPECT_TRUE(stored->useCategoriesFilter);
    // A subcategory drills into itself alone, so there is one id; the next test has the case with
    // children.
    EXPECT_EQ(stored->categoryIds.size(), 1);
    EXPECT_TRUE(stored->periodChosen);
    // Groceries has just the one withdrawal of 100.
    EXPECT_EQ(view(p).report()->grid.rows.size(), 1u);
    // The active-filter line says so, and Clear filters takes it away.
    EXPECT_EQ(child<QLabel>(p, "report-active-line")->text(), u"Filtered by: Categories (1)");
    QTest::mouseClick(child<QPushButton>(p, "report-clear-filters"), Qt::LeftButton);
    // Clearing the filters keeps the Transactions report, so the three seeded transactions come
    // back.
    EXPECT_TRUE(eventually([&] { return view(p).report()->grid.rows.size() == 3u; }));
    // The label's parent is checked, because the whole row is hidden and not just the text.
    EXPECT_TRUE(child<QLabel>(p, "report-active-line")->parentWidget()->isHidden());
}

TEST_F(ReportsPageTest, ATopLevelCategoryDrillsIntoItsWholeSubtree)
{
    seed();
    ReportsPage &p = page();
    const reports::ReportGrid grid = view(p).report()->grid;
    int food = -1;
    for (std::size_t i = 0; i < grid.rows.size(); ++i)
        if (grid.rows[i][0] == u"Food")
            food = int(i);
    ASSERT_GE(food, 0);
    child<QTableView>(p, "report-table")->setFocus();
    // Return acts on the current cell, so the Food row has to be made current first.
    child<QTableView>(p, "report-table")
        ->setCurrentIndex(child<QTableView>(p, "report-table")->model()->index(food, 0));
    QTest::keyClick(child<QTableView>(p, "report-table"), Qt::Key_Return);
    EXPECT_TRUE(eventually([&] { return title(p) == u"Transactions"; }));
    EXPECT_EQ(reportState().criteria().value()->categoryIds.size(), 3); // Food and its two subcategories
    // The two rows are 100 under Groceries and 15 under Food itself; Dining is in the filter but
    // has none.
    EXPECT_EQ(view(p).report()->grid.rows.size(), 2u);
}

TEST_F(ReportsPageTest, SwitchesAndThePeriodWriteTheStoredCriteria)
{
    seed();
    reportState().selectedReport().set(ReportKind::transactions);
    ReportsPage &p = page();
    // Five columns without transfers; turning them on below adds a sixth, which shows that the
    // grid was rebuilt and not only the setting stored.
    ASSERT_EQ(view(p).report()->grid.columns.size(), 5);
    QTest::mouseClick(child<QCheckBox>(p, "report-transfers"), Qt::LeftButton, {},
        QPoint(8, child<QCheckBox>(p, "report-transfers")->height() / 2));
    EXPECT_TRUE(eventually([&] { return view(p).report()->grid.columns.size() == 6; }));
    EXPECT_TRUE(reportState().criteria().value()->includeTransfers);

    QTest::mouseClick(child<QCheckBox>(p, "report-zero-rows"), Qt::LeftButton, {},
        QPoint(8, child<QCheckBox>(p, "report-zero-rows")->height() / 2));
    EXPECT_TRUE(eventually([&] { return reportState().criteria().value()->hideZeroRows; }));

    // The period by keys: "Previous Year" leaves nothing of this year's transactions.
    QComboBox &period = *child<QComboBox>(p, "report-period");
    // Previous Year comes right after Current Year in the list, so one press of Down reaches it.
    EXPECT_EQ(period.currentText(), u"Current Year");
    period.setFocus();
    QTest::keyClick(&period, Qt::Key_Down);
    EXPECT_TRUE(eventually(
        [&] { return reportState().criteria().value()->period.type == PeriodType::previousYear; }));
    EXPECT_TRUE(reportState().criteria().value()->periodChosen);
    // The seeded transactions are all in November 2026, so the year before is empty and the
    // message takes the place of the data.
    EXPECT_TRUE(eventually([&] { return child<QLabel>(p, "report-no-data")->isVisible(); }));
    EXPECT_EQ(child<QLabel>(p, "report-no-data")->text(), u"No data for this period.");

    // The last 30 days have their own span: no period drop-down.
    reportState().selectedReport().set(ReportKind::last30Days);
    EXPECT_TRUE(eventually([&] { return title(p) == u"Last 30 days transactions"; }));
    EXPECT_TRUE(child<QComboBox>(p, "report-period")->isHidden());
    EXPECT_TRUE(child<QCheckBox>(p, "report-transfers")->isVisible());
}

TEST_F(ReportsPageTest, PrintGoesToTheHandOffOnTheButtonAndOnEachRaiseOfTheShellsCounter)
{
    seed();
    ReportsPage &p = page();
    QTest::mouseClick(child<QPushButton>(p, "report-print"), Qt::LeftButton);
    EXPECT_TRUE(eventually([&] { return printed.size() == 1; }));
    EXPECT_EQ(printed.first(), u"Spending by category");
    // This raises the request through the navigation state, without touching the page, and must
    // lead to exactly one more print.
    requestPrintOf(state->navigation(), DestinationId::reports);
    EXPECT_TRUE(eventually([&] { return printed.size() == 2; }));
}

TEST_F(ReportsPageTest, ASecuritysPurchaseAndSaleStayOutOfSpendingByCategory)
{
    seed();
    onDocument([](db::AppDatabase &d) {
        // Ten bought at 100 take 1,000 out of cash and four sold at 100 bring 400 in. Counted as
        // ordinary entries they would make the expense 1,115 and the income 2,400.
        test_support::tradeSecurity(d, 1, QDate(2026, 11, 5),
            {{InvestmentTransactionType::buy, 10, 100}, {InvestmentTransactionType::sell, 4, 100}});
    });
    ReportsPage &p = page();
    const reports::ReportGrid &grid = view(p).report()->grid;
    // These are the seeded sums untouched by the trades: 2,000 in, 115 out, 1,885 net.
    EXPECT_EQ(grid.totals, (QStringList {u"Total"_s, u"$2,000.00"_s, u"$115.00"_s, u"$1,885.00"_s}));
    for (const QStringList &row : grid.rows)
        EXPECT_NE(row.first(), u"(Unassigned)"_s);
    // The ledger still lists both cash entries.
    reportState().selectedReport().set(ReportKind::transactions);
    // Three seeded transactions and the two cash entries of the trades make five.
    ASSERT_TRUE(eventually([&] { return view(p).report()->grid.rows.size() == 5u; }));
    // By date, as a ledger reads, though the trades were entered last.
    QStringList days;
    // The CSV grid writes dates as year, month, day, so sorting them as text is the same as
    // sorting them by date.
    for (const QStringList &row : view(p).report()->csvGrid().rows)
        days << row.first();
    QStringList sorted = days;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(days, sorted);
}

TEST_F(ReportsPageTest, AccountBalancesShowHoldingsAtOnceAndStandAtThePeriodsEndAndFutureRowsLookAhead)
{
    seed();
    onDocument([](db::AppDatabase &d) {
        // Broker starts with 5,000, and buying 10 at 100 on 10 October leaves 4,000 in cash.
        const std::int64_t broker = db::AccountStore(d).addAccount(Decimal(5000), QStringLiteral("Broker"));
        const std::int64_t fund = test_support::tradeSecurity(
            d, broker, QDate(2026, 10, 10), {{InvestmentTransactionType::buy, 10, 100}});
        // The two prices fall on either side of the end of October, so the same ten shares are
        // worth 1,100 at that month's end and 1,500 in November.
        test_support::priceSecurity(d, fund, {{QDate(2026, 10, 30), 110}, {QDate(2026, 11, 19), 150}});
        // Next month's rent, already entered.
        db::TransactionsCompanion rent;
        rent.accountId = 1;
        rent.date = QDate(2027, 1, 1);
        rent.type = code(TransactionType::withdrawal);
        rent.amount = Decimal(500);
        d.tables().transactions().insert(rent);
    });
    // Reads the last column of the account's row. An account that is not listed gives an empty
    // string, so the comparison fails instead of reading a missing row.
    const auto balanceOf = [](const reports::ReportGrid &grid, const QString &account) {
        for (const QStringList &row : grid.rows)
            if (row.first() == account)
                return row.last();
        return QString();
    };
    const auto period = [](PeriodType type) {
        return reports::ReportFilterCriteria(
            reports::CriteriaFields {.period = {.type = type}, .periodChosen = true, .useDateFilter = true});
    };
    // Criteria and kind are set before the page exists, so the very first report is already the
    // one under test.
    reportState().setCriteria(period(PeriodType::currentMonth));
    reportState().selectedReport().set(ReportKind::account);
    ReportsPage &p = page();
    // The holdings count from the first showing: cash 4,000 and 10 shares at today's 150.
    EXPECT_EQ(balanceOf(view(p).report()->grid, u"Broker"_s), u"$5,500.00"_s);
    // November ends before January's rent.
    EXPECT_EQ(balanceOf(view(p).report()->grid, u"Checking"_s), u"$2,885.00"_s);

    // At October's end the shares stood at 110.
    reportState().setCriteria(period(PeriodType::previousMonth));
    // 4,000 in cash and 10 × 110 make 5,100; the price of 19 November comes too late to count.
    ASSERT_TRUE(eventually([&] { return balanceOf(view(p).report()->grid, u"Broker"_s) == u"$5,100.00"_s; }))
        << balanceOf(view(p).report()->grid, u"Broker"_s).toStdString();

    // In the ledger the rent still to come is written as a future bill is.
    reportState().setCriteria(period(PeriodType::allDates));
    reportState().selectedReport().set(ReportKind::transactions);
    ASSERT_TRUE(eventually([&] { return title(p) == u"Transactions"; }));
    const ReportGridModel &model = view(p).model();
    // The grid for CSV has dates in a fixed form that can be searched as text. Its rows stand in
    // the same order as the model's, so a row number found in one is used in the other.
    const reports::ReportGrid &days = view(p).report()->csvGrid();
    const auto rowOf = [&](const QString &day) {
        for (int r = 0; r < int(days.rows.size()); ++r)
            if (days.rows[std::size_t(r)].first() == day)
                return r;
        // -1 means that no row has that date; both results are asserted before they are used.
        return -1;
    };
    const int future = rowOf(u"2027-01-01"_s), past = rowOf(u"2026-11-03"_s);
    ASSERT_GE(future, 0);
    ASSERT_GE(past, 0);
    EXPECT_TRUE(model.index(future, 1).data(Qt::FontRole).value<QFont>().italic());
    const QColor muted = model.index(future, 1).data(Qt::ForegroundRole).value<QColor>();
    ASSERT_TRUE(muted.isValid());
    // 4.5 to 1 is the WCAG AA minimum for normal text, so the muted colour must still be readable
    // on the surface.
    EXPECT_GE(design::contrastRatio(muted.rgb(), design::schemeOf(&p).surface), 4.5);
    EXPECT_FALSE(model.index(past, 1).data(Qt::FontRole).value<QFont>().italic());
    // A past row sets no colour of its own and takes the table's default.
    EXPECT_FALSE(model.index(past, 1).data(Qt::ForegroundRole).isValid());
}

// The shared whole-ledger notice tops the report body while the register
// holds a recent window, on the Reports destination.
TEST_F(ReportsPageTest, TheWholeLedgerNoticeTopsTheReportBody)
{
    seed();
    state->navigation().destinationLabels().set({u"Home"_s, u"Reports"_s});
    // Sections count from 0, so 1 is Reports in the labels set just before.
    state->navigation().selectedSection().set(1);
    ReportsPage &p = page();
    auto *banner = p.findChild<design::WholeLedgerDisclosureBanner *>();
    ASSERT_NE(banner, nullptr);
    // With no window set the notice stays hidden; setting a start date for the register's window
    // below brings it up.
    EXPECT_FALSE(banner->isVisible());
    state->registerView().windowSince().set(QDate(2026, 1, 1));
    EXPECT_TRUE(eventually([&] { return banner->isVisible(); }));
    // Both positions are mapped to the page, since y values are comparable only in one coordinate
    // system.
    EXPECT_LT(banner->mapTo(&p, QPoint()).y(), view(p).mapTo(&p, QPoint()).y());
    // The catalog stands 210 wide.
    EXPECT_EQ(child<QListWidget>(p, "report-catalog")->width(), 210);
}

TEST_F(ReportsPageTest, TheFiltersButtonCarriesItsCountAsABadge)
{
    seed();
    ReportsPage &p = page();
    QToolButton &filters = *child<QToolButton>(p, "report-filters");
    // The icon is captured before a filter is set, to have an image without the badge to compare
    // with.
    const QImage plain = filters.icon().pixmap(24, 24).toImage();
    reportState().setCriteria(reports::ReportFilterCriteria(reports::CriteriaFields {.text = u"rent"_s}));
    // The number of active filters is kept as a property; the text filter alone makes it 1.
    ASSERT_TRUE(eventually([&] { return filters.property("activeFilters").toInt() == 1; }));
    // The count is drawn into the icon, so the button's text must stay empty.
    EXPECT_TRUE(filters.text().isEmpty());
    const QImage badged = filters.icon().pixmap(24, 24).toImage();
    // The badge's corner holds the primary colour the plain icon leaves clear.
    const QColor primary = QColor::fromRgba(design::schemeOf(&filters).primary);
    // The area looked at starts halfway across the 24-pixel icon and covers its top ten rows.
    EXPECT_TRUE(test_support::showsColour(badged.copy(12, 0, 12, 10), primary));
    EXPECT_FALSE(test_support::showsColour(plain.copy(12, 0, 12, 4), primary));
}

TEST_F(ReportsPageTest, EveryKindOfTheSamplePrintsEveryCellAsTheGridShowsIt)
{
    // The sample document is used in place of seed(), because each kind of report needs rows to
    // print.
    ASSERT_TRUE(test_support::await(state->home().loadSample(clock.now().date())).success);
    ReportsPage &p = page();
    // The loop counts through the enum's values from 0, so it relies on them having no gaps and on
    // performanceByInvestments being the last. A kind added after that one would not be printed
    // here.
    for (int k = 0; k <= static_cast<int>(ReportKind::performanceByInvestments); ++k) {
        const auto kind = static_cast<ReportKind>(k);
        const QString before = title(p);
        reportState().selectedReport().set(kind);
        // The page already opens with the category report, so its title need not change, and
        // waiting for a change could run into the timeout.
        if (kind != ReportKind::category) {
            ASSERT_TRUE(eventually([&] { return title(p) != before; })) << k;
        }
        const qsizetype printedBefore = printed.size();
        QTest::mouseClick(child<QPushButton>(p, "report-print"), Qt::LeftButton);
        ASSERT_TRUE(eventually([&] { return printed.size() == printedBefore + 1; })) << k;
        const reports::ReportGrid &grid = view(p).report()->grid;
        EXPECT_FALSE(grid.rows.empty()) << title(p).toStdString();
        // Each print is compared with the grid on show before the next turn of the loop prints to
        // the same file.
        EXPECT_TRUE(test_support::printsEveryCellWhole(grid, dir.filePath(QStringLiteral("printed.pdf"))))
            << title(p).toStdString();
    }
}

TEST_F(ReportsPageTest, TheMissingRateMarkStandsEightAfterTheTitle)
{
    seed();
    // The account is in a currency entered without a rate, which is what makes the mark appear.
    onDocument([](db::AppDatabase &d) {
        db::CurrenciesCompanion c;
        c.code = QStringLiteral("CHF");
        c.name = QStringLiteral("Swiss franc");
        c.symbol = QStringLiteral("CHF");
        db::AccountStore(d).addAccount(
            Decimal(100), QStringLiteral("Ski trip"), {.currencyId = d.tables().currencies().insert(c)});
    });
    reportState().selectedReport().set(ReportKind::account);
    ReportsPage &p = page();
    auto *mark = view(p).findChild<design::FxFallbackIndicator *>();
    ASSERT_NE(mark, nullptr);
    ASSERT_TRUE(eventually([&] { return mark->isVisible(); }));
    // QRect::right() is the last pixel inside the rectangle, one less than the edge, hence the
    // extra 1. With right() at 199 and the mark at 208, the gap is 208 - 199 - 1 = 8.
    EXPECT_EQ(mark->x() - child<QLabel>(p, "report-title")->geometry().right() - 1, 8);
}

TEST_F(ReportsPageTest, ExportWritesTheFileAndAFailureIsShownOnce)
{
    seed();
    ReportsPage &p = page();
    QTemporaryDir out;
    // The path is set before the click, because the save callback reads it when it is asked.
    savePath = out.filePath(QStringLiteral("out.csv"));
    QTest::mouseClick(child<QPushButton>(p, "report-csv"), Qt::LeftButton);
    EXPECT_TRUE(
        eventually([&] { return snacks.current() && snacks.current()->text.startsWith(u"Saved to "_s); }));
    QFile written(out.filePath(QStringLiteral("out.csv")));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The food row's negative net stays a number a spreadsheet can total.
    EXPECT_TRUE(QString::fromUtf8(written.readAll()).contains(u"\"-$115.00\""_s));
    // The success message is taken down first, so that the failure below is not hidden behind it.
    snacks.hideCurrent();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].suggestedName, u"Spending by category.csv");
    EXPECT_EQ(asked[0].extension, u"csv");

    // A folder that is not there: the write fails, and says so once.
    savePath = out.filePath(QStringLiteral("missing/out.txt"));
    QTest::mouseClick(child<QPushButton>(p, "report-txt"), Qt::LeftButton);
    EXPECT_TRUE(eventually([&] { return failureShown().startsWith(u"Export failed: "_s); }));
    const QString shown = failureShown();
    // savePath still points into the missing folder, so this export fails as well, and the message
    // must stay as it was.
    QTest::mouseClick(child<QPushButton>(p, "report-html"), Qt::LeftButton);
    QTest::qWait(50);
    EXPECT_EQ(failureShown(), shown);
    EXPECT_FALSE(shown.contains(out.path())); // the sentence, not the path
}

TEST_F(ReportsPageTest, TheHeaderWrapsBelowFiveHundredSixtyAndThePiesStack)
{
    seed();
    ReportsPage &p = page({1000, 700});
    EXPECT_TRUE(view(p).headerInOneRow());
    // Beside the title the buttons keep one line.
    EXPECT_TRUE(eventually([&] {
        // Equal y values mean that the first and the last of the compared buttons have not been
        // split over two lines.
        return child<QPushButton>(p, "report-print")->y()
            == child<QToolButton>(p, "report-add-favorite")->y();
    }));
    // The view's width less its 20-pixel margins decides.
    const auto viewWidthBecomes = [&](int wanted) {
        // The page is resized by the difference between the wanted and the present viewport width.
        // A resize can itself change what stands beside the viewport, such as a scroll bar or the
        // catalog, so the step is repeated up to three times. The result says whether the width
        // was reached exactly.
        for (int i = 0; i < 3; ++i) {
            p.resize(p.width() + wanted - view(p).viewport()->width(), 700);
            QTest::qWait(20);
        }
        return view(p).viewport()->width() == wanted;
    };
    // 600 less the two margins of 20 leaves 560, the smallest width that keeps the header in one
    // row; 559 wraps it.
    ASSERT_TRUE(viewWidthBecomes(560 + 40));
    EXPECT_TRUE(view(p).headerInOneRow());
    ASSERT_TRUE(viewWidthBecomes(559 + 40));
    EXPECT_FALSE(view(p).headerInOneRow());
    EXPECT_EQ(child<QWidget>(p, "report-chart")->findChildren<design::MoneyPieChart *>().size(), 2);
}

TEST_F(ReportsPageTest, AOneRowEditPatchesTheGridWithoutAReset)
{
    seed();
    ReportsPage &p = page();
    // Both counters are read before the edit, so the test can tell a rebuilt report from a model
    // that was reset.
    const int resets = view(p).model().resets();
    const int builds = p.builds();
    onDocument([](db::AppDatabase &d) {
        db::TransactionsCompanion t;
        t.accountId = 1;
        t.date = QDate(2026, 11, 9);
        t.type = code(TransactionType::withdrawal);
        t.amount = Decimal::parse(std::string_view("5"));
        t.categoryId = 1;
        d.tables().transactions().insert(t);
    });
    // The build count must rise first; otherwise an unchanged reset count would prove nothing.
    EXPECT_TRUE(eventually([&] { return p.builds() > builds; }));
    // Column 2 of the totals is the expense, after the label and the income: 115 + 5 = 120.
    EXPECT_TRUE(eventually([&] { return view(p).report()->grid.totals->at(2) == u"$120.00"; }));
    // The edit changed figures in rows that were already there, so the model must have updated
    // them in place.
    EXPECT_EQ(view(p).model().resets(), resets);
}

// The sideways bar always shows, pinned at the view's foot under the
// table's columns, wherever the page is scrolled to.
TEST_F(ReportsPageTest, TheGridFillsTheViewsWidthAndScrollsSidewaysUnderItsBarWhenWider)
{
    seed();
    ReportsPage &p = page({1000, 700});
    QTableView &table = *child<QTableView>(p, "report-table");
    // This bar is looked up in the view and is separate from the table's own horizontal scroll
    // bar, which is read further down.
    auto *bar = child<QScrollBar>(view(p), "report-table-horizontal-scrollbar");
    // True when the bar is visible, ends on the view's last pixel row and has the table's left
    // edge and width. QRect::bottom() is the last row inside, so it is compared with the height
    // less one.
    const auto pinned = [&] {
        const QRect at(bar->mapTo(&view(p), QPoint(0, 0)), bar->size());
        return bar->isVisible() && at.bottom() == view(p).height() - 1
            && at.left() == table.mapTo(&view(p), QPoint(0, 0)).x() && at.width() == table.width();
    };
    reportState().selectedReport().set(ReportKind::category);
    ASSERT_TRUE(eventually([&] { return title(p) == u"Spending by category"; }));
    const auto columnsWidth = [&] {
        int sum = 0;
        for (int c = 0; c < table.model()->columnCount(); ++c)
            sum += table.columnWidth(c);
        return sum;
    };
    // The first column takes the spare width; nothing scrolls.
    EXPECT_TRUE(eventually([&] { return columnsWidth() == table.viewport()->width(); }));
    EXPECT_GT(table.columnWidth(0), table.columnWidth(1));
    // The bar shows with nothing to scroll; no bar of the table's own covers its last row.
    EXPECT_TRUE(eventually(pinned));
    EXPECT_EQ(bar->maximum(), 0);
    // The 40 is the view's two side margins of 20.
    EXPECT_EQ(table.width(), view(p).viewport()->width() - 40);
    // The vertical header's length is the height of all the rows together, so the table never has
    // to scroll up and down by itself.
    EXPECT_TRUE(eventually([&] { return table.viewport()->height() >= table.verticalHeader()->length(); }));

    // Narrower and shorter than the table: the bar stays at the foot of the
    // view, top or bottom of the page, and scrolls the table sideways.
    p.resize(360, 300);
    reportState().selectedReport().set(ReportKind::transactions);
    ASSERT_TRUE(eventually([&] { return title(p) == u"Transactions"; }));
    EXPECT_GT(columnsWidth(), table.viewport()->width());
    // A maximum above 0 means the columns no longer fit and there is something to scroll sideways.
    ASSERT_TRUE(eventually([&] { return pinned() && bar->maximum() > 0; }));
    QScrollBar *down = view(p).verticalScrollBar();
    ASSERT_GT(down->maximum(), 0) << "the page itself scrolls";
    // The two ends of the page's vertical scroll are tried, since the bar must stay at the foot
    // whatever part of the page is on show.
    for (const int at : {down->minimum(), down->maximum()}) {
        down->setValue(at);
        EXPECT_TRUE(eventually(pinned)) << at;
    }
    QTest::keyClick(bar, Qt::Key_End);
    // Moving the bar to its end must carry the table's own scroll position to its end too.
    EXPECT_EQ(table.horizontalScrollBar()->value(), table.horizontalScrollBar()->maximum());
    EXPECT_TRUE(eventually([&] { return table.viewport()->height() >= table.verticalHeader()->length(); }));
}

TEST_F(ReportsPageTest, TheCompactFilterBarStretchesThePeriodBesideTheFiltersButton)
{
    seed();
    ReportsPage &p = page({420, 700});
    QComboBox &period = *child<QComboBox>(p, "report-period");
    QToolButton &filters = *child<QToolButton>(p, "report-filters");
    // One row: the period, the 16-pixel gap, the button, up to the bar's 12-pixel margin.
    EXPECT_TRUE(eventually([&] {
        // The first condition centres the two on one line: a period 40 tall beside a button 32
        // tall starts (40 - 32) / 2 = 4 pixels higher. In the others, right() + 1 is the true
        // edge, from which the margin and the gap are measured.
        return period.y() == filters.y() - (period.height() - filters.height()) / 2
            && filters.geometry().right() + 1 + 12 == p.findChild<QWidget *>(u"report-filter-bar"_s)->width()
            && period.geometry().right() + 1 + 16 == filters.x();
    })) << period.geometry().right()
        << " " << filters.geometry().x();
    // Wide again, the period takes its text's width.
    p.resize(1000, 700);
    // The same widgets are laid out again at the new width, so the period must give back the room
    // it took when the bar was compact.
    EXPECT_TRUE(eventually([&] { return period.width() < 300; })) << period.width();
}

} // namespace
} // namespace tl::ui
