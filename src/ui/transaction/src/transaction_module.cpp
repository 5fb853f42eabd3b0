/*
 * Fills the table through which the shell opens the transaction area's dialogs, one coroutine for
 * each dialog id it serves. A request arrives as a variant, its handler takes out the matching
 * type, builds the services from the captured context and opens the dialog. Handlers for a new or
 * edited transaction return at once with an empty outcome. Entering a schedule waits until its
 * dialog is gone and returns what was booked, and the question about a duplicate number returns
 * the answer. Reconciling waits only for the choice of account, not for the dialog it opens.
 */
#include "tl_ui_transaction/transaction_module.h"

#include "tl_core/swallowed.h"
#include "tl_design/feedback.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/app_state.h"
#include "tl_ui_transaction/reconcile_dialog.h"
#include "tl_ui_transaction/transaction_dialog.h"

#include <QCoro/QCoroFuture>
#include <QLoggingCategory>
#include <QPointer>
#include <QPromise>

Q_LOGGING_CATEGORY(lcTransactionModule, "TransactionModule")

namespace tl::ui {
namespace {

// Built afresh for each request rather than once for the module, so a dialog gets the services as
// the context holds them at that time.
TransactionDialogServices dialogServices(const AreaContext &context)
{
    return {.area = context.state().transactionDialogs(),
        .clock = context.clock,
        .documentPath = context.parts.documentPath,
        .amountFunctions = context.parts.amountFunctions};
}

// The transaction dialog on the occurrence, whose save books it and moves the
// schedule on, then the question whether the schedule takes over what the
// user changed. What was entered; none when nothing was.
QCoro::Task<DialogOutcome> enterSchedule(
    QWidget *parent, TransactionDialogServices services, ShellDoor &door, schedule::ScheduleEntry entry)
{
    // The screen may go away while the dialog is open, so it is watched and tested before the next
    // dialog is opened over it.
    QPointer<QWidget> screen(parent);
    TransactionDialog *dialog
        = openScheduleEntryDialog(parent, services, entry.accountId, entry.prefill, entry.request);
    // Shared with the slot because it is read after the dialog has been deleted. It stays empty
    // when the user cancels.
    auto entered = std::make_shared<std::optional<ScheduleEntered>>();
    QObject::connect(dialog, &TransactionDialog::scheduleEntered, dialog,
        [entered](const ScheduleEntered &booked) { *entered = booked; });
    // Awaited through a future: a signal of the dialog itself would be
    // delivered after its deferred delete, that is never.
    auto closed = std::make_shared<QPromise<void>>();
    closed->start();
    QFuture<void> whenClosed = closed->future();
    // Deletion is the one event that follows a save, a cancel and the loss of the parent alike.
    // The lambda holds its own share of the promise, so it can finish it in each case.
    QObject::connect(dialog, &QObject::destroyed, [closed] { closed->finish(); });
    co_await whenClosed;
    // The update is offered only after a booking. If the screen has gone, the offer is skipped but
    // the booking is still returned.
    if (*entered && screen) {
        auto offering = door.open(screen, ScheduleUpdate {entry.request.scheduleId, **entered});
        co_await offering;
    }
    co_return DialogOutcome {.entered = *entered};
}

// The account the register shows, or would open on, reconciled over the register.
QCoro::Task<void> reconcileRegisterAccount(
    TransactionDialogServices dialogs, design::SnackBarHost *snacks, ShellDoor &door, QPointer<QWidget> over)
{
    const QList<std::int64_t> scoped = dialogs.area.lists().scopedAccountIds().value();
    std::optional<std::int64_t> account = dialogs.area.registerView().selectedAccountId().value();
    // One of another portfolio gives way to the active portfolio's default.
    if (account && !scoped.contains(*account))
        account.reset();
    if (!account) {
        // The database is asked only when the register gives no usable account. A failed read
        // leaves the account empty and so ends in the notice below.
        try {
            TransactionEditor editor(dialogs.area.document().database(), dialogs.documentPath);
            auto reading = editor.registerDefaultAccount(dialogs.area.lists().activePortfolio().value());
            account = co_await reading;
        } catch (...) {
            logSwallowed(lcTransactionModule(), "reconcile account");
        }
    }
    // The read above may have waited. With the screen gone, it stops before the selection is
    // changed or the shell moved.
    if (!over)
        co_return;
    if (!account) {
        if (snacks)
            snacks->show(design::SnackBar::notice(l10n(over.data()).registerReconcileNoAccount()));
        co_return;
    }
    // The selection comes first, so the register is shown on the account about to be reconciled,
    // and the dialog then opens over it.
    dialogs.area.registerView().selectedAccountId().set(*account);
    door.goTo(DestinationId::register_);
    openReconcileDialog(over, dialogs, *account);
}

} // namespace

// The handlers outlive this call, so each holds its own copy of the context. A coroutine lambda
// reads its captures from the stored handler, so code placed after an await relies on the table
// entry still being there.
AreaModule transactionModule(const AreaContext &context)
{
    AreaModule module;
    module.dialogs[DialogId::newTransaction]
        = [context](QWidget *over, DialogRequest r) -> QCoro::Task<DialogOutcome> {
        // std::get throws if the request is not of the type that belongs to the dialog id, so id
        // and request must be paired by the caller.
        auto &request = std::get<NewTransaction>(r);
        openTransactionDialog(over, dialogServices(context), request.accountId, request.copy);
        co_return DialogOutcome {};
    };
    module.dialogs[DialogId::editTransaction]
        = [context](QWidget *over, DialogRequest r) -> QCoro::Task<DialogOutcome> {
        openTransactionEditor(over, dialogServices(context), std::get<EditTransaction>(r).transactionId);
        co_return DialogOutcome {};
    };
    // Not a coroutine itself: it passes on the task of enterSchedule(). The entry is moved into
    // that function's own parameter, so it does not depend on the request living on.
    module.dialogs[DialogId::enterSchedule] = [context](QWidget *over, DialogRequest r) {
        return enterSchedule(
            over, dialogServices(context), context.door, std::get<EnterSchedule>(std::move(r)).entry);
    };
    module.dialogs[DialogId::reconcile]
        = [context](QWidget *over, DialogRequest) -> QCoro::Task<DialogOutcome> {
        auto reconciling
            = reconcileRegisterAccount(dialogServices(context), context.parts.snacks, context.door, over);
        co_await reconciling;
        co_return DialogOutcome {};
    };
    module.dialogs[DialogId::duplicateCheckNumber]
        = [context](QWidget *over, DialogRequest r) -> QCoro::Task<DialogOutcome> {
        auto asking = askDuplicateCheckNumber(over, context.state().registerView().duplicateCheckWarning(),
            std::get<DuplicateCheckNumber>(r).number);
        const bool yes = co_await asking;
        co_return DialogOutcome {.confirmed = yes};
    };
    return module;
}

} // namespace tl::ui
