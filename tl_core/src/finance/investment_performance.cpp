/*
 * Sums an investment's trades into totals and derives cost, income, gain and gain percent from
 * them on demand. performanceByInvestments fills the sums and then values the remaining shares at
 * the current price; total adds finished results together. Unlike the first in, first out
 * holdings, cost here covers all purchases, including shares sold since.
 */
#include "tl_core/finance/investment_performance.h"

namespace tl {

Decimal InvestmentPerformance::cost() const
{
    return purchases + commissions;
}

// Commissions on sales lower the income, while the others are part of the cost.
Decimal InvestmentPerformance::income() const
{
    return proceeds - saleCommissions + dividends + shortTermGains + longTermGains;
}

// Reinvested payouts are taken off because they count as income and also sit in the market value
// as shares. Buying for 100, reinvesting a dividend of 10 and ending at a market value of 112
// gives 10 - 100 + 112 - 10 = 12.
Decimal InvestmentPerformance::gain() const
{
    return income() - cost() + marketValue - reinvested;
}

// There is no percentage when nothing was paid, which callers must tell apart from a gain of zero.
std::optional<Decimal> InvestmentPerformance::gainPercent() const
{
    const Decimal paid = cost();
    if (paid.isZero())
        return std::nullopt;
    return (gain() * 100).dividedBy(paid, kGainPercentPlaces);
}

// Amounts are added as they stand, so they must be in one currency. The percentage of a total
// follows from the sums, which weights each investment by its cost.
InvestmentPerformance InvestmentPerformance::total(std::span<const InvestmentPerformance> performances)
{
    InvestmentPerformance sum;
    for (const InvestmentPerformance &p : performances) {
        sum.shares += p.shares;
        sum.purchases += p.purchases;
        sum.commissions += p.commissions;
        sum.proceeds += p.proceeds;
        sum.saleCommissions += p.saleCommissions;
        sum.dividends += p.dividends;
        sum.shortTermGains += p.shortTermGains;
        sum.longTermGains += p.longTermGains;
        sum.reinvested += p.reinvested;
        sum.marketValue += p.marketValue;
    }
    return sum;
}

InvestmentPerformance performanceByInvestments(
    const Decimal &currentPrice, std::span<const PerformanceEntry> entries)
{
    using T = InvestmentTransactionType;
    InvestmentPerformance p;
    for (const PerformanceEntry &e : entries) {
        switch (e.type) {
        case T::buy:
            p.shares += e.count;
            p.purchases += e.count * e.price;
            p.commissions += e.commission;
            break;
        case T::sell:
            p.shares -= e.count;
            p.proceeds += e.count * e.price;
            p.saleCommissions += e.commission;
            break;
        case T::dividend:
            p.dividends += e.dividend;
            p.commissions += e.commission;
            break;
        // The payout is booked as income and as reinvested, but not as a purchase, so the cost
        // rises only by the commission.
        case T::reinvest:
            p.shares += e.count;
            p.dividends += e.dividend;
            p.reinvested += e.dividend;
            p.commissions += e.commission;
            break;
        // No purchase is booked, so the market value of added shares shows up as gain.
        case T::add:
            p.shares += e.count;
            p.commissions += e.commission;
            break;
        case T::remove:
            p.shares -= e.count;
            break;
        case T::shortTermCapitalGain:
            p.shortTermGains += e.dividend;
            p.commissions += e.commission;
            break;
        case T::longTermCapitalGain:
            p.longTermGains += e.dividend;
            p.commissions += e.commission;
            break;
        case T::reinvestShortTermCapitalGain:
            p.shares += e.count;
            p.shortTermGains += e.dividend;
            p.reinvested += e.dividend;
            p.commissions += e.commission;
            break;
        case T::reinvestLongTermCapitalGain:
            p.shares += e.count;
            p.longTermGains += e.dividend;
            p.reinvested += e.dividend;
            p.commissions += e.commission;
            break;
        }
    }
    // Shares sold or removed beyond what was held are dropped, as the holdings
    // drop them: no short position arises.
    if (p.shares.isNegative())
        p.shares = Decimal();
    // Must follow the reset above, or an oversold position would get a negative market value: 10
    // bought and 12 sold count as 0 shares, not -2.
    p.marketValue = p.shares * currentPrice;
    return p;
}

} // namespace tl
