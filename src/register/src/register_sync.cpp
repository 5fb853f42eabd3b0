#include "tl_register/register_sync.h"

#include <QHash>

namespace tl::reg {

RowSyncPlan planRowSync(const QList<std::int64_t> &oldIds, const QList<std::int64_t> &newIds, double rebuildShare)
{
    RowSyncPlan plan;
    if (oldIds == newIds)
        return plan;
    // One look-up of each old id in the new list says what was removed,
    // which new rows were kept and whether the kept ones keep their order.
    QHash<std::int64_t, qsizetype> newAt;
    newAt.reserve(newIds.size());
    for (qsizetype i = 0; i < newIds.size(); ++i)
        newAt.insert(newIds.at(i), i);
    QList<bool> kept(newIds.size(), false);
    qsizetype lastNew = -1;
    bool reordered = false;
    for (qsizetype i = 0; i < oldIds.size(); ++i) {
        const auto at = newAt.constFind(oldIds.at(i));
        if (at == newAt.cend()) {
            plan.removed.append(i);
            continue;
        }
        kept[*at] = true;
        reordered = reordered || *at < lastNew;
        lastNew = *at;
    }
    for (qsizetype i = 0; i < newIds.size(); ++i)
        if (!kept.at(i))
            plan.inserted.append(i);
    if (!newIds.isEmpty()
        && double(plan.removed.size() + plan.inserted.size()) / double(newIds.size()) > rebuildShare) {
        plan = {};
        plan.rebuild = true;
        return plan;
    }
    plan.reordered = reordered;
    return plan;
}

bool rowContentEquals(const RegisterRow &a, const RegisterRow &b)
{
    return a.id == b.id && a.number == b.number && a.date == b.date && a.payee == b.payee
        && a.category == b.category && a.state == b.state && a.withdrawal == b.withdrawal
        && a.amountUnknown == b.amountUnknown && a.deposit == b.deposit
        && a.comment == b.comment && a.tagIds == b.tagIds && a.tags == b.tags
        && a.hasAttachment == b.hasAttachment && a.splitTooltip == b.splitTooltip;
}

} // namespace tl::reg
