#pragma once

#include "tl_core/failure.h"
#include "tl_core/money/decimal.h"
#include "tl_core/money/fraction.h"
#include "tl_split/member_map.h"
#include "tl_split/split_model.h"

#include <optional>

namespace tl::split {

// An expense or a division that cannot be allocated; the sheet shows the
// message under its fields. Reason `invalid` for what the person typed,
// `internal` for the broken invariant.
class SplitFailure : public Failure {
public:
    using Failure::Failure;
};

struct ExpenseAllocation {
    // What each member owes, at most minorUnitDigits places; adds up to the
    // total exactly. Participants first, then payers who took part of an
    // adjustment.
    MemberMap<Decimal> shares;
    // Paid minus owed: positive is owed money. The members of shares, then the
    // other payers.
    MemberMap<Decimal> net;
    friend bool operator==(const ExpenseAllocation &, const ExpenseAllocation &) = default;
};

// Validates, divides the base by the method, spreads every adjustment and
// rounds once at the end. Throws SplitFailure; nothing is returned in part.
[[nodiscard]] ExpenseAllocation allocate(const SplitExpense &expense);

// Largest remainder: each share floored to `digits` places, the missing units
// handed out by largest remainder, equal remainders to the smaller member id.
// The result keeps the input's order and adds up to `total` exactly.
[[nodiscard]] MemberMap<Decimal> allocateMinorUnitsExactly(
    const MemberMap<Fraction> &shares, int digits, const Decimal &total);

namespace detail {
// allocate's two paths, apart for tests: integers in minor units, empty when
// the expense needs more (a refusal, a value past 64 bits), and exact
// fractions, which that path must equal.
[[nodiscard]] std::optional<ExpenseAllocation> allocateInMinorUnits(const SplitExpense &expense);
[[nodiscard]] ExpenseAllocation allocateWithFractions(const SplitExpense &expense);
} // namespace detail

} // namespace tl::split
