#pragma once

#include "tl_design/icons.h"
#include "tl_ui_destination/destination.h"

#include <QString>

#include <optional>
#include <vector>

namespace tl::ui {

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

// The planned destinations, those that need sync only with the gate open:
// 13 entries with it closed (Settings last at 12), 15 with it open (Cloud
// and Cloud Devices before Settings).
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
