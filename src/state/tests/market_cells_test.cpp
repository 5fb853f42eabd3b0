// The market area of the state over a real document: keys that move from
// the document to the credential store, the rate download and its
// automatic run, and the quote download writing price rows.
#include "tl_state/market_cells.h"
#include "tl_state/market_overrides.h"
#include "tl_net/http_client.h"

#include "state_fakes.h"
#include "tl_core/async/async.h"
#include "tl_core/io_failure.h"
#include "tl_core/time/clock.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_state/app_state.h"
#include "tl_store/account_store.h"
#include "tl_store/currency_store.h"
#include "tl_store/database_thread.h"
#include "tl_store/investment_store.h"
#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"

#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace tl {
namespace {

using test_support::resultOf;
using test_support::spinUntil;
using namespace std::chrono_literals;

// Answers every service at once: the keyless chart with a price of 0.9.
class CannedMarket final : public net::HttpClient {
public:
    // Answers without suspending, so a request is finished as soon as it is made. Any path other
    // than the chart's gets a 404, which makes a call to another service show up as a failed
    // download.
    QCoro::Task<net::HttpResponse> send(net::HttpRequest request) override
    {
        // Only the path is kept, without host or query, and in the order of asking; the tests
        // compare and count this list.
        paths << request.url.path();
        if (request.url.path().startsWith(QStringLiteral("/v8/finance/chart/")))
            co_return net::HttpResponse {200, R"({"chart":{"result":[{"meta":{"regularMarketPrice":0.9,"previousClose":0.8}}]}})"};
        co_return net::HttpResponse {404, "{}"};
    }
    QStringList paths;
};

// Members are built in the order they are declared: the directory and the clock come first because
// the database thread is opened from them, and the fakes come before the state and the cells that
// hold pointers to them. Moving a member up or down can leave such a pointer dangling at teardown.
struct MarketCellsTest : ::testing::Test {
    MarketCellsTest()
        : thread(db::AppDatabase::forFile(dir.filePath(QStringLiteral("a.tldb")), clock))
        , database(thread)
    {
    }
    // Runs the function on the database thread and turns the event loop until its result is in,
    // rethrowing a failure. The wait is an EXPECT because an ASSERT returns void and cannot be
    // used in a function that returns a value.
    template<class F> auto onDb(F fn)
    {
        auto done = database.run(std::move(fn));
        EXPECT_TRUE(spinUntil([&] { return done.isReady(); }));
        return resultOf(done);
    }
    // Called after a test has written its settings and set up its fakes, so that the first reads
    // see them. Call it once per test: a second call would replace the state while the earlier
    // market cells still stand on its database cell.
    MarketCells &open()
    {
        state.emplace(AppStateOverrides {.supportBase = dir.path(), .sessions = &sessions, .userPreferences = &user});
        market = std::make_unique<MarketCells>(state->document().database(),
            MarketOverrides {.clock = &clock, .http = &http, .endpoints = std::nullopt, .keyStore = &keys});
        return *market;
    }
    // Waits for a task that may itself be waiting on the manual clock, which moves only when a
    // test moves it. Each turn adds 100 ms, so the time of day drifts; from 10:00 it would take
    // 504,000 turns to reach the next date, and the dates checked below stay the same.
    template<class T> T finish(QCoro::Task<T> &task)
    {
        EXPECT_TRUE(spinUntil([&] {
            clock.advance(100ms);
            return task.isReady();
        }));
        return resultOf(task);
    }
    // A USD document with a EUR account.
    std::pair<std::int64_t, std::int64_t> usdAndEur()
    {
        // USD is stored as the document's default and the account is held in EUR, which gives the
        // download exactly one pair to ask for.
        return onDb([](db::AppDatabase &d) {
            db::CurrencyStore currencies(d);
            const std::int64_t usd = currencies.findOrCreateCurrency(QStringLiteral("USD"));
            const std::int64_t eur = currencies.findOrCreateCurrency(QStringLiteral("EUR"));
            d.setSetting(QStringLiteral("document.defaultCurrencyId"), QString::number(usd));
            (void)db::AccountStore(d).addAccount(Decimal(0), QStringLiteral("Euro"), {.currencyId = eur});
            return std::pair(usd, eur);
        });
    }

