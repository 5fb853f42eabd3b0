/*
 * Builds the set of service addresses, either all pointing at one place or the defaults overridden
 * one by one from the settings.
 */
#include "tl_market/endpoints.h"

#include <QSettings>

namespace tl::market {

MarketEndpoints MarketEndpoints::allAt(const Endpoint &endpoint)
{
    MarketEndpoints all;
    // An endpoint missing from this list would keep its public default host.
    for (Endpoint *each :
        {&all.yahooChart, &all.yahooSearch, &all.finnhub, &all.alphaVantage, &all.twelveData, &all.fmp,
            &all.alpaca, &all.polygon, &all.eodhd, &all.tiingo, &all.marketstack, &all.frankfurter})
        *each = endpoint;
    return all;
}

MarketEndpoints marketEndpointsFrom(const QSettings &settings)
{
    MarketEndpoints all;
    const std::pair<const char *, Endpoint *> named[]
        = {{"yahooChart", &all.yahooChart}, {"yahooSearch", &all.yahooSearch}, {"finnhub", &all.finnhub},
            {"alphaVantage", &all.alphaVantage}, {"twelveData", &all.twelveData}, {"fmp", &all.fmp},
            {"alpaca", &all.alpaca}, {"polygon", &all.polygon}, {"eodhd", &all.eodhd},
            {"tiingo", &all.tiingo}, {"marketstack", &all.marketstack}, {"frankfurter", &all.frankfurter}};
    // The current default is passed as the fallback and the result written back over it, so
    // "market/fmp" changes only that one service.
    for (const auto &[name, endpoint] : named)
        *endpoint
            = net::endpointSetting(settings, QStringLiteral("market/") + QLatin1String(name), *endpoint);
    return all;
}

} // namespace tl::market
