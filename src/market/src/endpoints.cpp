#include "tl_market/endpoints.h"

#include <QHostAddress>
#include <QSettings>

namespace tl::market {

QUrl Endpoint::url(const QString &path) const
{
    QUrl url;
    url.setScheme(scheme);
    url.setHost(host);
    url.setPort(port);
    // The path arrives with its segments already percent-encoded.
    url.setPath(path, QUrl::StrictMode);
    return url;
}

bool isAllowedEndpoint(const Endpoint &endpoint)
{
    if (endpoint.host.isEmpty())
        return false;
    if (endpoint.scheme == QLatin1String("https"))
        return true;
    if (endpoint.scheme != QLatin1String("http"))
        return false;
    const QHostAddress address(endpoint.host);
    return !address.isNull() && address.isLoopback();
}

std::optional<Endpoint> parseEndpoint(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery()
        || !(url.path().isEmpty() || url.path() == QLatin1String("/")))
        return std::nullopt;
    Endpoint endpoint {.scheme = url.scheme().toLower(), .host = url.host(), .port = url.port()};
    if (!isAllowedEndpoint(endpoint))
        return std::nullopt;
    return endpoint;
}

MarketEndpoints MarketEndpoints::allAt(const Endpoint &endpoint)
{
    MarketEndpoints all;
    for (Endpoint *each : {&all.yahooChart, &all.yahooSearch, &all.finnhub, &all.alphaVantage, &all.twelveData,
             &all.fmp, &all.alpaca, &all.polygon, &all.eodhd, &all.tiingo, &all.marketstack, &all.frankfurter})
        *each = endpoint;
    return all;
}

MarketEndpoints marketEndpointsFrom(const QSettings &settings)
{
    MarketEndpoints all;
    const std::pair<const char *, Endpoint *> named[] = {{"yahooChart", &all.yahooChart},
        {"yahooSearch", &all.yahooSearch}, {"finnhub", &all.finnhub}, {"alphaVantage", &all.alphaVantage},
        {"twelveData", &all.twelveData}, {"fmp", &all.fmp}, {"alpaca", &all.alpaca}, {"polygon", &all.polygon},
        {"eodhd", &all.eodhd}, {"tiingo", &all.tiingo}, {"marketstack", &all.marketstack},
        {"frankfurter", &all.frankfurter}};
    for (const auto &[name, endpoint] : named) {
        const QString key = QStringLiteral("market/") + QLatin1String(name);
        if (!settings.contains(key))
            continue;
        if (const auto parsed = parseEndpoint(settings.value(key).toString()))
            *endpoint = *parsed;
    }
    return all;
}

} // namespace tl::market
