/*
 * Turns expenses and settlements into who owes whom, kept apart by currency. Each live expense
 * goes through allocate, whose net amounts (paid minus share) are either summed per member or
 * matched by expenseDebts into transfers from debtors to creditors. pairBalances then nets those
 * transfers and the settlements for each pair of members. Deleted expenses and settlements are
 * skipped, and a failure thrown by allocate ends the whole calculation.
 */
#include "tl_split/balance_engine.h"

#include <QHash>

#include <algorithm>

namespace tl::split {

QString Transfer::toString() const
{
    return from + QChar(0x2192) + to + QLatin1Char(':') + amount.toString();
}

MemberMap<MemberMap<Decimal>> netPositions(const QList<SplitExpense> &expenses)
{
    MemberMap<MemberMap<Decimal>> out;
    for (const SplitExpense &e : expenses) {
        if (e.deletedAt)
            continue;
        const ExpenseAllocation allocation = allocate(e);
        MemberMap<Decimal> &sums = out[e.currency];
        for (const auto &[id, net] : allocation.net)
            sums[id] += net;
    }
    return out;
}

// The first live expense in the currency decides, whatever digits later ones carry.
int minorUnitDigitsFor(const QList<SplitExpense> &expenses, const QString &currency)
{
    for (const SplitExpense &e : expenses)
        if (!e.deletedAt && e.currency == currency)
            return e.minorUnitDigits;
    return 2;
}

MemberMap<Decimal> shareSnapshot(const QList<SplitExpense> &expenses, const QString &currency)
{
    // Each currency is worked out before one is taken, so a live expense in another currency that
    // cannot be allocated fails this call too.
    return netPositions(expenses).value(currency);
}

QList<Transfer> expenseDebts(const ExpenseAllocation &allocation, int minorUnitDigits)
{
    MemberMap<Decimal> creditors;
    QList<std::pair<QString, Decimal>> debtors;
    for (const auto &[id, net] : allocation.net) {
        if (net.signum() > 0)
            creditors.insert(id, net);
        else if (net.signum() < 0)
            debtors.append({id, -net});
    }
    if (creditors.isEmpty() || debtors.isEmpty())
        return {};
    std::sort(debtors.begin(), debtors.end(), [](const auto &a, const auto &b) { return a.first < b.first; });

    QList<Transfer> out;
    // Nets add up to zero, so the debts together equal the one credit and each goes over whole,
    // without rounding.
    if (creditors.size() == 1) {
        const QString &to = creditors.begin()->first;
        for (const auto &[from, debt] : debtors)
            out.append({from, to, debt});
        return out;
    }
    Decimal credit;
    for (const auto &[id, c] : creditors)
        credit += c;
    const Fraction totalCredit(credit);
    QList<QString> creditorIds;
    for (const auto &[id, c] : creditors)
        creditorIds.append(id);
    std::sort(creditorIds.begin(), creditorIds.end());
    for (const auto &[from, debt] : debtors) {
        MemberMap<Fraction> portions;
        // Each debt is divided in proportion to the credits: a debt of 10.00 against credits of
        // 20.00 and 10.00 gives 6.666… and 3.333…, rounded below to 6.67 and 3.33.
        const Fraction perCredit = Fraction(debt) / totalCredit;
        for (const auto &[id, c] : creditors)
            portions.insert(id, perCredit * Fraction(c));
        // Rounding is done debtor by debtor, so the portions add up to exactly this debt.
        const MemberMap<Decimal> rounded = allocateMinorUnitsExactly(portions, minorUnitDigits, debt);
        for (const QString &to : creditorIds) {
            const Decimal portion = rounded.value(to);
            if (!portion.isZero())
                out.append({from, to, portion});
        }
    }
    return out;
}

namespace {

// Pair sums of one currency: the pair (a, b), a sorting first, holds what a
// owes b. Held as a pair, not joined text, so an id from outside data that
// holds the joining mark cannot merge two pairs.
struct PairSums {
    struct Sum {
        QString a;
        QString b;
        Decimal amount;
    };
    QHash<std::pair<QString, QString>, qsizetype> index;
    // The hash holds positions in this list, not pointers, since an append can move the sums.
    QList<Sum> sums;

    void add(const QString &from, const QString &to, const Decimal &amount)
    {
        // Both directions share one entry: when the ids have to be swapped the amount changes
        // sign, so "b owes a 5" is stored as -5 under (a, b).
        const bool flipped = from > to;
        std::pair<QString, QString> key = flipped ? std::pair(to, from) : std::pair(from, to);
        auto it = index.constFind(key);
        if (it == index.constEnd()) {
            sums.append({key.first, key.second, Decimal()});
            it = index.insert(std::move(key), sums.size() - 1);
        }
        sums[*it].amount += flipped ? -amount : amount;
    }
};

} // namespace

MemberMap<QList<Transfer>> pairBalances(
    const QList<SplitExpense> &expenses, const QList<Settlement> &settlements)
{
    MemberMap<PairSums> perCurrency;
    for (const SplitExpense &e : expenses) {
        if (e.deletedAt)
            continue;
        PairSums &pairs = perCurrency[e.currency];
        for (const Transfer &t : expenseDebts(allocate(e), e.minorUnitDigits))
            pairs.add(t.from, t.to, t.amount);
    }
    for (const Settlement &s : settlements) {
        if (s.deletedAt)
            continue;
        // A payment lowers what the payer owes and can turn the pair round: owing 10 and paying 15
        // leaves -5, listed as 5 owed the other way.
        perCurrency[s.currency].add(s.fromMemberId, s.toMemberId, -s.amount);
    }

    MemberMap<QList<Transfer>> out;
    for (const auto &[currency, pairs] : perCurrency) {
        QList<Transfer> list;
        for (const PairSums::Sum &sum : pairs.sums) {
            if (sum.amount.isZero())
                continue;
            if (sum.amount.signum() > 0)
                list.append({sum.a, sum.b, sum.amount});
            else
                list.append({sum.b, sum.a, -sum.amount});
        }
        std::sort(list.begin(), list.end(), [](const Transfer &x, const Transfer &y) {
            return x.from != y.from ? x.from < y.from : x.to < y.to;
        });
        // A currency whose pairs are all settled stays in the result with an empty list.
        out.insert(currency, list);
    }
    return out;
}

} // namespace tl::split
