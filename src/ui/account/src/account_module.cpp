/*
 * Registers the account screens with the shell: the account tab and the two-step bank card as
 * cards, the sign-in dialog as a dialog, and the reset announcements as a hook. These entries
 * share one lambda that gathers an AccountContext from the app state when an entry runs.
 */
#include "tl_ui_account/account_module.h"

#include "tl_state/app_state.h"
#include "tl_state/areas/settings_cells.h"
#include "tl_ui_account/account_tab.h"
#include "tl_ui_account/privacy_policy_row.h"
#include "tl_ui_account/sign_in_dialog.h"
#include "tl_ui_account/two_step_page.h"
#include "tl_ui_account/two_step_reset_banner.h"

namespace tl::ui {

AreaModule accountModule(const AreaContext &context)
{
    AreaModule module;
    // Called per card, dialog or hook, so the date format is the one in force at that moment. The
    // offered flag is not set here and keeps its default, kTwoStepOffered.
    const auto accountContext = [context]() -> AccountContext {
        AppState &state = context.state();
        return {.identity = state.identity(),
            .clock = context.clock,
            .preferences = &state.userPreferences(),
            .door = &context.door,
            .privacyPolicy = builtPrivacyPolicyPage(),
            .openPage = context.parts.openPage,
            .twoStep = {.dates = state.settings().atelioDateFormat().value()}};
    };
    module.cards[CardId::accountTab] = [accountContext](QWidget *parent, const OpenPage &) -> QWidget * {
        return new AccountTab(accountContext(), parent);
    };
    // A new reset notice is announced over whatever screen is up.
    if (context.parts.snacks)
        module.hooks.push_back({.when = ShellHook::When::withState,
            .install
            = [accountContext, snacks = context.parts.snacks, root = context.parts.root](
                  QObject &owner) { announceTwoStepResetNotices(owner, accountContext(), *snacks, root); }});
    // The captured context builder runs before the first suspension; a lambda coroutine's captures
    // live in the closure and not in the coroutine frame.
    module.dialogs[DialogId::signIn]
        = [accountContext](QWidget *over, DialogRequest) -> QCoro::Task<DialogOutcome> {
        co_return DialogOutcome {.confirmed = co_await showSignInDialog(over, accountContext())};
    };
    module.cards[CardId::twoStepBankCard] = [accountContext](QWidget *parent, const OpenPage &) -> QWidget * {
        return new TwoStepBankCard(accountContext(), parent);
    };
    return module;
}

} // namespace tl::ui
