#pragma once

#include "tl_register/register_query.h"
#include "tl_register/register_sort.h"
#include "tl_state/areas/register_cells.h"
#include "tl_state/register_feed.h"

#include <QList>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QTableView;
class QToolButton;

namespace tl {
class SettingsCells;
}

namespace tl::ui {

class RegisterTableModel;

// One account's register: toolbar (wide) or compact header, the search
// field, the grid over the account's rows as filtered and sorted, the result
// and selection lines and the summary bar. The grid is patched in place from
// each new read, so its current row, selection and scroll position stay.
class RegisterBody final : public QWidget {
    Q_OBJECT
public:
    static constexpr int searchDelayMs = 250;

    RegisterBody(RegisterCells &cells, SettingsCells &settings, QWidget *parent = nullptr);
    ~RegisterBody() override;

    void setAccount(std::int64_t accountId);
    // The compact layout: the accounts for its own picker, the rows by date.
    void setCompact(bool compact, const QList<RegisterAccount> &accounts = {});

    [[nodiscard]] std::optional<std::int64_t> accountId() const { return m_accountId; }
    [[nodiscard]] QTableView *grid() const { return m_grid; }
    [[nodiscard]] RegisterTableModel *model() const { return m_model; }
    [[nodiscard]] QLineEdit *searchField() const { return m_search; }
    [[nodiscard]] QLabel *resultLine() const { return m_result; }
    [[nodiscard]] QLabel *selectionLine() const { return m_selection; }
    [[nodiscard]] QLabel *summaryLabel() const { return m_summaryLabel; }
    [[nodiscard]] QLabel *summaryAmount() const { return m_summaryAmount; }
    [[nodiscard]] QLabel *messageLabel() const { return m_message; }
    [[nodiscard]] QToolButton *columnsButton() const { return m_columnsButton; }
    [[nodiscard]] QComboBox *compactPicker() const { return m_compactPicker; }
    // The sort in force: date ascending in the compact layout or while the
    // sorted column is hidden.
    [[nodiscard]] reg::RegisterSort effectiveSort() const;

Q_SIGNALS:
    // After every new list reached the grid (for tests and measurements).
    void rowsShown();

private:
    void rebuildRows();
    void showSummary();
    void applyColumns();
    void applySortIndicator();
    void onHeaderClicked(int section);
    void fillColumnsMenu(class QMenu *menu);
    void updateSelectionLine();
    void scrollToSortEnd();
    void applyFormat();

    RegisterCells &m_cells;
    SettingsCells &m_settings;
    std::optional<std::int64_t> m_accountId;
    bool m_compact = false;
    std::optional<CellFamily<std::int64_t, RegisterCells::ViewCell>::Handle> m_view;
    QList<QObject *> m_accountWatches;
    std::optional<RegisterView> m_data;
    reg::RegisterQuery m_query;
    bool m_hideReconciled = false;
    reg::RegisterSort m_sort;
    reg::RegisterColumnPrefs m_columns;
    NumberMarks m_marks;
    bool m_firstLoad = true;
    QString m_formatKey;
    // What was sorted last, to hand the grid the same list when nothing changed.
    struct SortMemo {
        QList<reg::RegisterRow> input;
        reg::RegisterSort sort;
        QList<reg::RegisterRow> output;
    };
    std::optional<SortMemo> m_sortedRows;
    std::optional<SortMemo> m_sortedBills;

    QWidget *m_toolbar = nullptr;
    QWidget *m_compactHeader = nullptr;
    QComboBox *m_compactPicker = nullptr;
    QToolButton *m_columnsButton = nullptr;
    QLineEdit *m_search = nullptr;
    QTimer m_searchDelay;
    QStackedWidget *m_area = nullptr;
    QTableView *m_grid = nullptr;
    RegisterTableModel *m_model = nullptr;
    QLabel *m_message = nullptr;
    QLabel *m_result = nullptr;
    QLabel *m_selection = nullptr;
    QLabel *m_fullAccountNote = nullptr;
    QLabel *m_summaryLabel = nullptr;
    QLabel *m_summaryAmount = nullptr;
};

} // namespace tl::ui
