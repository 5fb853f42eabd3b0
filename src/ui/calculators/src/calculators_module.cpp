/*
 * Maps the ids of the loan, mortgage and savings dialogs to handlers that open the matching window
 * and finish with a default outcome at once, without waiting for it to close.
 */
#include "tl_ui_calculators/calculators_module.h"

#include "tl_state/app_state.h"
#include "tl_ui_calculators/calculator_dialogs.h"

namespace tl::ui {

AreaModule calculatorsModule(const AreaContext &context)
{
    AreaModule module;
    using Show = CalculatorDialog *(*)(QWidget *, CalculatorEnv);
    // Each handler keeps its own copies of the context and the function pointer, because it is
    // called after this loop has ended.
    for (const auto &[id, show] : {std::pair<DialogId, Show> {DialogId::loanCalculator, &showLoanCalculator},
             std::pair<DialogId, Show> {DialogId::mortgageCalculator, &showMortgageCalculator},
             std::pair<DialogId, Show> {DialogId::savingsCalculator, &showSavingsCalculator}})
        module.dialogs[id]
            = [context, show = show](QWidget *over, DialogRequest) -> QCoro::Task<DialogOutcome> {
            show(over, CalculatorEnv {context.state().calculators(), context.clock});
            co_return DialogOutcome {};
        };
    return module;
}

} // namespace tl::ui
