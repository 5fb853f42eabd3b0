/*
 * Turns a flat list of colon-separated category names into a sorted forest, then flattens that
 * forest into the rows of a tree list. buildCategoryForest grows a mutable tree of nodes found by
 * full path, and finish copies it level by level into sorted values. categoryRows walks the result
 * depth first, leaves out what lies under collapsed paths and joins budget figures to nodes by
 * path.
 */
#include "tl_ui_lists/category_tree.h"

#include <QHash>

#include <algorithm>

namespace tl::ui {
namespace {

// A node while the forest is built: children in first-seen order.
struct Building {
    QString path;
    QString label;
    int depth = 0;
    std::optional<CategoryItem> category;
    std::vector<std::unique_ptr<Building>> children;
    QHash<QString, Building *> byPath;
};

std::vector<CategoryNode> finish(std::vector<std::unique_ptr<Building>> &nodes)
{
    std::vector<CategoryNode> out;
    out.reserve(nodes.size());
    for (auto &b : nodes)
        out.push_back({b->path, b->label, b->depth, b->category, finish(b->children)});
    // Path lookup is case-sensitive, so "food" and "Food" are two nodes that compare equal here;
    // the stable sort keeps them in first-seen order.
    std::stable_sort(out.begin(), out.end(), [](const CategoryNode &a, const CategoryNode &b) {
        return a.label.compare(b.label, Qt::CaseInsensitive) < 0;
    });
    return out;
}

void emitRows(const CategoryNode &node, const QSet<QString> &collapsed,
    const QHash<QString, const BudgetFigure *> &figures, std::vector<CategoryRow> &rows)
{
    // A collapsed node still gets its own row; only its descendants are left out.
    const bool expanded = !collapsed.contains(node.path);
    const BudgetFigure *figure = figures.value(node.path);
    rows.push_back({.path = node.path,
        .label = node.label,
        .depth = node.depth,
        .hasChildren = !node.children.empty(),
        .expanded = expanded,
        .category = node.category,
        .figure = figure ? std::optional<BudgetFigure>(*figure) : std::nullopt});
    if (expanded)
        for (const CategoryNode &child : node.children)
            emitRows(child, collapsed, figures, rows);
}

} // namespace

std::vector<CategoryNode> buildCategoryForest(const QList<CategoryItem> &categories)
{
    Building root;
    for (const CategoryItem &c : categories) {
        const QStringList segments = c.name.split(QLatin1Char(':'));
        Building *level = &root;
        QString path;
        for (int i = 0; i < segments.size(); ++i) {
            // "Food:Out" visits path "Food" at depth 0, then "Food:Out" at depth 1.
            path = i == 0 ? segments[0] : path + QLatin1Char(':') + segments[i];
            Building *next = level->byPath.value(path);
            if (!next) {
                auto made = std::make_unique<Building>();
                made->path = path;
                made->label = segments[i];
                made->depth = i;
                next = made.get();
                level->byPath.insert(path, next);
                level->children.push_back(std::move(made));
            }
            level = next;
        }
        // Only the node of the last segment carries the category, so a parent known just as a
        // prefix keeps none. When a name repeats, the later category replaces the earlier.
        level->category = c;
    }
    return finish(root.children);
}

std::vector<CategoryRow> categoryRows(const std::vector<CategoryNode> &forest, const QSet<QString> &collapsed,
    const std::vector<BudgetFigure> &figures)
{
    QHash<QString, const BudgetFigure *> byPath;
    // The first figure given for a path wins.
    for (const BudgetFigure &f : figures)
        if (!byPath.contains(f.path))
            byPath.insert(f.path, &f);
    std::vector<CategoryRow> rows;
    for (const CategoryNode &node : forest)
        emitRows(node, collapsed, byPath, rows);
    return rows;
}

} // namespace tl::ui
