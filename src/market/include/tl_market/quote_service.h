#pragma once

#include "tl_market/api_keys.h"
#include "tl_market/quotes.h"

#include "tl_core/expected.h"
#include "tl_core/failure.h"
#include "tl_core/money/decimal.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <utility>

namespace tl::market {

// What a run reads of an investment.
struct QuoteTarget {
    std::int64_t investmentId = 0;
    QString symbol;
    QString quoteProvider; // as stored: not trimmed, not mapped
    bool autoDownload = true;
    bool divideBy100 = false;
};

// One price row of the day, as the run stores it.
struct DownloadedPrice {
    std::int64_t investmentId = 0;
    QDate day;
    Decimal price;
    Decimal change;
    Decimal open;
    friend bool operator==(const DownloadedPrice &, const DownloadedPrice &) = default;
};

struct QuoteUpdateResult {
    int attempted = 0;
    int updated = 0;
    // Each stored source text that names no provider, in order of first
    // appearance, with its count.
    QList<std::pair<QString, int>> unknownSources = {};
    // Skipped for want of the provider's key.
    int needKey = 0;
    // Asked but not answered (no reply, or no price in it), in the order asked.
    QStringList unreached = {};
    friend bool operator==(const QuoteUpdateResult &, const QuoteUpdateResult &) = default;
};

// Stores one price row, updating the investment's row of that day (a
// deleted one comes back). Throws on a store failure.
using PriceWriter = std::function<QCoro::Task<void>(DownloadedPrice)>;

inline constexpr std::chrono::milliseconds kQuoteSpacing {300};

// One run: one queue per exact source text, the queues side by side, the
// downloads of one queue `spacing` apart. A store failure ends that queue;
// the run waits for the others and then answers the failure, the prices
// stored before staying stored.
[[nodiscard]] QCoro::Task<Expected<QuoteUpdateResult, Failure>> updateQuotes(QList<QuoteTarget> investments,
    ApiKeys keys, MarketContext context, PriceWriter write, std::chrono::milliseconds spacing = kQuoteSpacing);

} // namespace tl::market
