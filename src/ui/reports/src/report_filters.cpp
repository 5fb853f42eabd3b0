/*
 * Turns report filter data into what a picker and a caption can show, and turns a pick back into
 * filter state. Colon-separated category names are built into a tree and flattened into choices
 * marked with a depth, while other rows become a flat sorted list. Counting and filtering then
 * read such choices together with the set of chosen ids. The remaining functions work on the
 * report criteria, naming the active filters or building the changes that clear some of them, and
 * label a date range.
 */
#include "tl_ui_reports/report_filters.h"

#include "tl_l10n/app_localizations.h"

#include <QHash>
#include <QStringList>

#include <functional>
#include <memory>

#include <algorithm>
#include <map>

namespace tl::ui {
namespace {

// One level of a category name. The hash finds a child by key but has no dependable order, so
// traversal goes through the key list instead. A node at which no category name ends keeps an
// empty id.
struct Node {
    QString label;
    int depth = 0;
    std::optional<std::int64_t> id;
    QStringList order; // child keys in the order first met
    QHash<QString, std::shared_ptr<Node>> children;

    // Collects depth first: the node's own id, if it has one, and then the ids of each child's
    // whole subtree.
    [[nodiscard]] QList<std::int64_t> allIds() const
    {
        QList<std::int64_t> out;
        if (id)
            out.push_back(*id);
        for (const QString &key : order)
            out += children.value(key)->allIds();
        return out;
    }
};

// Writes each entry directly before its descendants, an order chosenEntryCount relies on. Siblings
// are sorted without regard to case, and labels that differ only in case stay in the order first
// met.
void walk(const Node &level, QList<FilterChoice> &out)
{
    QList<const Node *> nodes;
    for (const QString &key : level.order)
        nodes.push_back(level.children.value(key).get());
    std::stable_sort(nodes.begin(), nodes.end(),
        [](const Node *a, const Node *b) { return a->label.toLower() < b->label.toLower(); });
    for (const Node *n : nodes) {
        out.push_back({n->label, n->allIds(), n->depth, n->id});
        walk(*n, out);
    }
}

} // namespace

QList<FilterChoice> categoryChoices(const QList<std::pair<std::int64_t, QString>> &categories)
{
    Node root;
    for (const auto &[id, name] : categories) {
        Node *at = &root;
        QString path;
        const QStringList levels = name.split(u':');
        for (int i = 0; i < levels.size(); ++i) {
            // The key is the whole path so far. "Food:Fruit" looks up "Food" at depth 0 and
            // "Food:Fruit" at depth 1; a later "Food:Bread" finds the same "Food" node and adds
            // just its own level.
            path = i == 0 ? levels[i] : path + u':' + levels[i];
            auto found = at->children.find(path);
            if (found == at->children.end()) {
                auto node = std::make_shared<Node>();
                node->label = levels[i];
                node->depth = i;
                at->order.push_back(path);
                found = at->children.insert(path, node);
            }
            at = found->get();
        }
        // Only the node of the last level takes the id; levels created on the way there remain
        // pure groupings unless a category of that name comes along.
        at->id = id;
    }
    QList<FilterChoice> out;
    walk(root, out);
    return out;
}

QList<FilterChoice> flatChoices(QList<std::pair<std::int64_t, QString>> rows)
{
    std::stable_sort(rows.begin(), rows.end(),
        [](const auto &a, const auto &b) { return a.second.toLower() < b.second.toLower(); });
    QList<FilterChoice> out;
    for (const auto &[id, name] : rows)
        out.push_back({name, {id}, 0, id});
    return out;
}

// Counts a wholly chosen subtree as one entry. With Food (id 1) above Food:Fruit (id 2), choosing
// both gives 1, because Fruit is skipped under the full Food; choosing only id 1 also gives 1,
// through Food's own id.
int chosenEntryCount(const QList<FilterChoice> &choices, const QSet<std::int64_t> &chosen)
{
    int count = 0;
    std::optional<int> fullDepth;
    for (const FilterChoice &c : choices) {
        if (fullDepth && c.depth > *fullDepth)
            continue;
        if (!c.ids.isEmpty()
            && std::all_of(c.ids.cbegin(), c.ids.cend(), [&](std::int64_t id) { return chosen.contains(id); })) {
            ++count;
            fullDepth = c.depth;
            continue;
        }
        if (c.id && chosen.contains(*c.id))
            ++count;
        // A partly chosen entry ends any skipping, so its children are judged one by one.
        fullDepth.reset();
    }
    return count;
}

std::pair<QSet<std::int64_t>, bool> filterFromChoice(const QSet<std::int64_t> &chosen, const QList<FilterChoice> &offered)
{
    QSet<std::int64_t> all;
    for (const FilterChoice &c : offered)
        for (const std::int64_t id : c.ids)
            all.insert(id);
    // Ids that are no longer offered drop out here, and if nothing is left the filter is reported
    // as off.
    QSet<std::int64_t> kept = chosen;
    kept.intersect(all);
    const bool on = !kept.isEmpty();
    return {on ? kept : QSet<std::int64_t> {}, on};
}

std::optional<QString> activeFilterNames(const AppLocalizations &texts, const reports::ReportFilterCriteria &criteria,
    bool anyAccountClosed, std::span<const reports::ReportFilter> offered)
{
    using reports::ReportFilter;
    const reports::CriteriaFields &f = criteria.fields();
    QStringList parts;
    for (const ReportFilter filter : reports::activeFilters(criteria, anyAccountClosed, offered)) {
        switch (filter) {
        case ReportFilter::accounts:
            parts.push_back(texts.reportsFilterCountCaption(texts.reportsAccounts(), f.accountIds.size()));
            break;
        case ReportFilter::categories:
            parts.push_back(texts.reportsFilterCountCaption(texts.reportsCategories(), f.categoryIds.size()));
            break;
        case ReportFilter::payees:
            parts.push_back(texts.reportsFilterCountCaption(texts.reportsPayees(), f.payeeIds.size()));
            break;
        case ReportFilter::tags:
            parts.push_back(texts.reportsFilterCountCaption(texts.reportsTags(), f.tagIds.size()));
            break;
        case ReportFilter::text:
            parts.push_back(texts.reportsFilterTextPart(f.text.trimmed()));
            break;
        case ReportFilter::closedAccounts:
            parts.push_back(texts.reportsFilterNoClosed());
            break;
        }
    }
    // No active filter yields no value rather than an empty caption, so the caller can tell the
    // two apart.
    if (parts.isEmpty())
        return std::nullopt;
    return texts.reportsFilterLine(parts.join(QStringLiteral(" · ")));
}

reports::ReportFilterCriteria withoutFilters(
    const reports::ReportFilterCriteria &criteria, std::span<const reports::ReportFilter> filters)
{
    using reports::ReportFilter;
    // Only the fields of the listed filters are set; copyWith receives nothing for the others.
    reports::CriteriaChanges c;
    for (const ReportFilter filter : filters) {
        switch (filter) {
        case ReportFilter::accounts:
            c.useAccountsFilter = false;
            c.accountIds = QSet<std::int64_t> {};
            break;
        case ReportFilter::categories:
            c.useCategoriesFilter = false;
            c.categoryIds = QSet<std::int64_t> {};
            break;
        case ReportFilter::payees:
            c.usePayeesFilter = false;
            c.payeeIds = QSet<std::int64_t> {};
            break;
        case ReportFilter::tags:
            c.useTagsFilter = false;
            c.tagIds = QSet<std::int64_t> {};
            break;
        case ReportFilter::text:
            c.text = QString();
            break;
        case ReportFilter::closedAccounts:
            // This filter is active by leaving closed accounts out, so clearing it means including
            // them again.
            c.includeClosedAccounts = true;
            break;
        }
    }
    return criteria.copyWith(c);
}

QString customRangeLabel(const DateRange &range, const std::function<QString(QDate)> &shortDate)
{
    return shortDate(range.start()) + QStringLiteral(" – ") + shortDate(range.end());
}

} // namespace tl::ui
