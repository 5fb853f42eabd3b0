// The portfolio: its export grids, the tile's and summary's figures, and the
// page, its tabs and dialogs driven through real keys and clicks.
#include "tl_ui_portfolio/portfolio_page.h"

#include "tl_core/enums.h"
#include "tl_design/action_list_view.h"
#include "tl_design/gauge_and_reveal.h"
#include "tl_design/list_actions.h"
#include "tl_design/money_charts.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/texts/portfolio.h"
#include "tl_schema/select.h"
#include "tl_store/account_store.h"
#include "tl_store/currency_store.h"
#include "tl_store/investment_store.h"
#include "tl_store/store_access.h"
#include "tl_testing/find_widget.h"
#include "tl_testing/page_fixture.h"

#include <QAccessible>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoro/QCoroTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>

namespace tl::ui {
namespace {

using page_testing::eventually;
using tl::test_support::child;
using tl::test_support::childOrNull;

// A function static, so the reference stays valid for the text wrappers and calls that use it
// throughout the run.
const AppLocalizations &en()
{
    static const AppLocalizationsEn texts;
    return texts;
}

// Takes text and not a double, so that figures such as 12.3456 are exact.
Decimal dec(const char *text)
{
    return Decimal::parse(QString::fromLatin1(text));
}

// A row that counts as held, with the name "Name " plus its symbol. The day change is 0.5 when
// there is a price and empty when there is none; the watchlist cases turn hasTransactions off
// themselves.
HoldingRow held(std::int64_t id, const char *symbol, const char *shares, const char *cost,
    std::optional<Decimal> price, std::optional<std::int64_t> currency = std::nullopt)
{
    return {.investmentId = id,
        .symbol = QString::fromLatin1(symbol),
        .name = QStringLiteral("Name ") + QString::fromLatin1(symbol),
        .shares = dec(shares),
        .cost = dec(cost),
        .price = price,
        .change = price ? std::optional(dec("0.5")) : std::nullopt,
        .hasTransactions = true,
        .currencyId = currency};
}

TEST(PortfolioGrids, PricePlacesAndWritersFollowTheirRules)
{
    struct Case {
        const char *value;
        int currencyPlaces;
        int places;
    };
    // A price is written with at least the currency's places and here at most four: 12.5 gets 2,
    // 12.3456 gets 4, 0.123456 is held to 4, and 7.25 in a three-place currency gets 3.
    for (const Case &c : {Case {"12.3456", 2, 4}, Case {"12.5", 2, 2}, Case {"0.123456", 2, 4},
             Case {"7", 0, 0}, Case {"7.25", 3, 3}})
        EXPECT_EQ(pricePlaces(dec(c.value), c.currencyPlaces), c.places) << c.value;
    // The plain writer uses a point, no grouping and ISO dates; the readable one follows the marks
    // and the date function handed to it.
    const GridWriters plain = GridWriters::plain();
    const GridWriters readable
        = GridWriters::readable([](QDate day) { return day.toString(QStringLiteral("dd.MM.yyyy")); },
            {.decimal = QStringLiteral(","), .group = QStringLiteral(".")});
    EXPECT_EQ(plain.money(dec("1234.5"), 2), QStringLiteral("1234.50"));
    EXPECT_EQ(readable.money(dec("1234.5"), 2), QStringLiteral("1.234,50"));
    EXPECT_EQ(plain.date(QDate(2026, 3, 4)), QStringLiteral("2026-03-04"));
    EXPECT_EQ(readable.number(QStringLiteral("12.5")), QStringLiteral("12,5"));
}

TEST(PortfolioGrids, HoldingsGridPutsTheWatchlistLastAndTotalsInTheBase)
{
    const PortfolioTexts texts(en());
    // Listed first in the input below, so that its last place in the grid shows the ordering at
    // work and not the order of entry.
    HoldingRow watch = held(3, "WAT", "0", "0", dec("9.123456"));
    watch.hasTransactions = false;
    const QList<HoldingRow> rows = {watch, held(1, "AAA", "10", "100", dec("12.3456")),
        held(2, "EUR1", "2.5", "50", std::nullopt, 7), held(4, "OUT", "0", "0", dec("3"))};
    const QHash<std::int64_t, ConvertedHolding> converted = {
        {1, {.value = dec("123.46"), .gain = dec("23.46"), .dayChange = dec("5")}},
        // No rate for its currency: at cost, no gain.
        {2, {.value = dec("55"), .gain = dec("0"), .dayChange = dec("0"), .missingRateCurrencyId = 7}},
    };
    // Comparing an optional with 7 is false when it is empty, so a row without a currency reads as
    // USD.
    const auto codeOf = [](std::optional<std::int64_t> id) {
        return id == 7 ? QStringLiteral("EUR") : QStringLiteral("USD");
    };
    const auto placesOf = [](std::optional<std::int64_t>) { return 2; };
    const reports::ReportGrid grid = holdingsGrid(
        rows, QStringLiteral("USD"), 2, converted, codeOf, placesOf, GridWriters::plain(), texts);
    EXPECT_EQ(grid.columns,
        (QStringList {
            "Symbol", "Name", "Last Price", "Change", "Quantity", "Total", "Gain", "Gain, %", "Currency"}));
    EXPECT_EQ(grid.numeric, (std::vector<bool> {false, false, true, true, true, true, true, true, false}));
    ASSERT_EQ(grid.rows.size(), 4u);
    // The gain's percent is taken on the cost: 23.46 on 100 is 23.46, which is why the two cells
    // agree.
    EXPECT_EQ(grid.rows[0],
        (QStringList {"AAA", "Name AAA", "12.3456", "0.50", "10", "123.46", "23.46", "23.46", "USD"}));
    // No price: empty price and change, its cost as total.
    EXPECT_EQ(
        grid.rows[1], (QStringList {"EUR1", "Name EUR1", "", "", "2.5", "50.00", "0.00", "0.00", "EUR"}));
    // A sold-out holding is a row like any other; its quantity reads 0.
    EXPECT_EQ(grid.rows[2][4], QStringLiteral("0"));
    EXPECT_EQ(grid.rows[3][0], QStringLiteral("WAT"));
    // 9.123456 rounded to the four places a price may have.
    EXPECT_EQ(grid.rows[3][2], QStringLiteral("9.1235"));
    ASSERT_TRUE(grid.totals);
    // The totals use the converted figures, 123.46 + 55 = 178.46, although the euro row itself
    // shows 50.00 in its own currency. The percent is on cost: 23.46 / (178.46 - 23.46) = 15.14.
    EXPECT_EQ(*grid.totals, (QStringList {"Total", "", "", "5.00", "", "178.46", "23.46", "15.14", "USD"}));
    EXPECT_TRUE(grid.boldRows.empty());

    // With a watched security alone there is nothing held to add up, so the grid must come without
    // a totals row.
    const reports::ReportGrid watchOnly
        = holdingsGrid({watch}, QStringLiteral("USD"), 2, {}, codeOf, placesOf, GridWriters::plain(), texts);
    EXPECT_EQ(watchOnly.rows.size(), 1u);
    EXPECT_FALSE(watchOnly.totals);
}

TEST(PortfolioGrids, TradesGridWritesEachTradeInItsOwnPlaces)
{
    const PortfolioTexts texts(en());
    const TradeInfo buy {.id = 1,
        .investmentId = 1,
        .accountId = 5,
        .date = QDate(2026, 1, 2),
        .typeCode = 1,
        .count = dec("3"),
        .price = dec("10.125"),
        .commission = dec("1")};
    // Its investment 9 and account 6 are left out of the maps passed below, so both cells must
    // read "?".
    const TradeInfo dividend {.id = 2,
        .investmentId = 9,
        .accountId = 6,
        .date = QDate(2026, 1, 2),
        .typeCode = 3,
        .commission = dec("0"),
        .dividend = dec("4.5")};
    const QList<TradeLine> lines = tradesNewestFirst({{buy, QStringLiteral("first lot")}, {dividend, {}}});
    ASSERT_EQ(lines[0].trade.id, 2); // same day: the higher id first
    const reports::ReportGrid grid = investmentTransactionsGrid(
        lines, {{5, QStringLiteral("Broker")}}, [](const TradeInfo &) { return 2; },
        {{1, QStringLiteral("AAA")}}, GridWriters::plain(), texts);
    EXPECT_EQ(grid.columns.size(), 10);
    EXPECT_FALSE(grid.totals);
    // A dividend leaves price and quantity empty, and its total is the dividend less the
    // commission: 4.5 - 0.
    EXPECT_EQ(
        grid.rows[0], (QStringList {"2026-01-02", "Dividend", "?", "?", "4.50", "", "", "0.00", "4.50", ""}));
    // The total of a buy includes the commission and is rounded at the end: 3 × 10.125 + 1 =
    // 31.375, written 31.38. The price keeps its three places.
    EXPECT_EQ(grid.rows[1],
        (QStringList {
            "2026-01-02", "Buy", "AAA", "Broker", "", "10.125", "3", "1.00", "31.38", "first lot"}));

    // Ids and dates disagree on purpose: the later date puts 2 first, and on the shared day the
    // higher id puts 9 before 4.
    QList<TradeLine> mixed = {{{.id = 4, .date = QDate(2026, 1, 1)}}, {{.id = 2, .date = QDate(2026, 2, 1)}},
        {{.id = 9, .date = QDate(2026, 1, 1)}}};
    QList<std::int64_t> ids;
    for (const TradeLine &l : tradesNewestFirst(mixed))
        ids.push_back(l.trade.id);
    EXPECT_EQ(ids, (QList<std::int64_t> {2, 9, 4}));
}

TEST(HoldingTileTexts, FiguresSubtitleStaleMarkAndLink)
{
    MoneyStyle comma;
    comma.marks = {.decimal = QStringLiteral(","), .group = QStringLiteral(".")};
    HoldingRow row = held(1, "A/B C", "12.5", "100", dec("10"));
    row.quoteSourceName = QStringLiteral("Yahoo Finance");
    EXPECT_EQ(
        holdingSubtitleParts(en(), row, comma), (QStringList {"12,5 sh", "Cost $100,00", "Yahoo Finance"}));
    // Worth 12.5 × 10 = 125 against a cost of 100 gives 25, or 25 percent. The flag beside the
    // text is true for a gain and false for the loss below.
    EXPECT_EQ(holdingFigure(en(), row, comma), (TileFigure {QStringLiteral("+$25,00 (25,0%)"), true}));
    HoldingRow losing = held(2, "L", "1", "20", dec("5"));
    EXPECT_EQ(holdingFigure(en(), losing, {}), (TileFigure {QStringLiteral("-$15.00 (-75.0%)"), false}));
    // With a cost of 0 there is nothing to divide by, so the gain of 5 is shown with 0.0 percent.
    HoldingRow free = held(3, "F", "1", "0", dec("5"));
    EXPECT_EQ(holdingFigure(en(), free, {}).text, QStringLiteral("+$5.00 (0.0%)"));
    HoldingRow none = held(4, "N", "1", "5", std::nullopt);
    EXPECT_EQ(holdingFigure(en(), none, {}).text, QStringLiteral("no price"));
    HoldingRow watched = held(5, "W", "0", "0", dec("10"));
    watched.hasTransactions = false;
    // A watched security has no gain of its own, so its figure is the day's change. An unchanged
    // price counts as positive, with a plus sign and a true flag.
    watched.change = dec("0");
    EXPECT_EQ(holdingSubtitleParts(en(), watched, {}), (QStringList {"Watching"}));
    EXPECT_EQ(holdingFigure(en(), watched, {}), (TileFigure {QStringLiteral("+$0.00 (0.0%) today"), true}));

    const QDate today(2026, 11, 20);
    // A price is stale when its date lies before today. A price of the same day isn't, and neither
    // is a row without a price date.
    row.priceDate = today.addDays(-1);
    EXPECT_TRUE(isStale(row, today));
    row.priceDate = today;
    EXPECT_FALSE(isStale(row, today));
    row.priceDate.reset();
    EXPECT_FALSE(isStale(row, today));

    // An id that names no site opens the default site; the symbol stays in its path segment.
    const TileLink unknown = holdingLink(en(), row, QStringLiteral("gone"));
    EXPECT_EQ(unknown.label, QStringLiteral("Open on the web"));
    EXPECT_TRUE(unknown.address.startsWith(QStringLiteral("https://"))) << unknown.address.toStdString();
    // The slash must be encoded as %2F and the space as %20; left as it is, the slash would split
    // the symbol into two path segments.
    EXPECT_TRUE(unknown.address.contains(QStringLiteral("A%2FB%20C"))) << unknown.address.toStdString();
    EXPECT_EQ(holdingLink(en(), row, QStringLiteral("yahoo")).label, QStringLiteral("Open on Yahoo Finance"));
}

TEST(PortfolioFigures, AllocationTotalsAndQuoteLines)
{
    const PortfolioTexts texts(en());
    HoldingRow a = held(1, "AAA", "1", "10", dec("10"));
    a.type = InvestmentType::stock;
    a.accountId = 5;
    HoldingRow b = held(2, "BBB", "1", "30", dec("30"));
    b.type = InvestmentType::stock;
    // Missing from the accounts map, so its value of 30 must land under "Unassigned" and not be
    // dropped.
    b.accountId = 99; // no longer among the accounts
    HoldingRow c = held(3, "CCC", "1", "20", dec("20"));
    c.type = InvestmentType::bond;
    c.accountId = 5;
    const auto value = [](const HoldingRow &r) { return r.totalValue(); };
    const QHash<std::int64_t, QString> accounts = {{5, QStringLiteral("Broker")}};
    // By type the two stocks join, 10 + 30 = 40, next to the bond's 20. By account, the broker's
    // 10 + 20 equals the 30 of the unassigned holding.
    EXPECT_EQ(allocationSlices(AllocationMode::byType, {a, b, c}, accounts, texts, value),
        (QList<AllocationSlice> {{QStringLiteral("Stock"), dec("40")}, {QStringLiteral("Bond"), dec("20")}}));
    EXPECT_EQ(allocationSlices(AllocationMode::byAccount, {a, b, c}, accounts, texts, value),
        (QList<AllocationSlice> {
            {QStringLiteral("Broker"), dec("30")}, {QStringLiteral("Unassigned"), dec("30")}}));
    EXPECT_EQ(allocationSlices(AllocationMode::byInvestment, {a}, accounts, texts, value).size(), 1);

    // Worth nothing the day before: today's percent is 0.
    const HoldingsTotals flat = holdingsTotals(
        {a}, {{1, {.value = dec("5"), .gain = dec("1"), .dayChange = dec("5")}}}, std::nullopt, {}, {});
    // A value of 5 after a day change of 5 means 0 the day before, which can't serve as a divisor.
    EXPECT_EQ(flat.todayPercent, 0.0);
    // The holding's currency 7 has no rate to the base currency 1. It still sets anyConverted, and
    // the code of its currency is listed among those counted at cost.
    const HoldingsTotals atCost = holdingsTotals({held(1, "E", "1", "1", dec("1"), 7)},
        {{1, {.value = dec("8"), .missingRateCurrencyId = 7}}}, 1, {},
        {{1, QStringLiteral("USD")}, {7, QStringLiteral("EUR")}});
    EXPECT_TRUE(atCost.anyConverted);
    EXPECT_EQ(atCost.countedAtCost, QStringList {QStringLiteral("EUR")});

    struct Case {
        market::QuoteUpdateResult result;
        QString line;
        QString noSource;
    };
    // The sentence about a missing source is expected where two securities share one unknown
    // source. It stays empty for a single security and for two sources with two each, while the
    // result line appears in each case. Where needKey and unreached are set, they add their own
    // sentences, with 9 + 3 making up the 12 attempted and a singular form for 1.
    const Case cases[] = {
        {{.attempted = 0, .updated = 0, .unknownSources = {}},
            QStringLiteral("No investments are set up for auto quote download yet."), {}},
        {{.attempted = 3, .updated = 2, .unknownSources = {}}, QStringLiteral("Updated 2 of 3 quote(s)."),
            {}},
        {{.attempted = 2, .updated = 0, .unknownSources = {{QStringLiteral("oldfeed"), 2}}},
            QStringLiteral("Updated 0 of 2 quote(s)."),
            QStringLiteral(
                "2 securities can't be updated: Atelio has no data source for oldfeed. Open one and choose "
                "a quote provider.")},
        {{.attempted = 1, .unknownSources = {{QStringLiteral("oldfeed"), 1}}},
            QStringLiteral("Updated 0 of 1 quote(s)."), {}},
        {{.attempted = 4, .unknownSources = {{QStringLiteral("a"), 2}, {QStringLiteral("b"), 2}}},
            QStringLiteral("Updated 0 of 4 quote(s)."), {}},
        {{.attempted = 12,
             .needKey = 9,
             .unreached = {QStringLiteral("AAPL"), QStringLiteral("MSFT"), QStringLiteral("VTI")}},
            QStringLiteral("Updated 0 of 12 quote(s). 9 need a market-data key: add one in Settings ▸ "
                           "Currency & Quotes. "
                           "3 could not be reached: AAPL, MSFT, VTI."),
            {}},
        {{.attempted = 2, .updated = 1, .needKey = 1},
            QStringLiteral("Updated 1 of 2 quote(s). 1 needs a market-data key: add "
                           "one in Settings ▸ Currency & Quotes."),
            {}},
    };
    for (const Case &c : cases) {
        const QuoteLines lines = quoteLines(en(), c.result);
        EXPECT_EQ(lines.result, c.line);
        EXPECT_EQ(lines.noSource, c.noSource);
    }
}

// ---- the page over a document ------------------------------------------------

class PortfolioScreenTest : public page_testing::PageFixture {
protected:
    // Hooks the page up to the fixture: links and search texts are recorded, an export goes to a
    // file of the fixture, and quotes and matches come from the fields below. The callbacks hold
    // this and read the fields when called, so a test sets them before it acts.
    PortfolioOptions options()
    {
        return {.area = state->portfolioPage(),
            .clock = clock,
            .openLink = [this](QString address) { opened.push_back(address); },
            .saveFile = [this](reports::SaveRequest) -> QCoro::Task<std::optional<QString>> {
                co_return file(QStringLiteral("export.csv"));
            },
            .updateQuotes = [this]() -> QCoro::Task<market::QuoteUpdateResult> {
                // Counted before the wait and the throw, so a failing run counts as well and tests
                // can wait for it.
                ++quoteRuns;
                // A wait in real time, not on the fixture's clock, that leaves the update pending
                // long enough for the busy state to be looked at.
                if (quoteSlow)
                    co_await QCoro::sleepFor(std::chrono::milliseconds(400));
                // Thrown from the coroutine, so the page meets it when it awaits the result.
                if (quoteFailure)
                    throw std::runtime_error("store is gone");
                co_return quoteResult;
            },
            .searchSymbols = [this](QString text) -> QCoro::Task<QList<market::SymbolMatch>> {
                searched.push_back(text);
                co_return matches;
            }};
    }
    // Ids of the rows fill() writes, for finding tiles and rows later. The euro stock's trade is
    // not among them.
    struct World {
        std::int64_t usd = 0;
        std::int64_t eur = 0;
        std::int64_t broker = 0;
        std::int64_t aaa = 0;
        std::int64_t bbb = 0;
        std::int64_t eurStock = 0;
        std::int64_t watch = 0;
        std::int64_t firstBuy = 0;
        std::int64_t secondBuy = 0;
    };
    // A dollar broker holding two dollar stocks and one euro stock, and a watched one.
    World fill(bool withRate = true)
    {
        // The figures many tests expect follow from these rows. Each of the three holdings cost
        // 100 in its own currency. They are worth 10 × 12 = 120, 5 × 18 = 90 and 2 × 60 = 120
        // euros, which is 132 dollars at 1.1.
        return onDocument([withRate](db::AppDatabase &d) {
            World w;
            db::CurrencyStore currencies(d);
            w.usd = currencies.findOrCreateCurrency(QStringLiteral("USD"));
            w.eur = currencies.findOrCreateCurrency(QStringLiteral("EUR"));
            w.broker = db::AccountStore(d).addAccount(
                Decimal(1000), QStringLiteral("Broker"), {.currencyId = w.usd});
            db::InvestmentStore store(d);
            const auto security
                = [&store](const char *symbol, int type, std::optional<std::int64_t> currency) {
                      db::InvestmentsCompanion values;
                      values.symbol = QString::fromLatin1(symbol);
                      values.name = QStringLiteral("Name of ") + QString::fromLatin1(symbol);
                      values.type = type;
                      values.currencyId = currency;
                      values.quoteProvider = QStringLiteral("yahoo");
                      return store.addInvestment(values);
                  };
            // No currency of its own: the expected totals take these amounts as dollars.
            w.aaa = security("AAA", 1, std::nullopt);
            w.bbb = security("BBB", 3, std::nullopt);
            w.eurStock = security("EURO", 1, w.eur);
            w.watch = security("WAT", 1, std::nullopt);
            const auto trade = [&](std::int64_t investment, const char *count, const char *price, QDate day) {
                db::InvestmentTransactionsCompanion t;
                t.investmentId = investment;
                t.accountId = w.broker;
                t.date = day;
                t.type = code(InvestmentTransactionType::buy);
                t.count = dec(count);
                t.price = dec(price);
                return store.addInvestmentTransactionRaw(t);
            };
            w.firstBuy = trade(w.aaa, "10", "10", QDate(2026, 3, 1));
            w.secondBuy = trade(w.bbb, "5", "20", QDate(2026, 3, 1));
            // The count of 2 is found in no other trade here, and the test of unreadable rows
            // picks this trade by it. Changing it means changing that test too.
            trade(w.eurStock, "2", "50", QDate(2026, 4, 1));
            const auto price = [&store](std::int64_t investment, const char *value, QDate day) {
                db::InvestmentPricesCompanion p;
                p.investmentId = investment;
                p.date = day;
                p.price = dec(value);
                p.change = dec("1");
                store.upsertInvestmentPrice(p);
            };
            price(w.aaa, "12", QDate(2026, 11, 20));
            // A day older than the other prices, which is what makes this one tile stale.
            price(w.bbb, "18", QDate(2026, 11, 19));
            price(w.eurStock, "60", QDate(2026, 11, 20));
            // Left out, the euro stock can't be converted; the tests of the missing rate depend on
            // that.
            if (withRate) {
                db::ExchangeRatesCompanion rate;
                rate.fromCurrencyId = w.eur;
                rate.toCurrencyId = w.usd;
                rate.date = QDate(2026, 11, 1);
                rate.rate = dec("1.1");
                currencies.upsertExchangeRate(rate);
            }
            return w;
        });
    }
    // Returns once the page has left its loading state, which may mean empty or with data. Tiles
    // can still be on their way then, so tests wait for those themselves.
    PortfolioPage &page()
    {
        auto &p = show(std::make_unique<PortfolioPage>(options()));
        EXPECT_TRUE(eventually([&] { return p.shown() != PortfolioPage::Shown::loading; }));
        return p;
    }
    // Polls for a visible widget of a type among the children of the top-level windows; of several
    // matches the last one wins. On a timeout the expectation fails and null is returned, so
    // callers check before they use it.
    template<class T> T *waitFor(const QString &name = {})
    {
        T *found = nullptr;
        EXPECT_TRUE(eventually([&] {
            for (QWidget *top : QApplication::topLevelWidgets())
                for (T *w : top->findChildren<T *>(name))
                    if (w->isVisible())
                        found = w;
            // Second choice, for a window that isn't the child of another one. It goes by type
            // alone; the name plays no part here.
            if (!found)
                for (QWidget *top : QApplication::topLevelWidgets())
                    if (auto *w = qobject_cast<T *>(top); w && w->isVisible())
                        found = w;
            return found != nullptr;
        }));
        return found;
    }
    // Reads the stored trades and not the page's rows, so a test can tell a write from a mere
    // change on screen.
    QList<db::InvestmentTransaction> trades()
    {
        return onDocument(
            [](db::AppDatabase &d) { return db::InvestmentStore(d).allInvestmentTransactions(); });
    }
    // Empty when no failure is showing, even if some other message is.
    QString failureShown() { return snacks.isShowingFailureSnackBar() ? snacks.current()->text : QString(); }

