// The portfolio page over a document of 500 investments, 50,000 trades and
// 100,000 transactions (on tmpfs), with the real state and page offscreen,
// in interleaved rounds:
// - a new page until its holdings are painted, against computeHoldings plus
//   convertPositions alone over the same values, and in milliseconds;
// - one price upserted through the store until the holding's tile and the
//   summary's total have been repainted with the new figures;
// - a repaint of the allocation pie.
// Each row is printed with its median, spread, limit and ratio to the limit.
// A second run opens the page over the 1,000,000-transaction document with
// the same holdings and tells the longest stretch the main thread went
// without delivering an event while the page opened.
#include "app_session.h"
#include "bench_document.h"
#include "page_bench.h"

#include "tl_core/finance/holdings.h"
#include "tl_design/money_charts.h"
#include "tl_design/theme.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_market/quotes.h"
#include "tl_state/app_state.h"
#include "tl_state/view_preferences.h"
#include "tl_store/database_thread.h"
#include "tl_store/investment_store.h"
#include "tl_testing/find_widget.h"
#include "tl_ui_portfolio/portfolio_logic.h"
#include "tl_ui_portfolio/portfolio_page.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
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
#include <optional>
#include <random>
#include <set>

namespace {

using page_bench::millisSince;
using page_bench::Samples;
using page_bench::waitFor;
using tl::test_support::child;
using tl::test_support::childOrNull;

using tl::ui::PortfolioPage;

constexpr int kTransactions = 100'000;
constexpr int kSecurities = 500;
constexpr int kTrades = 50'000;
constexpr int kRounds = 15;
// A job slower than this leaves the later rounds: the table shows it from the
// rounds it ran in rather than a run that does not end.
constexpr double kSlowMs = 5'000;

QTemporaryDir &benchDir()
{
    static QTemporaryDir dir(QStringLiteral("/dev/shm/portfolio_page_bench-XXXXXX"));
    return dir;
}

const QString &documentPath()
{
    static const QString path = [] {
        const QString file
            = seedDocument(benchDir().filePath(QStringLiteral("portfolio.tldb")), kTransactions, 12'500);
        seedHoldings(file, kSecurities, kTrades);
        return file;
    }();
    return path;
}

const QString &millionDocumentPath()
{
    static const QString path = [] {
        const QString file = seedMillionDocument(benchDir().filePath(QStringLiteral("million.tldb")));
        seedHoldings(file, kSecurities, kTrades);
        return file;
    }();
    return path;
}

// The text a widget showed at its last paint: a label's, or what a painted
// widget tells of itself.
class PaintedText final : public QObject {
public:
    explicit PaintedText(QLabel *label)
        : PaintedText(label, [label] { return label->text(); })
    {
    }
    PaintedText(QWidget *widget, std::function<QString()> shown)
        : QObject(widget)
        , m_shown(std::move(shown))
    {
        widget->installEventFilter(this);
    }
    QString text;
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            text = m_shown();
            ++paints;
        }
        return false;
    }

private:
    std::function<QString()> m_shown;
};

struct Session : bench::AppSession {
    explicit Session(const QString &file = documentPath())
        : AppSession(file, benchClock())
    {
    }
};

// A page made inside an already themed window, as the shell makes a
// destination's page; ready once its holdings have been painted with their
// figures.
struct OpenPage {
    explicit OpenPage(Session &s)
        : window(themed())
        , page(*new PortfolioPage({.area = s.state->portfolioPage(), .clock = benchClock()}, window.get()))
    {
        page.resize(window->size());
        total = new PaintedText(
            child<QLabel>(child<tl::ui::HoldingsTab>(page, "holdings-tab"), "holdings-total-value"));
        window->show();
    }
    static std::unique_ptr<QWidget> themed()
    {
        auto window = std::make_unique<QWidget>();
        tl::design::applyTheme(*window,
            tl::design::AppTheme::fromAccent(
                tl::design::themePresets().front().accent, tl::design::Brightness::light));
        window->resize(1200, 800);
        return window;
    }
    [[nodiscard]] bool painted() const
    {
        return page.shown() == PortfolioPage::Shown::data && !page.rows().isEmpty() && !total->text.isEmpty()
            && total->text
            == child<QLabel>(child<tl::ui::HoldingsTab>(page, "holdings-tab"), "holdings-total-value")
                   ->text();
    }
    std::unique_ptr<QWidget> window;
    PortfolioPage &page;
    PaintedText *total = nullptr;
};

