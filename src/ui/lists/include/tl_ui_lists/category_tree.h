#pragma once

#include "tl_state/entity_lists.h"

#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace tl::ui {

// One node of the categories tree, made from the colon-separated names.
struct CategoryNode {
    QString path;
    QString label; // the last segment, exactly as typed
    int depth = 0;
    // The category whose name is exactly the path; none for a path that only
    // leads to others.
    std::optional<CategoryItem> category;
    std::vector<CategoryNode> children; // by label, ignoring case
};

// The top-level nodes by label ignoring case; equal labels keep the order
// in which they first occur. Of two categories of one name the later counts.
[[nodiscard]] std::vector<CategoryNode> buildCategoryForest(const QList<CategoryItem> &categories);

// One shown row of the tree.
struct CategoryRow {
    QString path;
    QString label;
    int depth = 0;
    bool hasChildren = false;
    bool expanded = true;
    std::optional<CategoryItem> category;
    std::optional<BudgetFigure> figure;
    friend bool operator==(const CategoryRow &, const CategoryRow &) = default;
};

// Depth first: a node's row, then, when it has children and its path is not
// collapsed, its children's rows.
[[nodiscard]] std::vector<CategoryRow> categoryRows(const std::vector<CategoryNode> &forest,
    const QSet<QString> &collapsed, const std::vector<BudgetFigure> &figures);

} // namespace tl::ui
