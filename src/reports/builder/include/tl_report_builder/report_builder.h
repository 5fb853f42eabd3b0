#pragma once

#include <set>

#include "tl_core/finance/budget_engine.h"
#include "tl_core/money/money_style.h"
#include "tl_report_builder/filtered_report_view.h"
#include "tl_report_grid/report_grid.h"
#include "tl_reports/investment_performance_report.h"

#include <QColor>
#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace tl {
class ReportsTexts;
} // namespace tl

namespace tl::reports {

// What the report view draws above its table. Plain values: the screens
// turn them into chart widgets.
struct ChartSlice {
    QString label {};
    double value = 0;
    QRgb color = 0;
    bool operator==(const ChartSlice &) const = default;
};

struct PiePanel {
    enum class Title { income, expense, expenseByPayee };
    Title title = Title::income;
    QList<ChartSlice> slices {};
    bool operator==(const PiePanel &) const = default;
};

// One or two pie panels; two stand side by side from 560 wide.
struct PieCharts {
    QList<PiePanel> panels {};
    bool operator==(const PieCharts &) const = default;
};

struct BarChart {
    QStringList labels {};
    std::vector<double> values {};
    QRgb positive = 0;
    QRgb negative = 0;
    int height = 200;
    bool operator==(const BarChart &) const = default;
};

using ReportChart = std::variant<std::monostate, PieCharts, BarChart>;

// The presentation inputs of a report, filled from the user's settings.
struct ReportStyle {
    std::function<QString(QDate)> shortDate {}; // none: ISO days
    std::function<QString(QDate)> monthDay {}; // none: MM-dd
    QRgb income = 0xff2e7d32;
    QRgb expense = 0xffc62828;
    std::vector<QRgb> palette {0xff1565c0};
    QHash<std::int64_t, QString> currencyCodes {};
    MoneyStyle baseStyle {};
    QHash<std::int64_t, MoneyStyle> currencyStyles {};
    QHash<std::int64_t, MoneyStyle> accountStyles {};
    MoneyStyle fallbackStyle {};
    // For the account balances only.
    QHash<std::int64_t, Decimal> holdingsValues {};
    // For the account balances only: the view's `accountNets` through
    // `accountNetsThrough`, when the caller keeps them between builds; none: summed here.
    std::shared_ptr<const QHash<std::int64_t, Decimal>> accountNets {};
    std::function<QString(const QString &)> transferToText {};
    std::function<QString(const QString &)> transferFromText {};
};

struct ReportData {
    QString title {};
    ReportGrid grid {};
    ReportChart chart {};
    bool drillDown = false;
    // The rows as files take them (ISO days); none: files take `grid`.
    std::optional<ReportGrid> exportGrid {};
    QStringList fallbackCodes {};
    // Positions of rows dated after today, drawn as future bills are.
    std::set<int> futureRows {};

    [[nodiscard]] const ReportGrid &csvGrid() const { return exportGrid ? *exportGrid : grid; }
};

// The report of one kind over the view, its titles, columns and row labels
// worded by the screen's table. Synchronous; records currencies without a
// rate only in the converter it takes from the view. The kinds laid out
// from totals by name take `totals` when given (`keptTotals` of the kind
// over this view, or their patch to it) instead of a pass over the rows.
[[nodiscard]] ReportData buildReport(const std::optional<std::vector<CategoryBudget>> &budgets,
    ReportKind kind, const std::optional<PerformanceReport> &performance, const ReportStyle &style,
    const ReportsTexts &texts, const FilteredReportView &view, const KeptTotals *totals = nullptr);

// The totals by name a kind is laid out from, to keep between builds: for
// the category, subcategory, payee and budget kinds; none for the others.
[[nodiscard]] std::optional<KeptTotals> keptTotals(ReportKind kind, const FilteredReportView &view);
// `kept`, the totals of `before`, over `after`, a view of the same inputs
// but later transactions (`FilteredReportView::patched`), from the rows that
// changed. None when that patch would not be exact or not be cheap.
[[nodiscard]] std::optional<KeptTotals> patchedTotals(
    const KeptTotals &kept, const FilteredReportView &before, const FilteredReportView &after);

// Each account's signed sum of what its register sees: its own transactions,
// transfers either way and the transfer lines of split transactions; with
// `through`, only of the transactions up to that day.
[[nodiscard]] QHash<std::int64_t, Decimal> accountNets(const Rows<ReportTransaction> &transactions,
    const SplitsByTransaction &splits, std::optional<QDate> through = std::nullopt);

// `nets`, as accountNets gave them for a list, for the list with the rows
// `gone` taken out and the rows `came` put in, read with the same splits.
[[nodiscard]] QHash<std::int64_t, Decimal> accountNetsPatched(QHash<std::int64_t, Decimal> nets,
    std::span<const ReportTransaction> gone, std::span<const ReportTransaction> came,
    const SplitsByTransaction &splits, std::optional<QDate> through = std::nullopt);
// The day the account balances of the view sum their rows through; none: all of them.
[[nodiscard]] std::optional<QDate> accountNetsThrough(const FilteredReportView &view);

// Slices of the pairs above zero, largest first, coloured by the palette in turn.
[[nodiscard]] QList<ChartSlice> pieSlices(
    const QList<std::pair<QString, Decimal>> &pairs, const std::vector<QRgb> &palette);

} // namespace tl::reports
