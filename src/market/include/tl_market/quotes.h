#pragma once

#include "tl_core/money/decimal.h"
#include "tl_core/time/clock.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tl::net {
class HttpClient;
}

namespace tl::market {

struct ApiKeys;
struct MarketEndpoints;

// One downloaded quote; a quote carries no day, the download's day is its.
struct Quote {
    Decimal price;
    Decimal change = {};
    Decimal open = {};
    friend bool operator==(const Quote &, const Quote &) = default;
};

struct SymbolMatch {
    QString symbol;
    QString name;
    QString exchange;
    QString type;
    QString source;

    [[nodiscard]] SymbolMatch withSource(const QString &providerId) const;
    friend bool operator==(const SymbolMatch &, const SymbolMatch &) = default;
};

// What a request needs besides its own arguments: the client (the caller's,
// never closed here), the services' addresses and the clock of the retry's
// pauses. All outlive the call.
struct MarketContext {
    net::HttpClient &http;
    const MarketEndpoints &endpoints;
    Clock &clock;
};

class QuoteProvider {
public:
    virtual ~QuoteProvider() = default;
    [[nodiscard]] virtual QString id() const = 0;
    [[nodiscard]] virtual QString displayName() const = 0;
    [[nodiscard]] virtual bool needsKey() const = 0;
    // Never fails: any failure, after the retry, is no quote.
    [[nodiscard]] virtual QCoro::Task<std::optional<Quote>> fetchQuote(
        QString symbol, QStringList keys, MarketContext context) const = 0;
    // Null for the providers whose service cannot search.
    [[nodiscard]] virtual const class SymbolSearchProvider *search() const { return nullptr; }
};

class SymbolSearchProvider {
public:
    virtual ~SymbolSearchProvider() = default;
    // One attempt; any failure is an empty list.
    [[nodiscard]] virtual QCoro::Task<QList<SymbolMatch>> searchSymbols(
        QString query, QStringList keys, MarketContext context) const = 0;
};

// The ten providers in their fixed order, the order of every list shown.
[[nodiscard]] const QList<const QuoteProvider *> &quoteProviders();
// Exact id only: no trimming, no case folding, no older names.
[[nodiscard]] const QuoteProvider *quoteProviderById(const QString &id);

// The keyless service's chart meta of a symbol; none when the chart has no
// result. Fails (classified) when the request fails past the retry.
[[nodiscard]] QCoro::Task<std::optional<QJsonObject>> fetchYahooChartMeta(
    QString symbol, MarketContext context);

// The keyless search first; only when it finds nothing, the keyed services
// that search, in list order, one after another.
[[nodiscard]] QCoro::Task<QList<SymbolMatch>> searchAcrossSources(
    QString query, ApiKeys keys, MarketContext context);

// ---- reading answers --------------------------------------------------------

// A price field read as any value: a JSON number through its shortest text,
// other values as text; absent or null is none.
[[nodiscard]] std::optional<Decimal> readAnyNumber(const QJsonValue &value);
// A field that must hold text: trimmed and parsed; a JSON number fails the
// attempt (throws a format failure), absent or unparsable text is none.
[[nodiscard]] std::optional<Decimal> readTextNumber(const QJsonValue &value);

} // namespace tl::market