double openPage(Session &s)
{
    const auto start = std::chrono::steady_clock::now();
    OpenPage open(s);
    if (!waitFor([&] { return open.painted(); }))
        return -1;
    return millisSince(start);
}

// The holdings and their base-currency values from the page's own values,
// as the page computes them, without the page.
double computeAlone(const tl::ui::PortfolioSnapshot &in)
{
    const auto start = std::chrono::steady_clock::now();
    const QList<tl::HoldingRow> all = tl::computeHoldings(
        in.investments, in.trades, in.prices, in.accountCurrencies, in.cash, [](const QString &id) {
            const tl::market::QuoteProvider *provider = tl::market::quoteProviderById(id);
            return provider ? provider->displayName() : QString();
        });
    QList<tl::HoldingRow> held;
    for (const tl::HoldingRow &row : all)
        if (row.hasTransactions && !row.isSoldOut())
            held.push_back(row);
    const auto converted
        = tl::ui::convertPositions(held, in.accountCurrencies, in.baseCurrencyId, in.rates, in.same);
    benchmark::DoNotOptimize(converted.size());
    return millisSince(start);
}

// The first tile's investment priced in turn at two values, through the
// store on the document's own thread, until the tile and the total have been
// painted with the new figures.
double upsertPrice(Session &s, OpenPage &open, tl::ui::HoldingTile &tile, PaintedText &price, int &n)
{
    const std::int64_t id = tile.content().row.investmentId;
    const QString priceBefore = tile.texts().price;
    const QString totalBefore
        = child<QLabel>(child<tl::ui::HoldingsTab>(open.page, "holdings-tab"), "holdings-total-value")
              ->text();
    const tl::Decimal value(20 + (++n % 2));
    const auto start = std::chrono::steady_clock::now();
    auto save = s.database.run([id, value](tl::db::AppDatabase &d) {
        tl::db::InvestmentPricesCompanion row;
        row.investmentId = id;
        row.date = QDate(2026, 1, 2);
        row.price = value;
        tl::db::InvestmentStore(d).upsertInvestmentPrice(row);
    });
    if (!waitFor([&] {
            return save.isReady() && price.text != priceBefore && open.total->text != totalBefore
                && price.text == tile.texts().price
                && open.total->text
                == child<QLabel>(
                    child<tl::ui::HoldingsTab>(open.page, "holdings-tab"), "holdings-total-value")
                       ->text();
        }))
        return -1;
    return millisSince(start);
}

// One synchronous repaint of the pie, its animation ended.
double repaint(QWidget &chart)
{
    const auto start = std::chrono::steady_clock::now();
    chart.repaint();
    return millisSince(start);
}

