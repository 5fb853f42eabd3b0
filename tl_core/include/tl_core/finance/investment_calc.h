#pragma once

#include "tl_core/enums.h"
#include "tl_core/money/decimal.h"

#include <QDate>

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace tl {

// Places at which a lot's unit cost and a stated cash cost share are cut when
// the quotient has no finite expansion.
inline constexpr int kLotCostPlaces = 10;

// +1 for kinds that add shares, -1 for kinds that take them, 0 for cash-only kinds.
[[nodiscard]] int shareDirection(InvestmentTransactionType type);

// One trade of a security, as the holding reads it.
struct InvestmentEvent {
    QDate date {};
    InvestmentTransactionType type = InvestmentTransactionType::buy;
    Decimal count {};
    Decimal price {};
    Decimal commission {};
    // Cash actually paid for a buy booked in a cash account, in that account's currency.
    std::optional<Decimal> cashCost {};

    friend bool operator==(const InvestmentEvent &, const InvestmentEvent &) = default;
};

struct FifoHolding {
    Decimal shares {};
    // Held shares at their lots' unit costs.
    Decimal cost {};
    // Held shares at the cash paid where the buy's cash is known, else at unit cost.
    Decimal cashCost {};

    friend bool operator==(const FifoHolding &, const FifoHolding &) = default;
};

// The order the lots take events in: by date, and on one date those that add
// shares first; a stable sort by it keeps input order otherwise.
[[nodiscard]] bool fifoTakesBefore(const InvestmentEvent &a, const InvestmentEvent &b);
[[nodiscard]] bool fifoTakesBefore(
    QDate aDate, InvestmentTransactionType aType, QDate bDate, InvestmentTransactionType bType);

// First-in-first-out lots fed one event at a time, in fifoTakesBefore order,
// so a walk can read the position after any of its events.
class FifoLots {
public:
    void apply(const InvestmentEvent &event);
    [[nodiscard]] FifoHolding holding() const;

private:
    struct Lot {
        Decimal remaining;
        Decimal initial;
        Decimal unitCost;
        std::optional<Decimal> statedCost;
    };
    void take(Decimal toTake);
    std::vector<Lot> m_lots;
    // Every lot before it holds nothing: first in, first out.
    std::size_t m_firstOpen = 0;
};

// The open position by first-in-first-out lots. Events are ordered by
// fifoTakesBefore; otherwise input order holds. Selling beyond the open lots
// ends at zero: no short position.
[[nodiscard]] FifoHolding fifoHolding(std::span<const InvestmentEvent> events);

struct CashEffectTrade {
    InvestmentTransactionType type = InvestmentTransactionType::buy;
    Decimal count {};
    Decimal price {};
    Decimal commission {};
    // The trade's amount for dividends, capital gains and reinvestments.
    Decimal dividend {};
};

// The signed cash a trade moves in its cash account; negative is paid out.
[[nodiscard]] Decimal investmentCashEffect(const CashEffectTrade &trade);

} // namespace tl