    // `count` more securities held in the brokerage, one share each.
    QList<std::int64_t> addHoldings(const World &w, int count)
    {
        return onDocument([&w, count](db::AppDatabase &d) {
            QList<std::int64_t> out;
            db::InvestmentStore store(d);
            for (int i = 0; i < count; ++i) {
                db::InvestmentsCompanion values;
                // Padded to two digits (S00, S01, …), so that the order by symbol is the order of
                // creation up to 100 securities.
                values.symbol = QStringLiteral("S%1").arg(i, 2, 10, QLatin1Char('0'));
                values.type = 1;
                out.push_back(store.addInvestment(values));
                db::InvestmentTransactionsCompanion t;
                t.investmentId = out.back();
                t.accountId = w.broker;
                t.date = QDate(2026, 2, 1);
                t.type = code(InvestmentTransactionType::buy);
                t.count = dec("1");
                // No price is stored for these, so the figures have only this cost of 5 to go by
                // until a test adds one.
                t.price = dec("5");
                store.addInvestmentTransactionRaw(t);
            }
            return out;
        });
    }

    QStringList opened;
    QStringList searched;
    // What the next symbol search answers; set it before the typing that starts the search.
    QList<market::SymbolMatch> matches;
    market::QuoteUpdateResult quoteResult;
    bool quoteFailure = false;
    bool quoteSlow = false;
    int quoteRuns = 0;
};

TEST_F(PortfolioScreenTest, TheEmptyPortfolioOffersOnlyToAddAndIgnoresPrint)
{
    PortfolioPage &p = page();
    ASSERT_EQ(p.shown(), PortfolioPage::Shown::empty);
    EXPECT_TRUE(child<QPushButton>(p, "portfolio-empty-add")->isVisible());
    EXPECT_FALSE(child<QTabBar>(p, "portfolio-tabs")->isVisible());
    // With nothing to print the call must be harmless, so the counter has to stay at 0.
    p.printCurrent();
    EXPECT_EQ(p.printsStarted(), 0);
    QTest::mouseClick(child<QPushButton>(p, "portfolio-empty-add"), Qt::LeftButton);
    auto *form = waitFor<InvestmentFormDialog>();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Add investment"));
    // Closes the form without saving, so no dialog is left open when the fixture goes.
    form->reject();
}

TEST_F(PortfolioScreenTest, HoldingsShowTotalsInTheBaseAndTheTilesAreDrivenByKeys)
{
    const World w = fill();
    PortfolioPage &p = page();
    // The page can report data before its tiles are made, so both are awaited. Four tiles are the
    // three holdings and the watched security.
    ASSERT_TRUE(eventually([&] {
        return p.shown() == PortfolioPage::Shown::data
            && child<HoldingsTab>(p, "holdings-tab")->tiles().size() == 4;
    }));
    HoldingsTab *tab = child<HoldingsTab>(p, "holdings-tab");
    // 120 + 90 + 2 × 60 × 1.1 = 342 in dollars, once the rates' own read is in.
    EXPECT_TRUE(eventually([&] {
        return child<QLabel>(tab, "holdings-total-value")->text() == QStringLiteral("$342.00");
    })) << child<QLabel>(tab, "holdings-total-value")->text().toStdString();
    EXPECT_EQ(child<QLabel>(tab, "holdings-conversion-note")->text(), QStringLiteral("Converted to USD"));
    // The rate is stored, so nothing is counted at cost and the mark for that must stay hidden.
    EXPECT_FALSE(child<design::FxFallbackIndicator>(tab, "fallbackIndicator")->isVisible());
    // By type: stocks and a bond, so a chart.
    EXPECT_TRUE(child<design::MoneyPieChart>(tab, "pie")->isVisible());
    EXPECT_TRUE(child<QLabel>(tab, "watchlistHeading")->isVisible());

    HoldingTile *aaa = tab->tileOf(w.aaa);
    HoldingTile *bbb = tab->tileOf(w.bbb);
    ASSERT_TRUE(aaa && bbb);
    // 10 shares at 12 against a cost of 100: a gain of 20, which is 20 percent.
    EXPECT_EQ(aaa->texts().figure, QStringLiteral("+$20.00 (20.0%)"));
    EXPECT_FALSE(aaa->texts().stale);
    EXPECT_TRUE(bbb->texts().stale); // yesterday's price
    EXPECT_TRUE(tab->tileOf(w.eurStock)->texts().converted);
    EXPECT_EQ(tab->tiles().last(), tab->tileOf(w.watch));

    // Arrows move between the tiles; Return opens the trade dialog on the focused one.
    aaa->setFocus();
    QTest::keyClick(aaa, Qt::Key_Down);
    EXPECT_TRUE(bbb->hasFocus());
    QTest::keyClick(bbb, Qt::Key_Return);
    auto *dialog = waitFor<TradeDialog>();
    ASSERT_NE(dialog, nullptr);
    // Proves that the dialog took the focused tile's security and not merely the first in its box.
    EXPECT_EQ(child<QComboBox>(dialog, "trade-investment")->currentText(), QStringLiteral("BBB"));
    dialog->reject();

    // The open button goes through the link opener with the site's address.
    QTest::mouseClick(aaa, Qt::LeftButton, {}, aaa->actionRect(HoldingTile::Action::open).center());
    // The tile paints its actions itself, so the click goes to the tile at the middle of the
    // action's rectangle and not to a button.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].contains(QStringLiteral("AAA")));

    // By investment, by account: one account is too little to chart.
    QTest::mouseClick(
        child<QButtonGroup>(tab, "modeGroup")->button(int(AllocationMode::byAccount)), Qt::LeftButton);
    // The three holdings lie in one brokerage account, which gives a single slice, and the chart
    // gives way to a line of text.
    ASSERT_TRUE(eventually([&] { return child<QLabel>(tab, "holdings-allocation-too-few")->isVisible(); }));
    EXPECT_FALSE(child<design::MoneyPieChart>(tab, "pie")->isVisible());

    // "View transactions" moves to the other tab with its filter set.
    QTest::mouseClick(aaa, Qt::LeftButton, {}, aaa->actionRect(HoldingTile::Action::view).center());
    ASSERT_TRUE(eventually([&] {
        return child<QTabBar>(p, "portfolio-tabs")->currentIndex() == 1
            && child<TransactionsTab>(p, "transactions-tab")->shownIds().size() == 1;
    }));
    EXPECT_EQ(child<QComboBox>(child<TransactionsTab>(p, "transactions-tab"), "trades-filter")->currentText(),
        QStringLiteral("AAA"));
    // The grid for export follows the tab on show and its filter, so it must hold the one trade
    // listed.
    EXPECT_EQ(p.currentGrids().second.rows.size(), 1u);
}

TEST_F(PortfolioScreenTest, WithoutARateTheHoldingCountsAtCostAndIsMarked)
{
    // The same holdings, but without the euro rate.
    const World w = fill(false);
    PortfolioPage &p = page();
    ASSERT_TRUE(eventually([&] { return child<HoldingsTab>(p, "holdings-tab")->tiles().size() == 4; }));
    // The euro stock adds what its account paid (100) and no gain: 120 + 90 + 100.
    EXPECT_EQ(child<QLabel>(child<HoldingsTab>(p, "holdings-tab"), "holdings-total-value")->text(),
        QStringLiteral("$310.00"));
    // The gain comes from the dollar stocks alone: 120 - 100 and 90 - 100 leave 10.
    EXPECT_EQ(child<QLabel>(child<HoldingsTab>(p, "holdings-tab"), "holdings-gain")->text(),
        QStringLiteral("+$10.00"));
    EXPECT_TRUE(child<design::FxFallbackIndicator>(child<HoldingsTab>(p, "holdings-tab"), "fallbackIndicator")
                    ->isVisible());
    (void)w;
}

// Trades and prices a damaged file holds and this version cannot read are
// left out, and the page says how many of each; mended, they come back and
// the line goes. (The store refuses a security row that would not read.)
TEST_F(PortfolioScreenTest, RowsThatCannotBeReadAreLeftOutAndCounted)
{
    fill();
    // Stored days far outside the calendar, as a damaged file may hold.
    const auto damage
        = [this](const char *sql) { onDocument([sql](db::AppDatabase &d) { d.connection().exec(sql); }); };
    // Hits the euro stock's buy, the one trade with a count of 2.
    damage("UPDATE investment_transactions SET date = 9000000000000000000 WHERE count = '2'");
    // Without a condition it spoils all three stored prices, which is the 3 in the expected text.
    damage("UPDATE investment_prices SET date = 9000000000000000000");
    PortfolioPage &p = page();
    auto *line = child<QLabel>(p, "portfolio-unreadable-line");
    ASSERT_TRUE(eventually([&] { return line->isVisible(); }));
    EXPECT_EQ(line->text(),
        QStringLiteral("1 investment transaction could not be read, so it is not shown or counted. 3 prices "
                       "could not be read, so they are not used."));
    EXPECT_EQ(p.shown(), PortfolioPage::Shown::data) << "the rest still shows";

    // A write to one table counts that table again and keeps the others' counts.
    damage("UPDATE investment_prices SET date = 1795651200");
    // Only prices were written, yet the sentence about the trade must stay. That shows the counts
    // are kept per table and not reset together.
    EXPECT_TRUE(eventually([&] {
        return line->text()
            == QStringLiteral("1 investment transaction could not be read, so it is not shown or counted.");
    })) << line->text().toStdString();
    damage("UPDATE investment_transactions SET date = 1775001600 WHERE count = '2'");
    // With both counts back at none, the line must disappear and not stay on with old text.
    EXPECT_TRUE(eventually([&] { return !line->isVisible(); }));
}

TEST_F(PortfolioScreenTest, SoldOutHoldingsAndTheExportFollowTheSwitch)
{
    const World w = fill();
    // Sells the 5 shares bought in March, which leaves the holding at zero with its trades still
    // stored.
    onDocument([&w](db::AppDatabase &d) {
        db::InvestmentTransactionsCompanion t;
        t.investmentId = w.bbb;
        t.accountId = w.broker;
        t.date = QDate(2026, 5, 1);
        t.type = code(InvestmentTransactionType::sell);
        t.count = dec("5");
        t.price = dec("25");
        db::InvestmentStore(d).addInvestmentTransactionRaw(t);
    });
    PortfolioPage &p = page();
    // Sold-out holdings are hidden to begin with, so three tiles remain: two holdings and the
    // watched security.
    ASSERT_TRUE(eventually([&] { return child<HoldingsTab>(p, "holdings-tab")->tiles().size() == 3; }));
    EXPECT_EQ(child<HoldingsTab>(p, "holdings-tab")->tileOf(w.bbb), nullptr);
    EXPECT_EQ(p.currentGrids().second.rows.size(), 3u);
    QTest::mouseClick(
        child<QCheckBox>(child<HoldingsTab>(p, "holdings-tab"), "holdings-hide-sold-out"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return child<HoldingsTab>(p, "holdings-tab")->tiles().size() == 4; }));
    // The export follows the same switch as the tiles: three rows while sold-out holdings are
    // hidden, four once they show.
    EXPECT_EQ(p.currentGrids().second.rows.size(), 4u);
    // Counterpart of the empty portfolio, where the same call starts nothing.
    p.printCurrent();
    EXPECT_EQ(p.printsStarted(), 1);
}

TEST_F(PortfolioScreenTest, UpdateQuotesShowsItsLinesAndIsNeverLeftBusy)
{
    fill();
    PortfolioPage &p = page();
    ASSERT_TRUE(eventually([&] { return p.shown() == PortfolioPage::Shown::data; }));
    // The fake returns whatever stands here when the update runs, so it is set before the click.
    quoteResult = {.attempted = 3, .updated = 2, .unknownSources = {}};
    QTest::mouseClick(child<QPushButton>(p, "portfolio-update-quotes"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return child<QLabel>(p, "portfolio-quote-result")->isVisible(); }));
    EXPECT_EQ(child<QLabel>(p, "portfolio-quote-result")->text(), QStringLiteral("Updated 2 of 3 quote(s)."));
    EXPECT_FALSE(child<QLabel>(p, "portfolio-quote-no-source")->isVisible());
    EXPECT_TRUE(child<QPushButton>(p, "portfolio-update-quotes")->isEnabled());

