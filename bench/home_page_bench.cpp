// The home dashboard over the reports' 100,000-transaction document (split
// lines, transfers, a second currency) with 40 schedules, on tmpfs, with the
// real state and page offscreen, in interleaved rounds:
// - the page opened on a document just opened until its cards' first paint,
//   against the first read of the part of the feed it reads plus the
//   accounts ledger read alone;
// - a one-row edit elsewhere until every shown card has repainted (a card
//   or a widget in it, after what it shows changed), against
//   one pass of incomeExpense and cashflowSeries over the same rows;
// - a repaint of the cash-flow and net-worth charts together.
// Today is the seeded rows' last day, so the month and the year have rows.
// Each row is printed with its median, spread, limit and ratio to the limit.
// With TL_HOME_BENCH_MILLION=1 the document is the 1,000,000-transaction one
// instead (no split lines, transfers or second currency).
#include "app_session.h"
#include "bench_document.h"
#include "page_bench.h"

#include "tl_core/time/clock.h"
#include "tl_design/money_charts.h"
#include "tl_design/theme.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_sql/connection.h"
#include "tl_state/app_state.h"
#include "tl_state/areas/accounts/account_cells.h"
#include "tl_state/areas/list_cells.h"
#include "tl_state/areas/reports/report_cells.h"
#include "tl_state/areas/settings_cells.h"
#include "tl_state/home_dashboard.h"
#include "tl_state/investment_cells.h"
#include "tl_state/ledger_reader.h"
#include "tl_state/report_feed.h"
#include "tl_state/view_preferences.h"
#include "tl_store/database_thread.h"
#include "tl_store/schedule_store.h"
#include "tl_store/transaction_store.h"
#include "tl_ui_accounts/home_accounts_card.h"
#include "tl_ui_home/dashboard_page.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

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
using page_bench::Samples;
using page_bench::waitFor;

using tl::home::HomeCard;

constexpr int kTransactions = 100'000;

bool million()
{
    static const bool chosen = qEnvironmentVariableIntValue("TL_HOME_BENCH_MILLION") == 1;
    return chosen;
}
constexpr int kSchedules = 40;
constexpr int kRounds = 15;
const SeedExtras kExtras {.splitEvery = 10, .transferEvery = 25, .secondCurrency = true};

// The seeded rows' last day, at noon; timers as the system's.
class LastDayClock final : public tl::Clock {
public:
    [[nodiscard]] QDateTime now() const override
    {
        return QDateTime(million() ? QDate(1999, 1, 1).addDays((kMillionTransactions - 1) / 100)
                                   : QDate(2015, 1, 1).addDays((kTransactions - 1) / 30),
            QTime(12, 0));
    }
    [[nodiscard]] std::unique_ptr<tl::Timer> startTimer(
        tl::Duration delay, std::function<void()> fire) override
    {
        return benchClock().startTimer(delay, std::move(fire));
    }
};

tl::Clock &today()
{
    static LastDayClock clock;
    return clock;
}

// Weekly and monthly bills and incomes over the ten accounts, due from a
// fortnight ago to two months ahead.
void seedSchedules(const QString &file)
{
    auto db = tl::db::AppDatabase::forFile(file, benchClock());
    db->transaction([&] {
        tl::db::ScheduleStore schedules(*db);
        const QDate day = today().now().date();
        for (int i = 0; i < kSchedules; ++i) {
            tl::db::ScheduledTransactionsCompanion c;
            c.accountId = 1 + i % 10;
            c.type = i % 5 == 0 ? tl::code(tl::TransactionType::deposit)
                                : tl::code(tl::TransactionType::withdrawal);
            c.amount = tl::Decimal(20 + i * 13);
            c.frequencyCode = i % 3 == 0 ? 2 : 4;
            const QDate next = day.addDays(-14 + (i * 7) % 75);
            c.anchorDate = next;
            c.nextDate = next;
            (void)schedules.addScheduledTransaction(c);
        }
    });
}

