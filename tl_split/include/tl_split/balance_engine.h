#pragma once

#include "tl_core/money/decimal.h"
#include "tl_split/expense_allocator.h"
#include "tl_split/member_map.h"
#include "tl_split/split_model.h"

#include <QList>
#include <QString>

namespace tl::split {

// One debt: `from` owes `to` a positive amount.
struct Transfer {
    QString from;
    QString to;
    Decimal amount;
    // "ann→me:10", for logs and tests.
    [[nodiscard]] QString toString() const;
    friend bool operator==(const Transfer &, const Transfer &) = default;
};

// Balances per currency, never converted; debts net per pair of members and
// are never rerouted along a chain. Deleted expenses and settlements count
// for nothing; an expense that cannot be allocated fails the whole call.
// Currencies in the order of their first record.
[[nodiscard]] MemberMap<MemberMap<Decimal>> netPositions(const QList<SplitExpense> &expenses);
// The digits of the currency's first live expense; 2 without one.
[[nodiscard]] int minorUnitDigitsFor(const QList<SplitExpense> &expenses, const QString &currency);
[[nodiscard]] MemberMap<Decimal> shareSnapshot(const QList<SplitExpense> &expenses, const QString &currency);
// Who owes whom for one expense: each debtor pays the creditors in
// proportion to their credit, rounded so each debt is paid exactly.
[[nodiscard]] QList<Transfer> expenseDebts(const ExpenseAllocation &allocation, int minorUnitDigits);
// Per currency, the netted debt of every pair, by from and then to.
[[nodiscard]] MemberMap<QList<Transfer>> pairBalances(
    const QList<SplitExpense> &expenses, const QList<Settlement> &settlements);

} // namespace tl::split
