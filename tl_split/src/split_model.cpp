/*
 * Derives an expense's amount without its adjustments and makes copies of an expense under other
 * member ids.
 */
#include "tl_split/split_model.h"

namespace tl::split {

Decimal SplitExpense::baseAmount() const
{
    // Signed amounts are taken off, so a negative one raises the base: a total of 120 with
    // adjustments of 20 and -5 gives 105.
    Decimal base = total;
    for (const Adjustment &a : adjustments)
        base -= a.signedAmount();
    return base;
}

namespace {

QString mapped(const QHash<QString, QString> &mapping, const QString &id)
{
    // An id without an entry stays as it is, so a mapping needs to name only the ids that change.
    return mapping.value(id, id);
}

QStringList mappedList(const QHash<QString, QString> &mapping, const QStringList &ids)
{
    QStringList out;
    out.reserve(ids.size());
    for (const QString &id : ids)
        out.append(mapped(mapping, id));
    return out;
}

MemberMap<Decimal> mappedKeys(const QHash<QString, QString> &mapping, const MemberMap<Decimal> &map)
{
    MemberMap<Decimal> out;
    for (const auto &[id, value] : map)
        out.insert(mapped(mapping, id), value);
    return out;
}

} // namespace

SplitExpense SplitExpense::remapMemberIds(const QHash<QString, QString> &mapping) const
{
    // Works on a copy; the original expense is untouched. Each id is looked up once, so a mapping
    // that swaps a and b does not undo itself.
    SplitExpense out = *this;
    for (Payment &p : out.payments)
        p.memberId = mapped(mapping, p.memberId);
    out.participantIds = mappedList(mapping, participantIds);
    out.weights = mappedKeys(mapping, weights);
    out.percentages = mappedKeys(mapping, percentages);
    out.exactShares = mappedKeys(mapping, exactShares);
    for (ExpenseItem &item : out.items)
        item.assignedMemberIds = mappedList(mapping, item.assignedMemberIds);
    for (Adjustment &a : out.adjustments)
        a.specificMemberIds = mappedList(mapping, a.specificMemberIds);
    return out;
}

} // namespace tl::split