void BM_PortfolioPagePaired(benchmark::State &state)
{
    Session s;
    OpenPage open(s);
    if (!waitFor([&] { return open.painted(); })) {
        state.SkipWithError("the page never painted its holdings");
        return;
    }
    tl::ui::HoldingTile *tile = child<tl::ui::HoldingsTab>(open.page, "holdings-tab")->tiles().value(0);
    if (!tile || !tile->content().row.hasTransactions
        || !child<tl::design::MoneyPieChart>(child<tl::ui::HoldingsTab>(open.page, "holdings-tab"), "pie")
                ->isVisible()) {
        state.SkipWithError("the page shows no held tile or no pie");
        return;
    }
    auto *price = new PaintedText(tile, [tile] { return tile->texts().price; });
    QTest::qWait(300); // past the pie's animation
    int prices = 0;
    std::map<std::string, Samples> samples;
    std::set<std::string> slow;
    std::mt19937 random(20261217);
    for (auto _ : state) {
        using Job = std::pair<const char *, std::function<double()>>;
        std::vector<Job> jobs {
            {"openPage", [&] { return openPage(s); }},
            {"computeAlone", [&] { return computeAlone(open.page.snapshot()); }},
            {"pricePage", [&] { return upsertPrice(s, open, *tile, *price, prices); }},
            {"pie",
                [&] {
                    return repaint(*child<tl::design::MoneyPieChart>(
                        child<tl::ui::HoldingsTab>(open.page, "holdings-tab"), "pie"));
                }},
        };
        for (auto &[name, run] : jobs) // warm, not counted
            std::fprintf(stderr, "warm %s %.2f ms\n", name, run());
        for (int round = 0; round < kRounds; ++round) {
            std::shuffle(jobs.begin(), jobs.end(), random);
            for (auto &[name, run] : jobs) {
                if (slow.contains(name))
                    continue;
                QTest::qWait(20);
                const double ms = run();
                if (ms < 0) {
                    state.SkipWithError((std::string(name) + ": the page never repainted").c_str());
                    return;
                }
                samples[name].ms.push_back(ms);
                if (ms > kSlowMs)
                    slow.insert(name);
                std::fprintf(stderr, "round %d %s %.2f ms\n", round + 1, name, ms);
            }
        }
    }
    const page_bench::Goal goals[] = {
        {"open the page until painted / computeHoldings + convertPositions", "openPage", "computeAlone", 2.0,
            "openRatio"},
        {"open the page until painted, ms", "openPage", nullptr, 100, "openLimitRatio"},
        {"one price upserted until tile and total repainted, ms", "pricePage", nullptr, 16,
            "priceLimitRatio"},
        {"repaint of the allocation pie, ms", "pie", nullptr, 16, "pieLimitRatio"},
    };
    page_bench::report(state, samples, goals);
}

// The longest the main thread goes between two events it delivers: a step
// of its own that keeps the window from answering.
class LongestStep final : public QObject {
public:
    LongestStep() { QCoreApplication::instance()->installEventFilter(this); }
    ~LongestStep() override { QCoreApplication::instance()->removeEventFilter(this); }
    double longestMs = 0;

protected:
    bool eventFilter(QObject *, QEvent *) override
    {
        const auto now = std::chrono::steady_clock::now();
        longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(now - m_last).count());
        m_last = now;
        return false;
    }

private:
    std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
};

// One open until painted: its milliseconds and its longest main-thread step; none if it never painted.
std::optional<std::pair<double, double>> openMeasured(Session &s)
{
    LongestStep steps;
    const auto start = std::chrono::steady_clock::now();
    OpenPage open(s);
    if (!waitFor([&] { return open.painted(); }))
        return std::nullopt;
    return std::pair {millisSince(start), steps.longestMs};
}

void BM_PortfolioPageMillion(benchmark::State &state)
{
    Session s(millionDocumentPath());
    // The first open reads the document's investments; those after it find them read.
    const auto first = openMeasured(s);
    if (!first) {
        state.SkipWithError("the page never painted its holdings");
        return;
    }
    std::printf("1,000,000 transactions, the first open: %.2f ms until painted, longest main-thread step "
                "%.2f ms (limit 50 ms) %s\n",
        first->first, first->second, first->second <= 50 ? "met" : "NOT met");
    std::map<std::string, Samples> samples;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            QTest::qWait(20);
            const auto opened = openMeasured(s);
            if (!opened) {
                state.SkipWithError("the page never painted its holdings");
                return;
            }
            samples["millionOpen"].ms.push_back(opened->first);
            samples["longestStep"].ms.push_back(opened->second);
            std::fprintf(stderr, "million round %d open %.2f ms, longest step %.2f ms\n", round + 1,
                opened->first, opened->second);
        }
    }
    const page_bench::Goal goals[] = {
        {"1,000,000 transactions: the longest main-thread step of the open, ms", "longestStep", nullptr, 50,
            "longestStepLimitRatio"},
        {"1,000,000 transactions: open the page until painted, ms", "millionOpen", nullptr, 100,
            "millionOpenLimitRatio"},
    };
    page_bench::report(state, samples, goals);
}

} // namespace

BENCHMARK(BM_PortfolioPagePaired)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PortfolioPageMillion)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    return page_bench::runOffscreen(argc, argv);
}
