#pragma once

// The home dashboard's accounts card. Owned by the home page, on the UI
// thread; it follows the state's ledger and preference cells and has no
// signals of its own.

#include "tl_state/account_lists.h"
#include "tl_state/accounts_ledger.h"
#include "tl_ui_accounts/accounts_screen_options.h"

#include <QWidget>

#include <optional>

class QPushButton;

namespace tl::ui {

class GroupedAccountsList;

// The home dashboard's accounts card: the page's grouping, order and
// filters, compact, its own collapsed sections; a line opens its register.
class HomeAccountsCard final : public QWidget {
    Q_OBJECT
public:
    explicit HomeAccountsCard(AccountsScreenOptions options, QWidget *parent = nullptr);
    ~HomeAccountsCard() override;

    void setLedger(AccountsLedger ledger);

private:
    void refresh();

    AccountsScreenOptions m_options;
    AccountLists &m_lists;
    QObject *m_ledgerWatch = nullptr;
    std::optional<AccountsLedger> m_ledger;
    QPushButton *m_title;
    GroupedAccountsList *m_list;
};

} // namespace tl::ui