    quoteResult = {.attempted = 0, .updated = 0, .unknownSources = {}};
    QTest::mouseClick(child<QPushButton>(p, "portfolio-update-quotes"), Qt::LeftButton);
    // The result line is still visible from the first run, so its visibility would prove nothing.
    // Waiting for the run counter and the end of the update does.
    ASSERT_TRUE(eventually([&] { return quoteRuns == 2 && !p.updating(); }));
    EXPECT_EQ(child<QLabel>(p, "portfolio-quote-result")->text(),
        QStringLiteral("No investments are set up for auto quote download yet."));

    // A failure of the update itself: the button turns while it waits, then
    // comes back and the failure shows once.
    quoteFailure = true;
    // Gives the checks below 400 ms in which the update is pending; without it the failure could
    // come before the busy state is seen.
    quoteSlow = true;
    EXPECT_FALSE(p.quotesSpinning());
    QTest::mouseClick(child<QPushButton>(p, "portfolio-update-quotes"), Qt::LeftButton);
    // Checked straight after the click with no waiting, so the page must enter its busy state
    // within the click itself.
    EXPECT_TRUE(p.quotesSpinning());
    EXPECT_FALSE(child<QPushButton>(p, "portfolio-update-quotes")->isEnabled());
    // The mark turns while the update waits.
    const auto mark = [&p] {
        // Renders the icon as it looks on a disabled button, which this one is while the update
        // runs.
        return child<QPushButton>(p, "portfolio-update-quotes")
            ->icon()
            .pixmap(14, 14, QIcon::Disabled)
            .toImage();
    };
    const QImage turning = mark();
    // Any image that differs from the first proves movement; the angle doesn't matter.
    EXPECT_TRUE(eventually([&] { return mark() != turning; }));
    EXPECT_TRUE(p.updating());
    ASSERT_TRUE(eventually([&] { return quoteRuns == 3 && !p.updating(); }));
    EXPECT_FALSE(p.quotesSpinning());
    EXPECT_TRUE(child<QPushButton>(p, "portfolio-update-quotes")->isEnabled());
    // A failed update must take away the earlier run's result line, or the old figures would seem
    // to belong to it.
    EXPECT_FALSE(child<QLabel>(p, "portfolio-quote-result")->isVisible());
    EXPECT_TRUE(eventually([&] { return !failureShown().isEmpty(); }));
}

