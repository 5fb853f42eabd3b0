#pragma once

#include "tl_register/register_rows.h"

#include <QList>

#include <cstdint>
#include <optional>

namespace tl::reg {

// How a shown row list becomes the next one in place: the rows to take out
// (old indices), whether the rows that stay change their order, and the rows
// to put in (new indices), applied in that order. A change of more than
// `rebuildShare` of the new rows is cheaper as a fresh list.
struct RowSyncPlan {
    bool rebuild = false;
    QList<qsizetype> removed = {}; // ascending old indices
    bool reordered = false;
    QList<qsizetype> inserted = {}; // ascending new indices
    [[nodiscard]] bool sameIds() const { return !rebuild && removed.isEmpty() && !reordered && inserted.isEmpty(); }
};

inline constexpr double defaultRebuildShare = 0.3;

[[nodiscard]] RowSyncPlan planRowSync(const QList<std::int64_t> &oldIds, const QList<std::int64_t> &newIds,
    double rebuildShare = defaultRebuildShare);
// The same plan for two shown lists whose lists are in register order, by
// list index: their rows are matched by walking both lists together, so no
// row is read in its shown place and no id is hashed but those of rows that
// moved to another day. Nothing when either list is out of register order.
[[nodiscard]] std::optional<RowSyncPlan> planShownRowSync(
    const ShownRows &before, const ShownRows &after, double rebuildShare = defaultRebuildShare);

// Equal as far as any cell shows: the fields the grid draws, but for the
// balance, which the rows' lists hold.
[[nodiscard]] bool rowContentEquals(const RegisterRow &a, const RegisterRow &b);

} // namespace tl::reg
