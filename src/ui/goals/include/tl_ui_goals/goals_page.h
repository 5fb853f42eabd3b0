#pragma once

// The goals of the active portfolio: the page that lists them with their
// progress, the form that adds or edits one, and the home page's card.
// Owned by their parents, on the UI thread; they follow the state's goals
// and accounts ledger cells and write through its goal lists.

#include "tl_core/async/life_guard.h"
#include "tl_core/finance/goal_progress.h"
#include "tl_core/time/clock.h"
#include "tl_design/keyed_rows.h"
#include "tl_state/accounts_ledger.h"
#include "tl_state/areas/goals/goal_cells.h"
#include "tl_ui_destination/area_module.h"

#include <QDialog>
#include <QFrame>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tl {
class AppLocalizations;
class AtelioDateFormat;
} // namespace tl

namespace tl::ui {

struct GoalsScreenOptions {
    GoalCells &goals;
    const Clock &clock;
};

// The balance a goal is measured against: for a debt-payoff goal the linked
// account's cash (its holdings left out), otherwise its whole balance; an
// account without a balance row counts its opening balance, an unknown one 0.
[[nodiscard]] Decimal goalBalanceOf(const GoalEntry &goal, const AccountsLedger &ledger);

// One goal as a tile or card row shows it.
struct GoalTile {
    GoalEntry goal;
    QString title;
    QString kindLine;
    QString progressLine;
    double progress = 0;
    int percent = 0;
    bool achieved = false;
    bool behind = false; // past its target day and not achieved
    friend bool operator==(const GoalTile &, const GoalTile &) = default;
};
[[nodiscard]] GoalTile goalTileOf(const GoalEntry &goal, const AccountsLedger &ledger, QDate today,
    const AtelioDateFormat &dates, const AppLocalizations &texts);

class GoalTileModel final : public design::KeyedRows<GoalTile, std::int64_t> {
public:
    explicit GoalTileModel(QObject *parent = nullptr);
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
};

// Opens the goal form window-modal over `over`: a new goal, or `goal` to edit.
QDialog *showAddGoalDialog(QWidget *over, GoalsScreenOptions options);
QDialog *showEditGoalDialog(QWidget *over, GoalsScreenOptions options, const GoalEntry &goal);

// The page: its goals newest first, each with its progress and a menu to
// edit or delete it; an empty state when there are none. Opened as a full
// page over the home page, which its Back button (or Escape) closes.
class GoalsPage final : public QWidget {
    Q_OBJECT
public:
    explicit GoalsPage(GoalsScreenOptions options, QWidget *parent = nullptr);
    ~GoalsPage() override;

    [[nodiscard]] GoalTileModel &model() const { return *m_model; }
    [[nodiscard]] bool showsEmptyState() const;
    // The menu of a row, as its button or the keyboard opens it.
    [[nodiscard]] QRect menuButtonRect(int row) const;

Q_SIGNALS:
    void closeRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void refresh();
    void openMenu(int row, QPoint at);
    QCoro::Task<void> deleteGoal(GoalEntry goal);

    GoalsScreenOptions m_options;
    GoalLists &m_goals;
    AccountLists &m_accounts;
    QObject *m_goalsWatch = nullptr;
    QObject *m_ledgerWatch = nullptr;
    std::optional<QList<GoalEntry>> m_entries;
    AccountsLedger m_ledger;
    QWidget *m_ledgerHost;
    QPushButton *m_back;
    QStackedWidget *m_stack;
    QListView *m_list;
    GoalTileModel *m_model;
    QWidget *m_empty;
    QPushButton *m_emptyAdd;
    QPushButton *m_add;
    LifeGuard m_life; // last: ends before the members above go
};

// The form: name, type (fixed once the goal exists), linked account,
// amount and an optional target day; failures stay in the form.
class GoalFormDialog final : public QDialog {
    Q_OBJECT
public:
    GoalFormDialog(GoalsScreenOptions options, std::optional<GoalEntry> goal, QWidget *parent = nullptr);
    ~GoalFormDialog() override;

    [[nodiscard]] std::optional<QDate> targetDate() const { return m_targetDate; }
    // A picked day, as the picker gives it back.
    void takePickedDate(QDate picked);

private:
    void showAccounts(const AccountsLedger &ledger);
    void showType();
    void showDate();
    void setError(const QString &text);
    void setSaving(bool saving);
    QCoro::Task<void> pickDate();
    QCoro::Task<void> save();

    GoalsScreenOptions m_options;
    std::optional<GoalEntry> m_goal;
    GoalLists &m_goals;
    AccountLists &m_accounts;
    QObject *m_ledgerWatch = nullptr;
    std::optional<QDate> m_targetDate;
    bool m_saving = false;
    QLineEdit *m_name;
    QLabel *m_nameMessage;
    QComboBox *m_type;
    QComboBox *m_account;
    QLabel *m_amountLabel;
    QLineEdit *m_amount;
    QLabel *m_amountMessage;
    QLabel *m_dateLabel;
    QPushButton *m_pickDate;
    QToolButton *m_clearDate;
    QLabel *m_error;
    QPushButton *m_cancel;
    QPushButton *m_save;
    LifeGuard m_life; // last: ends before the members above go
};

// The home page's goals card: the first three goals with their progress,
// "+n more", and a plus that opens the goals page, as does the body. Framed
// as the home page's other panels are.
class GoalsSummaryPanel final : public QFrame {
    Q_OBJECT
public:
    GoalsSummaryPanel(GoalsScreenOptions options, std::function<void()> openGoals, QWidget *parent = nullptr);
    ~GoalsSummaryPanel() override;

    // What the card shows, as its cells deliver it.
    void showGoals(const QList<GoalEntry> &goals, const AccountsLedger &ledger);
    [[nodiscard]] QStringList rowTexts() const;
    [[nodiscard]] QString moreText() const;
    // The bar colours of the rows shown.
    [[nodiscard]] QList<QRgb> barColors() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();

    GoalsScreenOptions m_options;
    std::function<void()> m_openGoals;
    GoalLists &m_goals;
    AccountLists &m_accounts;
    QObject *m_goalsWatch = nullptr;
    QObject *m_ledgerWatch = nullptr;
    QList<GoalEntry> m_entries;
    AccountsLedger m_ledger;
    QWidget *m_ledgerHost;
    QToolButton *m_add;
    QWidget *m_body;
    QVBoxLayout *m_rows;
};

// The goals card for the home page: made with the page's way to open a full page over it.
using HomeCardFactory
    = std::function<QWidget *(QWidget *parent, std::function<void(QWidget *page)> openPage)>;
[[nodiscard]] HomeCardFactory goalsHomeCard(const AreaContext &context);
// The goals' area: the goals card of the Home page, which opens the goals page.
[[nodiscard]] AreaModule goalsModule(const AreaContext &context);

} // namespace tl::ui
