#pragma once

#include "tl_core/async/cells.h"
#include "tl_core/async/life_guard.h"
#include "tl_core/money/money_style.h"
#include "tl_reports/budget_report.h"
#include "tl_reports/investment_performance_report.h"
#include "tl_reports/report_criteria.h"
#include "tl_state/category_budgets.h"
#include "tl_state/prefs/formats.h"
#include "tl_state/report_directory.h"

#include <QHash>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tl {

class ActivePortfolio;
class Clock;
class FiscalYearStart;
class InvestmentCells;
class ListCells;
class NavigationCells;
class RegisterCells;
class ReportCells;
template<class T> class DocumentSettingCell;
struct ReportFeedRows;
namespace reports {
struct FilteredReportInputs;
struct FilteredReportView;
class KeptTotals;
} // namespace reports

// The report the reports page shows, computed from the document's rows: its
// kind, the criteria it ran with, the view of the rows in its scope, the
// budgets and the investment performance its kind needs, and the document's
// money look. What the person's theme and language add (colours, words) the
// page adds. Every computation is a new value (`serial`).
struct ShownReport {
    reports::ReportKind kind = reports::ReportKind::category;
    ReportDirectory directory = {};
    std::int64_t portfolio = 1;
    // Every portfolio asked for, rather than the active one's accounts.
    bool consolidatedChosen = false;
    // An account of the scope is closed.
    bool anyClosed = false;
    reports::ReportFilterCriteria effective = {};
    std::shared_ptr<const reports::FilteredReportView> view = {};
    // The totals by name of the view for the kinds laid out from them.
    std::shared_ptr<const reports::KeptTotals> totals = {};
    // For the account balances: each account's net over the view, kept and patched between builds.
    std::shared_ptr<const QHash<std::int64_t, Decimal>> accountNets = {};
    std::optional<std::vector<CategoryBudget>> budgets = std::nullopt;
    std::optional<reports::PerformanceReport> performance = std::nullopt;
    QHash<std::int64_t, QString> currencyCodes = {};
    MoneyStyle baseStyle = {};
    QHash<std::int64_t, MoneyStyle> currencyStyles = {};
    QHash<std::int64_t, MoneyStyle> accountStyles = {};
    MoneyStyle fallbackStyle = {};
    QHash<std::int64_t, Decimal> holdingsValues = {};
    AtelioDateFormat dates;
    int serial = 0;
    friend bool operator==(const ShownReport &a, const ShownReport &b) { return a.serial == b.serial; }
};

// What the shown report reads beyond the reports' own cells.
struct ShownReportSources {
    InvestmentCells &investments;
    ListCells &lists;
    DocumentSettingCell<FiscalYearStart> &fiscalYearStart;
    Cell<AtelioDateFormat> &atelioDateFormat;
    // What the whole-ledger notice over the page reads; none: no notice.
    NavigationCells *navigation = nullptr;
    RegisterCells *registerView = nullptr;
};

// The shown report as a cell: loading while an input it needs loads, the
// first failed input's error, else the report. A burst of input changes
// computes once, on the next turn of the event loop; reading the cell while
// a change waits computes at once. On the loop's turn, a view over all the
// rows is built on a worker, the cell keeping its value until it lands; an
// edit patches it in place. Its inputs stay read while it is watched. UI
// thread.
class ShownReportCell final : public Cell<AsyncValue<ShownReport>> {
public:
    ShownReportCell(ReportCells &reports, ShownReportSources sources, const Clock &clock);
    ~ShownReportCell() override;

    // Keeps the cell and its inputs built while the lease lives.
    [[nodiscard]] Lease lease();
    // Reads every input again that failed.
    void invalidate();
    // Views brought up to date by a patch rather than built whole.
    [[nodiscard]] int patches() const noexcept { return m_patches; }
    // Totals by name patched from the rows that changed rather than made whole.
    [[nodiscard]] int totalsPatches() const noexcept { return m_totalsPatches; }

protected:
    void ensureBuilt() override;
    Lease readerHold() override { return lease(); }

private:
    struct Inputs;
    // Any input; `beyondFeed` false when the view may stand: only the report
    // feed changed, or an input the view does not read (holdings, budgets).
    void changed(bool beyondFeed = true);
    // On the event loop's turn the view is built on a worker; a read builds it at once.
    void compute(bool buildOnWorker = false);
    // None while the view is built on a worker: the cell keeps its value.
    [[nodiscard]] std::optional<AsyncValue<ShownReport>> evaluate(bool buildOnWorker);
    // A change of what the view reads, or a view built in place: a view
    // built on a worker for the round before is dropped when it lands.
    void newRound();
    void buildView(reports::FilteredReportInputs inputs, ReportFeedRows rows, reports::ReportKind kind);
    void tearDown();

    ReportCells &m_reports;
    ShownReportSources m_sources;
    const Clock &m_clock;
    std::unique_ptr<Inputs> m_inputs;
    int m_leases = 0;
    int m_serial = 0;
    int m_patches = 0;
    int m_totalsPatches = 0;
    bool m_dirty = false;
    bool m_scheduled = false;
    std::uint64_t m_round = 0;
    bool m_building = false; // a view of this round is being built on a worker
    LifeGuard m_life; // last
};

} // namespace tl
