#pragma once

// The accounts view's stored preferences. Owned by the state's list area,
// on the UI thread; its cells are its signals.

#include "tl_core/async/cells.h"
#include "tl_state/accounts_ledger.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace tl {

class DocumentDatabase;

// The per-document view preferences: the defaults at once whenever another
// document opens, then the stored ones, unless the user changed one
// meanwhile. Every change shows at once and is written without waiting.
class AccountsViewPrefsController {
public:
    explicit AccountsViewPrefsController(Cell<DocumentDatabase *> &database);
    ~AccountsViewPrefsController();
    AccountsViewPrefsController(const AccountsViewPrefsController &) = delete;
    AccountsViewPrefsController &operator=(const AccountsViewPrefsController &) = delete;

    [[nodiscard]] Cell<AccountsViewPrefs> &prefs() { return m_prefs; }
    // Only the order: the account pickers follow it alone.
    [[nodiscard]] Cell<AccountSortBy> &sortBy() { return m_sortBy; }

    void setGroupBy(AccountGroupBy groupBy);
    void setSortBy(AccountSortBy sortBy);
    void setShowClosed(bool on);
    void setHideZero(bool on);
    void setShowAvailable(bool on);
    void setCollapsed(const QString &key, bool collapsed, bool home);

private:
    void rebuild();
    QCoro::Task<void> load(DocumentDatabase *database, int generation);
    void change(AccountsViewPrefs next);

    Cell<DocumentDatabase *> &m_database;
    SettableCell<AccountsViewPrefs> m_prefs;
    SettableCell<AccountSortBy> m_sortBy {AccountSortBy::myOrder};
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_touched = false;
    int m_generation = 0;
    CellWatch m_watch;
};

} // namespace tl
