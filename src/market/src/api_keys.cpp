/*
 * Ties the stored service keys to the providers that use them, and builds links to a symbol's page
 * on outside sites. One static table binds each key's name to its ApiKeys member, and both the
 * lookup by name and the check for any key walk it. Links need no key: a site comes from a fixed
 * list, and symbol and exchange become percent-encoded parts of that site's own path shape. The
 * tables are built on first use and never change, so pointers into them stay valid while the
 * program runs.
 */
#include "tl_market/api_keys.h"
#include "tl_market/url_parts.h"

#include <QUrl>

namespace tl::market {

const std::array<ApiKeyField, kApiKeyCount> &apiKeyFields()
{
    // The member pointer in each row lets one loop read every key. A key without a row here would
    // be missed by anySet and by the lookup by name.
    static const std::array<ApiKeyField, kApiKeyCount> fields {{
        {"finnhub", &ApiKeys::finnhub, "investments.finnhubApiKey"},
        {"alphaVantage", &ApiKeys::alphaVantage, "investments.alphaVantageApiKey"},
        {"twelveData", &ApiKeys::twelveData, "investments.twelveDataApiKey"},
        {"fmp", &ApiKeys::fmp, "investments.fmpApiKey"},
        {"alpacaKeyId", &ApiKeys::alpacaKeyId, "investments.alpacaKeyId"},
        {"alpacaSecret", &ApiKeys::alpacaSecret, "investments.alpacaSecret"},
        {"polygon", &ApiKeys::polygon, "investments.polygonApiKey"},
        {"eodhd", &ApiKeys::eodhd, "investments.eodhdApiKey"},
        {"tiingo", &ApiKeys::tiingo, "investments.tiingoApiKey"},
        {"marketstack", &ApiKeys::marketstack, "investments.marketstackApiKey"},
    }};
    return fields;
}

// Matches case exactly: "alphaVantage" finds its row, "alphavantage" gives null.
const ApiKeyField *apiKeyFieldByName(QStringView name)
{
    for (const ApiKeyField &field : apiKeyFields())
        if (name == QLatin1String(field.name))
            return &field;
    return nullptr;
}

bool ApiKeys::anySet() const
{
    for (const ApiKeyField &field : apiKeyFields())
        if (!(this->*field.member).isEmpty())
            return true;
    return false;
}

// An empty list means the provider works without a key; none means a key is absent or the id is
// unknown. Callers must keep the two apart.
std::optional<QStringList> keysForProvider(const QString &providerId, const ApiKeys &keys)
{
    if (providerId == QLatin1String("yahoo"))
        return QStringList {};
    if (providerId == QLatin1String("alpaca")) {
        // Both halves are needed, so one alone counts as no key. The list's order is fixed: key id
        // first, secret second.
        if (keys.alpacaKeyId.isEmpty() || keys.alpacaSecret.isEmpty())
            return std::nullopt;
        return QStringList {keys.alpacaKeyId, keys.alpacaSecret};
    }
    // These are provider ids, all lower case, and so differ from the mixed-case names in
    // apiKeyFields.
    const std::pair<const char *, const QString *> single[] = {{"finnhub", &keys.finnhub},
        {"alphavantage", &keys.alphaVantage}, {"twelvedata", &keys.twelveData}, {"fmp", &keys.fmp},
        {"polygon", &keys.polygon}, {"eodhd", &keys.eodhd}, {"tiingo", &keys.tiingo},
        {"marketstack", &keys.marketstack}};
    for (const auto &[id, key] : single) {
        if (providerId == QLatin1String(id)) {
            if (key->isEmpty())
                return std::nullopt;
            return QStringList {*key};
        }
    }
    return std::nullopt;
}

const QList<LinkSite> &linkSites()
{
    static const QList<LinkSite> sites {
        {QStringLiteral("yahoo"), QStringLiteral("Yahoo Finance"), QStringLiteral("finance.yahoo.com")},
        {QStringLiteral("google"), QStringLiteral("Google Finance"), QStringLiteral("www.google.com")},
        {QStringLiteral("bloomberg"), QStringLiteral("Bloomberg"), QStringLiteral("www.bloomberg.com")},
        {QStringLiteral("marketwatch"), QStringLiteral("MarketWatch"), QStringLiteral("www.marketwatch.com")},
        {QStringLiteral("finviz"), QStringLiteral("Finviz"), QStringLiteral("finviz.com")},
        {QStringLiteral("tradingview"), QStringLiteral("TradingView"), QStringLiteral("www.tradingview.com")},
        {QStringLiteral("stockanalysis"), QStringLiteral("Stock Analysis"), QStringLiteral("stockanalysis.com")},
        {QStringLiteral("cnbc"), QStringLiteral("CNBC"), QStringLiteral("www.cnbc.com")},
    };
    return sites;
}

const LinkSite *linkSiteById(const QString &id)
{
    for (const LinkSite &site : linkSites())
        if (site.id == id)
            return &site;
    return nullptr;
}

QString bloombergMarket(const QString &exchange)
{
    const QString upper = exchange.toUpper();
    // The empty entry makes a symbol without an exchange count as American: "nyse" and "" both
    // give "US", while "ln" gives "LN".
    static const QStringList american {QStringLiteral("NASDAQ"), QStringLiteral("NYSE"), QStringLiteral("NYSEARCA"),
        QStringLiteral("AMEX"), QStringLiteral("BATS"), QString()};
    return american.contains(upper) ? QStringLiteral("US") : upper;
}

std::optional<QString> pathSegment(const QString &text)
{
    if (text.isEmpty() || text == QLatin1String(".") || text == QLatin1String(".."))
        return std::nullopt;
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

namespace {

// Turns a refused text into an empty one, so linkSiteUrl rules out dot segments before it relies
// on this.
QString segment(const QString &text)
{
    return pathSegment(text).value_or(QString());
}

} // namespace

QString linkSiteUrl(const LinkSite &site, const QString &symbol, const QString &exchange)
{
    const auto symbolSegment = pathSegment(symbol);
    // An empty exchange is allowed, since the branches below leave it out or replace it; a dot
    // segment has no usable form and yields an empty link.
    if (!symbolSegment || exchange == QLatin1String(".") || exchange == QLatin1String(".."))
        return {};
    const QString base = QStringLiteral("https://") + site.host;
    const QString s = *symbolSegment;
    if (site.id == QLatin1String("yahoo"))
        return base + QStringLiteral("/quote/") + s;
    if (site.id == QLatin1String("google"))
        return base + QStringLiteral("/finance/quote/") + s
            + (exchange.isEmpty() ? QString() : QStringLiteral(":") + segment(exchange.toUpper()));
    if (site.id == QLatin1String("bloomberg"))
        return base + QStringLiteral("/quote/") + s + QStringLiteral(":") + segment(bloombergMarket(exchange));
    if (site.id == QLatin1String("marketwatch"))
        return base + QStringLiteral("/investing/stock/") + segment(symbol.toLower());
    if (site.id == QLatin1String("finviz"))
        return base + QStringLiteral("/quote.ashx?t=") + s;
    // The exchange goes before the symbol here, so "nyse" and "IBM" end in "/symbols/NYSE-IBM/",
    // and without an exchange in "/symbols/IBM/".
    if (site.id == QLatin1String("tradingview"))
        return base + QStringLiteral("/symbols/")
            + (exchange.isEmpty() ? QString() : segment(exchange.toUpper()) + QStringLiteral("-")) + s
            + QStringLiteral("/");
    if (site.id == QLatin1String("stockanalysis"))
        return base + QStringLiteral("/stocks/") + s + QStringLiteral("/");
    // Reached by "cnbc" and by any id not tested above, so a new site with another path shape
    // needs its own branch.
    return base + QStringLiteral("/quotes/") + s;
}

} // namespace tl::market
