/*
 * Looks up exchange rates in a list and converts amounts with them. A lookup tries the direct
 * pair, then the opposite one, and marks failure by the fallback source with a rate of 1, so a
 * caller must check the source and not the rate. convertCashAtLatestRate also tries a detour
 * through the base currency and returns nothing on failure, while convertDetailed takes no detour
 * and hands back the unchanged amount with a flag.
 */
#include "tl_core/finance/exchange.h"

namespace tl {

namespace {

// The first match in list order wins, so with several rates of one pair the order of the list
// decides.
const FxRate *firstOfPair(std::span<const FxRate> rates, std::int64_t fromId, std::int64_t toId)
{
    for (const FxRate &r : rates) {
        if (r.fromCurrencyId == fromId && r.toCurrencyId == toId)
            return &r;
    }
    return nullptr;
}

FxLookup fallback()
{
    return {.rate = Decimal(1), .source = FxRateSource::fallback};
}

} // namespace

FxLookup findRateDetailed(std::span<const FxRate> rates, std::int64_t fromId, std::int64_t toId)
{
    if (fromId == toId)
        return {.rate = Decimal(1), .source = FxRateSource::same};

    if (const FxRate *direct = firstOfPair(rates, fromId, toId)) {
        // A zero direct rate ends the search, even when the opposite pair has a usable rate.
        if (direct->rate.isZero())
            return fallback();
        return {.rate = direct->rate, .source = FxRateSource::direct};
    }
    if (const FxRate *opposite = firstOfPair(rates, toId, fromId)) {
        if (opposite->rate.isZero())
            return fallback();
        // A stored opposite rate of 4 gives 0.25 here; the zero check above keeps the division
        // defined.
        return {.rate = Decimal(1).dividedBy(opposite->rate, kInverseRatePlaces),
            .source = FxRateSource::inverse};
    }
    return fallback();
}

FxLookup findRateThroughBase(
    std::span<const FxRate> rates, std::int64_t fromId, std::int64_t toId, std::optional<std::int64_t> baseId)
{
    const FxLookup first = findRateDetailed(rates, fromId, toId);
    if (first.source != FxRateSource::fallback || !baseId)
        return first;
    // With the base at one end, the detour would only repeat the pair that has just failed.
    if (fromId == *baseId || toId == *baseId)
        return first;

    const FxLookup toBase = findRateDetailed(rates, fromId, *baseId);
    if (toBase.source == FxRateSource::fallback)
        return first;
    const FxLookup fromBase = findRateDetailed(rates, *baseId, toId);
    if (fromBase.source == FxRateSource::fallback)
        return first;
    // Each leg may be direct or inverse: 2 into the base and 3 out of it give 6.
    return {.rate = toBase.rate * fromBase.rate, .source = FxRateSource::viaBase};
}

std::optional<Decimal> convertCashAtLatestRate(const Decimal &amount,
    std::optional<std::int64_t> baseCurrencyId, int places, std::int64_t fromCurrencyId,
    std::span<const FxRate> rates, std::int64_t toCurrencyId)
{
    const FxLookup rate = findRateThroughBase(rates, fromCurrencyId, toCurrencyId, baseCurrencyId);
    if (rate.source == FxRateSource::fallback)
        return std::nullopt;
    return (amount * rate.rate).rounded(places);
}

FxConversion convertDetailed(
    const Decimal &amount, std::span<const FxRate> rates, std::int64_t fromId, std::int64_t toId)
{
    const FxLookup lookup = findRateDetailed(rates, fromId, toId);
    return {.amount = amount * lookup.rate, .fallback = lookup.source == FxRateSource::fallback};
}

} // namespace tl
