// The reports page over the reports benchmark's document (100,000
// transactions with split lines, transfers and a second currency, on tmpfs),
// with the real state and page offscreen, in interleaved rounds:
// - the switch to "Spending by category" over all dates until the grid's first
//   paint, against one SQL aggregate of the same totals, and in milliseconds;
// - one account ticked in the filters until the repaint;
// - a one-row edit elsewhere until the report has repainted, against
//   buildReport alone over the same view;
// - a repaint of a 120-bar chart, a 10-slice pie and a 120-point line.
// Each row is printed with its median, spread, limit and ratio to the limit.
#include "app_session.h"
#include "bench_document.h"
#include "page_bench.h"

#include "tl_core/time/clock.h"
#include "tl_design/money_charts.h"
#include "tl_design/theme.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/reports.h"
#include "tl_report_builder/report_builder.h"
#include "tl_sql/connection.h"
#include "tl_state/app_state.h"
#include "tl_state/areas/list_cells.h"
#include "tl_state/areas/register_cells.h"
#include "tl_state/areas/reports/report_cells.h"
#include "tl_state/investment_cells.h"
#include "tl_state/view_preferences.h"
#include "tl_store/database_thread.h"
#include "tl_store/transaction_store.h"
#include "tl_testing/find_widget.h"
#include "tl_ui_reports/report_view.h"
#include "tl_ui_reports/reports_page.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QListWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <numeric>
#include <random>