const QString &documentPath()
{
    static QTemporaryDir dir(QStringLiteral("/dev/shm/home_page_bench-XXXXXX"));
    static const QString path = [] {
        const QString name = dir.filePath(QStringLiteral("home.tldb"));
        const QString file
            = million() ? seedMillionDocument(name) : seedDocument(name, kTransactions, 12'500, kExtras);
        seedSchedules(file);
        return file;
    }();
    return path;
}

// Counts the paints a widget receives while `fresh` holds: a paint of what
// the page shows now, not of the figures before. With `inside`, the paints
// of the widgets in it at the time count too: a card whose list repaints
// only its own rows has shown the change.
class PaintCounter final : public QObject {
public:
    explicit PaintCounter(QWidget *widget, bool inside = false)
        : QObject(widget)
    {
        widget->installEventFilter(this);
        if (inside)
            for (QWidget *child : widget->findChildren<QWidget *>())
                child->installEventFilter(this);
    }
    std::function<bool()> fresh = [] { return true; };
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && fresh())
            ++paints;
        return false;
    }
};

// A document open in the state, as the window has it before Home is shown.
struct Document : bench::AppSession {
    Document()
        : AppSession(documentPath(), benchClock())
    {
    }
};

std::unique_ptr<tl::ui::DashboardPage> makePage(tl::AppState &state)
{
    auto page = std::make_unique<tl::ui::DashboardPage>(tl::ui::DashboardOptions {
        .home = state.home(), .clock = today(), .accountsCard = [&state](QWidget *parent) -> QWidget * {
            return new tl::ui::HomeAccountsCard({.accounts = state.accounts(), .clock = today()}, parent);
        }});
    tl::design::applyTheme(*page,
        tl::design::AppTheme::fromAccent(
            tl::design::themePresets().front().accent, tl::design::Brightness::light));
    page->resize(1200, 900);
    page->show();
    return page;
}

// Opens the document afresh (outside the clock), then the page until the
// summary and the cash-flow card have been painted with figures.
double openPage()
{
    Document d;
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<tl::ui::DashboardPage> page = makePage(*d.state);
    auto *summary = new PaintCounter(page->card(HomeCard::summary));
    auto *cashFlow = new PaintCounter(page->card(HomeCard::cashFlow));
    const auto shown = [&] { return page->figures().has_value(); };
    summary->fresh = shown;
    cashFlow->fresh = shown;
    if (!waitFor([&] { return summary->paints > 0 && cashFlow->paints > 0; }))
        return -1;
    const double ms = millisSince(start);
    page.reset();
    QTest::qWait(20);
    return ms;
}

tl::report_feed::RecentFeed readRecent(tl::db::AppDatabase &db)
{
    return tl::report_feed::readRecent(db, tl::report_feed::recentWindow(today().now().date()));
}

// The same two reads on a connection of their own.
struct Reads {
    std::unique_ptr<tl::db::AppDatabase> db = tl::db::AppDatabase::forFile(documentPath(), benchClock());
    double run(std::optional<std::int64_t> portfolio, const tl::NumberMarks &marks)
    {
        const auto start = std::chrono::steady_clock::now();
        const tl::report_feed::RecentFeed feed = readRecent(*db);
        const tl::AccountsLedger ledger = tl::readAccountsLedger(*db, portfolio, marks);
        benchmark::DoNotOptimize(feed.rows.transactions.size() + ledger.accounts.size());
        return millisSince(start);
    }
};

// The page kept open for the edits and the repaints.
struct Open {
    Document d;
    std::unique_ptr<tl::ui::DashboardPage> page = makePage(*d.state);
    std::vector<PaintCounter *> cards;
    // The accounts card follows a ledger of its own: fresh once its rows changed.
    PaintCounter *accounts = nullptr;
    bool accountRowsChanged = false;

