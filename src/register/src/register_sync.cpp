#include "tl_register/register_sync.h"

#include <QHash>

namespace tl::reg {

RowSyncPlan planRowSync(const QList<std::int64_t> &oldIds, const QList<std::int64_t> &newIds, double rebuildShare)
{
    RowSyncPlan plan;
    if (oldIds == newIds)
        return plan;
    QHash<std::int64_t, qsizetype> oldAt;
    oldAt.reserve(oldIds.size());
    for (qsizetype i = 0; i < oldIds.size(); ++i)
        oldAt.insert(oldIds.at(i), i);
    QHash<std::int64_t, qsizetype> newAt;
    newAt.reserve(newIds.size());
    for (qsizetype i = 0; i < newIds.size(); ++i)
        newAt.insert(newIds.at(i), i);
    for (qsizetype i = 0; i < oldIds.size(); ++i)
        if (!newAt.contains(oldIds.at(i)))
            plan.removed.append(i);
    for (qsizetype i = 0; i < newIds.size(); ++i)
        if (!oldAt.contains(newIds.at(i)))
            plan.inserted.append(i);
    if (!newIds.isEmpty()
        && double(plan.removed.size() + plan.inserted.size()) / double(newIds.size()) > rebuildShare) {
        plan = {};
        plan.rebuild = true;
        return plan;
    }
    // The kept rows in old order against their order in the new list.
    qsizetype lastNew = -1;
    for (const std::int64_t id : oldIds) {
        const auto at = newAt.constFind(id);
        if (at == newAt.cend())
            continue;
        // Kept rows keep their order exactly when their new indices rise.
        if (*at < lastNew) {
            plan.reordered = true;
            break;
        }
        lastNew = *at;
    }
    return plan;
}

bool rowContentEquals(const RegisterRow &a, const RegisterRow &b)
{
    return a.id == b.id && a.number == b.number && a.date == b.date && a.payee == b.payee
        && a.category == b.category && a.state == b.state && a.withdrawal == b.withdrawal
        && a.amountUnknown == b.amountUnknown && a.deposit == b.deposit && a.balance == b.balance
        && a.comment == b.comment && a.tagsText == b.tagsText && a.tags == b.tags
        && a.hasAttachment == b.hasAttachment && a.splitTooltip == b.splitTooltip;
}

} // namespace tl::reg
