#pragma once

#include "tl_reports/report_criteria.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace tl {
class AppLocalizations;
}

namespace tl::ui {

// One entry of a filter list: what ticking it stands for.
struct FilterChoice {
    QString label;
    QList<std::int64_t> ids; // the node's own id first, then every id beneath it
    int depth = 0;
    std::optional<std::int64_t> id; // none for a level no category has exactly
    bool operator==(const FilterChoice &) const = default;
};

// The category tree of full paths ("Food:Groceries"), parents before their
// children, each level in lower-case order of its labels.
[[nodiscard]] QList<FilterChoice> categoryChoices(const QList<std::pair<std::int64_t, QString>> &categories);
// Flat lists: by lower-cased name.
[[nodiscard]] QList<FilterChoice> flatChoices(QList<std::pair<std::int64_t, QString>> rows);
// The chosen entries as the user counts them: a fully chosen subtree is one.
[[nodiscard]] int chosenEntryCount(const QList<FilterChoice> &choices, const QSet<std::int64_t> &chosen);
// The ids to keep of those chosen (only offered ones) and whether the filter is on.
[[nodiscard]] std::pair<QSet<std::int64_t>, bool> filterFromChoice(
    const QSet<std::int64_t> &chosen, const QList<FilterChoice> &offered);

// "Filtered by: Accounts (2) · Text “rent”", or none without an active filter.
[[nodiscard]] std::optional<QString> activeFilterNames(const AppLocalizations &texts,
    const reports::ReportFilterCriteria &criteria, bool anyAccountClosed, std::span<const reports::ReportFilter> offered);
// The criteria with those filters cleared; everything else, the period too, kept.
[[nodiscard]] reports::ReportFilterCriteria withoutFilters(
    const reports::ReportFilterCriteria &criteria, std::span<const reports::ReportFilter> filters);
// "01/03/2024 – 31/03/2024"
[[nodiscard]] QString customRangeLabel(const DateRange &range, const std::function<QString(QDate)> &shortDate);

} // namespace tl::ui
