#include "tl_ui_mileage/mileage_page.h"

#include "tl_state/app_state.h"
#include "tl_ui_mileage/tile_loader.h"

#include <QDir>
#include <QSettings>

namespace tl::ui {
namespace {

std::shared_ptr<TileLoader> mileageTileLoader(const QString &supportFolder)
{
    if (supportFolder.isEmpty())
        return std::make_shared<NoTileLoader>();
    // The map's tile service (https, or http on loopback), or a folder of
    // tiles standing in for it; neither: the map draws its ground only.
    const QSettings settings(
        QDir(supportFolder).filePath(QStringLiteral("mileage.ini")), QSettings::IniFormat);
    return tileLoaderFor(settings.value(QStringLiteral("tiles/host")).toString(),
        settings.value(QStringLiteral("tiles/folder")).toString());
}

} // namespace

Destination mileageDestination(const AreaContext &context, std::shared_ptr<TileLoader> tiles)
{
    Destination d = plannedDestination(DestinationId::mileage);
    d.page = [context, tiles](QWidget *parent) -> QWidget * {
        return new MileagePage(
            {.mileage = context.state().mileage(), .clock = context.clock, .tiles = tiles}, parent);
    };
    d.screenshots = {{.tool = QStringLiteral("tl_mileage_screenshots"), .folder = QStringLiteral("mileage")}};
    return d;
}

AreaModule mileageModule(const AreaContext &context)
{
    return {.destinations = {mileageDestination(context, mileageTileLoader(context.parts.supportFolder))}};
}

} // namespace tl::ui
