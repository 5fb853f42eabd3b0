/*
 * Describes the cloud page as the one destination of this area. The page itself is built later by
 * a factory that keeps its own copy of the area context, so the state cells are looked up when the
 * factory runs, not when the module is assembled.
 */
#include "tl_ui_cloud/cloud_module.h"

#include "tl_state/app_state.h"
#include "tl_ui_cloud/cloud_page.h"

namespace tl::ui {

namespace {

Destination cloudDestination(const AreaContext &context)
{
    Destination d = plannedDestination(DestinationId::cloud);
    d.page = [context](QWidget *parent) -> QWidget * {
        AppState &state = context.state();
        return new CloudPage({.sync = state.sync(),
                                 .identity = state.identity(),
                                 .document = state.document(),
                                 .crashReporter = state.services().crashReporter(),
                                 .door = &context.door},
            parent);
    };
    d.screenshots = {{.tool = QStringLiteral("tl_cloud_pictures"), .folder = QStringLiteral("cloud")}};
    return d;
}

} // namespace

AreaModule cloudModule(const AreaContext &context)
{
    return {.destinations = {cloudDestination(context)}};
}

} // namespace tl::ui
