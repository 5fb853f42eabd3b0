/*
 * Gives the accounts area access to the shared account lists and view preferences, and carries out
 * its jumps to the register and the currency settings by setting cells of other areas.
 */
#include "tl_state/areas/accounts/account_cells.h"

#include "tl_state/areas/list_cells.h"
#include "tl_state/areas/navigation_cells.h"
#include "tl_state/areas/register_cells.h"

namespace tl {

AccountCells::AccountCells(SharedReads::Cells shared, Areas areas)
    : SharedReads(shared)
    , m_areas(areas)
{
}

AccountLists &AccountCells::accounts()
{
    return m_areas.lists.accountLists();
}

AccountsViewPrefsController &AccountCells::view()
{
    return m_areas.lists.accountsView();
}

void AccountCells::showInRegister(std::int64_t accountId)
{
    // Both cells get the same id, so the register's selection and the navigation's agree.
    m_areas.registerView.selectedAccountId().set(accountId);
    m_areas.navigation.registerSelectedAccount().set(accountId);
}

void AccountCells::showCurrencySettings()
{
    m_areas.navigation.settingsJumpToTab().set(SettingsTab::currencyQuotes);
}

} // namespace tl
