/*
 * Downloads quotes for a set of investments and passes each price to a writer. updateQuotes groups
 * the targets by provider and starts one runQueue per group, so providers overlap while requests
 * to one provider are spaced out. The queues add to a shared RunState, from which the final answer
 * is made after the last of them has ended.
 */
#include "tl_market/quote_service.h"

#include "tl_core/async/resilience.h"
#include "tl_core/time/local_day.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <vector>
#include <optional>

namespace tl::market {

namespace {

// Shared by all queues without a lock, so they must resume on the same thread. Only the first
// failure is kept.
struct RunState {
    QuoteUpdateResult result;
    std::optional<Failure> failure;
};

// Keeps one entry per source: three targets naming the same unknown source give a single entry
// with a count of 3.
void countUnknown(QuoteUpdateResult &result, const QString &source)
{
    for (auto &[text, count] : result.unknownSources) {
        if (text == source) {
            ++count;
            return;
        }
    }
    result.unknownSources.append({source, 1});
}

Decimal divided(const Decimal &value, const Decimal &divisor)
{
    // Dividing by 1 or 100 always has a finite expansion.
    return value.dividedBy(divisor, Decimal::kMaxParsedDigits);
}

QCoro::Task<void> runQueue(QString source, QList<QuoteTarget> queue, ApiKeys keys, MarketContext context,
    PriceWriter write, std::chrono::milliseconds spacing, std::shared_ptr<RunState> state)
{
    const QuoteProvider *provider = quoteProviderById(source);
    for (qsizetype i = 0; i < queue.size(); ++i) {
        const QuoteTarget &target = queue.at(i);
        if (!provider) {
            countUnknown(state->result, source);
            // This skip and the one for missing keys also bypass the pause, since nothing was
            // requested.
            continue;
        }
        const auto providerKeys = keysForProvider(provider->id(), keys);
        if (!providerKeys) {
            ++state->result.needKey;
            continue;
        }
        const std::optional<Quote> quote = co_await provider->fetchQuote(target.symbol, *providerKeys, context);
        if (quote) {
            // The divisor applies to all three amounts alike, so that the change stays in the unit
            // of the price: 1234 with a change of 10 is stored as 12.34 and 0.1.
            const Decimal divisor = target.divideBy100 ? Decimal(100) : Decimal(1);
            DownloadedPrice row {.investmentId = target.investmentId,
                .day = localDay(context.clock.now()),
                .price = divided(quote->price, divisor),
                .change = divided(quote->change, divisor),
                .open = divided(quote->open, divisor)};
            try {
                auto pending = write(row);
                co_await std::move(pending);
            } catch (...) {
                const ClassifiedFailure failure = classifyFault(std::current_exception());
                if (!state->failure)
                    state->failure = failure;
                // A failed write ends only this queue; its remaining targets are neither fetched
                // nor counted, and the other queues carry on.
                co_return;
            }
            ++state->result.updated;
        } else {
            state->result.unreached.append(target.symbol);
        }
        // No pause follows the last target, so a queue of three waits twice.
        if (i + 1 < queue.size())
        {
            auto pause = context.clock.sleep(spacing);
            co_await std::move(pause);
        }
    }
}

} // namespace

QCoro::Task<Expected<QuoteUpdateResult, Failure>> updateQuotes(QList<QuoteTarget> investments, ApiKeys keys,
    MarketContext context, PriceWriter write, std::chrono::milliseconds spacing)
{
    QList<std::pair<QString, QList<QuoteTarget>>> queues;
    for (const QuoteTarget &each : investments) {
        if (!each.autoDownload || each.quoteProvider.isEmpty())
            continue;
        auto found = std::find_if(queues.begin(), queues.end(), [&](const auto &q) { return q.first == each.quoteProvider; });
        if (found == queues.end())
            queues.append({each.quoteProvider, {each}});
        else
            found->second.append(each);
    }
    auto state = std::make_shared<RunState>();
    for (const auto &queue : queues)
        state->result.attempted += int(queue.second.size());

    std::vector<QCoro::Task<void>> running;
    // A QCoro task starts running when it is called, so all queues are under way before the loop
    // below awaits the first.
    for (const auto &[source, queue] : queues)
        running.push_back(runQueue(source, queue, keys, context, write, spacing, state));
    for (auto &task : running) {
        try {
            co_await std::move(task);
        } catch (...) {
            // A queue ends early only through the clock going; the run still
            // answers what it stored.
            if (!state->failure)
                state->failure = classifyFault(std::current_exception());
        }
    }
    // A recorded failure replaces the counts in the answer, but prices already written are not
    // taken back.
    if (state->failure)
        co_return unexpected(*state->failure);
    co_return state->result;
}

} // namespace tl::market