// Typed into the share count, each text is read as typed or refused: a
// typed minus was once dropped, so "-5" and "--5" bought 5 shares.
TEST_F(PortfolioScreenTest, TypedShareCountsAreReadAsTypedOrRefused)
{
    fill();
    PortfolioPage &p = page();
    ASSERT_TRUE(eventually([&] { return p.shown() == PortfolioPage::Shown::data; }));
    // Covers a doubled and a leading minus, several commas and a date-like text, all refused, and
    // scientific notation, which is accepted with its full value.
    const struct {
        QString typed;
        std::optional<const char *> count; // none: refused
    } cases[] = {{QStringLiteral("--5"), std::nullopt}, {QStringLiteral("-5"), std::nullopt},
        {QStringLiteral("1,2,3"), std::nullopt}, {QStringLiteral("31/02"), std::nullopt},
        {QStringLiteral("1e5"), "100000"}};
    for (const auto &c : cases) {
        // Read anew in each round, because the accepted case adds a trade.
        const qsizetype before = trades().size();
        // The trades tab is made when it is first shown, so its Add button can't be looked up
        // before this click.
        QTest::mouseClick(child<QTabBar>(p, "portfolio-tabs"), Qt::LeftButton, {},
            child<QTabBar>(p, "portfolio-tabs")->tabRect(1).center());
        QTest::mouseClick(
            child<QPushButton>(child<TransactionsTab>(p, "transactions-tab"), "trades-add"), Qt::LeftButton);
        auto *dialog = waitFor<TradeDialog>();
        ASSERT_NE(dialog, nullptr);
        child<QComboBox>(dialog, "trade-investment")->setFocus();
        // A letter typed on a closed box picks the entry that begins with it: "A" finds AAA and,
        // below, "B" finds Broker.
        QTest::keyClicks(child<QComboBox>(dialog, "trade-investment"), QStringLiteral("A"));
        child<QComboBox>(dialog, "trade-account")->setFocus();
        QTest::keyClicks(child<QComboBox>(dialog, "trade-account"), QStringLiteral("B"));
        for (const auto &[name, text] :
            {std::pair {"trade-shares", c.typed}, std::pair {"trade-price", QStringLiteral("2")}}) {
            child<QLineEdit>(dialog, name)->setFocus();
            // Selecting the field's content first makes the typing replace it, so a prefilled
            // value can't mix with the typed one.
            child<QLineEdit>(dialog, name)->selectAll();
            QTest::keyClicks(child<QLineEdit>(dialog, name), text);
        }
        // The field must show each character typed; a filter that swallowed the minus would fail
        // here, before anything is saved.
        EXPECT_EQ(child<QLineEdit>(dialog, "trade-shares")->text(), c.typed);
        // Turns null when the dialog is destroyed, which is how the test learns that it closed
        // without touching a dead pointer.
        QPointer<TradeDialog> guard(dialog);
        QTest::mouseClick(child<QPushButton>(dialog, "trade-add"), Qt::LeftButton);
        if (!c.count) {
            ASSERT_TRUE(eventually([&] { return !child<QLabel>(dialog, "trade-error")->text().isEmpty(); }));
            EXPECT_EQ(child<QLabel>(dialog, "trade-error")->text(), QStringLiteral("Enter valid numbers."))
                << c.typed.toStdString();
            // The message alone isn't enough: nothing may have been stored either.
            EXPECT_EQ(trades().size(), before) << c.typed.toStdString();
            dialog->done(0);
            // The next round looks for a visible dialog by its type, so this one must be gone
            // first.
            ASSERT_TRUE(eventually([&] { return guard.isNull(); }));
            continue;
        }
        ASSERT_TRUE(eventually([&] { return guard.isNull(); }))
            << child<QLabel>(dialog, "trade-error")->text().toStdString();
        ASSERT_TRUE(eventually([&] { return trades().size() == before + 1; }));
        // Compared with the stored trade, so "1e5" has to arrive as 100000 and not as 1 or 15.
        EXPECT_EQ(trades().back().count, dec(*c.count));
    }
}

