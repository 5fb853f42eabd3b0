#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_core/money/decimal.h"
#include "tl_register/reconcile.h"
#include "tl_state/areas/register_cells.h"
#include "tl_state/transaction_editor.h"
#include "tl_ui_transaction/transaction_dialog.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QDialog>

#include <optional>

class QLabel;
class QListWidget;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tl::design {
class AmountLineEdit;
class InlineFailure;
class UnderstoodLine;
} // namespace tl::design

namespace tl::ui {

// Agrees one account with a bank statement: the user types the statement's
// ending balance and date, ticks the rows the statement lists (the cleared
// ones start ticked) and finalizes once the difference is zero. Follows the
// account's register live. Deleted on close. UI thread.
class ReconcileDialog : public QDialog {
    Q_OBJECT
public:
    ReconcileDialog(TransactionDialogServices services, std::int64_t accountId, QWidget *parent = nullptr);
    ~ReconcileDialog() override;

    [[nodiscard]] const reg::TickedIds &ticked() const noexcept { return m_ticked; }
    // The layout for a narrow window: icon buttons for the controls.
    [[nodiscard]] bool isCompact() const noexcept { return m_controlsCompact.value_or(false); }
    // The room is too low: the whole body scrolls, the list 100 pixels high.
    [[nodiscard]] bool bodyScrolls() const noexcept { return m_scrolls.value_or(false); }

    // Escape and the window's close do what Cancel does: nothing while finalizing.
    void reject() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyRoom(QSize room);
    void viewArrived(const RegisterView &view);
    void refresh();
    void setTicks(reg::TickedIds ids);
    QCoro::Task<void> pickDate();
    void newTransaction();
    QCoro::Task<void> finalize();
    [[nodiscard]] std::optional<Decimal> endingBalance() const;

    TransactionDialogServices m_services;
    std::int64_t m_accountId;
    TransactionEditor m_editor;
    std::optional<CellFamily<std::int64_t, RegisterCells::ViewCell>::Handle> m_view;
    QList<reg::RegisterRow> m_candidates;
    Decimal m_startingReconciled;
    RegisterAccount m_account;
    bool m_viewSeen = false;
    reg::TickedIds m_ticked;
    std::optional<QList<std::int64_t>> m_idsBeforeNew;
    QDate m_statementDay;
    bool m_finalizing = false;
    std::optional<Message> m_failure;
    bool m_refreshing = false;
    std::optional<bool> m_controlsCompact;
    std::optional<bool> m_scrolls;

    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_column = nullptr;
    design::AmountLineEdit *m_balance = nullptr;
    design::UnderstoodLine *m_balanceEcho = nullptr;
    QLabel *m_balanceProblem = nullptr;
    QPushButton *m_date = nullptr;
    QLabel *m_starting = nullptr;
    QPushButton *m_new = nullptr;
    QPushButton *m_selectAll = nullptr;
    QPushButton *m_deselectAll = nullptr;
    QListWidget *m_list = nullptr;
    QLabel *m_empty = nullptr;
    QLabel *m_readoutIcon = nullptr;
    QLabel *m_readout = nullptr;
    design::InlineFailure *m_failureLine = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_finalize = nullptr;
    LifeGuard m_guard;
    LifeGuard m_life; // last: ends before the members above go
};

// The height under which the reconcile body scrolls as one column, for the
// user's text scale (1: as designed) and the compact layout.
[[nodiscard]] int reconcileBodyHeightNeeded(double textScale, bool compact);

// Opens the reconcile dialog for the account over parent.
ReconcileDialog *openReconcileDialog(QWidget *parent, TransactionDialogServices services, std::int64_t accountId);

} // namespace tl::ui
