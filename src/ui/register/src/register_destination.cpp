#include "tl_ui_register/register_destination.h"

#include "tl_state/app_state.h"
#include "tl_ui_register/register_page.h"
#include "tl_ui_transaction/transaction_dialog.h"

namespace tl::ui {

Destination registerDestination(const DestinationContext &context)
{
    Destination d = plannedDestination(DestinationId::register_);
    d.page = [context](QWidget *parent) -> QWidget * {
        AppState &state = context.state();
        const DestinationServices &services = context.services;
        auto *page = new RegisterPage(state.registerView(), state.settings(),
            {.database = &state.document().database(),
                .undo = &state.document().undo(),
                .clock = &context.clock,
                .askDuplicateNumber =
                    [&state](QWidget *parent, QString number) {
                        return askDuplicateCheckNumber(
                            parent, state.registerView().duplicateCheckWarning(), number);
                    },
                .printer = context.printer,
                // "Enter bill": the dialog on the occurrence, then the schedule's question.
                .enterOccurrence = services.enterSchedule},
            &state.lists(), parent);
        if (services.newTransaction) {
            QObject::connect(page, &RegisterPage::newTransactionRequested, page,
                [page, open = services.newTransaction](
                    qint64 accountId) { open(page, accountId, std::nullopt); });
            QObject::connect(page, &RegisterPage::duplicateRequested, page,
                [page, open = services.newTransaction](
                    qint64 accountId, const TransactionPrefill &prefill) { open(page, accountId, prefill); });
        }
        if (services.editTransaction)
            QObject::connect(page, &RegisterPage::editTransactionRequested, page,
                [page, edit = services.editTransaction](qint64 transactionId) { edit(page, transactionId); });
        // "Add to schedule…" opens the schedule form on the row's values.
        if (services.newSchedule)
            QObject::connect(page, &RegisterPage::addToScheduleRequested, page,
                [page, add = services.newSchedule](
                    const schedule::SchedulePrefill &prefill) { add(page, prefill); });
        // The toolbar's Reconcile does what the shell's key does.
        if (services.reconcile)
            QObject::connect(page, &RegisterPage::reconcileRequested, page, services.reconcile);
        return page;
    };
    d.actions.print = [state = context.state] { requestPrint(state().registerView().printRequest()); };
    d.actions.find = [state = context.state] { requestPrint(state().registerView().findRequest()); };
    d.screenshots = {{.tool = QStringLiteral("tl_screenshots"), .folder = {}}};
    return d;
}

} // namespace tl::ui
