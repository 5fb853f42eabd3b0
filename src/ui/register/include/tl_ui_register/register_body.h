#pragma once

#include "tl_core/enums.h"
#include "tl_core/time/clock.h"
#include "tl_register/register_query.h"
#include "tl_register/register_sort.h"
#include "tl_schedule/schedule_feed.h"
#include "tl_state/areas/register_cells.h"
#include "tl_state/register_commands.h"
#include "tl_state/register_feed.h"
#include "tl_state/transaction_editor.h"
#include "tl_state/view_preferences.h"
#include "tl_ui_register/register_actions.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStackedWidget;
class QTableView;
class QToolButton;

namespace tl {
class ListCells;
class SettingsCells;
} // namespace tl

namespace tl::ui {

class RegisterGrid;
class RegisterOperations;
class RegisterTableModel;
class RegisterDelegate;
class InlineNameEditor;
enum class InlineCommit;

// What one account's register shows: toolbar (wide) or compact header, the
// search field, the grid over the account's rows as filtered and sorted, the
// result and selection lines and the summary bar, with the row menu, the row
// keys and the in-cell editors. The grid is patched in place from each new
// read, so its current row, selection and scroll position stay. What it does
// to the document is its RegisterOperations'.
// Owned by its RegisterPage (or a test); UI thread. Signals: rowsShown, and
// the dialogs and hand-offs the page answers (new, edit, duplicate, add to
// schedule, export, print, reconcile).
class RegisterBody final : public QWidget {
    Q_OBJECT
public:
    static constexpr int searchDelayMs = 250;
    static constexpr int pendingMs = 5000;

    RegisterBody(RegisterCells &cells, SettingsCells &settings, RegisterServices services = {},
        ListCells *lists = nullptr, QWidget *parent = nullptr);
    ~RegisterBody() override;

    void setAccount(std::int64_t accountId);
    // The compact layout: the accounts for its own picker, the rows by date.
    void setCompact(bool compact, const QList<RegisterAccount> &accounts = {});

    [[nodiscard]] std::optional<std::int64_t> accountId() const { return m_accountId; }
    [[nodiscard]] RegisterTableModel *model() const { return m_model; }
    [[nodiscard]] RegisterActions &actions() const { return *m_actions; }
    [[nodiscard]] RegisterOperations &operations() const { return *m_ops; }
    // Below 600 px: the toggle of the filter panel (the search bar and the
    // hide-reconciled switch) and the switch itself.
    // Says how many of the account's transactions could not be read.
    // The filters dialog over the account's query; Apply stores its result.
    QCoro::Task<void> openFilters();
    // The account's view as last read; none until it has loaded.
    [[nodiscard]] const std::optional<RegisterView> &shownView() const { return m_data; }

    // The ids of the rows an operation acts on: the selected rows and the
    // current one, in grid order; future bill rows are dropped.
    [[nodiscard]] QList<std::int64_t> rawTargetIds() const;
    // The grid rows whose every cell is selected, ascending.
    [[nodiscard]] QList<int> selectedRowNumbers() const;
    [[nodiscard]] QList<std::int64_t> targetIds() const;
    [[nodiscard]] std::optional<std::int64_t> currentRowId() const;

    // Saves one cell as edited in place; the grid shows the stored result
    // when the read brings it. Nothing when the edit is done, else the
    // words shown as the failure.
    QCoro::Task<std::optional<QString>> applyInline(std::int64_t rowId, QString field, InlineValue value);
    [[nodiscard]] bool inlineEditing() const noexcept { return m_inlineEditing; }
    // The open in-cell editor; null when none.
    [[nodiscard]] QWidget *inlineEditor() const { return m_inlineEditor; }
    // Within this time of opening, an editor takes back the focus it loses.
    static constexpr int inlineGraceMs = 900;
    // What the operations read of what is shown and ask of the grid.
    [[nodiscard]] bool bothSidesOn() const noexcept { return m_bothSidesOn; }
    [[nodiscard]] const NumberMarks &marks() const noexcept { return m_marks; }
    // Selects the rows a write made, together, once the grid holds them all.
    void selectWhenShown(const QList<std::int64_t> &ids);
    // Selects the one row alone, now or once a read brings it.
    void selectWhenShown(std::int64_t id);
    // The selection goes to the row that takes the first of these bill rows' place.
    void selectAfterSkip(const QSet<std::int64_t> &skipped);
    void dropPendingAfterSkip();

