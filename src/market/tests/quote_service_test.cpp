/*
 * Exercises updateQuotes end to end without network, store or real waiting. Each test gives it a
 * list of targets, a fake HTTP source that answers from a lambda, and a writer that collects rows
 * in memory. drive runs the resulting task on a manual clock, and the http and the writer use that
 * same clock, so request times can be compared exactly. The checks then read three places: the
 * returned result, the requests in http.seen, and the stored rows.
 */
#include "tl_market/endpoints.h"
#include "tl_market/quote_service.h"
#include "tl_net/http_client.h"

#include "fake_market.h"

#include "tl_core/io_failure.h"

#include <gtest/gtest.h>

namespace tl::market {
namespace {

using testing::drive;
using testing::FakeHttp;
using namespace std::chrono_literals;

// Both prices are spliced in unquoted, so they must be valid JSON number text: chart("10", "9")
// yields "regularMarketPrice":10,"previousClose":9.
QByteArray chart(const char *price, const char *previous = "0")
{
    return QByteArray(R"({"chart":{"result":[{"meta":{"regularMarketPrice":)") + price
        + R"(,"previousClose":)" + previous + "}}]}}";
}

struct QueueWorld {
    ManualClock clock;
    MarketEndpoints endpoints;
    // Takes the clock declared above it, so clock has to stay the earlier member.
    FakeHttp http {clock, [](const QString &, const QUrlQuery &) {
                       return FakeHttp::Answer {200, chart("10", "9")};
                   }};
    QList<DownloadedPrice> stored;
    QList<std::chrono::milliseconds> storedAt;
    int failAfter = -1; // the write that fails, counted from 0

    // The returned closure holds a pointer to this world, and its coroutine reads that pointer
    // through the closure, so both must outlive every write started.
    PriceWriter writer()
    {
        return [this](DownloadedPrice row) -> QCoro::Task<void> {
            // Thrown before the append, so a refused row never shows in stored. With failAfter 2,
            // two rows are kept and the third write throws; -1 never fails.
            if (failAfter >= 0 && stored.size() == failAfter)
                throw ClientFailure(QStringLiteral("store refused"));
            stored.append(row);
            storedAt.append(clock.elapsed());
            co_return;
        };
    }

