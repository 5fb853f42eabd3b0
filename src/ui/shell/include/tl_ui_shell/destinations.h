#pragma once

#include "tl_design/icons.h"

#include <QString>

#include <optional>
#include <vector>

namespace tl {
class AppLocalizations;
}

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

// One entry of the shell's list. The page itself is kept by the shell per id,
// so it survives every rebuild of the list.
struct AppDestination {
    DestinationId id;
    design::IconName icon;
    QString helpKey;

    [[nodiscard]] QString label(const AppLocalizations &texts) const { return destinationLabel(texts, id); }
    bool operator==(const AppDestination &) const = default;
};

using DestinationList = std::vector<AppDestination>;

// 13 entries with the sync gate closed (Settings last at 12), 15 with it open
// (Cloud and Cloud Devices before Settings).
[[nodiscard]] DestinationList buildAppDestinations(bool syncGateOpen);

// The index of the first entry with that id, -1 when absent.
[[nodiscard]] int destinationIndex(const DestinationList &list, DestinationId id);
// The same, for callers that expect the page to exist: a miss is logged.
[[nodiscard]] int requiredDestinationIndex(const DestinationList &list, DestinationId id);
// Where the entry at `index` of the old list stands in the new one, by id; -1
// when it is gone or the index was outside the old list.
[[nodiscard]] int indexAfterDestinationsChange(
    int index, const DestinationList &newList, const DestinationList &oldList);
// The selection carried over to the new list; a page that is gone gives Home.
[[nodiscard]] int selectionAfterDestinationsChange(
    const DestinationList &newList, const DestinationList &oldList, int selected);

} // namespace tl::ui
