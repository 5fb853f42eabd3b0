/*
 * Hands the accounts area its request first, an account for the register or the currency settings,
 * then runs the matching navigation callback if one is set.
 */
#include "tl_ui_accounts/accounts_screen_options.h"

#include "tl_state/areas/accounts/account_cells.h"

namespace tl::ui {

void openAccountRegister(const AccountsScreenOptions &options, std::int64_t accountId)
{
    options.accounts.showInRegister(accountId);
    if (options.goToRegister)
        options.goToRegister();
}

void openCurrencySettings(const AccountsScreenOptions &options)
{
    options.accounts.showCurrencySettings();
    if (options.goToSettings)
        options.goToSettings();
}

} // namespace tl::ui
