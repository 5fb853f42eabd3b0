#pragma once

#include "tl_core/finance/holdings.h"

#include <QList>
#include <QSet>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tl {

// A holding in the base currency.
struct ConvertedHolding {
    Decimal value = {};
    Decimal gain = {}; // 0 when valued at cost
    Decimal dayChange = {}; // 0 when valued at cost
    // The security's currency when no rate to the base exists.
    std::optional<std::int64_t> missingRateCurrencyId = {};
    // Account currencies whose cost was counted one to one for want of a rate.
    QSet<std::int64_t> missingRateAccountCurrencyIds = {};
    friend bool operator==(const ConvertedHolding &, const ConvertedHolding &) = default;
};

// `rates` must be canonical already. Without a rate for the security's
// currency the holding is valued at what its accounts paid, each converted
// from the account's currency; no path through a third currency is tried.
[[nodiscard]] ConvertedHolding convertHolding(const HoldingRow &holding,
    const AccountCurrencyMap &accountCurrencies, std::optional<std::int64_t> baseCurrencyId,
    std::span<const FxRate> rates, const SameCurrencyMap &same);

enum class AllocationMode { byInvestment, byAccount, byType };
// "AllocationMode.byType"
[[nodiscard]] QString allocationModeText(AllocationMode mode);

template<class Key> struct KeyedAllocationSlice {
    std::optional<Key> key = {};
    QString label = {};
    Decimal value = {};
    friend bool operator==(const KeyedAllocationSlice &, const KeyedAllocationSlice &) = default;
};

// Sums per key over the holdings that are not sold out, keys in order of
// first appearance, then largest sum first.
template<class Key>
[[nodiscard]] QList<KeyedAllocationSlice<Key>> allocationByKey(const QList<HoldingRow> &holdings,
    const std::function<std::optional<Key>(const HoldingRow &)> &keyOf,
    const std::function<QString(const std::optional<Key> &)> &labelOf,
    const std::function<Decimal(const Decimal &totalValue, const HoldingRow &)> &valueOf)
{
    std::vector<std::pair<std::optional<Key>, Decimal>> sums = {};
    for (const HoldingRow &h : holdings) {
        if (h.isSoldOut())
            continue;
        const std::optional<Key> key = keyOf(h);
        const Decimal value = valueOf(h.totalValue(), h);
        auto it = std::find_if(sums.begin(), sums.end(), [&](const auto &s) { return s.first == key; });
        if (it == sums.end())
            sums.emplace_back(key, value);
        else
            it->second += value;
    }
    QList<KeyedAllocationSlice<Key>> slices = {};
    slices.reserve(qsizetype(sums.size()));
    for (const auto &[key, value] : sums)
        slices.push_back({.key = key, .label = labelOf(key), .value = value});
    std::stable_sort(
        slices.begin(), slices.end(), [](const auto &a, const auto &b) { return b.value < a.value; });
    return slices;
}

} // namespace tl
