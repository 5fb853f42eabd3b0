#include "tl_ui_schedules/schedules_destination.h"

#include "tl_design/failure_report.h"
#include "tl_state/app_state.h"
#include "tl_ui_destination/print_key.h"
#include "tl_ui_schedules/schedules_page.h"

namespace tl::ui {

Destination schedulesDestination(const DestinationContext &context)
{
    Destination d = plannedDestination(DestinationId::schedule);
    d.page = [context](QWidget *parent) -> QWidget * {
        const DestinationServices &services = context.services;
        auto *page = new SchedulesPage({.state = context.state(),
                                           .clock = context.clock,
                                           .printer = context.printer,
                                           .reminders = services.reminders ? services.reminders() : nullptr},
            parent);
        // "Enter into register" opens the transaction dialog on the occurrence.
        if (services.enterSchedule)
            QObject::connect(page, &SchedulesPage::enterIntoRegisterRequested, page,
                [page, enter = services.enterSchedule](const schedule::ScheduleEntry &entry) {
                    design::run(page, enter(page, entry));
                });
        return page;
    };
    d.actions.print = [state = context.state] { requestPrintOf(state(), DestinationId::schedule); };
    d.screenshots
        = {{.tool = QStringLiteral("tl_schedule_screenshots"), .folder = QStringLiteral("schedules")}};
    return d;
}

} // namespace tl::ui