TEST_F(PortfolioScreenTest, ATradeIsAddedFromTheKeyboardAndDeletedWithItsCashEntry)
{
    const World w = fill();
    PortfolioPage &p = page();
    ASSERT_TRUE(eventually([&] { return p.shown() == PortfolioPage::Shown::data; }));
    QTest::mouseClick(child<QTabBar>(p, "portfolio-tabs"), Qt::LeftButton, {},
        child<QTabBar>(p, "portfolio-tabs")->tabRect(1).center());
    ASSERT_EQ(child<QTabBar>(p, "portfolio-tabs")->currentIndex(), 1);
    // The three buys of fill(); the count is awaited so that the later 4 can only come from the
    // trade added here.
    ASSERT_TRUE(
        eventually([&] { return child<TransactionsTab>(p, "transactions-tab")->shownIds().size() == 3; }));
    QTest::mouseClick(
        child<QPushButton>(child<TransactionsTab>(p, "transactions-tab"), "trades-add"), Qt::LeftButton);
    auto *dialog = waitFor<TradeDialog>();
    ASSERT_NE(dialog, nullptr);

    // Add with nothing chosen says what is missing.
    QTest::mouseClick(child<QPushButton>(dialog, "trade-add"), Qt::LeftButton);
    EXPECT_EQ(child<QLabel>(dialog, "trade-error")->text(), QStringLiteral("Choose an investment."));
    child<QComboBox>(dialog, "trade-investment")->setFocus();
    QTest::keyClicks(child<QComboBox>(dialog, "trade-investment"), QStringLiteral("A"));
    ASSERT_EQ(child<QComboBox>(dialog, "trade-investment")->currentText(), QStringLiteral("AAA"));
    QTest::mouseClick(child<QPushButton>(dialog, "trade-add"), Qt::LeftButton);
    // The checks run in order: with the investment chosen, the next thing missing is the account.
    EXPECT_EQ(child<QLabel>(dialog, "trade-error")->text(), QStringLiteral("Choose an account."));
    child<QComboBox>(dialog, "trade-account")->setFocus();
    QTest::keyClicks(child<QComboBox>(dialog, "trade-account"), QStringLiteral("B"));
    // The type: dividend hides the shares.
    child<QComboBox>(dialog, "trade-type")->setFocus();
    QTest::keyClick(child<QComboBox>(dialog, "trade-type"), Qt::Key_Down);
    QTest::keyClick(child<QComboBox>(dialog, "trade-type"), Qt::Key_Down);
    // Two steps down from the type the dialog opens with.
    ASSERT_EQ(child<QComboBox>(dialog, "trade-type")->currentText(), QStringLiteral("Dividend"));
    EXPECT_FALSE(child<QLineEdit>(dialog, "trade-shares")->isVisible());
    child<QLineEdit>(dialog, "trade-dividend")->setFocus();
    child<QLineEdit>(dialog, "trade-dividend")->selectAll();
    // Dividend 10 and commission 1 are picked so that the cash entry checked below is neither of
    // them.
    QTest::keyClicks(child<QLineEdit>(dialog, "trade-dividend"), QStringLiteral("10"));
    child<QLineEdit>(dialog, "trade-commission")->selectAll();
    QTest::keyClicks(child<QLineEdit>(dialog, "trade-commission"), QStringLiteral("1"));
    EXPECT_FALSE(child<QWidget>(dialog, "trade-cash-section")->isVisible()); // same currency
    // The symbol in front of an amount may not exist at all when the currencies agree; if it does,
    // it must be hidden.
    for (QLineEdit *field :
        {child<QLineEdit>(dialog, "trade-commission"), child<QLineEdit>(dialog, "trade-dividend")})
        if (auto *prefix = field->findChild<QLabel *>(field->objectName() + QStringLiteral("-prefix"))) {
            EXPECT_FALSE(prefix->isVisible());
        }
    QPointer<TradeDialog> guard(dialog);
    child<QPushButton>(dialog, "trade-add")->setFocus();
    // Space on the focused button, so that the whole entry also works without the mouse.
    QTest::keyClick(child<QPushButton>(dialog, "trade-add"), Qt::Key_Space);
    ASSERT_TRUE(eventually([&] { return guard.isNull(); }));
    ASSERT_TRUE(
        eventually([&] { return child<TransactionsTab>(p, "transactions-tab")->shownIds().size() == 4; }));
    // Rows stand newest first, and the new trade is later than those of fill(), so it is in front.
    const std::int64_t added = child<TransactionsTab>(p, "transactions-tab")->shownIds().front();
    // Saving the trade must also have written a cash entry and linked it; the id is kept to follow
    // that entry through the delete.
    const std::optional<std::int64_t> cash = trades().back().linkedTransactionId;
    ASSERT_TRUE(cash);
    // The account receives the dividend less the commission: 10 - 1 = 9.
    EXPECT_EQ(onDocument([cash](db::AppDatabase &d) {
        return db::selectRows(d.tables().transactions(), QStringLiteral("WHERE id = %1").arg(*cash))
            .front()
            .amount;
    }),
        dec("9"));

    // Delete asks; Cancel keeps both.
    QTest::mouseClick(
        child<design::ActionListView>(child<TransactionsTab>(p, "transactions-tab"), "trades-list")
            ->viewport(),
        Qt::LeftButton, {}, child<TransactionsTab>(p, "transactions-tab")->deletePointOf(added));
    auto *question = waitFor<QMessageBox>(QStringLiteral("confirm"));
    ASSERT_NE(question, nullptr);
    question->reject();
    ASSERT_TRUE(eventually([&] { return !question->isVisible(); }));
    // Read from storage, so a row that merely stayed on screen would not hide a delete that had
    // gone through.
    EXPECT_EQ(trades().size(), 4);
    QTest::mouseClick(
        child<design::ActionListView>(child<TransactionsTab>(p, "transactions-tab"), "trades-list")
            ->viewport(),
        Qt::LeftButton, {}, child<TransactionsTab>(p, "transactions-tab")->deletePointOf(added));
    // A new question each time, so the pointer from the cancelled one must be replaced.
    question = waitFor<QMessageBox>(QStringLiteral("confirm"));
    ASSERT_NE(question, nullptr);
    QTest::mouseClick(question->findChild<QPushButton *>(QStringLiteral("confirm-accept")), Qt::LeftButton);
    ASSERT_TRUE(
        eventually([&] { return child<TransactionsTab>(p, "transactions-tab")->shownIds().size() == 3; }));
    EXPECT_EQ(trades().size(), 3);
    // The cash entry is deleted by marking it, so the query looks for an unmarked row with that
    // id.
    EXPECT_TRUE(onDocument([cash](db::AppDatabase &d) {
        return db::selectRows(
            d.tables().transactions(), QStringLiteral("WHERE id = %1 AND deleted_at IS NULL").arg(*cash))
            .isEmpty();
    }));
    (void)w;
}

