/*
 * Replays trades first in, first out to find the shares still held and their cost, and works out
 * the cash effect of a single trade. fifoHolding sorts the events, feeds them to FifoLots one at a
 * time and reads the open lots at the end. The order matters, because a sale can take only from
 * lots already added. m_firstOpen moves past used-up lots at the front, so later passes start at
 * the first open one.
 */
#include "tl_core/finance/investment_calc.h"

#include <algorithm>
#include <vector>

namespace tl {

int shareDirection(InvestmentTransactionType type)
{
    using T = InvestmentTransactionType;
    switch (type) {
    case T::buy:
    case T::reinvest:
    case T::add:
    case T::reinvestShortTermCapitalGain:
    case T::reinvestLongTermCapitalGain:
        return 1;
    case T::sell:
    case T::remove:
        return -1;
    case T::dividend:
    case T::shortTermCapitalGain:
    case T::longTermCapitalGain:
        return 0;
    }
    return 0;
}

bool fifoTakesBefore(const InvestmentEvent &a, const InvestmentEvent &b)
{
    return fifoTakesBefore(a.date, a.type, b.date, b.type);
}

bool fifoTakesBefore(
    QDate aDate, InvestmentTransactionType aType, QDate bDate, InvestmentTransactionType bType)
{
    if (aDate != bDate)
        return aDate < bDate;
    // Within a day, events that add shares go first, so a sale can use shares bought the same day.
    // Otherwise the two count as equal, and the stable sort keeps their input order.
    return shareDirection(aType) > 0 && shareDirection(bType) <= 0;
}

void FifoLots::take(Decimal toTake)
{
    for (std::size_t i = m_firstOpen; i < m_lots.size(); ++i) {
        Lot &lot = m_lots[i];
        if (toTake.signum() <= 0)
            break;
        if (lot.remaining.signum() <= 0)
            continue;
        // Taking 12 from lots of 10 and 5 empties the first and leaves 3 in the second.
        const Decimal taken = std::min(lot.remaining, toTake);
        lot.remaining -= taken;
        toTake -= taken;
    }
    // Whatever is left was never held; it is dropped rather than going short.
    while (m_firstOpen < m_lots.size() && m_lots[m_firstOpen].remaining.signum() <= 0)
        ++m_firstOpen;
}

void FifoLots::apply(const InvestmentEvent &e)
{
    const int direction = shareDirection(e.type);
    // The zero check also protects the division by the count below.
    if (direction == 0 || e.count.isZero())
        return;
    if (direction < 0) {
        take(e.count);
        return;
    }
    // Added shares cost nothing, whatever price they carry. Otherwise the commission is spread
    // over the shares: 10 at 5 with a commission of 2 cost 5.2 each.
    const Decimal unitCost = e.type == InvestmentTransactionType::add
        ? Decimal()
        : e.price + e.commission.dividedBy(e.count, kLotCostPlaces);
    m_lots.push_back(
        {.remaining = e.count, .initial = e.count, .unitCost = unitCost, .statedCost = e.cashCost});
}

FifoHolding FifoLots::holding() const
{
    FifoHolding holding;
    for (std::size_t i = m_firstOpen; i < m_lots.size(); ++i) {
        const Lot &lot = m_lots[i];
        if (lot.remaining.signum() <= 0)
            continue;
        holding.shares += lot.remaining;
        const Decimal atUnitCost = lot.remaining * lot.unitCost;
        holding.cost += atUnitCost;
        // A stated cost is shared out by what is left of the lot: 101 for 10 shares, with 4
        // remaining, gives 40.4.
        holding.cashCost += lot.statedCost
            ? (*lot.statedCost * lot.remaining).dividedBy(lot.initial, kLotCostPlaces)
            : atUnitCost;
    }
    return holding;
}

FifoHolding fifoHolding(std::span<const InvestmentEvent> events)
{
    std::vector<const InvestmentEvent *> sorted;
    sorted.reserve(events.size());
    for (const InvestmentEvent &e : events)
        sorted.push_back(&e);
    const auto earlier
        = [](const InvestmentEvent *a, const InvestmentEvent *b) { return fifoTakesBefore(*a, *b); };
    // Trades mostly arrive in date order already.
    if (!std::is_sorted(sorted.begin(), sorted.end(), earlier))
        std::stable_sort(sorted.begin(), sorted.end(), earlier);
    FifoLots lots;
    for (const InvestmentEvent *e : sorted)
        lots.apply(*e);
    return lots.holding();
}

Decimal investmentCashEffect(const CashEffectTrade &trade)
{
    using T = InvestmentTransactionType;
    const Decimal gross = trade.count * trade.price;
    switch (trade.type) {
    case T::buy:
        return -gross - trade.commission;
    case T::sell:
        return gross - trade.commission;
    case T::dividend:
    case T::shortTermCapitalGain:
    case T::longTermCapitalGain:
        return trade.dividend - trade.commission;
    case T::reinvest:
    case T::reinvestShortTermCapitalGain:
    case T::reinvestLongTermCapitalGain:
        // The payout pays for the new shares: 50 received and 5 shares bought at 10 leave no cash
        // effect but the commission.
        return trade.dividend - gross - trade.commission;
    case T::add:
    case T::remove:
        return Decimal();
    }
    return Decimal();
}

} // namespace tl
