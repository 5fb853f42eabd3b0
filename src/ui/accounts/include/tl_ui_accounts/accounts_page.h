#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_report_grid/grid_print.h"
#include "tl_report_grid/grid_save.h"
#include "tl_state/account_lists.h"
#include "tl_state/accounts_ledger.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace tl {
class AppState;
class Clock;
} // namespace tl

namespace tl::design {
class WholeLedgerDisclosureBanner;
} // namespace tl::design

namespace tl::ui {

class GroupedAccountsList;

// What the accounts screens reach beyond the state: the shell's moves and
// the platform's dialogs (tests pass their own).
struct AccountsScreenOptions {
    AppState &state;
    const Clock &clock;
    // Selects the Register destination; the page sets its account first.
    std::function<void()> goToRegister = {};
    // Selects the Accounts destination (the home card's title).
    std::function<void()> goToAccounts = {};
    // Selects the Settings destination; the page sets its tab first.
    std::function<void()> goToSettings = {};
    reports::SaveFileChooser saveFile = {}; // none: the platform's dialog
    std::function<std::unique_ptr<reports::PrintHandOff>(QWidget *)> printer = {}; // none: no printing
    // Opens a login address that passed the checks; false when it did not open.
    std::function<bool(const QString &url)> openUrl = {};
};

// Makes the account the register's and goes there.
void openAccountRegister(const AccountsScreenOptions &options, std::int64_t accountId);

// The Accounts destination: the header with the view choices, export, print
// and trash, and every live account in sections.
class AccountsPage final : public QWidget {
    Q_OBJECT
public:
    explicit AccountsPage(AccountsScreenOptions options, QWidget *parent = nullptr);
    ~AccountsPage() override;

    [[nodiscard]] GroupedAccountsList &list() const { return *m_list; }
    [[nodiscard]] design::WholeLedgerDisclosureBanner &banner() const { return *m_banner; }
    [[nodiscard]] QLineEdit &searchField() const { return *m_search; }
    [[nodiscard]] QLabel &countLabel() const { return *m_count; }
    [[nodiscard]] QToolButton &groupByPill() const { return *m_groupBy; }
    [[nodiscard]] QToolButton &sortByPill() const { return *m_sortBy; }
    [[nodiscard]] QPushButton &showClosedChip() const { return *m_showClosed; }
    [[nodiscard]] QPushButton &hideZeroChip() const { return *m_hideZero; }
    [[nodiscard]] QPushButton &availableChip() const { return *m_available; }
    [[nodiscard]] QPushButton &newGroupButton() const { return *m_newGroup; }
    [[nodiscard]] QToolButton &exportPill() const { return *m_export; }
    [[nodiscard]] QPushButton &printButton() const { return *m_print; }
    [[nodiscard]] QPushButton &trashButton() const { return *m_trash; }
    [[nodiscard]] QPushButton &addButton() const { return *m_add; }
    [[nodiscard]] QStackedWidget &body() const { return *m_body; }
    [[nodiscard]] const std::optional<AccountsLedger> &ledger() const { return m_ledger; }
    [[nodiscard]] AccountGroupBy grouping() const;
    [[nodiscard]] QList<AccountSection> shownSections() const { return m_sections; }

    // The actions the header, the rows and the sections run.
    QCoro::Task<void> exportAs(QString format);
    QCoro::Task<void> print();
    QCoro::Task<void> showTrash();
    QCoro::Task<void> addAccount();
    QCoro::Task<void> editAccount(LedgerAccount account);
    QCoro::Task<void> deleteAccount(LedgerAccount account);
    QCoro::Task<void> setClosed(LedgerAccount account, bool closed);
    QCoro::Task<void> acceptImported(LedgerAccount account);
    QCoro::Task<void> openLogin(LedgerAccount account);
    QCoro::Task<void> newGroup();
    QCoro::Task<void> renameGroup(LedgerGroup group);
    QCoro::Task<void> deleteGroup(LedgerGroup group);
    QCoro::Task<void> moveGroup(LedgerGroup group, std::optional<std::int64_t> before);
    QCoro::Task<void> moveAccount(
        LedgerAccount account, QString sectionKey, std::optional<std::int64_t> before);
    QCoro::Task<void> moveToGroupDialog(LedgerAccount account);

    // The section menu's items for a group section, as "rename", "up", "down", "delete" with their state.
    [[nodiscard]] QList<std::pair<QString, bool>> headerMenuItems(const QString &sectionKey) const;
    // The row menu's items for an account.
    [[nodiscard]] QStringList rowMenuItems(const LedgerAccount &account) const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void watch();
    void refresh();
    void showLedger(const AsyncValue<AccountsLedger> &ledger);
    void runHeaderMenu(const QString &sectionKey, QPoint at);
    void runRowButton(const LedgerAccount &account, const QString &action, QPoint at);
    void runRowMenuItem(const LedgerAccount &account, const QString &item);
    [[nodiscard]] const AccountSection *section(const QString &key) const;
    [[nodiscard]] QList<std::int64_t> groupOrder() const;

    AccountsScreenOptions m_options;
    AccountLists m_lists;
    std::unique_ptr<Subscription> m_watch;
    std::optional<AccountsLedger> m_ledger;
    QList<AccountSection> m_sections;
    QString m_query;
    design::WholeLedgerDisclosureBanner *m_banner;
    QStackedWidget *m_body;
    QLabel *m_failure;
    QLabel *m_count;
    QLineEdit *m_search;
    QToolButton *m_groupBy;
    QToolButton *m_sortBy;
    QPushButton *m_showClosed;
    QPushButton *m_hideZero;
    QPushButton *m_available;
    QToolButton *m_viewMenu;
    QPushButton *m_newGroup;
    QToolButton *m_export;
    QPushButton *m_print;
    QPushButton *m_trash;
    QPushButton *m_add;
    GroupedAccountsList *m_list;
    LifeGuard m_life; // last
};

// The home dashboard's accounts card: the page's grouping, order and
// filters, compact, its own collapsed sections; a line opens its register.
class HomeAccountsCard final : public QWidget {
    Q_OBJECT
public:
    explicit HomeAccountsCard(AccountsScreenOptions options, QWidget *parent = nullptr);
    ~HomeAccountsCard() override;

    [[nodiscard]] GroupedAccountsList &list() const { return *m_list; }
    [[nodiscard]] QPushButton &titleButton() const { return *m_title; }
    void setLedger(AccountsLedger ledger);

private:
    void refresh();

    AccountsScreenOptions m_options;
    AccountLists m_lists;
    std::unique_ptr<Subscription> m_watch;
    std::optional<AccountsLedger> m_ledger;
    QPushButton *m_title;
    GroupedAccountsList *m_list;
};

} // namespace tl::ui