    // The row menu for a grid row, at a global position; null while the
    // grid has no row there. The caller runs or closes it.
    [[nodiscard]] QMenu *buildRowMenu(int row);
    void openRowMenu(int row, const QPoint &globalPos);
    // The accounts rows can move to: the other live accounts of the portfolio.
    [[nodiscard]] QList<RegisterAccount> moveTargets() const;
    // The sort in force: date ascending in the compact layout or while the
    // sorted column is hidden.
    [[nodiscard]] reg::RegisterSort effectiveSort() const;

Q_SIGNALS:
    // After every new list reached the grid (for tests and measurements).
    void rowsShown();
    // The transaction dialog is asked for: new in an account, or to edit a row.
    void newTransactionRequested(qint64 accountId);
    void editTransactionRequested(qint64 transactionId);
    // Export in a format ("csv", "txt", "html", "qif") or print what is shown.
    void exportRequested(const QString &format);
    void printRequested();
    // The reconcile dialog for the account shown.
    void reconcileRequested();
    void duplicateRequested(qint64 accountId, const tl::TransactionPrefill &prefill);
    void addToScheduleRequested(const tl::schedule::SchedulePrefill &prefill);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void rebuildRows();
    void showSummary();
    void applyColumns();
    // Until the user sizes a column, the default widths give way, down to
    // each column's least width, so that the grid fits a narrow window.
    void fitDefaultWidths();
    void applySortIndicator();
    void onHeaderClicked(int section);
    void storeSort();
    void fillColumnsMenu(class QMenu *menu);
    void updateSelectionLine();
    void scrollToSortEnd();
    // The shell's request to show a row: made current and focused once the
    // grid holds the account's rows; dropped then when the row is not there.
    void applyFocusRequest(bool clearIfMissing);
    // With no current row, the keys start from a row in sight: the newest
    // when it shows, else the top one shown.
    void startKeysInSight();
    // After the next frame, the row scrolled just into view.
    void showRowLater(std::int64_t id);
    void applyCompactPanel();
    void showFiltersBadges();
    void applyFormat();
    void buildToolbar();
    void showChips();
    void clearQuery();
    void setQuery(reg::RegisterQuery query);
    [[nodiscard]] Clock &clock();
    [[nodiscard]] FiscalYearStart fiscalYearStart();
    void updateGoToAccount();
    void selectPendingRows();
    // The row entered from a bill, or the row that took a skipped bill's
    // place, once the grid shows it; both wait at most pendingMs.
    void selectPendingBills();
    [[nodiscard]] bool selectRowAlone(std::int64_t id);
    void armPending();
    // After a fresh list: the current and selected rows that are still there, and the scroll.
    void keepViewState(std::optional<std::int64_t> current, const QSet<std::int64_t> &selected, int scrolled);
    // Selects the rows of these ids, one range to a run of them.
    void selectIds(const QSet<std::int64_t> &selected);
    [[nodiscard]] bool runRowKey(const class QKeyEvent &event);
    [[nodiscard]] reg::RegisterRows viewRows() const;
    void start(QCoro::Task<void> task);
    [[nodiscard]] bool wouldRunRowKey(const class QKeyEvent &event) const;
    [[nodiscard]] QWidget *createInlineEditor(QWidget *parent, const QModelIndex &index);
    QCoro::Task<std::optional<QString>> commitText(
        std::int64_t rowId, QString field, InlineValue value, InlineCommit how);
    void finishCommit(std::int64_t rowId, const QString &field, InlineCommit how);
    void closeInline(std::int64_t rowId, const QString &field);
    QCoro::Task<void> loadNames(QPointer<InlineNameEditor> editor, bool payee);

