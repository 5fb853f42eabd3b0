/*
 * Converts a holding's value, gain and day change from the security's currency into the base
 * currency, and turns allocation modes into text. Without a rate for the security, the value is
 * built from the cost in each account instead, and the result names the currencies whose rates are
 * missing.
 */
#include "tl_core/finance/holding_valuation.h"

namespace tl {

ConvertedHolding convertHolding(const HoldingRow &holding, const AccountCurrencyMap &accountCurrencies,
    std::optional<std::int64_t> baseCurrencyId, std::span<const FxRate> rates, const SameCurrencyMap &same)
{
    const std::optional<std::int64_t> base = sameCurrencyId(same, baseCurrencyId);
    const std::optional<std::int64_t> security = sameCurrencyId(same, holding.currencyId);
    // The ids are mapped first, so duplicates of one currency count as equal. If either currency
    // is unknown, the amounts are taken as they stand.
    if (!base || !security || *base == *security)
        return {.value = holding.totalValue(), .gain = holding.gain(), .dayChange = holding.dayChangeValue()};

    const FxLookup rate = findRateDetailed(rates, *security, *base);
    if (rate.source != FxRateSource::fallback)
        return {.value = holding.totalValue() * rate.rate,
            .gain = holding.gain() * rate.rate,
            .dayChange = holding.dayChangeValue() * rate.rate};

    // Only the value is filled from costs below; gain and day change keep their defaults, as cost
    // alone says nothing about them.
    ConvertedHolding out {.missingRateCurrencyId = security};
    for (const auto &[accountId, cost] : holding.costByAccount) {
        const std::optional<std::int64_t> account = sameCurrencyId(same, accountCurrencies.value(accountId));
        if (!account || *account == *base) {
            out.value += cost;
            continue;
        }
        const FxLookup accountRate = findRateDetailed(rates, *account, *base);
        if (accountRate.source == FxRateSource::fallback)
            out.missingRateAccountCurrencyIds.insert(*account);
        // A fallback lookup has a rate of 1, so a cost without a rate is still added, unconverted,
        // with its currency recorded above.
        out.value += cost * accountRate.rate;
    }
    return out;
}

QString allocationModeText(AllocationMode mode)
{
    switch (mode) {
    case AllocationMode::byInvestment:
        return QStringLiteral("AllocationMode.byInvestment");
    case AllocationMode::byAccount:
        return QStringLiteral("AllocationMode.byAccount");
    case AllocationMode::byType:
        break;
    }
    return QStringLiteral("AllocationMode.byType");
}

} // namespace tl
