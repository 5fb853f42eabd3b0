/*
 * Works out how a row view gets from one list of rows to the next: which old places go, which new
 * places come, and whether the rows that stay change their order. planRowSync compares two plain
 * id lists through a hash, while planShownRowSync takes two filtered views, pairs the rows of
 * their base lists and then maps the pairs to shown places. In both plans removed holds places in
 * the old list and inserted places in the new one, and too large a share of changes turns the plan
 * into a bare rebuild. rowContentEquals is a separate test of whether two rows carry the same
 * content.
 */
#include "tl_register/register_sync.h"

#include <QHash>

#include <vector>

namespace tl::reg {

// Old {1, 2, 3} against new {3, 1, 4} removes old place 1, inserts new place 2 and is reordered,
// since id 1 is found at place 1 and id 3 after it at place 0. An id that stands twice in newIds
// is known by its last place, so the earlier one counts as inserted.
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
        // Comparing with the kept row just before is enough: if no neighbour steps back, the whole
        // sequence rises.
        reordered = reordered || *at < lastNew;
        lastNew = *at;
    }
    for (qsizetype i = 0; i < newIds.size(); ++i)
        if (!kept.at(i))
            plan.inserted.append(i);
    // An empty new list skips the division and stays a plan of removals. The example above has 2
    // changes over 3 rows, about 0.67, so a share of 0.5 would rebuild.
    if (!newIds.isEmpty()
        && double(plan.removed.size() + plan.inserted.size()) / double(newIds.size()) > rebuildShare) {
        plan = {};
        plan.rebuild = true;
        return plan;
    }
    plan.reordered = reordered;
    return plan;
}

// Returns nothing when either base list does not rise strictly by day and then id, because the
// walk below can pair rows only in that order. Two rows with the same day and id break the rule
// too.
std::optional<RowSyncPlan> planShownRowSync(
    const ShownRows &before, const ShownRows &after, double rebuildShare)
{
    const RegisterRows &from = before.base();
    const RegisterRows &to = after.base();
    const auto inRegisterOrder = [](const RegisterRow &x, const RegisterRow &y) {
        return x.date != y.date ? x.date < y.date : x.id < y.id;
    };
    // Where each row of the list before is in the list after, or -1.
    std::vector<qsizetype> toOf(std::size_t(from.size()), -1);
    QList<qsizetype> unmatchedFrom;
    QList<qsizetype> unmatchedTo;
    {
        auto x = from.begin();
        auto y = to.begin();
        qsizetype i = 0;
        qsizetype j = 0;
        const RegisterRow *lastX = nullptr;
        const RegisterRow *lastY = nullptr;
        while (i < from.size() || j < to.size()) {
            const RegisterRow *a = i < from.size() ? &*x : nullptr;
            const RegisterRow *b = j < to.size() ? &*y : nullptr;
            // Rows with the same id are taken together even if their days differ; otherwise the
            // earlier of the two goes alone. At least one side moves in each round, so the loop
            // ends.
            const bool takeA = a && (!b || a->id == b->id || inRegisterOrder(*a, *b));
            const bool takeB = b && (!a || a->id == b->id || !takeA);
            if ((takeA && lastX && !inRegisterOrder(*lastX, *a))
                || (takeB && lastY && !inRegisterOrder(*lastY, *b)))
                return std::nullopt;
            if (takeA && takeB) {
                toOf[std::size_t(i)] = j;
            } else if (takeA) {
                unmatchedFrom.append(i);
            } else {
                unmatchedTo.append(j);
            }
            if (takeA) {
                lastX = a;
                ++x;
                ++i;
            }
            if (takeB) {
                lastY = b;
                ++y;
                ++j;
            }
        }
    }
    // A row moved to another day meets itself nowhere on the walk.
    if (!unmatchedFrom.isEmpty() && !unmatchedTo.isEmpty()) {
        QHash<std::int64_t, qsizetype> toAt;
        toAt.reserve(unmatchedTo.size());
        for (const qsizetype j : std::as_const(unmatchedTo))
            toAt.insert(to.at(j).id, j);
        for (const qsizetype i : std::as_const(unmatchedFrom))
            if (const auto at = toAt.constFind(from.at(i).id); at != toAt.cend())
                toOf[std::size_t(i)] = *at;
    }
    // Each row of the list after at its shown place, -1 where it is not shown.
    std::vector<qsizetype> shownAt(std::size_t(to.size()), -1);
    for (qsizetype k = 0; k < after.size(); ++k)
        shownAt[std::size_t(after.baseIndex(k))] = k;
    RowSyncPlan plan;
    std::vector<char> kept(std::size_t(after.size()), 0);
    qsizetype lastAt = -1;
    for (qsizetype k = 0; k < before.size(); ++k) {
        const qsizetype base = toOf[std::size_t(before.baseIndex(k))];
        // -1 stands both for a row gone from the base list and for one still there but not shown
        // any more; for the view either is a removal.
        const qsizetype at = base < 0 ? -1 : shownAt[std::size_t(base)];
        if (at < 0) {
            plan.removed.append(k);
            continue;
        }
        kept[std::size_t(at)] = 1;
        plan.reordered = plan.reordered || at < lastAt;
        lastAt = at;
    }
    for (qsizetype k = 0; k < after.size(); ++k)
        if (!kept[std::size_t(k)])
            plan.inserted.append(k);
    if (!after.isEmpty()
        && double(plan.removed.size() + plan.inserted.size()) / double(after.size()) > rebuildShare)
        return RowSyncPlan {.rebuild = true};
    return plan;
}

// Compares field by field and stops at the first difference. A field added to the row counts as
// content only once it is compared here. The running balance takes no part.
bool rowContentEquals(const RegisterRow &a, const RegisterRow &b)
{
    return a.id == b.id && a.number() == b.number() && a.date == b.date && a.payee == b.payee
        && a.category == b.category && a.state == b.state && a.withdrawal == b.withdrawal
        && a.amountUnknown == b.amountUnknown && a.deposit == b.deposit && a.comment == b.comment
        && a.tagIds() == b.tagIds() && a.tags() == b.tags() && a.hasAttachment == b.hasAttachment
        && a.splitTooltip() == b.splitTooltip();
}

} // namespace tl::reg
