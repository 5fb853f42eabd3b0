#pragma once

#include "tl_core/enums.h"
#include "tl_core/money/decimal.h"

#include <optional>
#include <span>

namespace tl {

// Places at which the gain percentage is cut when it has no finite expansion.
inline constexpr int kGainPercentPlaces = 12;

// One trade as the performance reads it.
struct PerformanceEntry {
    InvestmentTransactionType type = InvestmentTransactionType::buy;
    Decimal count {};
    Decimal price {};
    Decimal commission {};
    // The trade's amount for dividends, capital gains and reinvestments.
    Decimal dividend {};
};

// A security's performance over its whole history, or the sum of several.
struct InvestmentPerformance {
    Decimal shares {};
    Decimal purchases {}; // count × price of buys
    Decimal commissions {}; // of every trade but sells and removals
    Decimal proceeds {}; // count × price of sells
    Decimal saleCommissions {}; // of sells
    Decimal dividends {}; // paid out or reinvested
    Decimal shortTermGains {}; // paid out or reinvested
    Decimal longTermGains {}; // paid out or reinvested
    Decimal reinvested {}; // amounts of every reinvesting trade
    Decimal marketValue {}; // shares × the current price

    friend bool operator==(const InvestmentPerformance &, const InvestmentPerformance &) = default;

    [[nodiscard]] Decimal cost() const;
    [[nodiscard]] Decimal income() const;
    // A reinvested amount is counted in income and again in the market value,
    // so it is taken off once here.
    [[nodiscard]] Decimal gain() const;
    // gain × 100 / cost; absent when nothing was paid.
    [[nodiscard]] std::optional<Decimal> gainPercent() const;

    // Each field summed over the list; all zeros for an empty one.
    [[nodiscard]] static InvestmentPerformance total(std::span<const InvestmentPerformance> performances);
};

// The order of the entries does not matter. `currentPrice` is zero when the
// security has no price. More shares taken than added end at zero shares.
[[nodiscard]] InvestmentPerformance performanceByInvestments(
    const Decimal &currentPrice, std::span<const PerformanceEntry> entries);

} // namespace tl
