#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

#include <optional>
#include <vector>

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
    add,
    trash,
    edit,
    checkCircle,
    pin,
    globe,
    share,
    print,
    dropDown,
    visibility,
    visibilityOff,
    calendar,
    remove,
    radioUnchecked,
    arrowDown,
    chevronLeft,
    chevronRight,
    approx,
    brandMark,
    lock,
    lockOpen,
    history,
    restorePage,
    health,
    cleaning,
    warning,
    calculate,
    tag,
    arrowIn,
    arrowOut,
    copy,
    barChart,
    science,
    check,
    filter,
    wand,
    arrowUpward,
    arrowDownward,
    syncAlt,
    star,
    table,
    html,
    notes,
    gpsFixed,
    car,
    briefcase,
    person,
    rule,
    ruleFolder,
    locationPin,
    priceQuote,
    flag,
    tune,
    summary,
};

// How an icon is drawn: in `color` (take it from the theme's scheme); `filled`
// gives the selected form of navigation icons. A view that paints an entry
// as selected asks for the selected mode: it gets `selectedColor` and, with
// `filledWhenSelected`, the filled form.
struct IconStyle {
    QColor color;
    bool filled = false;
    std::optional<QColor> selectedColor = std::nullopt;
    bool filledWhenSelected = false;
};

// The vector icon, rendered from its SVG at whatever size and device-pixel
// ratio it is painted, on first paint; disabled controls draw it faded.
[[nodiscard]] QIcon icon(IconName name, const IconStyle &style);
[[nodiscard]] QIcon icon(IconName name, const QColor &color, bool filled = false);

// The resource path of the icon's SVG; a name without a filled form gives
// its outline form.
[[nodiscard]] QString iconResource(IconName name, bool filled);

// An icon as a screen draws it: which, how, at what side (device-independent
// pixels) and in which mode. A screen that lists the icons its first frame
// draws sets its own from the list too, so a drawing ahead of the frame
// (warmTextWhile) draws the very ones the frame will look up.
struct IconShot {
    IconName name;
    IconStyle style;
    int side = 0;
    QIcon::Mode mode = QIcon::Normal;

    [[nodiscard]] QIcon icon() const;
    [[nodiscard]] QSize size() const { return {side, side}; }
};

// Renders `shot` into the icons' cache at `ratio` device pixels a pixel, as
// its paint on a screen of that ratio would, so that paint only finds it.
void drawAhead(const IconShot &shot, qreal ratio);

// The icons a start draws, kept in the file `path` for the next start: the
// first icon a start looks up takes the file's icons into the icons' cache,
// so its first frames draw none that an earlier start drew. `version` names
// what drew them (the program's build, the toolkit's); a file of another
// version, or one that does not read whole, is passed over and drawn anew.
// GUI thread, before the first icon is looked up.
void openIconShelf(QString path, QByteArray version);
// The start has drawn its first frames: when it drew an icon the file did
// not hold, the icons it looked up are written to the file, on a worker;
// those looked up from now on are no longer noted. GUI thread.
void closeIconShelf();

// Reads and parses the SVGs of `names` (both forms) on a worker thread, so
// the first paint of each finds its drawing ready; one the paint needs
// before the worker reached it is parsed by the paint as before.
void prepareIcons(std::vector<IconName> names);

} // namespace tl::design
