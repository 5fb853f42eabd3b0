#include "tl_core/finance/investment_calc.h"

#include <algorithm>
#include <vector>

namespace tl {

namespace {

struct Lot {
    Decimal remaining;
    Decimal initial;
    Decimal unitCost;
    std::optional<Decimal> statedCost;
};

bool addsShares(const InvestmentEvent &e)
{
    return shareDirection(e.type) > 0;
}

void take(std::vector<Lot> &lots, Decimal toTake)
{
    for (Lot &lot : lots) {
        if (toTake.signum() <= 0)
            return;
        if (lot.remaining.signum() <= 0)
            continue;
        const Decimal taken = std::min(lot.remaining, toTake);
        lot.remaining -= taken;
        toTake -= taken;
    }
    // Whatever is left was never held; it is dropped rather than going short.
}

} // namespace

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

FifoHolding fifoHolding(std::span<const InvestmentEvent> events)
{
    std::vector<const InvestmentEvent *> sorted;
    sorted.reserve(events.size());
    for (const InvestmentEvent &e : events)
        sorted.push_back(&e);
    const auto earlier = [](const InvestmentEvent *a, const InvestmentEvent *b) {
        if (a->date != b->date)
            return a->date < b->date;
        return addsShares(*a) && !addsShares(*b);
    };
    // Trades mostly arrive in date order already.
    if (!std::is_sorted(sorted.begin(), sorted.end(), earlier))
        std::stable_sort(sorted.begin(), sorted.end(), earlier);

    std::vector<Lot> lots;
    for (const InvestmentEvent *e : sorted) {
        const int direction = shareDirection(e->type);
        if (direction == 0 || e->count.isZero())
            continue;
        if (direction < 0) {
            take(lots, e->count);
            continue;
        }
        const Decimal unitCost = e->type == InvestmentTransactionType::add
            ? Decimal()
            : e->price + e->commission.dividedBy(e->count, kLotCostPlaces);
        lots.push_back(
            {.remaining = e->count, .initial = e->count, .unitCost = unitCost, .statedCost = e->cashCost});
    }

    FifoHolding holding;
    for (const Lot &lot : lots) {
        if (lot.remaining.signum() <= 0)
            continue;
        holding.shares += lot.remaining;
        const Decimal atUnitCost = lot.remaining * lot.unitCost;
        holding.cost += atUnitCost;
        holding.cashCost += lot.statedCost
            ? (*lot.statedCost * lot.remaining).dividedBy(lot.initial, kLotCostPlaces)
            : atUnitCost;
    }
    return holding;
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
        return trade.dividend - gross - trade.commission;
    case T::add:
    case T::remove:
        return Decimal();
    }
    return Decimal();
}

} // namespace tl
