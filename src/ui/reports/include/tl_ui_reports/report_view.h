#pragma once

#include "tl_report_builder/report_builder.h"
#include "tl_report_grid/grid_save.h"
#include "tl_report_grid/report_grid.h"

#include <QAbstractTableModel>
#include <QCoro/QCoroTask>
#include <QScrollArea>

#include <functional>
#include <optional>
#include <set>
#include <vector>

class QLabel;
class QPushButton;
class QScrollBar;
class QStackedWidget;
class QTableView;
class QToolButton;

namespace tl::design {
class FxFallbackIndicator;
class FlowLayout;
} // namespace tl::design

namespace tl::ui {

// A report grid as a table: numeric columns to the right, subtotal rows bold
// on a tint, the totals row bold at the end. A new grid of the same columns
// patches the rows in place; only other columns reset the model.
class ReportGridModel final : public QAbstractTableModel {
public:
    explicit ReportGridModel(QObject *parent = nullptr);

    void setGrid(reports::ReportGrid grid);
    [[nodiscard]] const reports::ReportGrid &grid() const { return m_grid; }
    // A grid row or the totals row after them.
    [[nodiscard]] bool isTotalsRow(int row) const;
    [[nodiscard]] bool isBoldRow(int row) const;
    void setTint(QColor tint);
    // Rows dated after today, written in italics in `muted`; set before the
    // grid they belong to.
    void setFutureRows(std::set<int> rows);
    void setMuted(QColor muted) { m_muted = muted; }
    // Resets of the model, for tests that pin patching.
    [[nodiscard]] int resets() const { return m_resets; }

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    reports::ReportGrid m_grid;
    QColor m_tint;
    std::set<int> m_future;
    QColor m_muted;
    int m_resets = 0;
};

// One built report: its title with the fallback mark and the actions, its
// chart and its table. Shows and hands on; computes nothing of the report.
class ReportView final : public QScrollArea {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(const QString &firstCell)> drillDown = {};
        // None: Print is disabled.
        std::function<QCoro::Task<void>(reports::ReportGrid, QString)> print = {};
        // None: the star is disabled.
        std::function<void()> addToFavorites = {};
        reports::SaveFileChooser saveFile = {};
    };
    explicit ReportView(Actions actions, QWidget *parent = nullptr);

    void show(const reports::ReportData &report, bool showEmpty);
    [[nodiscard]] const std::optional<reports::ReportData> &report() const { return m_report; }

    QCoro::Task<void> exportAs(QString extension);
    QCoro::Task<void> print();

    [[nodiscard]] ReportGridModel &model() const { return *m_model; }
    // The buttons stand in the title's row (560 wide and more).
    [[nodiscard]] bool headerInOneRow() const { return m_oneRow; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layoutHeader();
    void showChart(const reports::ReportChart &chart);
    void tapped(int row);
    void fitTable();
    void stretchTable();

    Actions m_actions;
    std::optional<reports::ReportData> m_report;
    QWidget *m_content = nullptr;
    QWidget *m_header = nullptr;
    QWidget *m_titlePart = nullptr;
    QWidget *m_buttons = nullptr;
    QLabel *m_title = nullptr;
    design::FxFallbackIndicator *m_fallback = nullptr;
    QToolButton *m_star = nullptr;
    QPushButton *m_csv = nullptr;
    QPushButton *m_html = nullptr;
    QPushButton *m_txt = nullptr;
    QPushButton *m_print = nullptr;
    QWidget *m_chart = nullptr;
    QWidget *m_chartSpace = nullptr;
    QStackedWidget *m_tableStack = nullptr;
    QTableView *m_table = nullptr;
    ReportGridModel *m_model = nullptr;
    QLabel *m_empty = nullptr;
    QScrollBar *m_sideways = nullptr; // the table's, pinned at the view's foot
    std::vector<int> m_columnWidths;
    bool m_oneRow = true;
    bool m_twoPiesSideBySide = true;
};

} // namespace tl::ui
