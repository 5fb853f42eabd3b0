#pragma once

#include "tl_core/money/decimal.h"
#include "tl_register/register_rows.h"

#include <QList>

#include <cstdint>
#include <utility>

// Agreeing one account's register with a bank statement: plain functions of
// the register rows, no state and no rounding.
namespace tl::reg {

// Ids in the order they were added.
using TickedIds = QList<std::int64_t>;

struct ReconcileTotals {
    Decimal cleared; // the starting reconciled balance plus the ticked rows' net
    Decimal difference; // the statement's ending balance minus cleared

    [[nodiscard]] bool isBalanced() const { return difference.isZero(); }
    friend bool operator==(const ReconcileTotals &, const ReconcileTotals &) = default;
};

// The rows that can be ticked, in register order: no future bill, nothing
// reconciled already. Lines that another account's split moves into this
// one are left out: they keep no state of their own here, so a tick on
// them could count toward the balance but never be finalized; they are
// reconciled with the transaction that holds them, in its own account.
[[nodiscard]] QList<RegisterRow> reconcileCandidates(const RegisterRows &rows);
// The cleared candidates.
[[nodiscard]] TickedIds defaultTicked(const QList<RegisterRow> &candidates);
[[nodiscard]] TickedIds tickAll(const QList<RegisterRow> &candidates);
// Ticked ids that are no candidate count for nothing.
[[nodiscard]] ReconcileTotals reconcileTotals(const Decimal &startingReconciled,
    const QList<RegisterRow> &candidates, const Decimal &endingBalance, const TickedIds &ticked);

struct ReconcileSides {
    TickedIds transferSide; // transfers arriving here: their transfer state is this account's
    TickedIds ownSide;
};
// The ticked transactions by the side whose state becomes reconciled; split
// lines from other accounts are in neither.
[[nodiscard]] ReconcileSides splitReconcileSides(const QList<RegisterRow> &candidates, const TickedIds &ticked);

} // namespace tl::reg
