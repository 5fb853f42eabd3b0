/*
 * Registers the reports area with the shell as a single destination, starting from the planned one
 * and filling in its page, actions and screenshots. The actions hold no pointer to the page: they
 * write to shared state, which the page watches.
 */
#include "tl_ui_reports/reports_destination.h"

#include "tl_state/app_state.h"
#include "tl_state/areas/reports/report_cells.h"
#include "tl_ui_destination/print_key.h"
#include "tl_ui_reports/reports_page.h"

namespace tl::ui {

Destination reportsDestination(const AreaContext &context)
{
    Destination d = plannedDestination(DestinationId::reports);
    // The context is captured by copy because the factory can run after this function has
    // returned.
    d.page = [context](QWidget *parent) -> QWidget * {
        return new ReportsPage(
            {.reports = context.state().reports(),
                .clock = context.clock,
                .printer = context.printer,
                .printKey =
                    [state = context.state](QWidget *page, std::function<void()> print) {
                        onPrintKey(page, state().navigation(), DestinationId::reports, std::move(print));
                    }},
            parent);
    };
    d.actions.print
        = [state = context.state] { requestPrintOf(state().navigation(), DestinationId::reports); };
    // A rising count makes each press a change of value, so the page sees repeated requests and
    // not just the first.
    d.actions.favourite = [state = context.state] {
        SettableCell<int> &requests = state().reports().addFavoriteRequests();
        requests.set(requests.value() + 1);
    };
    d.screenshots = {{.tool = QStringLiteral("tl_report_screenshots"), .folder = QStringLiteral("reports")}};
    return d;
}

AreaModule reportsModule(const AreaContext &context)
{
    return {.destinations = {reportsDestination(context)}};
}

} // namespace tl::ui