    QTemporaryDir dir;
    // The date here is the one expected on the downloaded rate and on the price row.
    ManualClock clock {QDateTime(QDate(2026, 3, 2), QTime(10, 0))};
    db::DatabaseThread thread;
    ThreadDocumentDatabase database;
    FixedSessionSource sessions {&database};
    MemoryUserPreferences user;
    CannedMarket http;
    MemoryKeyValueStore keys;
    std::optional<AppState> state;
    std::unique_ptr<MarketCells> market;
    // The market cells go before the state whose database cell they were given, wherever the
    // members are placed.
    ~MarketCellsTest() override { market.reset(); }
};

// The order of the checks matters: the store must be seen empty before apiKeys() is read, because
// that read is what starts the move.
TEST_F(MarketCellsTest, KeysInTheDocumentMoveToTheCredentialStoreWhenFirstAskedFor)
{
    const QString uid = onDb([](db::AppDatabase &d) {
        d.setSetting(QStringLiteral("investments.finnhubApiKey"), QStringLiteral("F-KEY"));
        d.setSetting(QStringLiteral("investments.alpacaSecret"), QStringLiteral("A-SECRET"));
        d.setSetting(QStringLiteral("investments.defaultLinkSite"), QStringLiteral("google"));
        return d.documentUid().value_or(QString());
    });
    // The uid is part of each entry's name in the store, so an empty one would make the lookups
    // below meaningless.
    ASSERT_FALSE(uid.isEmpty());
    MarketCells &market = open();
    // The document's other market settings are read at open; the store is
    // not reached until a key is asked for.
    ASSERT_TRUE(spinUntil([&] { return market.defaultLinkSite().value() == QStringLiteral("google"); }));
    EXPECT_TRUE(keys.entries().isEmpty());
    EXPECT_EQ(onDb([](db::AppDatabase &d) { return d.getSetting(QStringLiteral("investments.finnhubApiKey")); }),
        QStringLiteral("F-KEY"));
    // The first read of the keys. It is repeated until the move has gone through; the second key
    // is then expected without another wait.
    ASSERT_TRUE(spinUntil([&] { return market.apiKeys().value().finnhub == QStringLiteral("F-KEY"); }));
    EXPECT_EQ(market.apiKeys().value().alpacaSecret, QStringLiteral("A-SECRET"));
    // The name holds the document's uid and the service, which keeps the keys of two documents
    // apart.
    EXPECT_EQ(keys.entries().value(QStringLiteral("tillora-atelio/market/%1/finnhub").arg(uid)), QStringLiteral("F-KEY"));
    const auto left = onDb([](db::AppDatabase &d) {
        return std::pair(d.getSetting(QStringLiteral("investments.finnhubApiKey")),
            d.getSetting(QStringLiteral("investments.alpacaSecret")));
    });
    // No value at all, rather than an empty one: the rows are removed from the document once the
    // store holds the keys.
    EXPECT_EQ(left.first, std::nullopt);
    EXPECT_EQ(left.second, std::nullopt);

    // A key typed now is in the state at once and in the store after.
    auto typed = market.setApiKey(QStringLiteral("tiingo"), QStringLiteral("T-KEY"));
    EXPECT_EQ(market.apiKeys().value().tiingo, QStringLiteral("T-KEY"));
    finish(typed);
    EXPECT_EQ(keys.entries().value(QStringLiteral("tillora-atelio/market/%1/tiingo").arg(uid)), QStringLiteral("T-KEY"));
    // A store that does not answer fails the write, to be reported.
    keys.failing = true;
    auto refused = market.setApiKey(QStringLiteral("tiingo"), QStringLiteral("T2"));
    EXPECT_THROW(finish(refused), Failure);
    keys.failing = false;
    // An empty key takes the entry out of the store instead of saving a blank.
    auto cleared = market.setApiKey(QStringLiteral("tiingo"), QString());
    finish(cleared);
    EXPECT_FALSE(keys.entries().contains(QStringLiteral("tillora-atelio/market/%1/tiingo").arg(uid)));
}

TEST_F(MarketCellsTest, AStoreThatCannotBeReachedKeepsTheDocumentsKeysAndSaysSo)
{
    onDb([](db::AppDatabase &d) {
        d.setSetting(QStringLiteral("investments.finnhubApiKey"), QStringLiteral("F-KEY"));
        return true;
    });
    // Set before the cells are opened, so that their first attempt to reach the store already
    // fails.
    keys.failing = true;
    MarketCells &market = open();
    // The keys have not been asked for here; reading this cell is enough to have the store tried.
    ASSERT_TRUE(spinUntil([&] { return !market.keyStoreReachable().value(); }));
    EXPECT_TRUE(market.apiKeys().value().finnhub.isEmpty());
    // The document's row stays until the store has taken it.
    EXPECT_EQ(onDb([](db::AppDatabase &d) { return d.getSetting(QStringLiteral("investments.finnhubApiKey")); }),
        QStringLiteral("F-KEY"));
    keys.failing = false;
    auto typed = market.setApiKey(QStringLiteral("tiingo"), QStringLiteral("T-KEY"));
    finish(typed);
    // One write that succeeds, even of another service's key, is enough to clear the warning.
    EXPECT_TRUE(market.keyStoreReachable().value());
}

TEST_F(MarketCellsTest, RatesDownloadNowAndByThemselves)
{
    // Plain variables, not bindings: the lambdas below capture them.
    const auto ids = usdAndEur();
    const std::int64_t usd = ids.first;
    const std::int64_t eur = ids.second;
    MarketCells &market = open();
    // Checked first because the loop below goes through this pointer.
    ASSERT_NE(market.fxUpdater(), nullptr);
    // The start runs a few seconds after the document opened.
    ASSERT_TRUE(spinUntil([&] {
        // Both conditions are needed: the request is noted when it goes out, while the run is
        // counted later.
        clock.advance(500ms);
        return !http.paths.isEmpty() && market.fxUpdater()->runCount() == 1;
    }));
    // The default currency comes first in the pair. The exact list also shows that only one
    // request was made.
    EXPECT_EQ(http.paths, QStringList {QStringLiteral("/v8/finance/chart/USDEUR=X")});
    // The rates cell reads the document, so the new row can arrive after the run has been counted.
    ASSERT_TRUE(spinUntil([&] {
        const auto rates = market.rates().value();
        return rates.dataOrNull() && rates.dataOrNull()->rates.size() == 1;
    }));
    const RateInfo stored = market.rates().value().dataOrNull()->rates.first();
    EXPECT_EQ(stored.fromCurrencyId, usd);
    EXPECT_EQ(stored.toCurrencyId, eur);
    EXPECT_EQ(stored.date, QDate(2026, 3, 2));
    // Parsed from text so that the comparison is of exact decimals and not of a rounded double.
    EXPECT_EQ(stored.rate, Decimal::parse(std::string_view("0.9")));

    // A typed rate of the day stays and is counted.
    onDb([&](db::AppDatabase &d) {
        (void)db::CurrencyStore(d).saveManualRate(usd, QDate(2026, 3, 2), usd, Decimal::parse(std::string_view("0.95")), eur);
    });
    // The service still answers 0.9 for the same pair and day, but the typed 0.95 wins: one kept,
    // none updated.
    auto now = market.runFxNow();
    const market::FxUpdateOutcome outcome = finish(now);
    ASSERT_TRUE(std::holds_alternative<market::FxUpdated>(outcome));
    EXPECT_EQ(std::get<market::FxUpdated>(outcome).kept, 1);
    EXPECT_EQ(std::get<market::FxUpdated>(outcome).updated, 0);

    // Switched off, the hourly check asks nothing.
    auto off = market.setFxAutoUpdate(false);
    finish(off);
    EXPECT_EQ(onDb([](db::AppDatabase &d) { return d.getSetting(QStringLiteral("fx.autoUpdate")); }), QStringLiteral("false"));
    const qsizetype asked = http.paths.size();
    // From shortly after 10:00 on 2 March this leads past 11:00 on 3 March, so both an hour and a
    // date have gone by.
    clock.advance(25h);
    ASSERT_TRUE(spinUntil([&] { return true; }));
    EXPECT_EQ(http.paths.size(), asked);
}

// Holds every request until released, then says the service is busy, so
// the download pauses and asks again.
class HeldMarket final : public net::HttpClient {
public:
    QCoro::Task<net::HttpResponse> send(net::HttpRequest) override
    {
        // Counted before the wait, so a test can tell that a request is out while it is still
        // unanswered.
        ++asked;
        auto waiting = released.wait();
        co_await std::move(waiting);
        co_return net::HttpResponse {503, "{}"};
    }
    OneShot<> released;
    int asked = 0;
};

// The task is held by the test and not by the cells, so it can be followed after they are gone.
TEST_F(MarketCellsTest, ADownloadOutWhenTheCellsGoRunsToItsEndWithoutWhatTheyWereGiven)
{
    (void)usdAndEur();
    HeldMarket held;
    // Separate from the fixture's clock so that it can be destroyed in the middle of the download.
    auto given = std::make_unique<ManualClock>(QDateTime(QDate(2026, 3, 2), QTime(10, 0)));
    state.emplace(AppStateOverrides {.supportBase = dir.path(), .sessions = &sessions, .userPreferences = &user});
    auto cells = std::make_unique<MarketCells>(state->document().database(),
        MarketOverrides {.clock = given.get(), .http = &held, .endpoints = std::nullopt, .keyStore = &keys});
    auto run = cells->runFxNow();
    ASSERT_TRUE(spinUntil([&] { return held.asked > 0; }));
    // The application goes, and its clock with it, while the request is out.
    cells.reset();
    // After the cells, which were given a bare pointer to it.
    given.reset();
    // Only now does the request get its answer, a 503, so the rest of the download runs with the
    // cells and their clock gone.
    held.released.set();
    EXPECT_TRUE(spinUntil([&] { return run.isReady(); }));
}

TEST_F(MarketCellsTest, QuotesAreStoredAsTheDaysPriceRows)
{
    const std::int64_t id = onDb([](db::AppDatabase &d) {
        db::InvestmentsCompanion security;
        security.symbol = QStringLiteral("XYZ");
        security.quoteProvider = QStringLiteral("yahoo");
        // The service's 0.9 is stored as 0.9 / 100 = 0.009.
        security.divideBy100 = true;
        return db::InvestmentStore(d).addInvestment(security);
    });
    MarketCells &market = open();
    auto run = market.updateQuotes();
    const auto result = finish(run);
    // The result can be empty, so it is checked before its counts are read.
    ASSERT_TRUE(result);
    EXPECT_EQ(result->attempted, 1);
    EXPECT_EQ(result->updated, 1);
    (void)id;
    const auto prices = onDb([](db::AppDatabase &d) { return db::InvestmentStore(d).allInvestmentPrices(); });
    // One quote makes one row; the size is asserted because first() needs a row to return.
    ASSERT_EQ(prices.size(), 1);
    EXPECT_EQ(prices.first().price, Decimal::parse(std::string_view("0.009")));
    EXPECT_EQ(prices.first().date, QDate(2026, 3, 2));
}

} // namespace
} // namespace tl
