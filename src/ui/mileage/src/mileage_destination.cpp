#include "tl_ui_mileage/mileage_page.h"

#include "tl_state/app_state.h"

namespace tl::ui {

Destination mileageDestination(const DestinationContext &context, std::shared_ptr<TileLoader> tiles)
{
    Destination d = plannedDestination(DestinationId::mileage);
    d.page = [context, tiles](QWidget *parent) -> QWidget * {
        return new MileagePage(
            {.mileage = context.state().mileage(), .clock = context.clock, .tiles = tiles}, parent);
    };
    d.screenshots = {{.tool = QStringLiteral("tl_mileage_screenshots"), .folder = QStringLiteral("mileage")}};
    return d;
}

} // namespace tl::ui
