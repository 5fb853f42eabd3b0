#pragma once

// The Accounts destination's page. Owned by the shell's page stack, on the
// UI thread; it follows the state's ledger and preference cells and has no
// signals of its own.

#include "tl_core/async/life_guard.h"
#include "tl_state/account_lists.h"
#include "tl_state/accounts_ledger.h"
#include "tl_ui_accounts/accounts_screen_options.h"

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

namespace tl::design {
class WholeLedgerDisclosureBanner;
} // namespace tl::design

namespace tl::ui {

class GroupedAccountsList;

// The Accounts destination: the header with the view choices, export, print
// and trash, and every live account in sections.
class AccountsPage final : public QWidget {
    Q_OBJECT
public:
    explicit AccountsPage(AccountsScreenOptions options, QWidget *parent = nullptr);
    ~AccountsPage() override;

    [[nodiscard]] const std::optional<AccountsLedger> &ledger() const { return m_ledger; }
    [[nodiscard]] AccountGroupBy grouping() const;
    [[nodiscard]] QList<AccountSection> shownSections() const { return m_sections; }

    // The actions the header, the rows and the sections run.
    QCoro::Task<void> exportAs(QString format);
    QCoro::Task<void> print();
    QCoro::Task<void> showTrash();
    QCoro::Task<void> addAccount();
    QCoro::Task<void> editAccount(LedgerAccount account);
    // The account form over this page: a new account when account is empty.
    void openAccountForm(std::optional<LedgerAccount> account, std::optional<QString> defaultCurrencyCode);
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
    void refresh();
    void runHeaderMenu(const QString &sectionKey, QPoint at);
    void runRowButton(const LedgerAccount &account, const QString &action, QPoint at);
    void runRowMenuItem(const LedgerAccount &account, const QString &item);
    [[nodiscard]] const AccountSection *section(const QString &key) const;
    [[nodiscard]] QList<std::int64_t> groupOrder() const;

    AccountsScreenOptions m_options;
    AccountLists &m_lists;
    QObject *m_ledgerWatch = nullptr;
    std::optional<AccountsLedger> m_ledger;
    QList<AccountSection> m_sections;
    QString m_query;
    bool m_compact = false; // the window's width, when the page last looked
    design::WholeLedgerDisclosureBanner *m_banner;
    QStackedWidget *m_body;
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

} // namespace tl::ui
