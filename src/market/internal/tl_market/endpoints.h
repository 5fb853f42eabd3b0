#pragma once

#include "tl_net/endpoint.h"

class QSettings;

namespace tl::market {

using net::Endpoint;

// Every service the market code reaches, each a setting of the application.
struct MarketEndpoints {
    Endpoint yahooChart {.host = QStringLiteral("query1.finance.yahoo.com")};
    Endpoint yahooSearch {.host = QStringLiteral("query2.finance.yahoo.com")};
    Endpoint finnhub {.host = QStringLiteral("finnhub.io")};
    Endpoint alphaVantage {.host = QStringLiteral("www.alphavantage.co")};
    Endpoint twelveData {.host = QStringLiteral("api.twelvedata.com")};
    Endpoint fmp {.host = QStringLiteral("financialmodelingprep.com")};
    Endpoint alpaca {.host = QStringLiteral("data.alpaca.markets")};
    Endpoint polygon {.host = QStringLiteral("api.polygon.io")};
    Endpoint eodhd {.host = QStringLiteral("eodhd.com")};
    Endpoint tiingo {.host = QStringLiteral("api.tiingo.com")};
    Endpoint marketstack {.host = QStringLiteral("api.marketstack.com")};
    Endpoint frankfurter {.host = QStringLiteral("api.frankfurter.app")};

    // Every endpoint pointed at one address (the tests' loopback server).
    [[nodiscard]] static MarketEndpoints allAt(const Endpoint &endpoint);
};

// The defaults, each replaced by the setting "market/<service>" when that
// holds an allowed address; a refused one keeps the default.
[[nodiscard]] MarketEndpoints marketEndpointsFrom(const QSettings &settings);

} // namespace tl::market
