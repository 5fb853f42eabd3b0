// The market services' answers: any body under any status gives a quote, a
// rate, matches or none, and never more than the request asked for.
#include "fake_market.h"
#include "fuzz_bytes.h"
#include "tl_core/async/resilience.h"
#include "tl_market/endpoints.h"
#include "tl_market/fx_rates.h"
#include "tl_market/quotes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tl;
    using namespace tl::market;
    // Both selector bytes must be present before they are read, and a smaller size would make size
    // - 2 wrap round.
    if (size < 2)
        return 0;
    // A byte for the request, a byte for the status, then the body.
    static constexpr int statuses[] = {200, 200, 200, 404, 429, 500};
    // Three of the six places hold 200, so about half the status bytes reach the body readers as a
    // success: 7 gives 7 % 6 = 1, a 200.
    const int status = statuses[data[1] % std::size(statuses)];
    const QByteArray body = fuzz::bytesOf(data + 2, size - 2);
    ManualClock clock;
    // Every request gets this one answer, whatever its address or query. The lambda holds status
    // and body by reference, so both must outlive http.
    testing::FakeHttp http(clock, [&](const QString &, const QUrlQuery &) {
        return testing::FakeHttp::Answer {status, body};
    });
    const MarketEndpoints endpoints;
    const MarketContext context {http, endpoints, clock};
    const QList<const QuoteProvider *> &providers = quoteProviders();
    // The three values past the last provider pick the calls below. With 4 providers, 0 to 3 pick
    // one, 4 the Yahoo rate, 5 the Frankfurter rates and 6 the chart.
    const auto choice = static_cast<qsizetype>(data[0] % (providers.size() + 3));
    if (choice < providers.size()) {
        const QuoteProvider &provider = *providers.at(choice);
        // Nothing is caught here, so an exception that leaves either call fails the run.
        auto quote = provider.fetchQuote(QStringLiteral("ACME"), {QStringLiteral("key")}, context);
        (void)testing::drive(clock, quote);
        if (const SymbolSearchProvider *search = provider.search()) {
            auto matches = search->searchSymbols(QStringLiteral("acme"), {QStringLiteral("key")}, context);
            (void)testing::drive(clock, matches);
        }
    } else if (choice == providers.size()) {
        auto rate = fetchYahooRate(QStringLiteral("EUR"), QStringLiteral("USD"), context);
        if (const std::optional<Decimal> r = testing::drive(clock, rate); r && r->signum() <= 0)
            std::abort();
    } else if (choice == providers.size() + 1) {
        const QStringList codes {QStringLiteral("USD"), QStringLiteral("GBP")};
        auto rates = fetchFrankfurterRates(QStringLiteral("EUR"), codes, context);
        if (const std::optional<FrankfurterResult> r = testing::drive(clock, rates)) {
            // The loop's check of codes would let repeats through: USD, GBP, USD are all asked
            // for, but 3 > 2 stops here.
            if (r->rates.size() > codes.size())
                std::abort();
            for (const FetchedRate &rate : r->rates)
                if (rate.rate.signum() <= 0 || !codes.contains(rate.code))
                    std::abort();
        }
    } else {
        // The one call that fails, classified, when no answer reads.
        auto meta = fetchYahooChartMeta(QStringLiteral("ACME"), context);
        // Only the classified failure is accepted; another exception type still ends the run.
        try {
            (void)testing::drive(clock, meta);
        } catch (const ClassifiedFailure &) {
        }
    }
    return 0;
}
