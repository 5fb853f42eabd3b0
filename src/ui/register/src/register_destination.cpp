/*
 * Builds the register's entry for the shell: a factory that creates the register page, the print
 * and find actions, and the screenshot tool. The factory hands the page its database, undo, clock
 * and printer, and connects its questions and signals to the shell's door, so dialogs are opened
 * here and not by the page. registerModule wraps this one destination as the area's module.
 */
#include "tl_ui_register/register_destination.h"

#include "tl_state/app_state.h"
#include "tl_ui_register/register_page.h"

namespace tl::ui {

Destination registerDestination(const AreaContext &context)
{
    Destination d = plannedDestination(DestinationId::register_);
    // The context is captured by value because the factory runs after registerDestination has
    // returned; the application state is asked for only when a page is built.
    d.page = [context](QWidget *parent) -> QWidget * {
        AppState &state = context.state();
        ShellDoor &door = context.door;
        auto *page = new RegisterPage(state.registerView(), state.settings(),
            {.database = &state.document().database(),
                .undo = &state.document().undo(),
                .clock = &context.clock,
                .askDuplicateNumber = [&door](QWidget *parent, QString number) -> QCoro::Task<bool> {
                    auto asking = door.open(parent, DuplicateCheckNumber {std::move(number)});
                    const DialogOutcome asked = co_await asking;
                    // The page gets only the yes or no; the rest of the dialog's outcome is
                    // dropped.
                    co_return asked.confirmed;
                },
                .printer = context.printer,
                // "Enter bill": the dialog on the occurrence, then the schedule's question.
                .enterOccurrence = [&door](QWidget *parent, schedule::ScheduleEntry entry)
                    -> QCoro::Task<std::optional<ScheduleEntered>> {
                    auto entering = door.open(parent, EnterSchedule {std::move(entry)});
                    const DialogOutcome entered = co_await entering;
                    co_return entered.entered;
                },
                .splitBill = door.offers(DialogId::splitBill)
                    ? std::function(
                        [&door](QWidget *over, const TransactionPrefill &row, const QString &currency) {
                            // A row without a payee is described by its comment. Where the door
                            // does not offer the split dialog, the page receives a null function
                            // instead of this one.
                            const QString what = row.payeeName.isEmpty() ? row.comment : row.payeeName;
                            openThrough(door, over, SplitBill {row.amount, what, currency});
                        })
                    : nullptr},
            &state.lists(), parent);
        // The page is also the connection's context object, so the raw page pointer in the lambda
        // is not used after the page is destroyed.
        QObject::connect(page, &RegisterPage::newTransactionRequested, page,
            [page, &door](qint64 accountId) { openThrough(door, page, NewTransaction {accountId}); });
        QObject::connect(page, &RegisterPage::duplicateRequested, page,
            [page, &door](qint64 accountId, const TransactionPrefill &prefill) {
                openThrough(door, page, NewTransaction {accountId, prefill});
            });
        QObject::connect(
            page, &RegisterPage::editTransactionRequested, page, [page, &door](qint64 transactionId) {
                openThrough(door, page, EditTransaction {transactionId});
            });
        // "Add to schedule…" opens the schedule form on the row's values.
        QObject::connect(page, &RegisterPage::addToScheduleRequested, page,
            [page, &door](const schedule::SchedulePrefill &prefill) {
                openThrough(door, page, NewSchedule {prefill});
            });
        // The toolbar's Reconcile does what the shell's key does.
        QObject::connect(page, &RegisterPage::reconcileRequested, page,
            [page, &door] { openThrough(door, page, Reconcile {}); });
        return page;
    };
    // The actions capture the state accessor and no page, so they do not depend on the lifetime of
    // any page; they raise a request on the register view's state.
    d.actions.print = [state = context.state] { requestPrint(state().registerView().printRequest()); };
    d.actions.find = [state = context.state] { requestPrint(state().registerView().findRequest()); };
    d.screenshots = {{.tool = QStringLiteral("tl_screenshots"), .folder = {}}};
    return d;
}

AreaModule registerModule(const AreaContext &context)
{
    return {.destinations = {registerDestination(context)}};
}

} // namespace tl::ui
