#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <set>
#include <vector>

namespace tl::reports {

// The one tabular form in which a table goes to a file or to the printer:
// finished cell texts (amounts and dates already written by the producer), a
// right-alignment flag per column, an optional totals row and the rows written
// in bold. An immutable value; the producer builds it whole.
//
// Producers keep: one flag per column, one cell per column in every row and
// in the totals row, and bold positions that are positions in `rows`.
struct ReportGrid {
    QStringList columns = {};
    std::vector<bool> numeric = {};
    std::vector<QStringList> rows = {};
    std::optional<QStringList> totals = std::nullopt;
    std::set<int> boldRows = {};

    // Printed on landscape pages: 7 columns or more.
    [[nodiscard]] bool landscape() const { return columns.size() > 6; }

    bool operator==(const ReportGrid &) const = default;
};

// The grid without its first column titled exactly "Number" (case-sensitive),
// or the grid unchanged when it has none. Rows too short to hold that column
// are kept as they are.
[[nodiscard]] ReportGrid withoutColumn(const ReportGrid &grid);

// The text forms. Each writes the titles, the rows, then the totals row when
// there is one; every line ends with a line feed alone, no byte order mark.
//
// Tab-separated: a tab or line break inside a cell becomes a space, so every
// record stays on one line with its fields in place.
[[nodiscard]] QString gridToTxt(const ReportGrid &grid);
// Comma-separated: every cell quoted, inner quotes doubled. A cell that a
// spreadsheet would run as a formula (starting with =, +, - or @, and not a
// plain number) gets a leading apostrophe, so it is read as text.
[[nodiscard]] QString gridToCsv(const ReportGrid &grid);
// A complete UTF-8 page with the title as page title and heading and one
// bordered table; the title and every cell are escaped.
[[nodiscard]] QString gridToHtml(const ReportGrid &grid, const QString &title);

} // namespace tl::reports
