/*
 * Tests the quote providers and the symbol search through a real HTTP client talking to a server
 * inside the test process. Loopback points the service endpoints at that server; a test sets the
 * handler that makes the answers, awaits the provider's task and then checks both the result and
 * the requests the server recorded. Handlers and recorded requests stay until replaced or cleared,
 * so a test that counts requests clears them between its steps. The clock is the system's, so
 * retry pauses and time-outs take real time.
 */
#include "tl_market/api_keys.h"
#include "tl_market/endpoints.h"
#include "tl_net/http_client.h"
#include "tl_market/quotes.h"

#include "tl_testing/await.h"
#include "tl_testing/loopback_http.h"

#include "tl_core/time/clock.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>

namespace tl::market {
namespace {

using test_support::await;
using test_support::CannedReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

// Reads a recorded answer by file name from the directory that the build passes in as
// TL_TEST_DATA_DIR.
QByteArray data(const char *name)
{
    return LoopbackHttpServer::fixture(QStringLiteral(TL_TEST_DATA_DIR), QString::fromLatin1(name));
}

Decimal dec(const char *text)
{
    return Decimal::parse(std::string_view(text));
}

// Every service pointed at the tests' own server, a real client with a short
// time-out, real pauses (the retry's are at most 1.4 s in all).
struct Loopback {
    // Declared first because the endpoints below are built from its address.
    LoopbackHttpServer server;
    MarketEndpoints endpoints = MarketEndpoints::allAt(*net::parseEndpoint(server.address()));
    // A stalled request is given up after 600 ms. Four stalled attempts with the retry pauses thus
    // take at most about 4 × 0.6 + 1.4 = 3.8 s.
    net::QtHttpClient http {{.timeout = std::chrono::milliseconds(600)}};
    SystemClock clock;
    MarketContext context() { return {http, endpoints, clock}; }
};

TEST(QuoteProviders, FixedListAndExactIds)
{
    QStringList ids;
    for (const QuoteProvider *provider : quoteProviders())
        ids << provider->id();
    // The order is checked as well as the ids, so adding or moving a provider has to be matched
    // here.
    EXPECT_EQ(ids,
        QStringList({"yahoo", "finnhub", "alphavantage", "twelvedata", "fmp", "alpaca", "polygon", "eodhd", "tiingo",
            "marketstack"}));
    ASSERT_NE(quoteProviderById(QStringLiteral("yahoo")), nullptr);
    EXPECT_FALSE(quoteProviderById(QStringLiteral("yahoo"))->needsKey());
    // Lookup takes the exact id: a display name, another case or an empty id gives a null pointer,
    // not a default provider.
    EXPECT_EQ(quoteProviderById(QStringLiteral("Yahoo Finance")), nullptr);
    EXPECT_EQ(quoteProviderById(QStringLiteral("Yahoo")), nullptr);
    EXPECT_EQ(quoteProviderById(QString()), nullptr);
}

TEST(QuoteProviders, ReadingNumbers)
{
    EXPECT_EQ(readAnyNumber(QJsonValue(101.25)), dec("101.25"));
    // Text is trimmed before it is read, and trailing zeros don't matter to the comparison.
    EXPECT_EQ(readAnyNumber(QJsonValue(QStringLiteral(" 12.50 "))), dec("12.5"));
    EXPECT_EQ(readAnyNumber(QJsonValue(QStringLiteral("n/a"))), std::nullopt);
    EXPECT_EQ(readAnyNumber(QJsonValue(QJsonValue::Null)), std::nullopt);
    // A boolean is not taken as 1 or 0, and like null it gives no number rather than an error.
    EXPECT_EQ(readAnyNumber(QJsonValue(true)), std::nullopt);
    EXPECT_EQ(readTextNumber(QJsonValue(QStringLiteral("1.5"))), dec("1.5"));
    // The strict reader throws on a JSON number instead of converting it, so a caller that expects
    // text notices that the answer has another shape.
    EXPECT_ANY_THROW((void)readTextNumber(QJsonValue(1.5)));
}

TEST(KeylessProvider, ChartPathHeadersAndQuote)
{
    Loopback loop;
    loop.server.setHandler([](const RecordedRequest &) { return CannedReply::json(data("yahoo_chart.json")); });
    const auto quote = await(quoteProviderById(QStringLiteral("yahoo"))->fetchQuote(QStringLiteral("AAPL"), {}, loop.context()));
    ASSERT_TRUE(quote);
    EXPECT_EQ(*quote, (Quote {dec("101.25"), dec("1.25"), dec("100.5")}));
    ASSERT_EQ(loop.server.requests().size(), 1);
    const RecordedRequest &request = loop.server.requests().first();
    EXPECT_EQ(request.path, QStringLiteral("/v8/finance/chart/AAPL"));
    EXPECT_EQ(request.query.queryItemValue(QStringLiteral("interval")), QStringLiteral("1d"));
    EXPECT_TRUE(request.headers.value("user-agent").startsWith("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)"));
    EXPECT_EQ(request.headers.value("accept"), "application/json");
}

// A missing, zero or unreadable price gives no quote. The second member of the quote is the price
// less the previous close, so 100 with a chartPreviousClose of 98 gives 2; with no previous close
// it stays 0 and the quote still stands.
TEST(KeylessProvider, MetaCases)
{
    struct Case {
        const char *meta;
        std::optional<Quote> quote;
    } cases[] = {
        {R"({"regularMarketPrice":0,"previousClose":1})", std::nullopt},
        {R"({"previousClose":1})", std::nullopt},
        {R"({"regularMarketPrice":100,"chartPreviousClose":98})", Quote {100, 2, 0}},
        {R"({"regularMarketPrice":100})", Quote {100, 0, 0}},
        {R"({"regularMarketPrice":" 12.50 "})", Quote {dec("12.5"), 0, 0}},
        {R"({"regularMarketPrice":"twelve"})", std::nullopt},
    };
    Loopback loop;
    for (const Case &c : cases) {
        const QByteArray body = QByteArray(R"({"chart":{"result":[{"meta":)") + c.meta + "}]}}";
        // The handler stays in the server after this round of the loop, so it holds its own copy
        // of the body.
        loop.server.setHandler([body](const RecordedRequest &) { return CannedReply::json(body); });
        EXPECT_EQ(await(quoteProviderById(QStringLiteral("yahoo"))->fetchQuote(QStringLiteral("X"), {}, loop.context())), c.quote)
            << c.meta;
    }
    // An empty result list, with no meta object to read, also means no quote and not an error.
    loop.server.setHandler([](const RecordedRequest &) { return CannedReply::json(R"({"chart":{"result":[]}})"); });
    EXPECT_EQ(await(quoteProviderById(QStringLiteral("yahoo"))->fetchQuote(QStringLiteral("X"), {}, loop.context())), std::nullopt);
}

TEST(KeylessProvider, RetriesOnlyWhatMayBeRetried)
{
    Loopback loop;
    int calls = 0;
    loop.server.setHandler([&calls](const RecordedRequest &) {
        // Calls 1 to 3 get a 429 and the fourth gets the chart, so the quote arrives on the last
        // attempt allowed.
        return ++calls < 4 ? CannedReply::json("{}", 429) : CannedReply::json(data("yahoo_chart.json"));
    });
    EXPECT_TRUE(await(quoteProviderById(QStringLiteral("yahoo"))->fetchQuote(QStringLiteral("A"), {}, loop.context())));
    EXPECT_EQ(calls, 4);

    // The handlers count through a reference to the same variable, so it goes back to 0 before
    // each new step.
    calls = 0;
    loop.server.setHandler([&calls](const RecordedRequest &) {
        ++calls;
        return CannedReply::json("{}", 500);
    });
    EXPECT_FALSE(await(quoteProviderById(QStringLiteral("yahoo"))->fetchQuote(QStringLiteral("A"), {}, loop.context())));
    // A server error that lasts uses up the four attempts and ends as no quote; the failure is not
    // thrown at the caller.
    EXPECT_EQ(calls, 4);

    calls = 0;
    loop.server.setHandler([&calls](const RecordedRequest &) {
        ++calls;
        return CannedReply::json("{}", 401);
    });
    EXPECT_FALSE(await(quoteProviderById(QStringLiteral("yahoo"))->fetchQuote(QStringLiteral("A"), {}, loop.context())));
    // A refusal would not change on a second try, so it is asked once.
    EXPECT_EQ(calls, 1);
}

TEST(KeylessProvider, StalledAndDroppedAnswersGiveNoQuote)
{
    Loopback loop;
    for (const CannedReply &reply : {CannedReply::stall(), CannedReply::drop()}) {
        loop.server.clearRequests();
        loop.server.setHandler([reply](const RecordedRequest &) { return reply; });
        EXPECT_FALSE(await(quoteProviderById(QStringLiteral("yahoo"))->fetchQuote(QStringLiteral("A"), {}, loop.context())));
        // A time-out and a dropped connection are both worth trying again
        // (Qt itself sends a request again once on a dropped connection).
        EXPECT_GE(loop.server.requests().size(), 4);
        // Four attempts, each sent at most twice, make 8 the upper limit.
        EXPECT_LE(loop.server.requests().size(), 8);
    }
}

TEST(KeylessProvider, SymbolStaysInsideItsPathSegment)
{
    Loopback loop;
    loop.server.setHandler([](const RecordedRequest &) { return CannedReply::json(data("yahoo_chart.json")); });
    (void)await(quoteProviderById(QStringLiteral("yahoo"))->fetchQuote(QStringLiteral("../../admin?x=1#y"), {}, loop.context()));
    ASSERT_EQ(loop.server.requests().size(), 1);
    // The raw path is compared because a decoded one would hide the difference. Slashes, the
    // question mark, the equals sign and the hash are percent-encoded, so the symbol can't climb
    // out of /chart/, add a parameter or cut the address short.
    EXPECT_EQ(loop.server.requests().first().rawPath, "/v8/finance/chart/..%2F..%2Fadmin%3Fx%3D1%23y");
    EXPECT_EQ(loop.server.requests().first().query.queryItemValue(QStringLiteral("interval")), QStringLiteral("1d"));
    loop.server.clearRequests();
    // A symbol that is nothing but two dots can't be helped by encoding, since address
    // normalisation treats it as a step up either way. It is refused before a request is made.
    EXPECT_FALSE(await(quoteProviderById(QStringLiteral("yahoo"))->fetchQuote(QStringLiteral(".."), {}, loop.context())));
    EXPECT_TRUE(loop.server.requests().isEmpty());
}

TEST(KeylessProvider, SearchSendsTheQueryAsTypedOnce)
{
    Loopback loop;
    loop.server.setHandler([](const RecordedRequest &) { return CannedReply::json(data("yahoo_search.json")); });
    const auto matches = await(quoteProviderById(QStringLiteral("yahoo"))->search()->searchSymbols(QStringLiteral(" apple "), {}, loop.context()));
    ASSERT_EQ(matches.size(), 2);
    // The last member, the source, is empty here; searchAcrossSources is what fills it in.
    EXPECT_EQ(matches.at(0), (SymbolMatch {"AAPL", "Apple Inc.", "NASDAQ", "EQUITY", {}}));
    EXPECT_EQ(matches.at(1), (SymbolMatch {"APLE", "Apple Hospitality", {}, "EQUITY", {}}));
    ASSERT_EQ(loop.server.requests().size(), 1);
    EXPECT_EQ(loop.server.requests().first().path, QStringLiteral("/v1/finance/search"));
    // The blanks around the word are kept and sent as %20, and q is the only parameter.
    EXPECT_EQ(loop.server.requests().first().rawQuery, "q=%20apple%20");

    // Unlike a quote, a search is not tried again: one 503 gives an empty list after a single
    // request.
    loop.server.clearRequests();
    loop.server.setHandler([](const RecordedRequest &) { return CannedReply::json("{}", 503); });
    EXPECT_TRUE(await(quoteProviderById(QStringLiteral("yahoo"))->search()->searchSymbols(QStringLiteral("a"), {}, loop.context())).isEmpty());
    EXPECT_EQ(loop.server.requests().size(), 1);

    loop.server.clearRequests();
    // The query is trimmed only to see whether anything is in it; blanks alone give an empty list
    // without a request.
    EXPECT_TRUE(await(quoteProviderById(QStringLiteral("yahoo"))->search()->searchSymbols(QStringLiteral("   "), {}, loop.context())).isEmpty());
    EXPECT_TRUE(loop.server.requests().isEmpty());

    // A field of the wrong type spoils the whole answer.
    loop.server.setHandler([](const RecordedRequest &) { return CannedReply::json(R"({"quotes":[{"symbol":"A"},{"symbol":7}]})"); });
    EXPECT_TRUE(await(quoteProviderById(QStringLiteral("yahoo"))->search()->searchSymbols(QStringLiteral("a"), {}, loop.context())).isEmpty());
}

struct KeyedCase {
    const char *provider;
    // In the order the provider takes them; alpaca needs two, the others one.
    QStringList keys;
    const char *symbol;
    const char *fixture;
    // The path the server should see, with the symbol already in place where the provider puts it
    // there.
    const char *path;
    const char *keyParameter; // null: the key travels in headers
    // What the fixture should be read as: the price first, then the change.
    Quote quote;
};

TEST(KeyedProviders, RequestAndReadingPerProvider)
{
    const KeyedCase cases[] = {
        {"finnhub", {"k1"}, "AAPL", "finnhub_quote.json", "/api/v1/quote", "token", {dec("187.5"), dec("-1.25"), 188}},
        {"alphavantage", {"k2"}, "IBM", "alphavantage_quote.json", "/query", "apikey", {dec("171.25"), dec("1.15"), dec("170.1")}},
        {"twelvedata", {"k3"}, "AAPL", "twelvedata_quote.json", "/quote", "apikey", {dec("190.5"), dec("-0.5"), 191}},
        {"fmp", {"k4"}, "AAPL", "fmp_quote.json", "/api/v3/quote-short/AAPL", "apikey", {dec("190.25"), dec("2.5"), 0}},
        {"alpaca", {"id5", "secret5"}, "AAPL", "alpaca_quote.json", "/v2/stocks/AAPL/trades/latest", nullptr, {dec("189.99"), 0, 0}},
        {"polygon", {"k6"}, "AAPL", "polygon_quote.json", "/v2/aggs/ticker/AAPL/prev", "apiKey", {dec("12.5"), dec("0.5"), 12}},
        {"eodhd", {"k7"}, "VOD.LSE", "eodhd_quote.json", "/api/real-time/VOD.LSE.US", "api_token", {dec("72.3"), dec("0.3"), 72}},
        {"tiingo", {"k8"}, "AAPL", "tiingo_quote.json", "/iex/AAPL", "token", {dec("10.5"), dec("0.5"), dec("10.2")}},
        {"marketstack", {"k9"}, "AAPL", "marketstack_quote.json", "/v1/eod/latest", "access_key", {150, dec("1.5"), dec("148.5")}},
    };
    for (const KeyedCase &c : cases) {
        SCOPED_TRACE(c.provider);
        // A new server for each provider, so the count of requests starts at zero.
        Loopback loop;
        const QByteArray body = data(c.fixture);
        loop.server.setHandler([body](const RecordedRequest &) { return CannedReply::json(body); });
        const QuoteProvider *provider = quoteProviderById(QString::fromLatin1(c.provider));
        ASSERT_NE(provider, nullptr);
        EXPECT_TRUE(provider->needsKey());
        EXPECT_EQ(await(provider->fetchQuote(QString::fromLatin1(c.symbol), c.keys, loop.context())), c.quote);
        // The quote has to come from a single request, with no second one for the change or the
        // previous close.
        ASSERT_EQ(loop.server.requests().size(), 1);
        const RecordedRequest &request = loop.server.requests().first();
        EXPECT_EQ(request.path, QString::fromLatin1(c.path));
        if (c.keyParameter) {
            EXPECT_EQ(request.query.queryItemValue(QString::fromLatin1(c.keyParameter)), c.keys.first());
            // A key sent as a parameter must not turn up in alpaca's header as well.
            EXPECT_FALSE(request.headers.contains("apca-api-key-id"));
        } else {
            // The whole query is empty, so neither of the two keys has slipped into the address,
            // where keys are easily logged.
            EXPECT_TRUE(request.rawQuery.isEmpty());
            EXPECT_EQ(request.headers.value("apca-api-key-id"), "id5");
            EXPECT_EQ(request.headers.value("apca-api-secret-key"), "secret5");
        }
        // No key: nothing is asked.
        loop.server.clearRequests();
        // For alpaca the first key is there and the second is missing, which shows that half a
        // pair is not enough. The others get a list with one empty key.
        const QStringList missing = c.keys.size() == 2 ? QStringList {c.keys.first(), QString()} : QStringList {QString()};
        EXPECT_EQ(await(provider->fetchQuote(QString::fromLatin1(c.symbol), missing, loop.context())), std::nullopt);
        // An empty list has no first key to read, so the provider has to check its length as well
        // as its contents.
        EXPECT_EQ(await(provider->fetchQuote(QString::fromLatin1(c.symbol), {}, loop.context())), std::nullopt);
        EXPECT_TRUE(loop.server.requests().isEmpty());
    }
}

TEST(KeyedProviders, AnswersThatAreNoQuote)
{
    // These answers arrive with status 200, so the body alone decides. A price of 0 depends on the
    // provider: finnhub gives no quote, while polygon and alphavantage give a quote of zeros.
    // Twelve Data reports errors inside the body, by code or by status. A body of the wrong shape,
    // such as an object where fmp sends a list, gives no quote and doesn't throw.
    struct Case {
        const char *provider;
        const char *body;
        std::optional<Quote> quote;
        // One request even for an unusable answer: a retry is for failed delivery, not for a body
        // that can't be read.
        int requests = 1;
    } cases[] = {
        {"finnhub", R"({"c":0,"d":null})", std::nullopt},
        {"polygon", R"({"results":[{"c":0}]})", Quote {0, 0, 0}},
        {"polygon", R"({"results":[]})", std::nullopt},
        {"alphavantage", R"({"Global Quote":{}})", std::nullopt},
        {"alphavantage", R"({"Global Quote":{"05. price":"0"}})", Quote {0, 0, 0}},
        {"twelvedata", R"({"code":400,"message":"bad symbol"})", std::nullopt},
        {"twelvedata", R"({"status":"error"})", std::nullopt},
        {"twelvedata", R"({"close":190.5})", std::nullopt}, // a number where text belongs fails, not retried
        {"eodhd", R"({"code":"NA","close":"NA"})", std::nullopt},
        {"fmp", R"([])", std::nullopt},
        {"fmp", R"({"price":1})", std::nullopt},
        {"tiingo", R"([1])", std::nullopt},
        {"marketstack", R"({"data":[]})", std::nullopt},
        {"alpaca", R"({"quote":{}})", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.provider) + " " + c.body);
        Loopback loop;
        const QByteArray body(c.body);
        loop.server.setHandler([body](const RecordedRequest &) { return CannedReply::json(body); });
        // Two keys satisfy alpaca, and the providers that need one still send their request when
        // given both.
        EXPECT_EQ(await(quoteProviderById(QString::fromLatin1(c.provider))->fetchQuote(QStringLiteral("X"), {"a", "b"}, loop.context())), c.quote);
        EXPECT_EQ(loop.server.requests().size(), c.requests);
    }
}

TEST(KeyedProviders, RateLimitThenAnswerGivesTheQuoteAndFourFailuresNone)
{
    Loopback loop;
    int calls = 0;
    loop.server.setHandler([&calls](const RecordedRequest &) {
        // Only the first call is limited, so the quote comes with the second request.
        return ++calls == 1 ? CannedReply::json("{}", 429) : CannedReply::json(data("finnhub_quote.json"));
    });
    const QuoteProvider *finnhub = quoteProviderById(QStringLiteral("finnhub"));
    EXPECT_EQ(await(finnhub->fetchQuote(QStringLiteral("AAPL"), {"k"}, loop.context()))->price, dec("187.5"));
    EXPECT_EQ(calls, 2);
    calls = 0;
    loop.server.setHandler([&calls](const RecordedRequest &) {
        ++calls;
        return CannedReply::json("{}", 503);
    });
    // The same four attempts as for the keyless provider, ending in no quote.
    EXPECT_FALSE(await(finnhub->fetchQuote(QStringLiteral("AAPL"), {"k"}, loop.context())));
    EXPECT_EQ(calls, 4);
}

TEST(KeyedProviders, AFailingKeyedRequestNeverLogsItsKey)
{
    Loopback loop;
    // The 401 sends the providers down their failure path, where an address or a header might be
    // written to the log.
    loop.server.setHandler([](const RecordedRequest &) { return CannedReply::json("{}", 401); });
    // A Qt message handler is a plain function pointer, so the lambda can't capture; a static list
    // is what it can reach. Being static it outlives the test, hence the clear for a repeated run
    // in the same process.
    static QStringList lines;
    lines.clear();
    // Debug output is switched on for all categories, so lines that are normally hidden are
    // checked too.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
    const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &line) { lines << line; });
    for (const char *id : {"finnhub", "marketstack", "alpaca"})
        (void)await(quoteProviderById(QString::fromLatin1(id))->fetchQuote(QStringLiteral("AAPL"), {"SECRETKEY1", "SECRETKEY2"}, loop.context()));
    // The handler and the filter rules belong to the whole process and have to be put back, or
    // later tests would lose their log output to this list.
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    // Both keys begin with SECRETKEY, so one search finds either of them.
    for (const QString &line : lines)
        EXPECT_FALSE(line.contains(QStringLiteral("SECRETKEY"))) << line.toStdString();
    // The loggable form drops the query, which is where most of the keyed providers put their key.
    EXPECT_EQ(net::loggableAddress(QUrl(QStringLiteral("https://h.example/q?apikey=SECRETKEY1"))), QStringLiteral("https://h.example/q"));
}

