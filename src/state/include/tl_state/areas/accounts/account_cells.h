#pragma once

#include "tl_state/areas/lists/list_page_cells.h"
#include "tl_state/areas/shared_reads.h"

#include <cstdint>

namespace tl {

class AccountLists;
class AccountsViewPrefsController;

// The accounts screens' area (the page, its form and the home card): the
// accounts' reads and writes, the view's preferences, the bank catalogue the
// form offers, the moves to the register and the currency settings, and what
// the whole-ledger notice and the print key read of the shell. UI thread.
class AccountCells final : public SharedReads {
public:
    // The same neighbours as the list pages'.
    using Areas = ListPageCells::Areas;
    AccountCells(SharedReads::Cells shared, Areas areas);

    // One for the state's life: the undo entries of the accounts screens
    // reach it after the screen that made them is gone.
    [[nodiscard]] AccountLists &accounts();
    [[nodiscard]] AccountsViewPrefsController &view();
    [[nodiscard]] Cell<const db::CatalogSource *> &catalogSource() { return m_areas.catalogSource; }

    // Makes the account the register's (before the shell goes there).
    void showInRegister(std::int64_t accountId);
    // Asks the settings page to open on its currencies and quotes tab.
    void showCurrencySettings();

    [[nodiscard]] NavigationCells &navigation() { return m_areas.navigation; }
    [[nodiscard]] RegisterCells &registerView() { return m_areas.registerView; }

private:
    Areas m_areas;
};

} // namespace tl
