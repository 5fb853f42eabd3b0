/*
 * Fetches a price, its change and the open for a symbol from one of several web services, and
 * looks up symbols by text. Keyed services share KeyedProvider::fetchQuote, which checks the keys,
 * has the subclass build the request, runs getJson inside the retry and hands the document to the
 * subclass's read. Yahoo takes its own path through fetchYahooChartMeta. Searches run through
 * searchOnce and readMatches with a single attempt. The providers are const objects listed by
 * quoteProviders, whose first entry must stay the keyless one because searchAcrossSources relies
 * on it.
 */
#include "tl_market/api_keys.h"
#include "tl_market/endpoints.h"
#include "tl_net/http_client.h"
#include "tl_market/quotes.h"
#include "tl_market/url_parts.h"

#include "market_request.h"

#include <QLocale>

namespace tl::market {

using namespace detail;

// The search readers leave source unset; searchAcrossSources stamps it through this copy, so the
// match it was called on stays unchanged.
SymbolMatch SymbolMatch::withSource(const QString &providerId) const
{
    SymbolMatch copy = *this;
    copy.source = providerId;
    return copy;
}

// The lenient reader: absent, null, list and object values give none instead of a wrong-shape
// failure, so one odd field does not cost the whole quote. Use readTextNumber where the type
// itself must be checked.
std::optional<Decimal> readAnyNumber(const QJsonValue &value)
{
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    // The shortest text that reads back as the same double keeps binary noise out of the decimal:
    // a JSON 189.84 is parsed as "189.84", not with the long tail of its binary value.
    if (value.isDouble())
        return Decimal::tryParse(QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest));
    if (value.isString())
        return Decimal::tryParse(value.toString().trimmed());
    // A boolean is handed over as its word, so the decimal parser decides what becomes of it, as
    // with other text.
    if (value.isBool())
        return Decimal::tryParse(value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
    return std::nullopt;
}

// The strict reader: "12.5" is parsed, but a bare 12.5 throws and fails the attempt it is read in.
// Absent or null still gives none, and so does text the parser refuses.
std::optional<Decimal> readTextNumber(const QJsonValue &value)
{
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        wrongShape("a number where text belongs");
    return Decimal::tryParse(value.toString().trimmed());
}

namespace {

const QByteArray kBrowserAgent = QByteArrayLiteral(
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Safari/537.36");

// Shared by the chart request and the search, so a change here affects both quotes and symbol
// lookup.
Headers yahooHeaders()
{
    return {{QByteArrayLiteral("User-Agent"), kBrowserAgent}, {QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")}};
}

QJsonValue field(const QJsonObject &object, const char *name)
{
    return object.value(QLatin1String(name));
}

// Used for the change and the open, which are optional. Once they are in a Quote, a value the
// service left out can no longer be told from one that equals the default Decimal. Prices are
// checked separately and not passed through here.
Decimal orZero(const std::optional<Decimal> &value)
{
    return value.value_or(Decimal());
}

// The first element of a list answer, which must be an object; none for an
// empty list.
std::optional<QJsonObject> firstObject(const QJsonArray &list)
{
    if (list.isEmpty())
        return std::nullopt;
    return asObject(list.first());
}

// Only the first entry is looked at. Code that reads keys.first() depends on this check having
// passed, since first() on an empty list is invalid.
bool hasKey(const QStringList &keys)
{
    return !keys.isEmpty() && !keys.first().isEmpty();
}

// A search's frame: one attempt, any failure an empty list; each element an
// object, each read field text, else nothing at all.
struct SearchFields {
    const char *list;
    const char *symbol;
    const char *name;
    const char *otherName; // read when the first is absent; may be null
    // Null when the table names no exchange field, as Finnhub's does; the match then keeps its
    // default exchange.
    const char *exchange;
    const char *type;
};

// A missing list gives no matches, while a list, element or field of the wrong type throws and
// discards the matches gathered so far. searchOnce turns that throw into an empty list.
QList<SymbolMatch> readMatches(const QJsonDocument &document, const SearchFields &fields)
{
    const auto list = arrayField(asObject(document), fields.list);
    if (!list)
        return {};
    QList<SymbolMatch> matches;
    for (const QJsonValue &each : *list) {
        const QJsonObject element = asObject(each);
        const auto symbol = textField(element, fields.symbol);
        SymbolMatch match;
        // The second name is a fallback for an absent or null first name only. An empty text
        // counts as present, so a shortname of "" is kept even if longname holds something.
        if (const auto text = textField(element, fields.name))
            match.name = *text;
        else if (fields.otherName)
            match.name = textField(element, fields.otherName).value_or(QString());
        if (fields.exchange)
            match.exchange = textField(element, fields.exchange).value_or(QString());
        match.type = textField(element, fields.type).value_or(QString());
        // An element without a symbol is dropped on its own and the rest are kept. The test comes
        // after the other reads, so a wrongly typed name in such an element still fails the whole
        // answer.
        if (!symbol)
            continue;
        match.symbol = *symbol;
        matches.append(match);
    }
    return matches;
}

// Not wrapped in retry, so a search costs one request. The url, headers and fields are taken by
// value because they must live in the coroutine's frame across the co_await; http is only a
// reference and must outlive the task.
QCoro::Task<QList<SymbolMatch>> searchOnce(HttpClient &http, QUrl url, Headers headers, SearchFields fields)
{
    try {
        auto pending = getJson(http, url, std::move(headers));
        const QJsonDocument document = co_await std::move(pending);
        co_return readMatches(document, fields);
    } catch (...) {
        // Transport errors, bad statuses and wrong shapes all end here, so the caller cannot tell
        // a failed search from one without matches.
        co_return QList<SymbolMatch> {};
    }
}

// ---- the keyless provider ----------------------------------------------------

class YahooProvider final : public QuoteProvider, public SymbolSearchProvider {
public:
    QString id() const override { return QStringLiteral("yahoo"); }
    QString displayName() const override { return QStringLiteral("Yahoo Finance"); }
    bool needsKey() const override { return false; }
    const SymbolSearchProvider *search() const override { return this; }

    // The key list is ignored. fetchYahooChartMeta lets a failure that outlasts its retry escape,
    // and the catch here turns it into none, which gives callers the same result as the keyed
    // providers do.
    QCoro::Task<std::optional<Quote>> fetchQuote(QString symbol, QStringList, MarketContext context) const override
    {
        try {
            auto pending = fetchYahooChartMeta(symbol, context);
            const auto meta = co_await std::move(pending);
            if (!meta)
                co_return std::nullopt;
            const auto price = readAnyNumber(field(*meta, "regularMarketPrice"));
            // A zero price is taken as no quote rather than as a value to store. Finnhub's reader
            // applies the same rule; the other readers accept zero.
            if (!price || price->isZero())
                co_return std::nullopt;
            // chartPreviousClose is consulted only when previousClose is absent or unreadable.
            auto previous = readAnyNumber(field(*meta, "previousClose"));
            if (!previous)
                previous = readAnyNumber(field(*meta, "chartPreviousClose"));
            // With a price of 150 and a previous close of 148 the change is 2. Without either
            // close it is the default Decimal, and the quote is still returned.
            const Decimal change = previous ? *price - *previous : Decimal();
            co_return Quote {*price, change, orZero(readAnyNumber(field(*meta, "regularMarketOpen")))};
        } catch (...) {
            co_return std::nullopt;
        }
    }

    QCoro::Task<QList<SymbolMatch>> searchSymbols(QString query, QStringList, MarketContext context) const override
    {
        if (query.trimmed().isEmpty())
            co_return QList<SymbolMatch> {};
        // Trimming serves only the blank check above; the query is sent as typed, with its outer
        // spaces percent-encoded.
        const QUrl url = requestUrl(context.endpoints.yahooSearch, QStringLiteral("/v1/finance/search"), {{QStringLiteral("q"), query}});
        co_return co_await searchOnce(context.http, url, yahooHeaders(),
            {.list = "quotes", .symbol = "symbol", .name = "shortname", .otherName = "longname", .exchange = "exchDisp", .type = "quoteType"});
    }
};

// ---- the keyed providers -----------------------------------------------------

// One keyed provider: its request, and its reading of a 200 answer.
class KeyedProvider : public QuoteProvider {
public:
    KeyedProvider(const char *id, const char *name)
        : m_id(QLatin1String(id))
        , m_name(QLatin1String(name))
    {
    }
    QString id() const override { return m_id; }
    QString displayName() const override { return m_name; }
    bool needsKey() const override { return true; }

    // Gives none for insufficient keys, a symbol that cannot be asked for, a request that fails to
    // build, or a fetch that fails for good. Subclasses supply the steps and leave the order to
    // this method.
    QCoro::Task<std::optional<Quote>> fetchQuote(QString symbol, QStringList keys, MarketContext context) const override
    {
        // This must run before buildRequest: the builders index into the key list without looking
        // at its size.
        if (!keysSuffice(keys))
            co_return std::nullopt;
        std::optional<HttpRequest> request;
        // The catch in quoteWithRetry covers only the attempt, so a throw while the address is
        // built has to be turned into none here.
        try {
            request = buildRequest(symbol, keys, context.endpoints);
        } catch (...) {
            request.reset();
        }
        if (!request)
            co_return std::nullopt;
        HttpClient &http = context.http;
        // The request is captured by value, so each attempt sends the same one. A coroutine lambda
        // reads its captures through the closure object, not from its own frame, so the closure
        // must outlive the tasks it returns; it is therefore moved into quoteWithRetry, whose
        // frame takes ownership.
        auto attempt = [this, &http, request = *request]() -> QCoro::Task<std::optional<Quote>> {
            auto pending = getJson(http, request.url, request.headers);
            const QJsonDocument document = co_await std::move(pending);
            // Reading happens inside the attempt, so a shape failure thrown by read reaches the
            // retry just as an HTTP failure does.
            co_return read(document);
        };
        auto pending = quoteWithRetry(context.clock, std::move(attempt));
        co_return co_await std::move(pending);
    }

protected:
    // What this accepts is the precondition of buildRequest. A subclass that uses more than the
    // first key must override it, as AlpacaProvider does.
    virtual bool keysSuffice(const QStringList &keys) const { return hasKey(keys); }
    // None when the symbol cannot be asked for (no path segment).
    virtual std::optional<HttpRequest> buildRequest(
        const QString &symbol, const QStringList &keys, const MarketEndpoints &endpoints) const
        = 0;
    // Return none when the answer holds no usable price; throwing marks the attempt itself as
    // failed.
    virtual std::optional<Quote> read(const QJsonDocument &document) const = 0;

private:
    QString m_id;
    QString m_name;
};

// Leaves the headers empty, which suits services that take their key in the query; AlpacaProvider
// fills them in afterwards.
HttpRequest plain(const Endpoint &endpoint, const QString &path, const QueryItems &query)
{
    return {.url = requestUrl(endpoint, path, query)};
}

class FinnhubProvider final : public KeyedProvider, public SymbolSearchProvider {
public:
    FinnhubProvider()
        : KeyedProvider("finnhub", "Finnhub")
    {
    }
    const SymbolSearchProvider *search() const override { return this; }

    QCoro::Task<QList<SymbolMatch>> searchSymbols(QString query, QStringList keys, MarketContext context) const override
    {
        // The key check has to precede keys.first() below, because searches do not pass through
        // KeyedProvider::fetchQuote and its keysSuffice.
        if (query.trimmed().isEmpty() || !hasKey(keys))
            co_return QList<SymbolMatch> {};
        const QUrl url = requestUrl(context.endpoints.finnhub, QStringLiteral("/api/v1/search"),
            {{QStringLiteral("q"), query}, {QStringLiteral("token"), keys.first()}});
        co_return co_await searchOnce(
            context.http, url, {}, {.list = "result", .symbol = "symbol", .name = "description", .otherName = nullptr, .exchange = nullptr, .type = "type"});
    }

protected:
    std::optional<HttpRequest> buildRequest(const QString &symbol, const QStringList &keys, const MarketEndpoints &e) const override
    {
        // The symbol goes into the query, where requestUrl escapes it, so no pathSegment check is
        // needed as it is for symbols placed in the path.
        return plain(e.finnhub, QStringLiteral("/api/v1/quote"), {{QStringLiteral("symbol"), symbol}, {QStringLiteral("token"), keys.first()}});
    }
    std::optional<Quote> read(const QJsonDocument &document) const override
    {
        const QJsonObject body = asObject(document);
        const auto price = readAnyNumber(field(body, "c"));
        // Without the zero test, an answer whose price is 0 would be returned as a real quote and
        // stored by updateQuotes.
        if (!price || price->isZero())
            return std::nullopt;
        return Quote {*price, orZero(readAnyNumber(field(body, "d"))), orZero(readAnyNumber(field(body, "o")))};
    }
};

class AlphaVantageProvider final : public KeyedProvider, public SymbolSearchProvider {
public:
    AlphaVantageProvider()
        : KeyedProvider("alphavantage", "Alpha Vantage")
    {
    }
    const SymbolSearchProvider *search() const override { return this; }

    QCoro::Task<QList<SymbolMatch>> searchSymbols(QString query, QStringList keys, MarketContext context) const override
    {
        // As in Finnhub's search, a blank query or a missing key ends the search before any
        // request is made.
        if (query.trimmed().isEmpty() || !hasKey(keys))
            co_return QList<SymbolMatch> {};
        const QUrl url = requestUrl(context.endpoints.alphaVantage, QStringLiteral("/query"),
            {{QStringLiteral("function"), QStringLiteral("SYMBOL_SEARCH")}, {QStringLiteral("keywords"), query},
                {QStringLiteral("apikey"), keys.first()}});
        co_return co_await searchOnce(context.http, url, {},
            {.list = "bestMatches", .symbol = "1. symbol", .name = "2. name", .otherName = nullptr, .exchange = "4. region", .type = "3. type"});
    }

protected:
    std::optional<HttpRequest> buildRequest(const QString &symbol, const QStringList &keys, const MarketEndpoints &e) const override
    {
        return plain(e.alphaVantage, QStringLiteral("/query"),
            {{QStringLiteral("function"), QStringLiteral("GLOBAL_QUOTE")}, {QStringLiteral("symbol"), symbol},
                {QStringLiteral("apikey"), keys.first()}});
    }
    std::optional<Quote> read(const QJsonDocument &document) const override
    {
        const auto quote = objectField(asObject(document), "Global Quote");
        // An empty "Global Quote" object is handled like a missing one: no quote, and no failure.
        if (!quote || quote->isEmpty())
            return std::nullopt;
        // The strict reader is used for all three numbers, so a JSON number in any of them fails
        // the attempt, even when only the change or the open is affected.
        const auto price = readTextNumber(field(*quote, "05. price"));
        if (!price)
            return std::nullopt;
        return Quote {*price, orZero(readTextNumber(field(*quote, "09. change"))), orZero(readTextNumber(field(*quote, "02. open")))};
    }
};

class TwelveDataProvider final : public KeyedProvider, public SymbolSearchProvider {
public:
    TwelveDataProvider()
        : KeyedProvider("twelvedata", "Twelve Data")
    {
    }
    const SymbolSearchProvider *search() const override { return this; }

    // Its search needs no key.
    QCoro::Task<QList<SymbolMatch>> searchSymbols(QString query, QStringList, MarketContext context) const override
    {
        if (query.trimmed().isEmpty())
            co_return QList<SymbolMatch> {};
        const QUrl url = requestUrl(context.endpoints.twelveData, QStringLiteral("/symbol_search"), {{QStringLiteral("symbol"), query}});
        co_return co_await searchOnce(context.http, url, {},
            {.list = "data", .symbol = "symbol", .name = "instrument_name", .otherName = nullptr, .exchange = "exchange", .type = "instrument_type"});
    }

protected:
    std::optional<HttpRequest> buildRequest(const QString &symbol, const QStringList &keys, const MarketEndpoints &e) const override
    {
        return plain(e.twelveData, QStringLiteral("/quote"), {{QStringLiteral("symbol"), symbol}, {QStringLiteral("apikey"), keys.first()}});
    }
    std::optional<Quote> read(const QJsonDocument &document) const override
    {
        const QJsonObject body = asObject(document);
        // An error can arrive with status 200, which getJson lets through, so the body is checked
        // before its numbers. This first test looks at the status text.
        if (body.value(QLatin1String("status")) == QJsonValue(QStringLiteral("error")))
            return std::nullopt;
        // Whatever its value, a code that is present and not null also means no quote, even if the
        // status text is missing.
        if (const QJsonValue code = field(body, "code"); !code.isUndefined() && !code.isNull())
            return std::nullopt;
        const auto price = readTextNumber(field(body, "close"));
        if (!price)
            return std::nullopt;
        return Quote {*price, orZero(readTextNumber(field(body, "change"))), orZero(readTextNumber(field(body, "open")))};
    }
};

class FmpProvider final : public KeyedProvider {
public:
    FmpProvider()
        : KeyedProvider("fmp", "Financial Modeling Prep")
    {
    }

protected:
    std::optional<HttpRequest> buildRequest(const QString &symbol, const QStringList &keys, const MarketEndpoints &e) const override
    {
        // The symbol becomes part of the path here, so one that pathSegment refuses ends in none
        // before a request exists.
        const auto segment = pathSegment(symbol);
        if (!segment)
            return std::nullopt;
        return plain(e.fmp, QStringLiteral("/api/v3/quote-short/") + *segment, {{QStringLiteral("apikey"), keys.first()}});
    }
    std::optional<Quote> read(const QJsonDocument &document) const override
    {
        // Something other than a list is taken as "no quote" and does not throw, unlike asArray.
        // An empty list ends the same way through firstObject, but a first element that is no
        // object still throws.
        if (!document.isArray())
            return std::nullopt;
        const auto first = firstObject(document.array());
        if (!first)
            return std::nullopt;
        const auto price = readAnyNumber(field(*first, "price"));
        if (!price)
            return std::nullopt;
        // The open is not read from this answer, so it is left at the default Decimal.
        return Quote {*price, orZero(readAnyNumber(field(*first, "change"))), Decimal()};
    }
};

class AlpacaProvider final : public KeyedProvider {
public:
    AlpacaProvider()
        : KeyedProvider("alpaca", "Alpaca")
    {
    }

protected:
    // Both entries are needed, in this order: the key id first, the secret second. buildRequest
    // reads at(0) and at(1) on the strength of this check.
    bool keysSuffice(const QStringList &keys) const override
    {
        return keys.size() >= 2 && !keys.at(0).isEmpty() && !keys.at(1).isEmpty();
    }
    std::optional<HttpRequest> buildRequest(const QString &symbol, const QStringList &keys, const MarketEndpoints &e) const override
    {
        const auto segment = pathSegment(symbol);
        if (!segment)
            return std::nullopt;
        // The credentials go into headers, so the query is empty and the address carries no key.
        HttpRequest request = plain(e.alpaca, QStringLiteral("/v2/stocks/") + *segment + QStringLiteral("/trades/latest"), {});
        request.headers = {{QByteArrayLiteral("APCA-API-KEY-ID"), keys.at(0).toUtf8()},
            {QByteArrayLiteral("APCA-API-SECRET-KEY"), keys.at(1).toUtf8()}};
        return request;
    }
    std::optional<Quote> read(const QJsonDocument &document) const override
    {
        const auto trade = objectField(asObject(document), "trade");
        if (!trade)
            return std::nullopt;
        const auto price = readAnyNumber(field(*trade, "p"));
        if (!price)
            return std::nullopt;
        // Only the price comes from a trade; change and open keep whatever defaults Quote gives
        // them.
        return Quote {*price};
    }
};

class PolygonProvider final : public KeyedProvider {
public:
    PolygonProvider()
        : KeyedProvider("polygon", "Polygon")
    {
    }

protected:
    std::optional<HttpRequest> buildRequest(const QString &symbol, const QStringList &keys, const MarketEndpoints &e) const override
    {
        const auto segment = pathSegment(symbol);
        if (!segment)
            return std::nullopt;
        return plain(e.polygon, QStringLiteral("/v2/aggs/ticker/") + *segment + QStringLiteral("/prev"), {{QStringLiteral("apiKey"), keys.first()}});
    }
    std::optional<Quote> read(const QJsonDocument &document) const override
    {
        const auto results = arrayField(asObject(document), "results");
        if (!results)
            return std::nullopt;
        // Only the first record is used, and an empty list gives none.
        const auto first = firstObject(*results);
        if (!first)
            return std::nullopt;
        return closeOpenQuote(*first);
    }

public:
    // A daily record: the close, its change against the open.
    static std::optional<Quote> closeOpenQuote(const QJsonObject &record)
    {
        // The close is the price and must be readable; the open is optional.
        const auto close = readAnyNumber(field(record, "c"));
        if (!close)
            return std::nullopt;
        const auto open = readAnyNumber(field(record, "o"));
        // A close of 101.5 and an open of 100 give a change of 1.5, that is, the move within the
        // day and not against the previous close. Without an open, both the change and the open
        // fall back to the default Decimal.
        return Quote {*close, open ? *close - *open : Decimal(), orZero(open)};
    }
};

class EodhdProvider final : public KeyedProvider {
public:
    EodhdProvider()
        : KeyedProvider("eodhd", "EODHD")
    {
    }

protected:
    std::optional<HttpRequest> buildRequest(const QString &symbol, const QStringList &keys, const MarketEndpoints &e) const override
    {
        // The suffix is joined before the segment is made, so AAPL is asked for as AAPL.US.
        const auto segment = pathSegment(symbol + QStringLiteral(".US"));
        // The bare symbol is tested as well because the suffix would disguise these cases: an
        // empty symbol becomes ".US" and "." becomes "..US", neither of which is empty or a dot
        // segment any more.
        if (!segment || symbol.isEmpty() || symbol == QLatin1String(".") || symbol == QLatin1String(".."))
            return std::nullopt;
        return plain(e.eodhd, QStringLiteral("/api/real-time/") + *segment,
            {{QStringLiteral("api_token"), keys.first()}, {QStringLiteral("fmt"), QStringLiteral("json")}});
    }
    std::optional<Quote> read(const QJsonDocument &document) const override
    {
        const QJsonObject body = asObject(document);
        const QJsonValue na(QStringLiteral("NA"));
        // The text "NA" in either field means there is no quote. Checking it first settles the
        // case without relying on how the decimal parser treats that word.
        if (field(body, "code") == na || field(body, "close") == na)
            return std::nullopt;
        const auto price = readAnyNumber(field(body, "close"));
        if (!price)
            return std::nullopt;
        return Quote {*price, orZero(readAnyNumber(field(body, "change"))), orZero(readAnyNumber(field(body, "open")))};
    }
};

class TiingoProvider final : public KeyedProvider {
public:
    TiingoProvider()
        : KeyedProvider("tiingo", "Tiingo")
    {
    }

protected:
    std::optional<HttpRequest> buildRequest(const QString &symbol, const QStringList &keys, const MarketEndpoints &e) const override
    {
        const auto segment = pathSegment(symbol);
        if (!segment)
            return std::nullopt;
        return plain(e.tiingo, QStringLiteral("/iex/") + *segment, {{QStringLiteral("token"), keys.first()}});
    }
    std::optional<Quote> read(const QJsonDocument &document) const override
    {
        if (!document.isArray())
            return std::nullopt;
        const auto first = firstObject(document.array());
        if (!first)
            return std::nullopt;
        // tngoLast stands in when last is null, absent or unreadable; a last of zero is still
        // used.
        auto price = readAnyNumber(field(*first, "last"));
        if (!price)
            price = readAnyNumber(field(*first, "tngoLast"));
        if (!price)
            return std::nullopt;
        const auto previous = readAnyNumber(field(*first, "prevClose"));
        // The change is measured against the previous close, not the open as in PolygonProvider:
        // with a price of 50.25 and a prevClose of 50 it is 0.25. The open is read independently,
        // so it can be present while the change is only the default.
        return Quote {*price, previous ? *price - *previous : Decimal(), orZero(readAnyNumber(field(*first, "open")))};
    }
};

// Asked over https, not the plain http its documentation shows: the key
// travels in the query.
class MarketstackProvider final : public KeyedProvider {
public:
    MarketstackProvider()
        : KeyedProvider("marketstack", "Marketstack")
    {
    }

protected:
    std::optional<HttpRequest> buildRequest(const QString &symbol, const QStringList &keys, const MarketEndpoints &e) const override
    {
        return plain(e.marketstack, QStringLiteral("/v1/eod/latest"),
            {{QStringLiteral("access_key"), keys.first()}, {QStringLiteral("symbols"), symbol}});
    }
    std::optional<Quote> read(const QJsonDocument &document) const override
    {
        const auto data = arrayField(asObject(document), "data");
        if (!data)
            return std::nullopt;
        const auto first = firstObject(*data);
        if (!first)
            return std::nullopt;
        const auto close = readAnyNumber(field(*first, "close"));
        if (!close)
            return std::nullopt;
        const auto open = readAnyNumber(field(*first, "open"));
        // Same rule as PolygonProvider::closeOpenQuote under longer field names: a close of 20 and
        // an open of 21 give a change of -1.
        return Quote {*close, open ? *close - *open : Decimal(), orZero(open)};
    }
};

} // namespace

// Gives none for a refused symbol or an answer without usable chart data. Unlike the fetchQuote
// methods it does not catch, so a failure that survives the retry reaches the caller, who must
// handle it.
QCoro::Task<std::optional<QJsonObject>> fetchYahooChartMeta(QString symbol, MarketContext context)
{
    const auto segment = pathSegment(symbol);
    if (!segment)
        co_return std::nullopt;
    const QUrl url = requestUrl(context.endpoints.yahooChart, QStringLiteral("/v8/finance/chart/") + *segment,
        {{QStringLiteral("interval"), QStringLiteral("1d")}});
    HttpClient &http = context.http;
    // The url is copied into the closure and the headers are built anew for each attempt, so a
    // repeated attempt finds nothing moved away. Only the client is held by reference.
    auto attempt = [&http, url]() -> QCoro::Task<std::optional<QJsonObject>> {
        auto pending = getJson(http, url, yahooHeaders());
        const QJsonDocument document = co_await std::move(pending);
        const auto chart = objectField(asObject(document), "chart");
        if (!chart)
            co_return std::nullopt;
        const auto result = arrayField(*chart, "result");
        // The emptiness test protects the first() call below.
        if (!result || result->isEmpty())
            co_return std::nullopt;
        // Only the first result counts. If it is no object the attempt fails; if it lacks meta,
        // the answer is none.
        co_return objectField(asObject(result->first()), "meta");
    };
    auto pending = retry(context.clock, std::move(attempt));
    co_return co_await std::move(pending);
}

// The objects are function-local statics, built on the first call and kept until the program
// exits, so callers may hold on to the pointers but must not delete them.
const QList<const QuoteProvider *> &quoteProviders()
{
    static const YahooProvider yahoo;
    static const FinnhubProvider finnhub;
    static const AlphaVantageProvider alphaVantage;
    static const TwelveDataProvider twelveData;
    static const FmpProvider fmp;
    static const AlpacaProvider alpaca;
    static const PolygonProvider polygon;
    static const EodhdProvider eodhd;
    static const TiingoProvider tiingo;
    static const MarketstackProvider marketstack;
    // The order matters: the first entry is the one searchAcrossSources asks without keys, and the
    // rest are searched in the sequence given here.
    static const QList<const QuoteProvider *> all {
        &yahoo, &finnhub, &alphaVantage, &twelveData, &fmp, &alpaca, &polygon, &eodhd, &tiingo, &marketstack};
    return all;
}

// The comparison is exact, including case, so "Yahoo" does not find "yahoo". An unknown id gives
// null, which callers must check, as runQueue does.
const QuoteProvider *quoteProviderById(const QString &id)
{
    for (const QuoteProvider *provider : quoteProviders())
        if (provider->id() == id)
            return provider;
    return nullptr;
}

QCoro::Task<QList<SymbolMatch>> searchAcrossSources(QString query, ApiKeys keys, MarketContext context)
{
    QList<SymbolMatch> all;
    if (query.trimmed().isEmpty())
        co_return all;
    // The search pointer is used without a null check, so whichever provider stands first must
    // support searching.
    const QuoteProvider *keyless = quoteProviders().first();
    const QList<SymbolMatch> first = co_await keyless->search()->searchSymbols(query, {}, context);
    // One match from the keyless provider is enough to end the search. Since a failed search also
    // looks empty, the others are asked after a failure as well as after a true miss.
    if (!first.isEmpty()) {
        for (const SymbolMatch &match : first)
            all.append(match.withSource(keyless->id()));
        co_return all;
    }
    for (const QuoteProvider *provider : quoteProviders()) {
        if (provider == keyless || !provider->search())
            continue;
        // Missing keys become an empty list and the provider is still called: Twelve Data searches
        // without a key, while Finnhub and Alpha Vantage return nothing.
        const QStringList providerKeys = keysForProvider(provider->id(), keys).value_or(QStringList {});
        // Each provider is awaited before the next one is asked, so results keep the list order.
        // The same symbol found by two providers appears twice, told apart by its source.
        const QList<SymbolMatch> found = co_await provider->search()->searchSymbols(query, providerKeys, context);
        for (const SymbolMatch &match : found)
            all.append(match.withSource(provider->id()));
    }
    co_return all;
}

} // namespace tl::market