    RegisterCells &m_cells;
    SettingsCells &m_settings;
    ListCells *m_lists = nullptr;
    RegisterOperations *m_ops = nullptr;
    RegisterActions *m_actions = nullptr;
    bool m_bothSidesOn = false;
    bool m_inlineEditing = false;
    RegisterDelegate *m_delegate = nullptr;
    QPointer<QWidget> m_inlineEditor;
    QDateTime m_inlineOpenedAt;
    int m_lastFind = 0;
    int m_lastPrint = 0;
    std::optional<std::int64_t> m_accountId;
    bool m_compact = false;
    std::optional<CellFamily<std::int64_t, RegisterCells::ViewCell>::Handle> m_view;
    QList<QObject *> m_accountWatches;
    std::optional<RegisterView> m_data;
    reg::RegisterQuery m_query;
    bool m_hideReconciled = false;
    reg::RegisterSort m_sort;
    // A clicked sort shown but not yet stored.
    std::optional<reg::RegisterSort> m_sortToStore;
    // Stores the sort when no paint came first.
    std::unique_ptr<Timer> m_sortStoreLatest;
    reg::RegisterColumnPrefs m_columns;
    NumberMarks m_marks;
    bool m_firstLoad = true;
    // Until the user scrolls, moves the current row or sorts, the grid
    // follows the sort's end as its size settles.
    bool m_followSortEnd = false;
    bool m_settingScroll = false;
    bool m_filtersPanelOpen = false;
    // The widths the user had when the columns were last fitted to the window.
    QHash<int, int> m_fixedWidths;
    std::optional<bool> m_fitApplied;
    // The user dragged a column's edge: the default widths no longer give way to the window.
    bool m_userWidths = false;
    bool m_settingWidths = false;
    QString m_formatKey;
    // What was sorted last, to hand the grid the same list when nothing
    // changed: the ascending order of the field, and the order last shown.
    struct SortMemo {
        reg::RegisterRows input;
        QString field;
        reg::RowPlaces ascending;
        bool shownAscending = true;
        reg::RowPlaces shown;
    };
    std::optional<SortMemo> m_sortedRows;
    std::optional<SortMemo> m_sortedBills;
    struct WithBills {
        reg::RegisterRows rows;
        reg::RegisterRows bills;
        reg::RegisterRows all;
    };
    std::optional<WithBills> m_withBills;

    QWidget *m_toolbar = nullptr;
    QPushButton *m_goToAccount = nullptr;
    QCheckBox *m_bothSides = nullptr;
    QToolButton *m_exportButton = nullptr;
    QWidget *m_compactHeader = nullptr;
    QComboBox *m_compactPicker = nullptr;
    QToolButton *m_columnsButton = nullptr;
    QLineEdit *m_search = nullptr;
    std::unique_ptr<Timer> m_searchDelay;
    std::optional<QString> m_syncedText;
    QToolButton *m_clearQuery = nullptr;
    QPushButton *m_filtersButton = nullptr;
    QLabel *m_filtersBadge = nullptr;
    QWidget *m_chips = nullptr;
    std::unique_ptr<SystemClock> m_ownClock;
    QStackedWidget *m_area = nullptr;
    RegisterGrid *m_grid = nullptr;
    RegisterTableModel *m_model = nullptr;
    QLabel *m_message = nullptr;
    QLabel *m_result = nullptr;
    QLabel *m_selection = nullptr;
    QLabel *m_fullAccountNote = nullptr;
    QLabel *m_summaryLabel = nullptr;
    QLabel *m_summaryAmount = nullptr;
    QLabel *m_unreadable = nullptr;
    QWidget *m_searchBar = nullptr;
    QToolButton *m_filtersToggle = nullptr;
    QLabel *m_filtersToggleBadge = nullptr;
    QWidget *m_compactHideRow = nullptr;
    QCheckBox *m_compactHide = nullptr;
    QObject *m_compactHideWatch = nullptr;
    QWidget *m_listProbe = nullptr;
    // Keeps the lists the row keys and menus read loaded while the body lives.
    std::vector<CellWatch> m_listWatches;
    // Rows a paste created, selected as soon as the grid holds them.
    QSet<std::int64_t> m_pendingSelection;
    std::optional<std::int64_t> m_pendingId;
    struct AfterSkip {
        QSet<std::int64_t> billsShown; // the bill rows the grid showed at the skip
        int row = 0; // where the first skipped bill stood
    };
    std::optional<AfterSkip> m_pendingAfterSkip;
    std::unique_ptr<Timer> m_pendingTimer;
    LifeGuard m_life;
};

} // namespace tl::ui