    Expected<QuoteUpdateResult, Failure> run(QList<QuoteTarget> targets, ApiKeys keys = {})
    {
        auto task = updateQuotes(targets, keys, MarketContext {http, endpoints, clock}, writer());
        return drive(clock, task);
    }
};

QuoteTarget target(std::int64_t id, const char *source, bool autoDownload = true, bool cents = false)
{
    return {.investmentId = id,
        .symbol = QStringLiteral("S%1").arg(id),
        .quoteProvider = QString::fromLatin1(source),
        .autoDownload = autoDownload,
        .divideBy100 = cents};
}

TEST(QuoteService, NothingSelectedAsksNothing)
{
    QueueWorld world;
    const auto result = world.run({target(1, "yahoo", false), target(2, "")});
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, QuoteUpdateResult {});
    EXPECT_TRUE(world.http.seen.isEmpty());
}

// The eight targets split into four updated (1, 3, 6, 7), one lacking a key (2), one without a
// usable answer (4) and two of unknown source (5, 8).
TEST(QuoteService, OneQueuePerExactSourceSideBySideAndSpaced)
{
    QueueWorld world;
    ApiKeys keys;
    keys.tiingo = QStringLiteral("t");
    FakeHttp http {world.clock, [](const QString &path, const QUrlQuery &) {
                       if (path.startsWith(QStringLiteral("/iex/")))
                           return FakeHttp::Answer {200, R"([{"last":5}])"};
                       // A 200 reply with no price in it: S4 must count as unreached, yet it still
                       // takes its turn in the Yahoo queue, at 300 ms.
                       if (path.contains(QStringLiteral("S4")))
                           return FakeHttp::Answer {200, "{}"};
                       return FakeHttp::Answer {200, chart("10", "9")};
                   }};
    QList<QuoteTarget> targets {target(1, "yahoo"), target(2, "finnhub"), target(3, "tiingo"),
        target(4, "yahoo"), target(5, "Yahoo Finance"), target(6, "yahoo"), target(7, "tiingo"),
        target(8, "Yahoo Finance")};
    auto task
        = updateQuotes(targets, keys, MarketContext {http, world.endpoints, world.clock}, world.writer());
    const auto result = drive(world.clock, task);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->attempted, 8);
    EXPECT_EQ(result->updated, 4);
    EXPECT_EQ(
        result->unknownSources, (QList<std::pair<QString, int>> {{QStringLiteral("Yahoo Finance"), 2}}));
    // Why the other four were not updated: a key, no answer, no source.
    EXPECT_EQ(result->needKey, 1);
    EXPECT_EQ(result->unreached, QStringList {QStringLiteral("S4")});
    // Yahoo's three 300 ms apart, Tiingo's two beside them; the keyless
    // Finnhub one and the unknown ones ask nothing and wait for nothing.
    QList<std::pair<QString, std::chrono::milliseconds>> seen;
    // Paths begin with a slash, so section 0 is empty and section 1 is the first real part, "v8"
    // or "iex", which tells the two sources apart.
    for (const auto &each : http.seen)
        seen.append({each.path.section(QLatin1Char('/'), 1, 1), each.at});
    EXPECT_EQ(seen,
        (QList<std::pair<QString, std::chrono::milliseconds>> {{QStringLiteral("v8"), 0ms},
            {QStringLiteral("iex"), 0ms}, {QStringLiteral("v8"), 300ms}, {QStringLiteral("iex"), 300ms},
            {QStringLiteral("v8"), 600ms}}));
    // The last download is not followed by a pause.
    EXPECT_EQ(world.clock.elapsed(), 600ms);
}

// Price is 1234.5 / 100 = 12.345, change is (1234.5 - 1246.5) / 100 = -0.12, and open is 1 / 100 =
// 0.01. Comparing Decimals parsed from text leaves no room for binary rounding.
TEST(QuoteService, CentsAreDividedExactly)
{
    QueueWorld world;
    FakeHttp http {
        world.clock, [](const QString &, const QUrlQuery &) {
            return FakeHttp::Answer {200,
                R"({"chart":{"result":[{"meta":{"regularMarketPrice":1234.5,"previousClose":1246.5,"regularMarketOpen":1}}]}})"};
        }};
    auto task = updateQuotes({target(7, "yahoo", true, true)}, {},
        MarketContext {http, world.endpoints, world.clock}, world.writer());
    ASSERT_TRUE(drive(world.clock, task));
    // Must be an ASSERT: first() on an empty list is undefined, so the test has to stop here if
    // nothing was stored.
    ASSERT_EQ(world.stored.size(), 1);
    EXPECT_EQ(world.stored.first().price, Decimal::parse(std::string_view("12.345")));
    EXPECT_EQ(world.stored.first().change, Decimal::parse(std::string_view("-0.12")));
    EXPECT_EQ(world.stored.first().open, Decimal::parse(std::string_view("0.01")));
    EXPECT_EQ(world.stored.first().day, QDate(2025, 1, 1));
}

TEST(QuoteService, AStoreFailureIsAnAnswerAndKeepsWhatWasStored)
{
    QueueWorld world;
    world.failAfter = 2;
    const auto result
        = world.run({target(1, "yahoo"), target(2, "yahoo"), target(3, "yahoo"), target(4, "yahoo")});
    ASSERT_FALSE(result);
    // Rows 1 and 2 stay although the run as a whole reports a failure. The third was requested
    // before its write was refused, hence three requests, and the fourth was never asked for.
    EXPECT_EQ(world.stored.size(), 2);
    // The failing queue stopped at its third investment.
    EXPECT_EQ(world.http.seen.size(), 3);
}

} // namespace
} // namespace tl::market