    bool ready()
    {
        if (!waitFor([&] { return page->figures().has_value() && page->figures()->currentNetWorth; }))
            return false;
        QTest::qWait(300); // the rest of the reads, past the charts' animations
        // Cards scrolled out of the viewport are not painted until scrolled to.
        for (HomeCard kind : page->shownCards())
            if (!page->card(kind)->visibleRegion().isEmpty()) {
                cards.push_back(new PaintCounter(page->card(kind), true));
                if (kind == HomeCard::accounts)
                    accounts = cards.back();
            }
        if (accounts) {
            auto *list = page->card(HomeCard::accounts)->findChild<QListView *>();
            if (!list)
                return false;
            const auto changed = [this] { accountRowsChanged = true; };
            QObject::connect(list->model(), &QAbstractItemModel::dataChanged, accounts, changed);
            QObject::connect(list->model(), &QAbstractItemModel::modelReset, accounts, changed);
            QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, accounts, changed);
            QObject::connect(list->model(), &QAbstractItemModel::rowsRemoved, accounts, changed);
        }
        return true;
    }
};

// One whole withdrawal of this month, in turn between two amounts, through
// the store on the document's own thread, as the register writes it; until
// both this month's figures and the net worth show it and every shown card
// in the viewport has been painted since.
double editElsewhere(Open &o, const tl::reports::ReportTransaction &t, int &n)
{
    const tl::home::HomeFigures before = *o.page->figures();
    const auto changed = [&] {
        const auto &f = o.page->figures();
        return f->thisMonth.expense != before.thisMonth.expense
            && f->currentNetWorth != before.currentNetWorth;
    };
    for (PaintCounter *c : o.cards) {
        c->paints = 0;
        c->fresh = changed;
    }
    o.accountRowsChanged = false;
    if (o.accounts)
        o.accounts->fresh = [&o] { return o.accountRowsChanged; };
    const tl::Decimal amount(100 + (++n % 2));
    const auto start = std::chrono::steady_clock::now();
    auto write = o.d.database.run([t, amount](tl::db::AppDatabase &d) {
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
    if (!waitFor([&] {
            // A card the layout has moved out of the viewport since is not painted.
            return changed() && std::all_of(o.cards.begin(), o.cards.end(), [](const PaintCounter *c) {
                return c->paints > 0 || static_cast<QWidget *>(c->parent())->visibleRegion().isEmpty();
            });
        })) {
        std::fprintf(stderr, "changed %d expense %d worth %d\n", int(changed()),
            int(o.page->figures()->thisMonth.expense != before.thisMonth.expense),
            int(o.page->figures()->currentNetWorth != before.currentNetWorth));
        for (PaintCounter *c : o.cards)
            std::fprintf(stderr, "  %s paints %d\n", qPrintable(c->parent()->objectName()), c->paints);
        return -1;
    }
    const double ms = millisSince(start);
    QTest::qWait(300); // the ledger's second read, if any, and the animations
    return ms;
}

// incomeExpense and cashflowSeries once over the rows of the feed's part the
// page reads, with the converter the page makes from the same ledger.
struct Figures {
    tl::ReportFeedRows feed;
    tl::AccountsLedger ledger;
    std::optional<std::int64_t> base;
    QList<tl::FxRate> rates;
    double run() const
    {
        const auto start = std::chrono::steady_clock::now();
        QList<tl::reports::ReportAccount> accounts;
        for (const tl::LedgerAccount &a : ledger.accounts)
            accounts.push_back(
                {.id = a.id, .name = a.name, .currencyId = a.currencyId, .isClosed = a.isClosed});
        tl::reports::BaseConverter converter = tl::reports::BaseConverter::forAccounts(
            accounts, base, ledger.noCurrencyId, rates, ledger.sameCurrencyIds);
        const QDate day = today().now().date();
        const tl::reports::IncomeExpense month
            = tl::reports::incomeExpense(feed.transactions, feed.splits, converter);
        const QList<tl::reports::CashflowPoint> year = tl::reports::cashflowSeries(feed.transactions,
            feed.splits, tl::Period {.type = tl::PeriodType::last12Months}.resolve(day), converter);
        benchmark::DoNotOptimize(month.income.isZero() + year.size());
        return millisSince(start);
    }
};

// One synchronous repaint of both charts, their animations ended.
double repaintCharts(Open &o)
{
    auto *bars = o.page->findChild<tl::design::MoneyBarChart *>(QStringLiteral("home-cash-flow-chart"));
    auto *line = o.page->findChild<tl::design::MoneyLineChart *>(QStringLiteral("home-net-worth-chart"));
    if (!bars || !line || !bars->isVisible() || !line->isVisible())
        return -1;
    const auto start = std::chrono::steady_clock::now();
    bars->repaint();
    line->repaint();
    return millisSince(start);
}

void BM_HomePagePaired(benchmark::State &state)
{
    Open open;
    if (!open.ready()) {
        state.SkipWithError("the page never showed its figures");
        return;
    }
    tl::AppState &app = *open.d.state;
    const std::int64_t portfolio = app.lists().activePortfolio().value();
    const tl::NumberMarks marks = app.settings().numberMarks().value();
    Reads reads;
    const Figures figures {.feed = readRecent(*reads.db).rows,
        .ledger = tl::readAccountsLedger(*reads.db, portfolio, marks),
        .base = app.investments().defaultCurrency().value(),
        .rates = *app.investments().latestFxRates().value().dataOrNull()};
    // A whole withdrawal of this month in an account of its own currency.
    tl::reports::ReportTransaction edited;
    QSet<std::int64_t> split;
    for (const tl::reports::ReportSplit &line : figures.feed.splits)
        split.insert(line.transactionId);
    const QDate day = today().now().date();
    for (const tl::reports::ReportTransaction &t : figures.feed.transactions)
        if (t.accountId == 2 && t.type == tl::code(tl::TransactionType::withdrawal) && !t.transferAccountId
            && !split.contains(t.id) && t.date.year() == day.year() && t.date.month() == day.month())
            edited = t;
    if (!edited.id) {
        state.SkipWithError("no withdrawal this month to edit");
        return;
    }
    int edits = 0;
    std::map<std::string, Samples> samples;
    std::mt19937 random(20261217);
    for (auto _ : state) {
        using Job = std::pair<const char *, std::function<double()>>;
        std::vector<Job> jobs {
            {"openPage", [&] { return openPage(); }},
            {"openReads", [&] { return reads.run(portfolio, marks); }},
            {"editPage", [&] { return editElsewhere(open, edited, edits); }},
            {"figures", [&] { return figures.run(); }},
            {"charts", [&] { return repaintCharts(open); }},
        };
        for (auto &[name, run] : jobs) // warm, not counted
            (void)run();
        for (int round = 0; round < kRounds; ++round) {
            std::shuffle(jobs.begin(), jobs.end(), random);
            for (auto &[name, run] : jobs) {
                QTest::qWait(20);
                const double ms = run();
                if (ms < 0) {
                    state.SkipWithError((std::string(name) + ": the page never repainted").c_str());
                    return;
                }
                samples[name].ms.push_back(ms);
            }
        }
    }
    const page_bench::Goal goals[] = {
        {"open until first paint / feed's first read + ledger", "openPage", "openReads", 2.0, "openRatio"},
        {"one-row edit until every card repainted / incomeExpense + cashflow", "editPage", "figures", 2.0,
            "editRatio"},
        {"one-row edit until every card repainted, ms", "editPage", nullptr, 50, "editLimitRatio"},
        {"repaint of the cash-flow and net-worth charts, ms", "charts", nullptr, 16, "chartsLimitRatio"},
    };
    page_bench::report(state, samples, goals);
}

} // namespace

BENCHMARK(BM_HomePagePaired)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    return page_bench::runOffscreen(argc, argv);
}
