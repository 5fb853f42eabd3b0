#pragma once

#include "tl_market/quotes.h"

#include "tl_core/money/decimal.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tl::market {

// One unit of the base is worth `rate` units of the currency.
struct FetchedRate {
    QString code;
    Decimal rate;
    friend bool operator==(const FetchedRate &, const FetchedRate &) = default;
};

struct FrankfurterResult {
    QDate date;
    QList<FetchedRate> rates;
    friend bool operator==(const FrankfurterResult &, const FrankfurterResult &) = default;
};

inline constexpr std::chrono::milliseconds kPairSpacing {250};

// The keyless service's rate of one pair (EURUSD=X); none for no answer, a
// price that is no number, or a price of zero or below.
[[nodiscard]] QCoro::Task<std::optional<Decimal>> fetchYahooRate(QString base, QString code, MarketContext context);

// One request for all the codes from the reference service, its rates in the
// order asked. A rate of zero or below is no answer: a stored zero would
// convert every amount to nothing.
[[nodiscard]] QCoro::Task<std::optional<FrankfurterResult>> fetchFrankfurterRates(
    QString base, QStringList codes, MarketContext context);

// The pairs one by one, 250 ms apart, then one reference request for those
// left; dated today. None when no rate at all came back.
[[nodiscard]] QCoro::Task<std::optional<FrankfurterResult>> fetchFxRatesWithFallback(
    QString base, QStringList codes, MarketContext context);

// ---- writing them ------------------------------------------------------------

struct FxWriteCounts {
    int kept = 0; // typed rates of the day left as they were
    int updated = 0;
    friend bool operator==(const FxWriteCounts &, const FxWriteCounts &) = default;
};

// What the download writes of a document. The state implements it over the
// document's store.
class FxRateSink {
public:
    virtual ~FxRateSink() = default;
    // The typed-rate keys; fails when the stored list cannot be read.
    [[nodiscard]] virtual QCoro::Task<QSet<QString>> typedRateKeys() = 0;
    // The rate from the base to the currency of that day, in its own
    // transaction: the day's row is updated or revived, else inserted.
    [[nodiscard]] virtual QCoro::Task<void> upsertRate(
        std::int64_t baseId, std::int64_t currencyId, QDate day, Decimal rate)
        = 0;
};

// A typed rate of the day, in either stored direction, is kept and counted;
// a code not in the map is skipped.
[[nodiscard]] QCoro::Task<FxWriteCounts> writeDownloadedRates(FxRateSink &sink, std::int64_t baseId,
    QHash<QString, std::int64_t> codeIds, QDate date, QList<FetchedRate> rates);

} // namespace tl::market
