/*
 * Tests downloading exchange rates, writing them to a document, planning an update and running the
 * updater on its timers, without a network or real waiting. FxWorld pairs a scripted HTTP client
 * with a manual clock for the download tests; FakeFxDocument stands for the stored side, and
 * UpdaterWorld puts it, a scripted fetcher and the clock around an FxAutoUpdater. A test starts a
 * task and hands it to drive, which steps the clock from timer to timer until the task is ready.
 * Rates written to the fake document count in the next check of what is due, so tests clear them
 * to make an update due again.
 */
#include "tl_market/fx_auto_update.h"
#include "tl_market/endpoints.h"
#include "tl_net/http_client.h"
#include "tl_market/fx_rates.h"

#include "fake_market.h"

#include "tl_core/finance/currency_identity.h"

#include <gtest/gtest.h>

namespace tl::market {
namespace {

using testing::drive;
using testing::FakeHttp;
using namespace std::chrono_literals;

Decimal fxDec(const char *text)
{
    return Decimal::parse(std::string_view(text));
}

// The price goes in without quotes, so "0.79" becomes the JSON number 0.79 and not a text.
QByteArray chartPrice(const char *price)
{
    return QByteArray(R"({"chart":{"result":[{"meta":{"regularMarketPrice":)") + price + "}}]}}";
}

// The HTTP client keeps a reference to the clock, so the clock is declared first and the world has
// to outlive a task started with its context.
struct FxWorld {
    ManualClock clock {QDateTime(QDate(2025, 6, 2), QTime(9, 0))};
    MarketEndpoints endpoints;
    FakeHttp http;
    explicit FxWorld(FakeHttp::Handler handler)
        : http(clock, std::move(handler))
    {
    }
    MarketContext context() { return {http, endpoints, clock}; }
};

// EUR gets a price of 0 and CHF a 404. Both count as unanswered, so the one reference request asks
// for just these two, in the order they were passed in.
TEST(FxDownload, PairsOneByOneThenOneReferenceRequestForTheRest)
{
    FxWorld world([](const QString &path, const QUrlQuery &) {
        if (path == QStringLiteral("/v8/finance/chart/USDGBP=X"))
            return FakeHttp::Answer {200, chartPrice("0.79")};
        if (path == QStringLiteral("/v8/finance/chart/USDEUR=X"))
            return FakeHttp::Answer {200, chartPrice("0")}; // no answer
        if (path == QStringLiteral("/latest"))
            return FakeHttp::Answer {200, R"({"date":"2024-03-07","rates":{"EUR":0.92,"CHF":"0.88"}})"};
        return FakeHttp::Answer {404, "{}"};
    });
    auto task = fetchFxRatesWithFallback(QStringLiteral("USD"), {"EUR", "GBP", "CHF"}, world.context());
    const auto result = drive(world.clock, task);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->date, QDate(2025, 6, 2)); // today, not the reference service's day
    // Rates from the pair requests come first, then those of the reference request, so GBP leads
    // although EUR was asked for before it. CHF arrives as the text "0.88" and is read like a
    // number.
    EXPECT_EQ(result->rates, (QList<FetchedRate> {{"GBP", fxDec("0.79")}, {"EUR", fxDec("0.92")}, {"CHF", fxDec("0.88")}}));
    // Three pair requests and one reference request: neither the zero price nor the 404 is tried
    // again.
    ASSERT_EQ(world.http.seen.size(), 4);
    EXPECT_EQ(world.http.seen.at(0).path, QStringLiteral("/v8/finance/chart/USDEUR=X"));
    EXPECT_EQ(world.http.seen.at(0).query.queryItemValue(QStringLiteral("interval")), QStringLiteral("1d"));
    // The client answers at once, so these times are made up of pauses alone: 250 ms between one
    // pair request and the next.
    EXPECT_EQ(world.http.seen.at(1).at, 250ms);
    EXPECT_EQ(world.http.seen.at(2).at, 500ms);
    EXPECT_EQ(world.http.seen.at(3).path, QStringLiteral("/latest"));
    EXPECT_EQ(world.http.seen.at(3).query.queryItemValue(QStringLiteral("from")), QStringLiteral("USD"));
    EXPECT_EQ(world.http.seen.at(3).query.queryItemValue(QStringLiteral("to")), QStringLiteral("EUR,CHF"));
}

TEST(FxDownload, NoCodesAsksNothingAndNoAnswerIsNone)
{
    FxWorld world([](const QString &, const QUrlQuery &) { return FakeHttp::Answer {404, "{}"}; });
    auto empty = fetchFxRatesWithFallback(QStringLiteral("USD"), {}, world.context());
    // Asking for no codes succeeds with today's date and an empty list. That is a different result
    // from nullopt, which below means that codes were asked for and nobody answered.
    EXPECT_EQ(drive(world.clock, empty), (FrankfurterResult {QDate(2025, 6, 2), {}}));
    EXPECT_TRUE(world.http.seen.isEmpty());
    auto none = fetchFxRatesWithFallback(QStringLiteral("USD"), {"EUR"}, world.context());
    EXPECT_EQ(drive(world.clock, none), std::nullopt);
    // One pair request and one reference request, both answered with 404 and not repeated.
    EXPECT_EQ(world.http.seen.size(), 2);
}

TEST(FxDownload, ReferenceAnswers)
{
    // The date may lack leading zeros (2024-3-7), but 2024-03 names no day and falls back to the
    // clock's 2025-06-02. Null, true and codes that were not asked for (JPY, E/../x) are dropped
    // one by one without spoiling the rest. An answer with no usable rate still gives a result
    // with an empty list, not nullopt.
    struct Case {
        QByteArray body;
        QDate date;
        QList<FetchedRate> rates;
    } cases[] = {
        {R"({"date":"2024-3-7","rates":{"EUR":"1.0856","GBP":null,"CHF":true}})", QDate(2024, 3, 7), {{"EUR", fxDec("1.0856")}}},
        {R"({"date":"2024-03","rates":{"EUR":1}})", QDate(2025, 6, 2), {{"EUR", 1}}},
        // A zero or negative rate is no answer: stored, it would convert everything to nothing.
        {R"({"date":"2024-03-07","rates":{"EUR":0,"GBP":-1,"CHF":0.9}})", QDate(2024, 3, 7), {{"CHF", fxDec("0.9")}}},
        {R"({"date":"2024-03-07","rates":{"E/../x":1.1,"JPY":150}})", QDate(2024, 3, 7), {}},
        {R"({"date":"2024-03-07"})", QDate(2024, 3, 7), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        FxWorld world([&c](const QString &, const QUrlQuery &) { return FakeHttp::Answer {200, c.body}; });
        auto task = fetchFrankfurterRates(QStringLiteral("USD"), {"EUR", "GBP", "CHF"}, world.context());
        EXPECT_EQ(drive(world.clock, task), (FrankfurterResult {c.date, c.rates}));
    }
}

TEST(FxDownload, ReferenceRetriesOnlyWhatMayBeRetried)
{
    // A rate limit (429) and a server error (503) get four attempts in all; a refusal (401) or an
    // unknown address (404) gets one.
    for (const auto &[status, attempts] : {std::pair {429, 4}, {503, 4}, {401, 1}, {404, 1}}) {
        FxWorld world([status = status](const QString &, const QUrlQuery &) { return FakeHttp::Answer {status, "{}"}; });
        auto task = fetchFrankfurterRates(QStringLiteral("USD"), {"EUR"}, world.context());
        // The pauses between attempts are timers on the manual clock, so drive jumps over them.
        EXPECT_EQ(drive(world.clock, task), std::nullopt);
        EXPECT_EQ(world.http.seen.size(), attempts) << status;
    }
}

// ---- the document side ----------------------------------------------------------

class FakeFxDocument final : public FxDocument {
public:
    FxDocumentRows rows;
    // Keys in the form manualRateKey builds, from two currency ids and a day; they mark rates the
    // user entered.
    QSet<QString> typed;
    // The raw stored text. No value means the setting was never stored, which counts as switched
    // on.
    std::optional<QString> autoSetting;
    bool open = true;
    // Makes typedRateKeys throw, to stand for a document whose key list can't be read.
    bool keysUnreadable = false;
    struct Upsert {
        std::int64_t base, currency;
        QDate day;
        Decimal rate;
        friend bool operator==(const Upsert &, const Upsert &) = default;
    };
    // A log of the writes alone, in order, so a test can clear it or compare it without touching
    // rows.
    QList<Upsert> upserts;

    bool isOpen() const override { return open; }
    // Copies: the compiler moves a member named in co_return.
    QCoro::Task<FxDocumentRows> readRows() override { co_return FxDocumentRows(rows); }
    QCoro::Task<bool> autoUpdateEnabled() override { co_return fxAutoUpdateOn(autoSetting); }
    QCoro::Task<QSet<QString>> typedRateKeys() override
    {
        if (keysUnreadable)
            throw std::runtime_error("unreadable key list");
        co_return QSet<QString>(typed);
    }
    QCoro::Task<void> upsertRate(std::int64_t base, std::int64_t currency, QDate day, Decimal rate) override
    {
        upserts.append({base, currency, day, rate});
        // The written rate also becomes a stored row, so a later check sees the day's rate as
        // present. Nothing is merged: writing the same pair and day twice leaves two rows.
        rows.rates.append({base, currency, day});
        // This statement makes the function a coroutine; without it there would be no task to
        // return.
        co_return;
    }
};

// The base currency USD has id 1 and is in the currency list as well, ahead of the others, whose
// order is kept.
FxDocumentRows usdWith(QList<FxCurrencyRow> others)
{
    FxDocumentRows rows;
    rows.base = FxCurrencyRow {1, QStringLiteral("USD")};
    rows.currencies = {{1, QStringLiteral("USD")}};
    rows.currencies.append(others);
    return rows;
}

TEST(FxWrite, TypedRatesOfTheDayAreKeptInEitherDirection)
{
    FakeFxDocument document;
    const QDate day(2025, 6, 2);
    // The first key is EUR to USD (4, 1), the reverse of the downloaded USD to EUR (1, 4), and
    // still protects it. The second is for GBP but for the day before, so GBP may be written. JPY
    // has no id in the map and is passed over.
    document.typed = {manualRateKey(4, 1, day), manualRateKey(1, 5, day.addDays(-1))};
    auto task = writeDownloadedRates(document, 1, {{"EUR", 4}, {"GBP", 5}}, day,
        {{"EUR", fxDec("0.9")}, {"GBP", fxDec("0.8")}, {"JPY", 150}});
    ManualClock clock;
    EXPECT_EQ(drive(clock, task), (FxWriteCounts {1, 1}));
    EXPECT_EQ(document.upserts, (QList<FakeFxDocument::Upsert> {{1, 5, day, fxDec("0.8")}}));

    // If the typed rates can't be read, there is no telling which ones a download would overwrite,
    // so the write has to fail before the first upsert. GBP was written above, so only the
    // unreadable list stops it here.
    document.keysUnreadable = true;
    document.upserts.clear();
    auto refused = writeDownloadedRates(document, 1, {{"GBP", 5}}, day, {{"GBP", fxDec("0.8")}});
    EXPECT_ANY_THROW(drive(clock, refused));
    EXPECT_TRUE(document.upserts.isEmpty());
}

TEST(FxPlan, TargetsAndOutcomesWithoutDownload)
{
    // Codes are compared trimmed and without regard to case, so ids 9 and 4 are both EUR and give
    // one target, with id 4. Id 7 is the base currency again and gives none. XYZ can't be
    // downloaded and only sets hasCustom.
    auto rows = usdWith({{9, QStringLiteral("EUR")}, {4, QStringLiteral(" eur ")}, {6, QStringLiteral("XYZ")}, {7, QStringLiteral("usd")}});
    const auto plan = planFxUpdate(rows);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->targets.size(), 1);
    EXPECT_EQ(plan->targets.first().id, 4);
    EXPECT_TRUE(plan->hasCustom);

    ManualClock clock;
    int fetches = 0;
    const FxFetcher fetcher = [&fetches](QString, QStringList) -> QCoro::Task<std::optional<FrankfurterResult>> {
        ++fetches;
        co_return std::nullopt;
    };
    struct Case {
        FxDocumentRows rows;
        FxUpdateOutcome outcome;
    } cases[] = {
        {FxDocumentRows {}, FxNoBase {}},
        {usdWith({}), FxNothingToConvert {QStringLiteral("USD")}},
        {usdWith({{2, QStringLiteral("XYZ")}}), FxOnlyCustom {}},
        {usdWith({{2, QStringLiteral("EUR")}}), FxFetchFailed {}},
    };
    for (const Case &c : cases) {
        FakeFxDocument document;
        document.rows = c.rows;
        auto task = updateExchangeRates(document, fetcher);
        EXPECT_EQ(drive(clock, task), c.outcome);
    }
    // Only the last case, with EUR to convert, gets as far as the fetcher; the other three are
    // settled from the rows.
    EXPECT_EQ(fetches, 1);
}

TEST(FxPlan, DueWhenATargetLacksTodaysRate)
{
    auto rows = usdWith({{2, QStringLiteral("EUR")}, {3, QStringLiteral("GBP")}});
    const auto plan = planFxUpdate(rows);
    const QDate today(2025, 6, 2);
    EXPECT_TRUE(fxUpdateDue(*plan, {}, today, {}));
    // A typed rate counts like any other, in either direction.
    const QList<FxRateRow> todays {{2, 1, today}, {1, 3, today}};
    EXPECT_FALSE(fxUpdateDue(*plan, todays, today, {}));
    // GBP's rate is a day old, and one such target is enough to make the update due.
    EXPECT_TRUE(fxUpdateDue(*plan, {{2, 1, today}, {1, 3, today.addDays(-1)}}, today, {}));
    // GBP has no rate at all, but the predicate leaves it out, which is how codes that are backing
    // off stay quiet.
    EXPECT_FALSE(fxUpdateDue(*plan, {{2, 1, today}}, today, [](const QString &code) { return code == QLatin1String("GBP"); }));
    EXPECT_TRUE(fxAutoUpdateOn(std::nullopt));
    EXPECT_TRUE(fxAutoUpdateOn(QStringLiteral("yes")));
    EXPECT_TRUE(fxAutoUpdateOn(QStringLiteral("False")));
    // Only the exact lower-case text "false" switches updates off; "False", other texts and a
    // missing setting leave them on.
    EXPECT_FALSE(fxAutoUpdateOn(QStringLiteral("false")));
}

// ---- the updater ----------------------------------------------------------------

struct UpdaterWorld {
    ManualClock clock {QDateTime(QDate(2025, 6, 2), QTime(9, 0))};
    std::shared_ptr<FakeFxDocument> document = std::make_shared<FakeFxDocument>();
    int fetches = 0;
    // The codes the fetcher has a rate for. GBP is missing at first, so a run updates EUR and
    // leaves GBP unanswered.
    QStringList answered {"EUR"};
    // At zero the fetcher finishes without suspending; a longer time keeps a download in flight
    // while the test moves the clock.
    std::chrono::milliseconds fetchTakes {0};
    // Declared last, so this handle is released before the clock and the other members that the
    // fetcher reaches through this.
    std::shared_ptr<FxAutoUpdater> updater;

