#pragma once

#include "tl_core/enums.h"
#include "tl_core/money/decimal.h"

#include <QDate>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>

namespace tl {

// One known rate: units of the "to" currency per unit of the "from" currency.
// A zero rate is unusable. The date and the manual mark are for callers that
// pick one rate per pair; the lookup never reads them.
struct FxRate {
    std::int64_t fromCurrencyId = 0;
    std::int64_t toCurrencyId = 0;
    Decimal rate {};
    QDate date {};
    bool manual = false;

    friend bool operator==(const FxRate &, const FxRate &) = default;
};

// How a rate was found.
enum class FxRateSource { same, direct, inverse, fallback, viaBase };

template<> struct CodedEnum<FxRateSource> {
    using E = FxRateSource;
    static constexpr std::string_view name = "FxRateSource";
    static constexpr std::array<CodedValue<E>, 5> values {{
        {E::same, "same", 0},
        {E::direct, "direct", 1},
        {E::inverse, "inverse", 2},
        {E::fallback, "fallback", 3},
        {E::viaBase, "viaBase", 4},
    }};
};

struct FxLookup {
    Decimal rate {};
    FxRateSource source = FxRateSource::fallback;

    friend bool operator==(const FxLookup &, const FxLookup &) = default;
};

struct FxConversion {
    Decimal amount {};
    // The rate was the fallback 1: the amount is not really converted.
    bool fallback = false;

    friend bool operator==(const FxConversion &, const FxConversion &) = default;
};

// Places at which an inverted rate is cut when 1 / rate has no finite expansion.
inline constexpr int kInverseRatePlaces = 10;

// The rate from → to: the first direct entry of the pair, else the inverse of
// the first opposite entry, else 1 as a fallback. A zero entry that decides
// gives the fallback too. The list is expected to hold one rate per pair.
[[nodiscard]] FxLookup findRateDetailed(
    std::span<const FxRate> rates, std::int64_t fromId, std::int64_t toId);

// As findRateDetailed, but a pair without a rate is bridged through the base
// currency when both legs are known.
[[nodiscard]] FxLookup findRateThroughBase(std::span<const FxRate> rates, std::int64_t fromId,
    std::int64_t toId, std::optional<std::int64_t> baseId);

// amount × the rate from → to (directly, else through the base), rounded to
// `places`; none without a rate.
[[nodiscard]] std::optional<Decimal> convertCashAtLatestRate(const Decimal &amount,
    std::optional<std::int64_t> baseCurrencyId, int places, std::int64_t fromCurrencyId,
    std::span<const FxRate> rates, std::int64_t toCurrencyId);

// amount × the rate from → to, exactly; never bridged through a base.
[[nodiscard]] FxConversion convertDetailed(
    const Decimal &amount, std::span<const FxRate> rates, std::int64_t fromId, std::int64_t toId);

} // namespace tl
