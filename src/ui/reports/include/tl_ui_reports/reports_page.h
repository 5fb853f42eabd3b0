#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_design/period_names.h"
#include "tl_report_builder/report_builder.h"
#include "tl_report_grid/grid_print.h"
#include "tl_report_grid/grid_save.h"
#include "tl_state/report_directory.h"

#include <QDate>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <span>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QToolButton;
class QButtonGroup;

namespace tl {
class AppLocalizations;
class AppState;
class Clock;
} // namespace tl

namespace tl::ui {

class ReportView;

// "Account balances", ...: the label of a kind, shown in the catalog and the picker.
[[nodiscard]] QString reportKindLabel(const AppLocalizations &texts, reports::ReportKind kind);
// "General", "Category", ...: the catalog section of a kind.
[[nodiscard]] QString reportKindGroup(const AppLocalizations &texts, reports::ReportKind kind);
using design::periodChoices;
using design::periodLabel;

// The category ids a tap on a row names: the category and its subcategories
// for the category and budget-by-category kinds, the exact name for budget
// by subcategory, and the first category of that name for any other kind.
[[nodiscard]] QSet<std::int64_t> drillDownCategories(
    reports::ReportKind kind, const QString &firstCell, const QList<ReportDirectory::Named> &categories);

// The shell's Reports destination: the catalog of kinds (or the picker in a
// narrow window), the scope, period, filters and switches, and the report of
// the chosen kind built anew from the document's rows at every change.
class ReportsPage : public QWidget {
    Q_OBJECT
public:
    struct Options {
        AppState &state;
        const Clock &clock;
        reports::SaveFileChooser saveFile = {}; // none: the platform's dialog
        std::function<std::unique_ptr<reports::PrintHandOff>(QWidget *)> printer = {}; // none: no printing
    };
    explicit ReportsPage(Options options, QWidget *parent = nullptr);
    ~ReportsPage() override;

    // Builds the report now from the latest values; a change waits for the
    // event loop so a burst of them builds once.
    void rebuild();
    [[nodiscard]] int builds() const { return m_builds; }

    [[nodiscard]] bool catalogShown() const;
    [[nodiscard]] QListWidget &catalog() const { return *m_catalog; }
    [[nodiscard]] QComboBox &picker() const { return *m_picker; }
    [[nodiscard]] QComboBox &periodChoice() const { return *m_period; }
    [[nodiscard]] QToolButton &filtersButton() const { return *m_filters; }
    [[nodiscard]] QCheckBox &transfersSwitch() const { return *m_transfers; }
    [[nodiscard]] QCheckBox &subtotalsSwitch() const { return *m_subtotals; }
    [[nodiscard]] QCheckBox &zeroRowsSwitch() const { return *m_zeroRows; }
    [[nodiscard]] QLabel &activeFilterLine() const { return *m_activeLine; }
    [[nodiscard]] QPushButton &clearFiltersButton() const { return *m_clear; }
    [[nodiscard]] QWidget &scopeBar() const { return *m_scopeBar; }
    [[nodiscard]] ReportView &view() const { return *m_view; }
    [[nodiscard]] QToolButton &favoritesButton() const { return *m_favoritesButton; }
    // The favourite dialogs, opened over the page.
    void openAddFavorite();
    void openOrganizeFavorites();
    void openFiltersPanel();
    // The criteria the shown report ran with.
    [[nodiscard]] const std::optional<reports::ReportFilterCriteria> &effective() const { return m_effective; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void scheduleRebuild();
    void applyWidth();
    void fillCatalog(reports::ReportKind shown);
    void showFavorites(const QStringList &names);
    void openFavorite(const QString &name);
    void showControls(reports::ReportKind kind, const reports::ReportFilterCriteria &criteria, bool anyClosed);
    void writeCriteria(const reports::CriteriaChanges &changes);
    void drillDown(const QString &firstCell);
    void selectKind(reports::ReportKind kind);
    QCoro::Task<void> printReport(reports::ReportGrid grid, QString title);

    struct Watches;
    Options m_options;
    std::unique_ptr<Watches> m_watches;
    std::optional<reports::ReportFilterCriteria> m_effective;
    ReportDirectory m_directory;
    bool m_pending = false;
    bool m_filling = false;
    int m_builds = 0;
    QWidget *m_content = nullptr;
    QListWidget *m_catalog = nullptr;
    QWidget *m_catalogDivider = nullptr;
    QWidget *m_pickerRow = nullptr;
    QWidget *m_pickerDivider = nullptr;
    QComboBox *m_picker = nullptr;
    QToolButton *m_favoritesButton = nullptr;
    QStringList m_favoriteNames;
    QWidget *m_scopeBar = nullptr;
    QButtonGroup *m_scope = nullptr;
    QPushButton *m_scopePortfolio = nullptr;
    QPushButton *m_scopeAll = nullptr;
    QWidget *m_filterBar = nullptr;
    QComboBox *m_period = nullptr;
    QToolButton *m_filters = nullptr;
    QCheckBox *m_transfers = nullptr;
    QCheckBox *m_subtotals = nullptr;
    QCheckBox *m_zeroRows = nullptr;
    QWidget *m_activeRow = nullptr;
    QLabel *m_activeLine = nullptr;
    QPushButton *m_clear = nullptr;
    ReportView *m_view = nullptr;
    LifeGuard m_life; // last: ends before the members above go
};

} // namespace tl::ui
