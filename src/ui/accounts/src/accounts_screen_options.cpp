#include "tl_ui_accounts/accounts_screen_options.h"

#include "tl_state/app_state.h"

namespace tl::ui {

void openAccountRegister(const AccountsScreenOptions &options, std::int64_t accountId)
{
    options.state.registerView().selectedAccountId().set(accountId);
    options.state.navigation().registerSelectedAccount().set(accountId);
    if (options.goToRegister)
        options.goToRegister();
}

void openCurrencySettings(const AccountsScreenOptions &options)
{
    options.state.navigation().settingsJumpToTab().set(SettingsTab::currencyQuotes);
    if (options.goToSettings)
        options.goToSettings();
}

} // namespace tl::ui