namespace {

using page_bench::millisSince;
using page_bench::PaintCounter;
using page_bench::Samples;
using page_bench::waitFor;

using tl::reports::ReportKind;
using tl::test_support::child;

constexpr int kTransactions = 100'000;
// Samples kept per job. Each job runs once more beforehand as a warm-up.
constexpr int kRounds = 15;
// The same values as in reports_bench.cpp, as is the 12,500 below. Change them together, or the
// two programs no longer measure the same kind of document.
const SeedExtras kExtras {.splitEvery = 10, .transferEvery = 25, .secondCurrency = true};

// The directory is declared before the path that lives in it, so it exists when seeding starts and
// is removed after the path is gone. The first Session triggers the seeding, outside any timed
// span.
const QString &documentPath()
{
    static QTemporaryDir dir(QStringLiteral("/dev/shm/reports_page_bench-XXXXXX"));
    static const QString path
        = seedDocument(dir.filePath(QStringLiteral("reports.tldb")), kTransactions, 12'500, kExtras);
    return path;
}

struct Session : bench::AppSession {
    // The base class is built first and supplies the state from which the page takes its report
    // cells. The page gets the same clock as the document, so periods relative to today agree with
    // the seeded dates.
    Session()
        : AppSession(documentPath(), benchClock())
        , page({.reports = state->reports(), .clock = benchClock()})
    {
        tl::design::applyTheme(page,
            tl::design::AppTheme::fromAccent(
                tl::design::themePresets().front().accent, tl::design::Brightness::light));
        // A fixed size keeps the number of painted grid cells, and so the paint cost, the same
        // from run to run.
        page.resize(1200, 800);
        page.show();
        // A table view draws its cells on its viewport, so that is the widget whose paints are
        // counted and not the view itself.
        viewport = new PaintCounter(child<QTableView>(page, "report-table")->viewport());
    }
    // This body runs before the page member is destroyed. The page is hidden first, so it is no
    // longer painted when the state is released.
    ~Session()
    {
        page.hide();
        state.reset();
    }
    tl::ui::ReportsPage page;
    PaintCounter *viewport = nullptr;

    // True once a report exists, the wanted kind is selected and the effective criteria are known.
    // The selection can change before the new report is built, so switchToCategory() also waits
    // for the build count to rise.
    [[nodiscard]] bool shows(ReportKind kind) const
    {
        const auto &report = child<tl::ui::ReportView>(page, "report-view")->report();
        return report && state->reports().selectedReport().value() == kind && page.effective().has_value();
    }
    // Until the page has built again and the grid has been painted since.
    bool waitForRepaint(int builds, int paints)
    {
        // Callers must read both counts before they trigger the change. With 4 builds and 9 paints
        // noted, this waits for at least 5 and 10. A paint without a build, as from a hover, does
        // not end the wait.
        return waitFor([&] { return page.builds() > builds && viewport->paints > paints; });
    }
    // Runs the event loop for 20 ms, so paints still pending from the last action are not credited
    // to the next one.
    void settle() { QTest::qWait(20); }
};

// The catalog's row of a kind, clicked as the person clicks it.
void clickKind(tl::ui::ReportsPage &page, ReportKind kind)
{
    QListWidget &catalog = *child<QListWidget>(page, "report-catalog");
    for (int i = 0; i < catalog.count(); ++i) {
        QListWidgetItem *item = catalog.item(i);
        // Rows without a value in this role are passed over. The isValid() test matters because an
        // invalid value converts to 0, which could be taken for a kind.
        if (item->data(Qt::UserRole + 1).isValid()
            && ReportKind(item->data(Qt::UserRole + 1).toInt()) == kind) {
            // The item's rectangle is in viewport coordinates, so the item must be scrolled into
            // view first or the click would miss it.
            catalog.scrollToItem(item);
            QTest::mouseClick(catalog.viewport(), Qt::LeftButton, {}, catalog.visualItemRect(item).center());
            return;
        }
    }
}

// Goes to another report first, untimed, so the click on "Spending by category" is a real change.
// Returns the milliseconds from that click to the repaint, or -1 if the page did not get there in
// time, and leaves the category report shown.
double switchToCategory(Session &s)
{
    const int before = s.page.builds();
    clickKind(s.page, ReportKind::account);
    waitFor([&] { return s.page.builds() > before && s.shows(ReportKind::account); });
    s.settle();
    // Read again after settling, because the detour through the account report has raised both
    // counts.
    const int builds = s.page.builds();
    const int paints = s.viewport->paints;
    const auto start = std::chrono::steady_clock::now();
    clickKind(s.page, ReportKind::category);
    if (!s.waitForRepaint(builds, paints) || !s.shows(ReportKind::category))
        return -1;
    return millisSince(start);
}

// The same totals by one aggregate over a connection of its own: whole
// transactions without lines and category lines, converted, no transfers.
struct Aggregate {
    // Having its own connection keeps the temp table below apart from the page's database. A
    // change committed by editElsewhere() is still seen by the next run().
    std::unique_ptr<tl::db::AppDatabase> db = tl::db::AppDatabase::forFile(documentPath(), benchClock());
    Aggregate()
    {
        db->connection().exec("DROP TABLE IF EXISTS temp.account_rate");
        db->connection().exec("CREATE TEMP TABLE account_rate (account_id INTEGER PRIMARY KEY, rate REAL)");
        // Gives one rate per account, so the joins in run() cannot multiply rows. Where no live
        // rate is found the factor is 1.0 and the amount stays as it is.
        db->connection().exec(
            "INSERT INTO temp.account_rate SELECT a.id, COALESCE((SELECT CAST(r.rate AS REAL) FROM "
            "exchange_rates r WHERE r.from_currency_id = a.currency_id AND r.deleted_at IS NULL), 1.0) "
            "FROM accounts a");
    }
    // The span covers preparing, stepping and finalising the statement, the whole cost of asking
    // SQLite afresh.
    double run()
    {
        const auto start = std::chrono::steady_clock::now();
        sqlite3_stmt *st = nullptr;
        // A transaction with lines of 60 and 40 enters as those two amounts and not also as 100,
        // since split.id IS NULL drops it from the first half. Lines that carry a transfer account
        // are left out, and type 3 is excluded in both halves.
        sqlite3_prepare_v2(db->connection().handle(),
            "SELECT COALESCE(c.name, '(Unassigned)'), SUM(CASE WHEN x.type = 1 THEN x.amt ELSE 0 END), "
            "SUM(CASE WHEN x.type = 1 THEN 0 ELSE x.amt END) FROM ("
            "SELECT t.type AS type, t.category_id AS cat, ABS(CAST(t.amount AS REAL)) * r.rate AS amt "
            "FROM transactions t JOIN temp.account_rate r ON r.account_id = t.account_id "
            "LEFT JOIN (SELECT DISTINCT transaction_id AS id FROM transaction_splits) split ON split.id = "
            "t.id "
            "WHERE t.deleted_at IS NULL AND t.type <> 3 AND split.id IS NULL "
            "UNION ALL SELECT t.type, s.category_id, CAST(s.amount AS REAL) * r.rate "
            "FROM transaction_splits s JOIN transactions t ON t.id = s.transaction_id "
            "JOIN temp.account_rate r ON r.account_id = t.account_id "
            "WHERE t.deleted_at IS NULL AND t.type <> 3 AND s.transfer_account_id IS NULL) x "
            "LEFT JOIN categories c ON c.id = x.cat GROUP BY x.cat "
            "ORDER BY ABS(SUM(CASE WHEN x.type = 1 THEN x.amt ELSE -x.amt END)) DESC",
            -1, &st, nullptr);
        double sum = 0;
        // Both sums are read from each row, so the statement runs to its end and neither result
        // goes unused.
        while (sqlite3_step(st) == SQLITE_ROW)
            sum += sqlite3_column_double(st, 1) + sqlite3_column_double(st, 2);
        sqlite3_finalize(st);
        benchmark::DoNotOptimize(sum);
        return millisSince(start);
    }
};

// One account ticked, then none, in turn, as the filters' Done writes them.
double tickAccount(Session &s, bool &ticked)
{
    tl::ReportCells &cells = s.state->reports();
    const int builds = s.page.builds();
    const int paints = s.viewport->paints;
    ticked = !ticked;
    const auto start = std::chrono::steady_clock::now();
    // Copies the current criteria and replaces just the account fields, so the period over all
    // dates set at the start survives.
    cells.setCriteria(cells.criteria().value().copyWith({.useAccountsFilter = ticked,
        .accountIds = ticked ? QSet<std::int64_t> {2} : QSet<std::int64_t> {}}));
    if (!s.waitForRepaint(builds, paints))
        return -1;
    return millisSince(start);
}

// One whole withdrawal's amount changed in turn between two values, through
// the store on the document's own thread, as the register writes it.
double editElsewhere(Session &s, const tl::reports::ReportTransaction &t, int &n)
{
    const int builds = s.page.builds();
    const int paints = s.viewport->paints;
    const tl::Decimal amount(100 + (++n % 2));
    const auto start = std::chrono::steady_clock::now();
    // The job takes t and amount by value, so it needs nothing from this frame while it runs on
    // the document's thread. The clock is already running and the write is part of the measured
    // time.
    auto write = s.database.run([t, amount](tl::db::AppDatabase &d) {
        tl::db::TransactionStore(d).updateTransaction(t.id,
            {.accountId = t.accountId,
                .date = t.date,
                .type = t.kind(),
                .amount = amount,
                .payeeId = t.payeeId,
                .categoryId = t.categoryId,
                .number = t.number,
                .comment = t.comment,
                .state = tl::fromCode<tl::TransactionState>(t.state)});
    });
    if (!s.waitForRepaint(builds, paints))
        return -1;
    return millisSince(start);
}

// The view and style the page builds "Spending by category" from, made from
// the same cells as the page makes them.
struct BuildInputs {
    tl::reports::FilteredReportView view;
    tl::reports::ReportStyle style;
    tl::ReportsTexts texts;
};

// The feed, the directory and the exchange rates must have arrived before this is called, as their
// values are dereferenced directly. The benchmark calls it after the page has shown a report built
// from them.
BuildInputs buildInputs(Session &s)
{
    tl::AppState &state = *s.state;
    tl::ReportCells &cells = state.reports();
    tl::InvestmentCells &money = state.investments();
    // This local has to stay, since rows below refers into it.
    const auto feed = cells.feed().value();
    const tl::ReportFeedRows &rows = *feed.dataOrNull();
    const tl::ReportDirectory directory = *cells.directory().value().dataOrNull();
    QList<tl::reports::ReportScopeAccount> all;
    QSet<std::int64_t> accountIds, categoryIds, payeeIds, tagIds;
    tl::reports::NamesById accountNames, categoryNames, payeeNames;
    // Collects the known ids and names in one pass. The id sets go into effectiveCriteria() and
    // the names into the view.
    for (const auto &a : directory.accounts) {
        all.push_back(
            {a.id, a.name, a.currencyId, a.isClosed, a.portfolioId, a.groupId, a.bankId, a.initialBalance});
        accountIds.insert(a.id);
        accountNames.insert(a.id, a.name);
    }
    for (const auto &c : directory.categories) {
        categoryIds.insert(c.id);
        categoryNames.insert(c.id, c.name);
    }
    for (const auto &p : directory.payees) {
        payeeIds.insert(p.id);
        payeeNames.insert(p.id, p.name);
    }
    // Inactive tags stay out of the set of known tags, whereas accounts, categories and payees are
    // taken without such a test.
    for (const auto &t : directory.tags)
        if (t.active)
            tagIds.insert(t.id);
    // Read once and used for both the criteria and the view, so the two cannot disagree about the
    // current day.
    const QDateTime now = benchClock().now();
    // The scope is settled before the filters. The view then receives the scope's accounts and
    // transactions, but the split lines of the whole feed.
    const tl::reports::ReportScope scope
        = tl::reports::reportScope(all, rows.transactions, int(directory.portfolios.size()),
            cells.consolidated().value(), state.lists().activePortfolio().value());
    const tl::reports::ReportFilterCriteria effective
        = tl::reports::effectiveCriteria(cells.criteria().value(), ReportKind::category, now.date(),
            accountIds, categoryIds, payeeIds, tagIds);
    // Kept in a local because the initialiser below takes the dollar's id through a pointer into
    // it.
    const auto facts = money.currencyFacts().value();
    BuildInputs in {.view = tl::reports::FilteredReportView::build({
                        .accountNames = accountNames,
                        .scopeAccounts = scope.accounts,
                        .baseCurrencyId = money.defaultCurrency().value(),
                        .categoryNames = categoryNames,
                        .criteria = effective,
                        .payeeNames = payeeNames,
                        .fxRates = *money.latestFxRates().value().dataOrNull(),
                        .sameCurrencyIds = money.sameCurrencyIds().value(),
                        .allSplitLines = rows.splits,
                        .tagsByTransaction = tl::reports::groupTags(rows.tags),
                        .now = now,
                        .scopeTransactions = scope.transactions,
                        .defaultCurrencyId = facts.dataOrNull()->usdCurrencyId,
                    }),
        .style = {},
        .texts = tl::ReportsTexts(tl::l10n(&s.page))};
    const tl::DocumentMoneyStyles styles = money.documentMoneyStyles().value();
    in.style.currencyCodes = directory.currencyCodes;
    in.style.baseStyle = money.baseMoneyStyle().value();
    in.style.currencyStyles = styles.byCurrencyId;
    in.style.fallbackStyle = styles.noCurrency;
    return in;
}

// Takes finished inputs, so filtering and grouping in buildInputs() stay out of the time. The
// elapsed time is read before the report is destroyed, so freeing it is not counted either.
double buildAlone(const BuildInputs &in)
{
    const auto start = std::chrono::steady_clock::now();
    const tl::reports::ReportData report = tl::reports::buildReport(
        std::nullopt, ReportKind::category, std::nullopt, in.style, in.texts, in.view);
    benchmark::DoNotOptimize(report.grid.rows.size());
    return millisSince(start);
}

// One synchronous repaint of a chart whose animation has ended.
double repaint(QWidget &chart)
{
    const auto start = std::chrono::steady_clock::now();
    chart.repaint();
    return millisSince(start);
}

struct Charts {
    // Declared first because the charts are created as its children. Qt deletes them with the
    // window, so the raw pointers need no cleanup.
    QWidget window;
    tl::design::MoneyBarChart *bars = new tl::design::MoneyBarChart(&window);
    tl::design::MoneyPieChart *pie = new tl::design::MoneyPieChart(&window);
    tl::design::MoneyLineChart *line = new tl::design::MoneyLineChart(&window);
    Charts()
    {
        QStringList labels;
        std::vector<double> values;
        for (int i = 0; i < 120; ++i) {
            // Builds month labels from "2015-01" for i = 0 to "2024-12" for i = 119: 119 / 12 is 9
            // years on, and 119 % 12 is 11, so the month is 12.
            labels << QStringLiteral("%1-%2").arg(2015 + i / 12).arg(1 + i % 12, 2, 10, QLatin1Char('0'));
            // The sine swings below zero, so the chart has bars on both sides of the axis.
            values.push_back(std::sin(i / 5.0) * 4000 + (i % 7) * 300);
        }
        bars->setBars(labels, values, QColor(0x2e7d32), QColor(0xc62828));
        line->setPoints(labels, values, QColor(0x1565c0));
        QList<tl::design::PieSlice> slices;
        // Ten positive slices falling from 1000 to 190, with hues 36 degrees apart so neighbours
        // differ.
        for (int i = 0; i < 10; ++i)
            slices.push_back(
                {QStringLiteral("Category %1").arg(i), 1000.0 - i * 90, QColor::fromHsv(i * 36, 160, 200)});
        pie->setSlices(slices);
        window.resize(1000, 700);
        // The three charts do not overlap, so repainting one does not draw another.
        bars->setGeometry(0, 0, 1000, 200);
        pie->setGeometry(0, 200, 500, 200);
        line->setGeometry(0, 400, 1000, 200);
        window.show();
        QTest::qWait(300); // past the animations
    }
};

// Sets up one session, one SQL connection and one set of charts, then takes all measurements in a
// single iteration. The jobs share the page, so each must leave it showing the category report, or
// the next would start from a different state.
void BM_ReportsPagePaired(benchmark::State &state)
{
    Session s;
    Aggregate aggregate;
    Charts charts;
    // The period over all dates, once, as the person chooses it.
    clickKind(s.page, ReportKind::category);
    if (!waitFor([&] { return s.shows(ReportKind::category); })) {
        state.SkipWithError("the page never showed a report");
        return;
    }
    // Starts from the criteria the page currently applies and changes the period alone.
    s.state->reports().setCriteria(
        s.page.effective()->copyWith({.period = tl::Period {.type = tl::PeriodType::allDates}}));
    waitFor([&] { return (*s.page.effective())->period.type == tl::PeriodType::allDates; });
    s.settle();
    // A whole withdrawal in an account the filter does not tick.
    tl::reports::ReportTransaction edited;
    const tl::ReportFeedRows rows = *s.state->reports().feed().item();
    // Ids of transactions that have lines, gathered once so the search below does not scan the
    // lines for each transaction.
    QSet<std::int64_t> split;
    for (const tl::reports::ReportSplit &line : rows.splits)
        split.insert(line.transactionId);
    // Takes the first plain withdrawal of account 3, while tickAccount() ticks account 2. With no
    // transfer and no lines, its own amount counts directly towards its category, so editing it
    // changes the report.
    for (const tl::reports::ReportTransaction &t : rows.transactions)
        if (t.accountId == 3 && t.type == tl::code(tl::TransactionType::withdrawal) && !t.transferAccountId
            && !split.contains(t.id)) {
            edited = t;
            break;
        }
    bool ticked = false;
    int edits = 0;
    std::map<std::string, Samples> samples;
    // A fixed seed makes a rerun of the program shuffle the jobs into the same orders.
    std::mt19937 random(20261217);
    for (auto _ : state) {
        // Each job leaves "Spending by category" over all dates shown, unfiltered.
        using Job = std::pair<const char *, std::function<double()>>;
        std::vector<Job> jobs {
            {"switchPage", [&] { return switchToCategory(s); }},
            {"switchSql", [&] { return aggregate.run(); }},
            {"filterPage",
                [&] {
                    const double ms = tickAccount(s, ticked);
                    // Lifts the filter again for the next job. This second change is not part of
                    // the returned time.
                    tickAccount(s, ticked);
                    return ms;
                }},
            {"editPage", [&] { return editElsewhere(s, edited, edits); }},
            {"buildAlone",
                [&] {
                    // Made anew each time because editPage changes the feed between rounds. It
                    // runs before buildAlone() starts its clock.
                    const BuildInputs in = buildInputs(s);
                    return buildAlone(in);
                }},
            {"bars", [&] { return repaint(*charts.bars); }},
            {"pie", [&] { return repaint(*charts.pie); }},
            {"line", [&] { return repaint(*charts.line); }},
        };
        for (auto &[name, run] : jobs) // warm, not counted
            (void)run();
        for (int round = 0; round < kRounds; ++round) {
            // A new order each round spreads slow drifts of the machine, such as heat or other
            // load, over all jobs instead of always hitting the same one.
            std::shuffle(jobs.begin(), jobs.end(), random);
            for (auto &[name, run] : jobs) {
                s.settle();
                const double ms = run();
                // The page jobs report a missed repaint as -1. The benchmark stops there, so that
                // value never enters the samples.
                if (ms < 0) {
                    state.SkipWithError((std::string(name) + ": the page never repainted").c_str());
                    return;
                }
                samples[name].ms.push_back(ms);
            }
        }
    }
    // The job names here must match those in the jobs list, since they are the keys of samples.
    // With two names the limit applies to their ratio: 90 ms against 60 ms is 1.5, within 2.0.
    // With nullptr the limit is in milliseconds.
    const page_bench::Goal goals[] = {
        {"switch to \"Spending by category\" until painted / one SQL aggregate", "switchPage", "switchSql",
            2.0, "switchRatio"},
        {"switch to \"Spending by category\" until painted, ms", "switchPage", nullptr, 150,
            "switchLimitRatio"},
        {"one account ticked until repainted, ms", "filterPage", nullptr, 100, "filterLimitRatio"},
        {"one-row edit elsewhere until repainted / buildReport alone", "editPage", "buildAlone", 2.0,
            "editRatio"},
        {"repaint of a 120-bar chart, ms", "bars", nullptr, 16, "barsLimitRatio"},
        {"repaint of a 10-slice pie, ms", "pie", nullptr, 16, "pieLimitRatio"},
        {"repaint of a 120-point line, ms", "line", nullptr, 16, "lineLimitRatio"},
    };
    page_bench::report(state, samples, goals);
}

} // namespace

// One iteration, because the repetition is done by the rounds inside. More would repeat the
// warm-up and add to the same samples.
BENCHMARK(BM_ReportsPagePaired)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    return page_bench::runOffscreen(argc, argv);
}