TEST_F(PortfolioScreenTest, TradeRowsAreDeletedByTheirButtonOrTheDeleteKeyWithTheirCashAndPatchedInPlace)
{
    const World w = fill();
    // Two later buys with their cash entries, through the page's own writes.
    PortfolioLists lists(state->document().database());
    QList<std::int64_t> added;
    // Two days in May, later than the trades of fill(), so both stand at the top with the second
    // one first.
    for (int day : {10, 11}) {
        // Each buy is awaited before the next starts, so added[0] is the older trade and added[1]
        // the newer.
        const Expected<std::int64_t, Message> id = page_testing::await(lists.addTrade({.accountId = w.broker,
            .date = QDate(2026, 5, day),
            .investmentId = w.aaa,
            .symbol = QStringLiteral("AAA"),
            .type = InvestmentTransactionType::buy,
            .count = dec("1"),
            .price = dec("10"),
            .commission = dec("0")}));
        ASSERT_TRUE(id);
        added.push_back(id.value());
    }
    // Gives nothing both for an unknown trade and for one without a cash entry; the assertion
    // below rules out both.
    const auto cashOf = [this](std::int64_t trade) {
        for (const db::InvestmentTransaction &t : trades())
            if (t.id == trade)
                return t.linkedTransactionId;
        return std::optional<std::int64_t>();
    };
    // True while the cash entry exists and isn't marked as deleted.
    const auto liveCash = [this](std::int64_t cash) {
        return onDocument([cash](db::AppDatabase &d) {
            return !db::selectRows(
                d.tables().transactions(), QStringLiteral("WHERE id = %1 AND deleted_at IS NULL").arg(cash))
                        .isEmpty();
        });
    };
    const std::optional<std::int64_t> newestCash = cashOf(added[1]);
    const std::optional<std::int64_t> olderCash = cashOf(added[0]);
    ASSERT_TRUE(newestCash && olderCash);

    PortfolioPage &p = page();
    ASSERT_TRUE(eventually([&] { return p.shown() == PortfolioPage::Shown::data; }));
    // The tab is made, and its rows filled, once it shows.
    EXPECT_EQ(p.findChild<TransactionsTab *>(), nullptr);
    QTest::mouseClick(child<QTabBar>(p, "portfolio-tabs"), Qt::LeftButton, {},
        child<QTabBar>(p, "portfolio-tabs")->tabRect(1).center());
    TransactionsTab *tab = child<TransactionsTab>(p, "transactions-tab");
    ASSERT_TRUE(eventually([&] { return tab->shownIds().size() == 5; }));
    EXPECT_EQ(tab->shownIds().mid(0, 2), (QList<std::int64_t> {added[1], added[0]}));
    design::ActionListView *list = child<design::ActionListView>(tab, "trades-list");
    // data() without a role asks for the display text, which is the row's title.
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), QStringLiteral("AAA — Buy"));
    EXPECT_EQ(
        list->model()->index(0, 0).data(design::rowSubtitleRole).toString(), QStringLiteral("1 sh @ $10.00"));
    // Connected after the first fill, so they record only what the later steps do to the model.
    int resets = 0;
    QList<std::pair<int, int>> removed;
    QObject::connect(list->model(), &QAbstractItemModel::modelReset, [&resets] { ++resets; });
    QObject::connect(list->model(), &QAbstractItemModel::rowsRemoved,
        [&removed](const QModelIndex &, int first, int last) {
            removed.push_back({first, last});
        });

    // Narrowed to one investment and back: the same rows in the same order.
    child<QComboBox>(tab, "trades-filter")->setFocus();
    QTest::keyClick(child<QComboBox>(tab, "trades-filter"), Qt::Key_Down);
    // One step down picks AAA, the first by symbol: its buy from fill() and the two added here.
    ASSERT_TRUE(eventually([&] { return tab->shownIds().size() == 3; }));
    QTest::keyClick(child<QComboBox>(tab, "trades-filter"), Qt::Key_Up);
    ASSERT_TRUE(eventually([&] { return tab->shownIds().size() == 5; }));
    EXPECT_EQ(tab->shownIds().mid(0, 2), (QList<std::int64_t> {added[1], added[0]}));

    // A trade dated past the others moves without the list starting over,
    // and moves back the same way.
    const auto redate = [this](std::int64_t trade, QDate day) {
        onDocument([trade, day](db::AppDatabase &d) {
            db::InvestmentTransactionsCompanion c;
            c.date = day;
            return d.tables().investmentTransactions().update(c, QStringLiteral("id = ?"), {trade});
        });
    };
    redate(added[1], QDate(2020, 1, 1));
    // The first and last rows are awaited together, since a count would stay at 5 and show nothing
    // of the move.
    ASSERT_TRUE(eventually(
        [&] { return tab->shownIds().first() == added[0] && tab->shownIds().last() == added[1]; }));
    EXPECT_EQ(tab->shownIds().size(), 5);
    redate(added[1], QDate(2026, 5, 11));
    ASSERT_TRUE(eventually([&] { return tab->shownIds().first() == added[1]; }));
    EXPECT_EQ(tab->shownIds().mid(0, 2), (QList<std::int64_t> {added[1], added[0]}));
    // Filtering and both moves must have been reported as rows leaving and coming; a reset would
    // lose the current row and the scroll position.
    EXPECT_EQ(resets, 0);
    // Forgets the removals made by filtering and moving, so that the check further down sees the
    // delete alone.
    removed.clear();

    // Tab from the filter reaches the list on its first row; Down moves on.
    QTest::keyClick(child<QComboBox>(tab, "trades-filter"), Qt::Key_Tab);
    ASSERT_TRUE(list->hasFocus());
    EXPECT_EQ(list->currentIndex().row(), 0);
    QTest::keyClick(list, Qt::Key_Down);
    // Row 1 is added[0], the older of the two, so that is the trade the Delete key asks about
    // next.
    EXPECT_EQ(list->currentIndex().row(), 1);

    // Delete on the current row asks; Cancel keeps it.
    QTest::keyClick(list, Qt::Key_Delete);
    auto *question = waitFor<QMessageBox>(QStringLiteral("confirm"));
    ASSERT_NE(question, nullptr);
    question->reject();
    ASSERT_TRUE(eventually([&] { return !question->isVisible(); }));
    EXPECT_EQ(tab->shownIds().size(), 5);
    // The question had the focus, so the list is given it again before the next key.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Delete);
    question = waitFor<QMessageBox>(QStringLiteral("confirm"));
    ASSERT_NE(question, nullptr);
    QTest::mouseClick(question->findChild<QPushButton *>(QStringLiteral("confirm-accept")), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return tab->shownIds().size() == 4; }));
    EXPECT_FALSE(tab->shownIds().contains(added[0]));
    // The deleted trade's cash entry goes with it, while the entry of its neighbour must stay.
    EXPECT_FALSE(liveCash(*olderCash));
    EXPECT_TRUE(liveCash(*newestCash));
    // One row went, and only it.
    EXPECT_EQ(removed, (QList<std::pair<int, int>> {{1, 1}}));
    EXPECT_EQ(resets, 0);

    // Right reaches the row's Delete and names it; the painted button deletes too.
    list->setFocus();
    list->setCurrentIndex(tab->indexOf(added[1]));
    QTest::keyClick(list, Qt::Key_Right);
    // Button 0 is Delete, the only one a row has.
    EXPECT_EQ(list->focusedButton(), std::optional<int>(0));
    EXPECT_EQ(list->accessibleDescription(), QStringLiteral("Delete"));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, tab->deletePointOf(added[1]));
    question = waitFor<QMessageBox>(QStringLiteral("confirm"));
    ASSERT_NE(question, nullptr);
    QTest::mouseClick(question->findChild<QPushButton *>(QStringLiteral("confirm-accept")), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return tab->shownIds().size() == 3; }));
    EXPECT_FALSE(liveCash(*newestCash));
    EXPECT_EQ(resets, 0);
    // Tab leaves the list for the Add button, once the page's window is active again.
    p.activateWindow();
    // Activating a window takes effect later, so the focus is asked for again on each poll until
    // it holds.
    ASSERT_TRUE(eventually([&] {
        list->setFocus();
        return list->hasFocus();
    }));
    QTest::keyClick(list, Qt::Key_Tab);
    EXPECT_TRUE(child<QPushButton>(tab, "trades-add")->hasFocus());
}

TEST_F(PortfolioScreenTest, ManyHoldingsGetTilesAsTheyComeIntoViewAndANewPriceOnlyPatchesTheRows)
{
    constexpr int kCount = 60;
    const World w = fill();
    QList<std::int64_t> ids = addHoldings(w, kCount);
    PortfolioPage &p = page();
    HoldingsTab *tab = child<HoldingsTab>(p, "holdings-tab");
    // Waits for the first tiles and not for a number of them, since how many are made depends on
    // the height of the view.
    ASSERT_TRUE(
        eventually([&] { return p.shown() == PortfolioPage::Shown::data && !tab->tiles().isEmpty(); }));
    // Time for growth already queued to finish; otherwise the first count could rise by itself and
    // spoil the comparison below.
    QTest::qWait(50);
    const qsizetype first = tab->tiles().size();
    EXPECT_LT(first, kCount);
    EXPECT_GT(tab->rowsLeft(), 0);

    // Down past the last tile made makes the next one and moves to it.
    HoldingTile *last = tab->tiles().last();
    // Taken before the key press: the press must use up rows that had no tile yet.
    const int left = tab->rowsLeft();
    last->setFocus();
    QTest::keyClick(last, Qt::Key_Down);
    EXPECT_LT(tab->rowsLeft(), left);
    ASSERT_GT(tab->tiles().size(), first);
    // The list held first tiles before, so index first is the earliest of those made by the key
    // press.
    EXPECT_TRUE(tab->tiles().value(first)->hasFocus());

    // Scrolled to the end, every tile is there, the watched one last.
    QScrollBar *bar = tab->findChild<QScrollArea *>()->verticalScrollBar();
    // Tiles made at the bottom lengthen the content and move the maximum, so one jump isn't
    // enough. The limit of 50 ends the loop if no more tiles come.
    for (int i = 0; i < 50 && tab->rowsLeft() > 0; ++i) {
        bar->setValue(bar->maximum());
        QTest::qWait(5);
    }
    EXPECT_EQ(tab->rowsLeft(), 0);
    // The 60 added here plus the four securities of fill().
    EXPECT_EQ(tab->tiles().size(), kCount + 4);
    EXPECT_EQ(tab->tiles().last(), tab->tileOf(w.watch));
    EXPECT_NE(tab->tileOf(ids.back()), nullptr);

    // A new price: the rows are those a full computation gives, the tile and total follow.
    const QString totalBefore = child<QLabel>(tab, "holdings-total-value")->text();
    onDocument([id = ids[3]](db::AppDatabase &d) {
        db::InvestmentPricesCompanion price;
        price.investmentId = id;
        price.date = QDate(2026, 11, 20);
        price.price = dec("7");
        db::InvestmentStore(d).upsertInvestmentPrice(price);
    });
    // This holding had no price before, so the text can only come from the new one.
    ASSERT_TRUE(eventually([&] { return tab->tileOf(ids[3])->texts().price == QStringLiteral("$7.00"); }));
    // The holding counted 5 at cost and now counts 7, so the total must move.
    EXPECT_NE(child<QLabel>(tab, "holdings-total-value")->text(), totalBefore);
    // Works the rows out from scratch with the snapshot's own data. The page patches its rows when
    // a price arrives, and the outcome must not differ from a full computation.
    const PortfolioSnapshot &s = p.snapshot();
    QList<HoldingRow> expected;
    for (const HoldingRow &row : computeHoldings(
             s.investments, s.trades, s.prices, s.accountCurrencies, s.cash, [](const QString &id) {
                 const market::QuoteProvider *provider = market::quoteProviderById(id);
                 return provider ? provider->displayName() : QString();
             }))
        if (!row.isSoldOut())
            expected.push_back(row);
    // Compares whole rows in order, so a stale field or a misplaced row fails as well.
    EXPECT_EQ(p.rows(), expected);
}

TEST_F(PortfolioScreenTest, TilesFillTheRoomAWindowGrownTallerOpens)
{
    const World w = fill();
    addHoldings(w, 60);
    // Shown directly and not through page(), because the test needs a low window to start from.
    auto &p = show(std::make_unique<PortfolioPage>(options()), QSize(900, 420));
    HoldingsTab *tab = child<HoldingsTab>(p, "holdings-tab");
    ASSERT_TRUE(
        eventually([&] { return p.shown() == PortfolioPage::Shown::data && !tab->tiles().isEmpty(); }));
    QScrollArea *scroll = tab->findChild<QScrollArea *>();
    // Every tile made lies in the rows the view can reach at its height.
    const auto lastBottom = [&] {
        // Bottom edge of the last tile in the coordinates of the scrolled content.
        const HoldingTile *last = tab->tiles().last();
        return last->mapTo(scroll->widget(), QPoint(0, last->height())).y();
    };
    // Bottom edge of the visible part in the same coordinates: the scroll offset plus the height
    // of the viewport.
    const auto viewBottom
        = [&] { return scroll->verticalScrollBar()->value() + scroll->viewport()->height(); };
    ASSERT_TRUE(eventually([&] { return lastBottom() >= viewBottom(); }));
    // The growth the first show queued has run.
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();

    // No scroll, only a taller window: the room it opens gets its tiles.
    p.resize(900, 1400);
    EXPECT_TRUE(eventually([&] { return lastBottom() >= viewBottom(); }));
    // Rows must still be left over, which shows that the room was filled and not that all tiles
    // were simply made at once.
    EXPECT_GT(tab->rowsLeft(), 0);
}

TEST_F(PortfolioScreenTest, AFocusedTileShowsItsRing)
{
    const World w = fill();
    PortfolioPage &p = page();
    ASSERT_TRUE(eventually([&] { return child<HoldingsTab>(p, "holdings-tab")->tileOf(w.bbb) != nullptr; }));
    HoldingTile *tile = child<HoldingsTab>(p, "holdings-tab")->tileOf(w.bbb);
    // One pixel in from the left edge at half height, where the ring runs and no text is drawn.
    const QPoint edge(1, tile->height() / 2);
    const QColor plain = tile->grab().toImage().pixelColor(edge);
    // Focus given for the Tab key's reason, as a keyboard user would bring it.
    tile->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(tile->hasFocus());
    const QColor focused = tile->grab().toImage().pixelColor(edge);
    EXPECT_NE(focused, plain);
    // Drawn in the theme's primary colour.
    const QColor primary = QColor::fromRgba(design::schemeOf(tile).primary);
    // Compares summed distances in red, green and blue. The focused pixel has to be nearer to the
    // primary colour, not equal to it, so a ring blended with its background passes.
    EXPECT_LT(std::abs(focused.red() - primary.red()) + std::abs(focused.green() - primary.green())
            + std::abs(focused.blue() - primary.blue()),
        std::abs(plain.red() - primary.red()) + std::abs(plain.green() - primary.green())
            + std::abs(plain.blue() - primary.blue()));
}

