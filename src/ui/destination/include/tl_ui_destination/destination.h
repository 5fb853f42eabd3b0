#pragma once

#include "tl_core/async/cells.h"
#include "tl_design/icons.h"
#include "tl_state/areas/navigation_cells.h"

#include <QKeySequence>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

class QWidget;

namespace tl {
class AppLocalizations;
} // namespace tl

namespace tl::ui {

// The top-level pages of the shell, in their fixed order. devicesAccess,
// accountPrivacy and syncOverview have labels but no page.
enum class DestinationId {
    home,
    accounts,
    register_,
    schedule,
    portfolio,
    reports,
    categories,
    payees,
    banks,
    tags,
    splits,
    mileage,
    cloud,
    devicesAccess,
    accountPrivacy,
    cloudDevices,
    syncOverview,
    settings,
};

// The label shown for a destination, from the message table.
[[nodiscard]] QString destinationLabel(const AppLocalizations &texts, DestinationId id);
// "Home", "Devices & Access", ...: the English label whatever the language.
[[nodiscard]] QString englishLabel(DestinationId id);
// The enum's own name ("register", "cloudDevices"), for diagnostics.
[[nodiscard]] QString destinationName(DestinationId id);
// Exact, case-sensitive match with an English label.
[[nodiscard]] std::optional<DestinationId> destinationFromEnglishLabel(const QString &label);

// What the application-wide keys ask of the page on screen; an empty one
// is not offered there (Ctrl+P, Ctrl+F, Ctrl+D are disabled).
struct DestinationActions {
    std::function<void()> print = {};
    std::function<void()> find = {};
    std::function<void()> favourite = {};
};

// Which of the state's badge figures a destination's icon carries: a count
// in the error colour, or a dot in the primary colour while the flag is up.
struct DestinationBadge {
    SettableCell<int> BadgeCells::*count = nullptr;
    SettableCell<bool> BadgeCells::*attention = nullptr;
};

// The pictures of a destination: the picture tool that draws its states and
// the folder under screenshots/ it writes to ("" for screenshots/ itself).
struct ScreenshotState {
    QString tool = {};
    QString folder = {};
    bool operator==(const ScreenshotState &) const = default;
};

// One destination of the shell, as its area exports it: who it is and where
// it is reached from, and over the running application its page, its
// actions and its pictures.
struct Destination {
    DestinationId id = {};
    design::IconName icon = {};
    QString helpKey = {};
    // Listed only while the sync gate is open.
    bool needsSync = false;
    // One of the bottom bar's own entries below 600 px, the rest under "More".
    bool onCompactBar = false;
    // The key that opens it from anywhere (F2 for Accounts); empty: none.
    QKeySequence goToKey = {};
    // Its entry in the menu's Export and Print groups: the entry's id, its
    // label and its place there; no id: none.
    QString menuId = {};
    QString (AppLocalizations::*menuLabel)() const = nullptr;
    int menuPlace = 0;
    DestinationBadge badge = {};

    // Its page; none: an empty page with its title.
    std::function<QWidget *(QWidget *parent)> page = {};
    DestinationActions actions = {};
    std::vector<ScreenshotState> screenshots = {};

    [[nodiscard]] QString label(const AppLocalizations &texts) const { return destinationLabel(texts, id); }
};

// Every destination the navigation lists, in the rail's order, as it is
// before its area gives it a page: an area starts its own from here.
[[nodiscard]] std::span<const Destination> plannedDestinations();
// The planned destination of that id; one with no page nor entry for an id not listed.
[[nodiscard]] Destination plannedDestination(DestinationId id);

} // namespace tl::ui
