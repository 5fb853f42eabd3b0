/*
 * Downloads exchange rates from two services and writes them to a sink. The chart service is asked
 * first, one pair at a time, and the reference service then gets a single request for the codes
 * still missing. Failures of either service come back as no value instead of exceptions, which
 * lets the fallback continue with what it has. Writing is a separate step that leaves rates the
 * user typed untouched.
 */
#include "tl_market/fx_rates.h"
#include "tl_market/endpoints.h"
#include "tl_net/http_client.h"

#include "tl_core/async/resilience.h"
#include "tl_core/finance/currency_identity.h"
#include "tl_core/time/local_day.h"

#include "market_request.h"

namespace tl::market {

using namespace detail;

namespace {

// The reference service's day: exactly three integer parts.
std::optional<QDate> readDay(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QStringList parts = value.toString().split(QLatin1Char('-'));
    if (parts.size() != 3)
        return std::nullopt;
    int numbers[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        numbers[i] = parts.at(i).toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    // Three integers can still name no real day, such as the 30th of February, so validity is
    // checked last.
    const QDate day(numbers[0], numbers[1], numbers[2]);
    return day.isValid() ? std::optional(day) : std::nullopt;
}

} // namespace

QCoro::Task<std::optional<Decimal>> fetchYahooRate(QString base, QString code, MarketContext context)
{
    try {
        // Base first, then target: "EUR" and "USD" ask for "EURUSD=X".
        const QString pair = base + code + QStringLiteral("=X");
        auto pending = fetchYahooChartMeta(pair, context);
        const auto meta = co_await std::move(pending);
        if (!meta)
            co_return std::nullopt;
        const auto rate = readAnyNumber(meta->value(QLatin1String("regularMarketPrice")));
        // A zero or negative price is treated as missing, which sends the code on to the fallback.
        if (!rate || rate->signum() <= 0)
            co_return std::nullopt;
        co_return rate;
    } catch (...) {
        co_return std::nullopt;
    }
}

// None means the request failed past the retry. An answer lacking some or all codes is still a
// result, with fewer or no rates.
QCoro::Task<std::optional<FrankfurterResult>> fetchFrankfurterRates(QString base, QStringList codes, MarketContext context)
{
    const QDate today = localDay(context.clock.now());
    // Without codes there is nothing to ask, so an empty result dated today is returned and no
    // request goes out.
    if (codes.isEmpty())
        co_return FrankfurterResult {.date = today, .rates = {}};
    const QUrl url = requestUrl(context.endpoints.frankfurter, QStringLiteral("/latest"),
        {{QStringLiteral("from"), base}, {QStringLiteral("to"), codes.join(QLatin1Char(','))}});
    HttpClient &http = context.http;
    try {
        auto attempt = [&http, url, today, codes]() -> QCoro::Task<std::optional<FrankfurterResult>> {
            auto pending = getJson(http, url, {});
            const QJsonDocument document = co_await std::move(pending);
            const QJsonObject body = asObject(document);
            FrankfurterResult result {.date = readDay(body.value(QLatin1String("date"))).value_or(today), .rates = {}};
            // Read in the order asked; a code nobody asked for is not taken.
            const auto rates = objectField(body, "rates").value_or(QJsonObject());
            for (const QString &code : codes) {
                const QJsonValue value = rates.value(code);
                // Other JSON types are dropped first, because readAnyNumber would take them as
                // text.
                if (!value.isDouble() && !value.isString())
                    continue;
                const auto rate = readAnyNumber(value);
                if (!rate || rate->signum() <= 0)
                    continue;
                result.rates.append({code, *rate});
            }
            co_return result;
        };
        auto pending = retry(context.clock, std::move(attempt));
        co_return co_await std::move(pending);
    } catch (...) {
        co_return std::nullopt;
    }
}

// With USD, GBP and JPY asked and GBP missing from the chart service, the result lists USD, JPY
// and then GBP, so the order asked is not kept.
QCoro::Task<std::optional<FrankfurterResult>> fetchFxRatesWithFallback(QString base, QStringList codes, MarketContext context)
{
    const QDate today = localDay(context.clock.now());
    if (codes.isEmpty())
        co_return FrankfurterResult {.date = today, .rates = {}};
    QList<FetchedRate> gathered;
    QStringList missing;
    for (qsizetype i = 0; i < codes.size(); ++i) {
        const QString &code = codes.at(i);
        if (const auto rate = co_await fetchYahooRate(base, code, context))
            gathered.append({code, *rate});
        else
            missing.append(code);
        // Pauses between pairs, after a miss as well as a hit, but not after the last: three codes
        // mean two pauses.
        if (i + 1 < codes.size())
        {
            auto pause = context.clock.sleep(kPairSpacing);
            co_await std::move(pause);
        }
    }
    if (!missing.isEmpty()) {
        if (const auto reference = co_await fetchFrankfurterRates(base, missing, context))
            gathered.append(reference->rates);
    }
    // None only when both services gave nothing; a partial set is passed on as it is.
    if (gathered.isEmpty())
        co_return std::nullopt;
    // The day is read again because the downloads take time and may pass midnight. The reference
    // service's own date is not used.
    co_return FrankfurterResult {.date = localDay(context.clock.now()), .rates = gathered};
}

// The counts are returned only if every write succeeds; an exception from the sink ends the loop
// and reaches the caller.
QCoro::Task<FxWriteCounts> writeDownloadedRates(
    FxRateSink &sink, std::int64_t baseId, QHash<QString, std::int64_t> codeIds, QDate date, QList<FetchedRate> rates)
{
    auto pendingKeys = sink.typedRateKeys();
    const QSet<QString> typed = co_await std::move(pendingKeys);
    FxWriteCounts counts;
    for (const FetchedRate &each : rates) {
        // Codes must match the keys exactly, case included. A rate with an unknown code is skipped
        // and appears in neither count.
        const auto id = codeIds.constFind(each.code);
        if (id == codeIds.cend())
            continue;
        // Checked in both directions, since a typed USD to EUR rate for that day also settles EUR
        // to USD.
        if (typed.contains(manualRateKey(baseId, *id, date)) || typed.contains(manualRateKey(*id, baseId, date))) {
            ++counts.kept;
            continue;
        }
        const std::int64_t currencyId = *id;
        auto pending = sink.upsertRate(baseId, currencyId, date, each.rate);
        co_await std::move(pending);
        ++counts.updated;
    }
    co_return counts;
}

} // namespace tl::market
