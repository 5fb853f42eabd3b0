#pragma once

#include <QColor>
#include <QIcon>

namespace tl::design {

// The icons of the application, named by what they show.
enum class IconName {
    dashboard,
    wallet,
    receipt,
    event,
    trending,
    pieChart,
    category,
    store,
    bank,
    sellTag,
    split,
    route,
    cloud,
    devices,
    settings,
    search,
    backup,
    document,
    help,
    themeLight,
    themeDark,
    themeAuto,
    info,
    errorOutline,
    home,
    newNote,
    folder,
    download,
    close,
    refresh,
    more,
};

// The icon drawn in `color` (take it from the theme's scheme); `filled` gives
// the selected form of navigation icons.
[[nodiscard]] QIcon icon(IconName name, const QColor &color, bool filled = false);

} // namespace tl::design