// The tile draws its actions itself: the keyboard walks them after the tile
// as it would buttons, and assistive technology sees the tile's figures and
// each action as a button it can press.
TEST_F(PortfolioScreenTest, TheTilesActionsTakeTheKeyboardAndAssistiveTechnology)
{
    const World w = fill();
    PortfolioPage &p = page();
    HoldingsTab *tab = child<HoldingsTab>(p, "holdings-tab");
    ASSERT_TRUE(eventually([&] { return tab->tileOf(w.aaa) && tab->tileOf(w.bbb); }));
    HoldingTile *aaa = tab->tileOf(w.aaa);
    p.activateWindow();
    // A widget gets focus only in an active window, and activation comes later, so both are tried
    // until they hold.
    ASSERT_TRUE(eventually([&] {
        aaa->setFocus(Qt::TabFocusReason);
        return aaa->hasFocus();
    }));
    // The tile itself comes first; no action is marked until Tab is pressed.
    EXPECT_EQ(aaa->focusedAction(), std::nullopt);
    for (const HoldingTile::Action action : {HoldingTile::Action::open, HoldingTile::Action::view,
             HoldingTile::Action::add, HoldingTile::Action::remove}) {
        // Four presses walk open, view, add and remove, and the focus stays with the tile all the
        // while.
        QTest::keyClick(aaa, Qt::Key_Tab);
        ASSERT_TRUE(aaa->hasFocus());
        EXPECT_EQ(aaa->focusedAction(), action);
    }
    QTest::keyClick(aaa, Qt::Key_Backtab);
    QTest::keyClick(aaa, Qt::Key_Backtab);
    QTest::keyClick(aaa, Qt::Key_Backtab);
    // Three steps back from remove: add, view, open.
    EXPECT_EQ(aaa->focusedAction(), HoldingTile::Action::open);
    // Return presses the focused action, not the tile's own Add.
    QTest::keyClick(aaa, Qt::Key_Return);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].contains(QStringLiteral("AAA")));
    // On the tile itself Return opens the trade dialog, so its absence shows that the key went to
    // the action alone.
    EXPECT_TRUE(p.findChildren<TradeDialog *>().isEmpty());
    // Past the last action the focus leaves the tile; coming back with Shift+Tab lands there.
    QTest::keyClick(aaa, Qt::Key_Tab);
    QTest::keyClick(aaa, Qt::Key_Tab);
    QTest::keyClick(aaa, Qt::Key_Tab);
    QTest::keyClick(aaa, Qt::Key_Tab);
    // From open, three presses reach remove and the fourth goes past the end.
    EXPECT_FALSE(aaa->hasFocus());
    HoldingTile *bbb = tab->tileOf(w.bbb);
    // The focus goes to the first tile and then to the second in each try, so that the second one
    // receives a real change with the Shift+Tab reason.
    ASSERT_TRUE(eventually([&] {
        aaa->setFocus(Qt::OtherFocusReason);
        bbb->setFocus(Qt::BacktabFocusReason);
        return bbb->hasFocus();
    }));
    EXPECT_EQ(bbb->focusedAction(), HoldingTile::Action::remove);

    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(aaa);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->text(QAccessible::Name), aaa->texts().title);
    EXPECT_TRUE(face->text(QAccessible::Description).contains(QStringLiteral("+$20.00 (20.0%)")))
        << face->text(QAccessible::Description).toStdString();
    ASSERT_EQ(face->childCount(), HoldingTile::kActions);
    // The children stand in the order of the actions, so the action's value serves as the child's
    // index.
    QAccessibleInterface *view = face->child(int(HoldingTile::Action::view));
    EXPECT_EQ(view->role(), QAccessible::Button);
    EXPECT_EQ(view->text(QAccessible::Name), QStringLiteral("View transactions"));
    // Assistive technology works in screen coordinates, so the painted rectangle is mapped before
    // the comparison; the next check goes the other way, from a point to the child.
    EXPECT_EQ(view->rect().center(), aaa->mapToGlobal(aaa->actionRect(HoldingTile::Action::view).center()));
    EXPECT_EQ(face->childAt(view->rect().center().x(), view->rect().center().y()), view);
    // Pressed through the accessibility interface, it must have the same effect as a click on the
    // action: the other tab with one trade.
    view->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(eventually([&] {
        return child<QTabBar>(p, "portfolio-tabs")->currentIndex() == 1
            && child<TransactionsTab>(p, "transactions-tab")->shownIds().size() == 1;
    }));
}

TEST_F(PortfolioScreenTest, ACrossCurrencyTradeIsPrefilledAtTheStoredRateAndKeepsATypedAmount)
{
    const World w = fill();
    PortfolioPage &p = page();
    ASSERT_TRUE(
        eventually([&] { return child<HoldingsTab>(p, "holdings-tab")->tileOf(w.eurStock) != nullptr; }));
    HoldingTile *tile = child<HoldingsTab>(p, "holdings-tab")->tileOf(w.eurStock);
    QTest::mouseClick(tile, Qt::LeftButton, {}, tile->actionRect(HoldingTile::Action::add).center());
    auto *dialog = waitFor<TradeDialog>();
    ASSERT_NE(dialog, nullptr);
    child<QComboBox>(dialog, "trade-account")
        ->setCurrentIndex(child<QComboBox>(dialog, "trade-account")->findText(QStringLiteral("Broker")));
    child<QLineEdit>(dialog, "trade-shares")->setText(QStringLiteral("2"));
    child<QLineEdit>(dialog, "trade-price")->setText(QStringLiteral("50"));
    ASSERT_TRUE(child<QWidget>(dialog, "trade-cash-section")->isVisible());
    // 2 × 50 = 100 euros at the stored rate of 1.1, written with the dollar's two places.
    EXPECT_EQ(child<QLineEdit>(dialog, "trade-cash")->text(), QStringLiteral("110.00"));
    EXPECT_EQ(child<QLabel>(dialog, "trade-cash-label")->text(), QStringLiteral("Cash debited (USD)"));
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("trade-cash-rate-note"))->text(),
        QStringLiteral("1 EUR = 1.1 USD, latest stored rate"));
    EXPECT_EQ(
        dialog->findChild<QLabel *>(QStringLiteral("trade-total"))->text(), QStringLiteral("Total: €100.00"));
    // The security's amounts carry its symbol before the number, not in it; the cash the account's.
    for (QLineEdit *field : {child<QLineEdit>(dialog, "trade-price"),
             child<QLineEdit>(dialog, "trade-commission"), child<QLineEdit>(dialog, "trade-cash")}) {
        // The prefix is found by its name, the field's own plus "-prefix", so renaming a field
        // affects this too.
        auto *prefix = field->findChild<QLabel *>(field->objectName() + QStringLiteral("-prefix"));
        ASSERT_NE(prefix, nullptr) << field->objectName().toStdString();
        EXPECT_TRUE(prefix->isVisible());
        EXPECT_EQ(prefix->text(),
            field == child<QLineEdit>(dialog, "trade-cash") ? QStringLiteral("$ ") : QStringLiteral("€ "));
        // The text must begin to the right of the symbol, or the two would overlap.
        EXPECT_GE(field->textMargins().left(), prefix->width());
    }
    EXPECT_EQ(child<QLineEdit>(dialog, "trade-price")->text(), QStringLiteral("50"));
    child<QLineEdit>(dialog, "trade-price")->setText(QStringLiteral("60"));
    // The amount follows the price as long as it hasn't been typed: 2 × 60 × 1.1 = 132.
    EXPECT_EQ(child<QLineEdit>(dialog, "trade-cash")->text(), QStringLiteral("132.00"));
    // A typed amount stays; cleared, the next change fills it again.
    child<QLineEdit>(dialog, "trade-cash")->selectAll();
    // Sent as keys, since setText() doesn't count as an edit by the user for a QLineEdit, and the
    // rule is about typed amounts.
    QTest::keyClicks(child<QLineEdit>(dialog, "trade-cash"), QStringLiteral("120"));
    child<QLineEdit>(dialog, "trade-price")->setText(QStringLiteral("70"));
    // The new price would have given 2 × 70 × 1.1 = 154; the typed 120 must win.
    EXPECT_EQ(child<QLineEdit>(dialog, "trade-cash")->text(), QStringLiteral("120"));
    child<QLineEdit>(dialog, "trade-cash")->clear();
    // clear() is no user edit either, so a space is typed to make one whose content is blank.
    QTest::keyClicks(child<QLineEdit>(dialog, "trade-cash"), QStringLiteral(" "));
    child<QLineEdit>(dialog, "trade-cash")->clear();
    child<QLineEdit>(dialog, "trade-price")->setText(QStringLiteral("50"));
    // Back to the computed 2 × 50 × 1.1, now that the typed amount has been given up.
    EXPECT_EQ(child<QLineEdit>(dialog, "trade-cash")->text(), QStringLiteral("110.00"));
    // More places than dollars have: refused with its words.
    child<QLineEdit>(dialog, "trade-cash")->setText(QStringLiteral("110.005"));
    // Three decimal places where dollars have two: the amount must block Add and not be rounded in
    // silence.
    EXPECT_FALSE(child<QPushButton>(dialog, "trade-add")->isEnabled());
    EXPECT_FALSE(dialog->findChild<QLabel *>(QStringLiteral("trade-cash-problem"))->text().isEmpty());
    dialog->reject();
}

