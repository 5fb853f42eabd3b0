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
#include <memory>
#include <optional>
#include <span>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QToolButton;
class QButtonGroup;

namespace tl {
class AppLocalizations;
class ReportCells;
struct ShownReport;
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
        ReportCells &reports;
        const Clock &clock;
        reports::SaveFileChooser saveFile = {}; // none: the platform's dialog
        std::function<std::unique_ptr<reports::PrintHandOff>(QWidget *)> printer = {}; // none: no printing
        // Has the page print at each press of the shell's print key; none: the key prints nothing.
        std::function<void(QWidget *page, std::function<void()> print)> printKey = {};
    };
    explicit ReportsPage(Options options, QWidget *parent = nullptr);
    ~ReportsPage() override;

    // How many reports the page has shown.
    [[nodiscard]] int builds() const { return m_builds; }

    [[nodiscard]] bool catalogShown() const;
    // The favourite dialogs, opened over the page.
    void openAddFavorite();
    void openOrganizeFavorites();
    void openFiltersPanel();
    // The criteria the shown report ran with.
    [[nodiscard]] const std::optional<reports::ReportFilterCriteria> &effective() const
    {
        return m_effective;
    }

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showReport(const ShownReport &shown);
    void applyWidth();
    void fillCatalog(reports::ReportKind shown);
    void showFavorites(const QStringList &names);
    void openFavorite(const QString &name);
    void showControls(
        reports::ReportKind kind, const reports::ReportFilterCriteria &criteria, bool anyClosed);
    void writeCriteria(const reports::CriteriaChanges &changes);
    void drillDown(const QString &firstCell);
    void selectKind(reports::ReportKind kind);
    QCoro::Task<void> printReport(reports::ReportGrid grid, QString title);

    Options m_options;
    std::optional<reports::ReportFilterCriteria> m_effective;
    ReportDirectory m_directory;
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
