/*
 * Works out what a reconciliation can tick, what starts ticked, and how far the ticked rows are
 * from the ending balance. The other functions take the list reconcileCandidates makes and match
 * ticked ids against it, so a ticked id with no candidate row adds nothing.
 */
#include "tl_register/reconcile.h"

#include <QSet>

namespace tl::reg {

QList<RegisterRow> reconcileCandidates(const RegisterRows &rows)
{
    QList<RegisterRow> out;
    for (const RegisterRow &row : rows)
        if (row.id >= 0 && !row.isBill && !isBillRowId(row.id) && row.state != TransactionState::reconciled)
            out.append(row);
    return out;
}

TickedIds defaultTicked(const QList<RegisterRow> &candidates)
{
    TickedIds out;
    for (const RegisterRow &row : candidates)
        if (row.state == TransactionState::cleared)
            out.append(row.id);
    return out;
}

TickedIds tickAll(const QList<RegisterRow> &candidates)
{
    TickedIds out;
    out.reserve(candidates.size());
    for (const RegisterRow &row : candidates)
        out.append(row.id);
    return out;
}

ReconcileTotals reconcileTotals(const Decimal &startingReconciled, const QList<RegisterRow> &candidates,
    const Decimal &endingBalance, const TickedIds &ticked)
{
    const QSet<std::int64_t> tickedSet(ticked.cbegin(), ticked.cend());
    // Starting from 100, a ticked deposit of 50 and a ticked withdrawal of 20 give cleared 130; an
    // ending balance of 150 then leaves a difference of 20.
    Decimal cleared = startingReconciled;
    for (const RegisterRow &row : candidates)
        if (tickedSet.contains(row.id))
            cleared = cleared + row.deposit - row.withdrawal;
    return {.cleared = cleared, .difference = endingBalance - cleared};
}

ReconcileSides splitReconcileSides(const QList<RegisterRow> &candidates, const TickedIds &ticked)
{
    const QSet<std::int64_t> tickedSet(ticked.cbegin(), ticked.cend());
    ReconcileSides sides;
    for (const RegisterRow &row : candidates) {
        if (!tickedSet.contains(row.id) || row.id < 0)
            continue;
        // Only a transfer that brings money in belongs to the transfer side; one that takes money
        // out, or moves zero, is listed with the ordinary rows.
        if (row.isTransfer && row.deposit > Decimal())
            sides.transferSide.append(row.id);
        else
            sides.ownSide.append(row.id);
    }
    return sides;
}

} // namespace tl::reg