TEST_F(PortfolioScreenTest, WithoutAStoredRateAddWaitsForACashAmount)
{
    const World w = fill(false);
    PortfolioPage &p = page();
    ASSERT_TRUE(eventually([&] { return p.shown() == PortfolioPage::Shown::data; }));
    // The page returns a more general pointer; the cast relies on this call opening a trade
    // dialog.
    auto *dialog = static_cast<TradeDialog *>(p.showTransactionDialog(w.eurStock));
    // The broker is the only account stored, so it is entry 0.
    child<QComboBox>(dialog, "trade-account")->setCurrentIndex(0);
    child<QLineEdit>(dialog, "trade-shares")->setText(QStringLiteral("2"));
    child<QLineEdit>(dialog, "trade-price")->setText(QStringLiteral("50"));
    ASSERT_TRUE(child<QWidget>(dialog, "trade-cash-section")->isVisible());
    // With no rate there must be no guess, such as taking the 100 euros for dollars; the field
    // stays empty and a line asks for the amount.
    EXPECT_TRUE(child<QLineEdit>(dialog, "trade-cash")->text().isEmpty());
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("trade-cash-no-rate"))->text(),
        QStringLiteral("No EUR to USD rate is stored."));
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("trade-cash-enter"))->text(),
        QStringLiteral("Enter the amount debited."));
    EXPECT_FALSE(child<QPushButton>(dialog, "trade-add")->isEnabled());
    QTest::keyClicks(child<QLineEdit>(dialog, "trade-cash"), QStringLiteral("0"));
    // Zero is a number but no amount that could have been debited, so Add must stay off.
    EXPECT_FALSE(child<QPushButton>(dialog, "trade-add")->isEnabled());
    child<QLineEdit>(dialog, "trade-cash")->clear();
    // Any positive amount will do here, as there is no rate to hold it against.
    QTest::keyClicks(child<QLineEdit>(dialog, "trade-cash"), QStringLiteral("115"));
    EXPECT_TRUE(child<QPushButton>(dialog, "trade-add")->isEnabled());
    const qsizetype before = trades().size();
    QPointer<TradeDialog> guard(dialog);
    QTest::mouseClick(child<QPushButton>(dialog, "trade-add"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return guard.isNull(); }));
    // Shows that the typed amount is enough to save the trade, not just to enable the button.
    EXPECT_EQ(trades().size(), before + 1);
}

TEST_F(PortfolioScreenTest, DeletingAHoldingAsksNothingAndCanBeUndone)
{
    const World w = fill();
    PortfolioPage &p = page();
    ASSERT_TRUE(
        eventually([&] { return child<HoldingsTab>(p, "holdings-tab")->tileOf(w.watch) != nullptr; }));
    HoldingTile *tile = child<HoldingsTab>(p, "holdings-tab")->tileOf(w.watch);
    QTest::mouseClick(tile, Qt::LeftButton, {}, tile->actionRect(HoldingTile::Action::remove).center());
    // The tile has to go without any question being answered, which is why the step after it is an
    // undo.
    ASSERT_TRUE(
        eventually([&] { return child<HoldingsTab>(p, "holdings-tab")->tileOf(w.watch) == nullptr; }));
    // Checked first, because the next line reaches through the value.
    ASSERT_TRUE(state->document().undo().value());
    EXPECT_EQ(state->document().undo().value()->singleUndoLabel, QStringLiteral("WAT moved to trash"));
    // The callback runs when the undo can't be carried out, so the test fails there and not only
    // in the wait below.
    page_testing::await(state->document().undo().undoLast([] { ADD_FAILURE() << "undo failed"; }));
    EXPECT_TRUE(
        eventually([&] { return child<HoldingsTab>(p, "holdings-tab")->tileOf(w.watch) != nullptr; }));
}

TEST_F(PortfolioScreenTest, TheFormSearchesOnceAfterTypingAndShowsOnlyTheNewestAnswer)
{
    PortfolioPage &p = page();
    ASSERT_EQ(p.shown(), PortfolioPage::Shown::empty);
    auto *form = static_cast<InvestmentFormDialog *>(p.showInvestmentDialog(std::nullopt));
    ASSERT_TRUE(eventually([&] { return child<QLineEdit>(form, "investment-symbol")->hasFocus(); }));
    // The one answer the fake gives; it is in place before the typing, as the search reads it
    // later.
    matches = {{.symbol = QStringLiteral("AAPL"),
        .name = QStringLiteral("Apple Inc."),
        .exchange = QStringLiteral("NASDAQ"),
        .type = {},
        .source = QStringLiteral("twelvedata")}};
    QTest::keyClicks(child<QLineEdit>(form, "investment-symbol"), QStringLiteral("ap"));
    // A second burst of keys before the clock moves: the pause must count from the last key. The
    // field also turns the letters into capitals.
    QTest::keyClicks(child<QLineEdit>(form, "investment-symbol"), QStringLiteral("p"));
    EXPECT_EQ(child<QLineEdit>(form, "investment-symbol")->text(), QStringLiteral("APP"));
    // The fixture's clock stands still until moved, so the 400 ms pause can be tested exactly:
    // nothing at 399, a search with the next millisecond.
    clock.advance(std::chrono::milliseconds(399));
    EXPECT_TRUE(searched.isEmpty()) << "the search waits for a pause in the typing";
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(eventually([&] { return child<QListWidget>(form, "investment-matches")->count() == 1; }));
    // One search for the complete text, none for "AP" on the way.
    EXPECT_EQ(searched, QStringList {QStringLiteral("APP")});
    EXPECT_EQ(child<QListWidget>(form, "investment-matches")->item(0)->text(),
        QStringLiteral("AAPL  Apple Inc.\nNASDAQ  ·  via Twelve Data"));
    // Picking fills the symbol, the name, the exchange and the provider; no new search.
    child<QListWidget>(form, "investment-matches")->setFocus();
    child<QListWidget>(form, "investment-matches")->setCurrentRow(0);
    QTest::keyClick(child<QListWidget>(form, "investment-matches"), Qt::Key_Return);
    EXPECT_EQ(child<QLineEdit>(form, "investment-symbol")->text(), QStringLiteral("AAPL"));
    EXPECT_EQ(child<QLineEdit>(form, "investment-name")->text(), QStringLiteral("Apple Inc."));
    EXPECT_EQ(form->exchange(), QStringLiteral("NASDAQ"));
    // The entry's data holds the provider's id, which must match the source that came with the
    // chosen result.
    EXPECT_EQ(child<QComboBox>(form, "investment-provider")->currentData().toString(),
        QStringLiteral("twelvedata"));
    EXPECT_FALSE(child<QListWidget>(form, "investment-matches")->isVisible());
    // Longer than the 400 ms pause, so a search started by filling in the symbol would have shown
    // itself by now.
    clock.advance(std::chrono::milliseconds(450));
    EXPECT_EQ(searched.size(), 1);

    // Nothing found: the no-match line with the trimmed text.
    matches.clear();
    child<QLineEdit>(form, "investment-symbol")->clear();
    // The trailing space must not reach the message, which quotes the text trimmed and in
    // capitals.
    QTest::keyClicks(child<QLineEdit>(form, "investment-symbol"), QStringLiteral("zzz "));
    clock.advance(std::chrono::milliseconds(400));
    ASSERT_TRUE(eventually([&] { return child<QLabel>(form, "investment-no-match")->isVisible(); }));
    EXPECT_TRUE(child<QLabel>(form, "investment-no-match")
                    ->text()
                    .startsWith(QStringLiteral("No active match for 'ZZZ'")));

    // Blank symbol: refused under the field; then saved from the keyboard.
    child<QLineEdit>(form, "investment-symbol")->clear();
    QTest::mouseClick(child<QPushButton>(form, "investment-save"), Qt::LeftButton);
    EXPECT_EQ(
        child<QLabel>(form, "investment-symbol-message")->text(), QStringLiteral("Symbol is required."));
    // One character over the limit of 200 that the message names.
    QTest::keyClicks(child<QLineEdit>(form, "investment-symbol"), QString(201, u'X'));
    QTest::mouseClick(child<QPushButton>(form, "investment-save"), Qt::LeftButton);
    EXPECT_EQ(child<QLabel>(form, "investment-symbol-message")->text(),
        QStringLiteral("Symbol must be at most 200 characters."));
    child<QLineEdit>(form, "investment-symbol")->clear();
    QTest::keyClicks(child<QLineEdit>(form, "investment-symbol"), QStringLiteral("vt"));
    QPointer<InvestmentFormDialog> guard(form);
    // Return in the symbol field saves, without a detour to the button.
    QTest::keyClick(child<QLineEdit>(form, "investment-symbol"), Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return guard.isNull(); }));
    // The page was empty at the start, so the saved security must also switch it to its data view.
    ASSERT_TRUE(eventually([&] { return p.shown() == PortfolioPage::Shown::data; }));
    const QList<db::Investment> stored
        = onDocument([](db::AppDatabase &d) { return db::InvestmentStore(d).investments(); });
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].symbol, QStringLiteral("VT"));
}

TEST_F(PortfolioScreenTest, EditingKeepsTheStoredSourceAndNeverSearches)
{
    const World w = fill();
    onDocument([&w](db::AppDatabase &d) {
        db::InvestmentsCompanion values;
        // Spaces and a display name in place of the provider's id, as a stored value may look.
        values.quoteProvider = QStringLiteral("  Yahoo Finance ");
        db::InvestmentStore(d).updateInvestment(w.aaa, values);
    });
    PortfolioPage &p = page();
    // Both are awaited: the tile may stand before the snapshot carries the changed provider, and
    // the form must open with that one.
    ASSERT_TRUE(eventually([&] {
        return child<HoldingsTab>(p, "holdings-tab")->tileOf(w.aaa) != nullptr
            && p.snapshot().directory.investments.value(w.aaa).values.quoteProvider
            == QStringLiteral("  Yahoo Finance ");
    }));
    HoldingTile *tile = child<HoldingsTab>(p, "holdings-tab")->tileOf(w.aaa);
    QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(40, tile->height() / 2)); // on the title
    auto *form = waitFor<InvestmentFormDialog>();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Edit investment"));
    // The form still recognises the provider and selects it by its id, although the stored text is
    // spelled differently.
    EXPECT_EQ(
        child<QComboBox>(form, "investment-provider")->currentData().toString(), QStringLiteral("yahoo"));
    // Puts the cursor at the end first, so the letter is added to the symbol and doesn't replace
    // it.
    QTest::keyClick(child<QLineEdit>(form, "investment-symbol"), Qt::Key_End);
    QTest::keyClicks(child<QLineEdit>(form, "investment-symbol"), QStringLiteral("x"));
    // Past the pause after which a new security would have been searched for; while editing, no
    // search may follow.
    clock.advance(std::chrono::milliseconds(450));
    EXPECT_TRUE(searched.isEmpty());
    EXPECT_FALSE(child<QLabel>(form, "investment-no-match")->isVisible());
    QPointer<InvestmentFormDialog> guard(form);
    QTest::mouseClick(child<QPushButton>(form, "investment-save"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return guard.isNull(); }));
    const QList<db::Investment> stored
        = onDocument([](db::AppDatabase &d) { return db::InvestmentStore(d).investments(); });
    // Looked up by id, since the order of the stored securities isn't what is being tested.
    const auto it
        = std::find_if(stored.begin(), stored.end(), [&w](const db::Investment &i) { return i.id == w.aaa; });
    ASSERT_NE(it, stored.end());
    EXPECT_EQ(it->symbol, QStringLiteral("AAAX"));
    // The provider wasn't changed by the user, so saving must leave the stored text exactly as it
    // was, spaces included, and not put the recognised id in its place.
    EXPECT_EQ(it->quoteProvider, QStringLiteral("  Yahoo Finance "));
}

} // namespace
} // namespace tl::ui
