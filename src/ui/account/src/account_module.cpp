#include "tl_ui_account/account_module.h"

#include "tl_state/app_state.h"
#include "tl_ui_account/account_tab.h"
#include "tl_ui_account/privacy_policy_row.h"

namespace tl::ui {

AreaModule accountModule(const AreaContext &context)
{
    AreaModule module;
    module.cards[CardId::accountTab] = [context](QWidget *parent, const OpenPage &) -> QWidget * {
        AppState &state = context.state();
        return new AccountTab({.identity = state.identity(),
                                  .clock = context.clock,
                                  .preferences = &state.userPreferences(),
                                  .door = &context.door,
                                  .privacyPolicy = builtPrivacyPolicyPage(),
                                  .openPage = context.parts.openPage},
            parent);
    };
    return module;
}

} // namespace tl::ui
