/*
 * Plugs the schedules area into the application: it describes the destination with its page and
 * print action, and registers the area's dialogs and reminder card. No widget is built up front;
 * the module holds callbacks that capture what they need and run when a page, dialog or card is
 * asked for. The page asks for the transaction dialog by signal, and the link to that dialog is
 * made here, outside the page.
 */
#include "tl_ui_schedules/schedules_destination.h"

#include "tl_ui_schedules/reminder_section.h"

#include "tl_design/failure_report.h"
#include "tl_state/app_state.h"
#include "tl_state/areas/schedules/schedule_cells.h"
#include "tl_ui_destination/print_key.h"
#include "tl_ui_schedules/schedule_entry_question.h"
#include "tl_ui_schedules/schedule_form.h"
#include "tl_ui_schedules/schedules_page.h"

namespace tl::ui {
namespace {

// The schedule form, modal over its parent, on a stored schedule or on
// values taken from elsewhere.
void openScheduleForm(const AreaContext &context, QWidget *parent, std::optional<schedule::ScheduleItem> item,
    std::optional<schedule::SchedulePrefill> prefill)
{
    ScheduleCells &area = context.state().schedules();
    auto service = std::make_shared<schedule::ScheduleService>(area, context.clock);
    auto *dialog = new ScheduleFormDialog(
        {.schedules = area,
            .service = *service,
            .clock = context.clock,
            .item = std::move(item),
            .prefill = std::move(prefill),
            .reminders = context.parts.reminders ? context.parts.reminders() : nullptr},
        parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The slot does no work; its capture keeps the service alive after this function returns, for
    // as long as the connection to the dialog lasts.
    QObject::connect(dialog, &QObject::destroyed, parent, [service] {});
    dialog->setWindowModality(Qt::WindowModal);
    // open() returns at once, so the tasks that call this function finish while the form is still
    // on screen.
    dialog->open();
}

} // namespace

Destination schedulesDestination(const AreaContext &context)
{
    Destination d = plannedDestination(DestinationId::schedule);
    d.page = [context](QWidget *parent) -> QWidget * {
        auto *page = new SchedulesPage(
            {.schedules = context.state().schedules(),
                .clock = context.clock,
                .printer = context.printer,
                .printKey =
                    [state = context.state](QWidget *page, std::function<void()> print) {
                        onPrintKey(page, state().navigation(), DestinationId::schedule, std::move(print));
                    },
                .reminders = context.parts.reminders ? context.parts.reminders() : nullptr},
            parent);
        // "Enter into register" opens the transaction dialog on the occurrence.
        QObject::connect(page, &SchedulesPage::enterIntoRegisterRequested, page,
            [page, &door = context.door](
                const schedule::ScheduleEntry &entry) { openThrough(door, page, EnterSchedule {entry}); });
        return page;
    };
    // Names the same destination id as printKey above, so that the request and the page's handler
    // meet.
    d.actions.print
        = [state = context.state] { requestPrintOf(state().navigation(), DestinationId::schedule); };
    d.screenshots
        = {{.tool = QStringLiteral("tl_schedule_screenshots"), .folder = QStringLiteral("schedules")}};
    return d;
}

AreaModule schedulesModule(const AreaContext &context)
{
    AreaModule module {.destinations = {schedulesDestination(context)}};
    module.dialogs[DialogId::newSchedule]
        = [context](QWidget *over, DialogRequest r) -> QCoro::Task<DialogOutcome> {
        // std::get throws if the request holds another alternative, so a request must be sent
        // under the id that matches its type.
        openScheduleForm(context, over, std::nullopt, std::get<NewSchedule>(r).prefill);
        co_return DialogOutcome {};
    };
    module.dialogs[DialogId::editSchedule]
        = [context](QWidget *over, DialogRequest r) -> QCoro::Task<DialogOutcome> {
        openScheduleForm(context, over, std::get<EditSchedule>(r).item, std::nullopt);
        co_return DialogOutcome {};
    };
    module.dialogs[DialogId::scheduleUpdate]
        = [context](QWidget *over, DialogRequest r) -> QCoro::Task<DialogOutcome> {
        const ScheduleUpdate update = std::get<ScheduleUpdate>(std::move(r));
        // The service and the update live in the coroutine's frame and so outlast the wait for the
        // answer below.
        schedule::ScheduleService schedules(context.state().schedules(), context.clock);
        auto offering = offerScheduleUpdate(over, schedules, update.scheduleId, update.entered);
        co_await offering;
        co_return DialogOutcome {};
    };
    if (context.parts.reminders)
        module.cards[CardId::reminderSection] = [context](QWidget *parent, const OpenPage &) -> QWidget * {
            // The capability can be absent even when its getter is set, and then no card is made.
            schedule::ReminderCapability *reminders = context.parts.reminders();
            return reminders ? new ReminderSection(*reminders, parent) : nullptr;
        };
    return module;
}

} // namespace tl::ui