    UpdaterWorld()
    {
        document->rows = usdWith({{2, QStringLiteral("EUR")}, {3, QStringLiteral("GBP")}});
        updater = FxAutoUpdater::create(document, [this](QString, QStringList codes) -> QCoro::Task<std::optional<FrankfurterResult>> {
            ++fetches;
            if (fetchTakes.count() > 0)
                co_await clock.sleep(fetchTakes);
            FrankfurterResult result {clock.now().date(), {}};
            for (const QString &code : codes)
                if (answered.contains(code))
                    result.rates.append({code, fxDec("0.9")});
            // With no code answered the fetcher reports nullopt, which the updater turns into
            // FxFetchFailed.
            if (result.rates.isEmpty())
                co_return std::nullopt;
            co_return result;
        }, clock);
    }
};

TEST(FxAutoUpdater, StartsDebouncedAndRunsOneAtATime)
{
    UpdaterWorld world;
    world.updater->start();
    world.clock.advance(2s);
    // The second trigger starts the 3 s wait afresh: start at 0 s, trigger at 2 s, nothing yet at
    // 4 s, the run at 5 s.
    world.updater->trigger(); // two triggers within 3 s: one run
    world.clock.advance(2s);
    EXPECT_EQ(world.fetches, 0);
    world.clock.advance(1s);
    EXPECT_EQ(world.fetches, 1);
    EXPECT_EQ(world.updater->runCount(), 1);

    // A trigger while a run downloads gives exactly one more run after it.
    world.fetchTakes = 10s;
    // The first run stored today's EUR rate; without clearing it the triggered run would find
    // nothing due.
    world.document->rows.rates.clear();
    (void)world.updater->runNow(); // in flight until 10 s from now
    world.updater->trigger();
    world.clock.advance(3s); // the run starts and meets the download in flight
    EXPECT_TRUE(world.updater->isRunning());
    world.updater->trigger();
    world.updater->trigger();
    world.clock.advance(3s); // a run while one runs: one rerun noted
    world.clock.advance(4s); // the flight lands, the run ends
    EXPECT_EQ(world.fetches, 2); // shared, never twice at once
    // The first triggered run and this one; the direct runNow is not counted.
    EXPECT_EQ(world.updater->runCount(), 2);
    // The shared download stored EUR again, so the rates are cleared once more to give the rerun
    // something to fetch.
    world.document->rows.rates.clear();
    world.clock.advance(3s); // the one rerun
    world.clock.advance(10s);
    EXPECT_EQ(world.fetches, 3);
    EXPECT_EQ(world.updater->runCount(), 3);
    world.clock.advance(30s);
    EXPECT_EQ(world.updater->runCount(), 3);
}

TEST(FxAutoUpdater, UnansweredCodesBackOffAndAnAnswerClearsThem)
{
    UpdaterWorld world;
    auto runNow = [&] {
        auto task = world.updater->runNow();
        return drive(world.clock, task);
    };
    auto runIfDue = [&] {
        auto task = world.updater->runIfDue();
        return drive(world.clock, task);
    };
    const auto first = runNow();
    ASSERT_TRUE(std::holds_alternative<FxUpdated>(first)) << first.index();
    EXPECT_EQ(std::get<FxUpdated>(first).total, 2);
    EXPECT_EQ(std::get<FxUpdated>(first).updated, 1);
    const QDateTime start = world.clock.now();
    // The waits grow with the level: 1 h at level 0, 6 h at level 1 and 24 h at level 2, which is
    // the highest.
    EXPECT_EQ(world.updater->backOff().value("GBP").level, 0);
    EXPECT_EQ(world.updater->backOff().value("GBP").until, start.addSecs(3600));

    // Today's EUR rate is in and GBP backs off: nothing is due.
    EXPECT_EQ(runIfDue(), std::nullopt);
    EXPECT_EQ(world.fetches, 1);
    // One second past the hour, so GBP's wait is over. With the rates cleared EUR is fetched too,
    // and its answer lets GBP's silence count.
    world.clock.advance(3601s);
    world.document->rows.rates.clear();
    (void)runIfDue();
    EXPECT_EQ(world.updater->backOff().value("GBP").level, 1);
    EXPECT_EQ(world.updater->backOff().value("GBP").until, world.clock.now().addSecs(21600));
    // The rates stay this time: EUR still has today's, so the end of GBP's wait alone makes the
    // run due.
    world.clock.advance(21601s);
    (void)runIfDue();
    EXPECT_EQ(world.updater->backOff().value("GBP").level, 2);
    world.clock.advance(86401s);
    world.document->rows.rates.clear();
    (void)runIfDue();
    EXPECT_EQ(world.updater->backOff().value("GBP").level, 2);
    EXPECT_EQ(world.updater->backOff().value("GBP").until, world.clock.now().addSecs(86400));

    // Nothing at all answered: no back-off changes.
    world.answered.clear();
    const auto before = world.updater->backOff().value("GBP").until;
    EXPECT_TRUE(std::holds_alternative<FxFetchFailed>(runNow()));
    EXPECT_TRUE(world.updater->backOff().isEmpty()); // runNow forgets them first

    // With both codes answered, no back-off is entered.
    world.answered = {"EUR", "GBP"};
    (void)runNow();
    EXPECT_TRUE(world.updater->backOff().isEmpty());
    Q_UNUSED(before);
}

TEST(FxAutoUpdater, SwitchedOffClosedOrDisposedNeverDownloadsByItself)
{
    UpdaterWorld world;
    world.document->autoSetting = QStringLiteral("false");
    world.updater->start();
    // Two hours take in the first run after start and hourly ticks; the stored "false" keeps them
    // from downloading.
    world.clock.advance(2h);
    EXPECT_EQ(world.fetches, 0);
    // The button still works.
    auto now = world.updater->runNow();
    (void)drive(world.clock, now);
    EXPECT_EQ(world.fetches, 1);

    // Back to no stored value, which means on. The button's run stored today's EUR rate, so that
    // is cleared as well.
    world.document->autoSetting.reset();
    world.document->rows.rates.clear();
    world.clock.advance(1h + 5s); // the hourly tick and its debounce
    EXPECT_EQ(world.fetches, 2);

    world.updater->dispose();
    world.document->rows.rates.clear();
    world.updater->trigger();
    world.clock.advance(2h);
    EXPECT_EQ(world.fetches, 2);
    // dispose has to cancel the hourly timer too; the trigger after it sets no new one.
    EXPECT_EQ(world.clock.pendingTimers(), 0);
}

} // namespace
} // namespace tl::market