TEST(SymbolSearch, AcrossSources)
{
    Loopback loop;
    // Answers by path: the keyless search finds nothing, which opens the way to the other sources.
    // A path not named here gets the Alpha Vantage form of answer.
    loop.server.setHandler([](const RecordedRequest &request) {
        if (request.path == QStringLiteral("/v1/finance/search"))
            return CannedReply::json(R"({"quotes":[]})");
        if (request.path == QStringLiteral("/symbol_search"))
            return CannedReply::json(R"({"data":[{"symbol":"VOD","instrument_name":"Vodafone","exchange":"LSE","instrument_type":"Common Stock"}]})");
        if (request.path == QStringLiteral("/api/v1/search"))
            return CannedReply::json(R"({"result":[{"symbol":"VOD.L","description":"VODAFONE","type":"EQS"}]})");
        return CannedReply::json(R"({"bestMatches":[{"1. symbol":"VOD","2. name":"Vodafone","3. type":"Equity","4. region":"United Kingdom"}]})");
    });
    // No key: the keyless search, then only Twelve Data, whose search needs none.
    auto matches = await(searchAcrossSources(QStringLiteral("vod"), {}, loop.context()));
    ASSERT_EQ(matches.size(), 1);
    EXPECT_EQ(matches.first(), (SymbolMatch {"VOD", "Vodafone", "LSE", "Common Stock", "twelvedata"}));
    // The keyless search and Twelve Data; finnhub and Alpha Vantage have no key here and are not
    // asked.
    EXPECT_EQ(loop.server.requests().size(), 2);

    ApiKeys keys;
    keys.finnhub = QStringLiteral("f");
    keys.alphaVantage = QStringLiteral("a");
    matches = await(searchAcrossSources(QStringLiteral("vod"), keys, loop.context()));
    QStringList sources;
    for (const SymbolMatch &m : matches)
        sources << m.source;
    // The sources keep a fixed order, Twelve Data last. Alpha Vantage and Twelve Data both return
    // VOD, and neither match is dropped as a duplicate.
    EXPECT_EQ(sources, QStringList({"finnhub", "alphavantage", "twelvedata"}));

    // The keyless search found something: nobody else is asked.
    loop.server.clearRequests();
    loop.server.setHandler([](const RecordedRequest &) { return CannedReply::json(data("yahoo_search.json")); });
    matches = await(searchAcrossSources(QStringLiteral("apple"), keys, loop.context()));
    // Keys for finnhub and Alpha Vantage are still passed in, so it is the keyless result alone
    // that ends the search after one request.
    EXPECT_EQ(matches.size(), 2);
    EXPECT_EQ(matches.first().source, QStringLiteral("yahoo"));
    EXPECT_EQ(loop.server.requests().size(), 1);
}

// Looks at the default endpoints, not the ones Loopback sets up. Marketstack's key travels in the
// address as access_key, so over plain http it could be read on the way.
TEST(Endpoints, MarketstackIsAskedOverHttps)
{
    // Marketstack's documented plain http is not taken.
    EXPECT_EQ(MarketEndpoints {}.marketstack.scheme, QStringLiteral("https"));
}

} // namespace
} // namespace tl::market
