/*
 * Builds the list of destinations the user can navigate to and finds positions in it by id.
 * Positions shift when the sync gate adds or drops entries, so a kept index has to be carried from
 * the old list to the new one through the id.
 */
#include "tl_ui_shell/destinations.h"

#include <QLoggingCategory>

#include <algorithm>

namespace tl::ui {
namespace {

Q_LOGGING_CATEGORY(lcDestinations, "Destinations")

} // namespace

// Keeps the planned order and leaves out entries that need sync while the gate is closed.
DestinationList buildAppDestinations(bool syncGateOpen)
{
    DestinationList list;
    for (const Destination &d : plannedDestinations())
        if (syncGateOpen || !d.needsSync)
            list.push_back({d.id, d.icon, d.helpKey});
    return list;
}

int destinationIndex(const DestinationList &list, DestinationId id)
{
    const auto it = std::ranges::find(list, id, &AppDestination::id);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

// Logs a missing id but still returns -1, so callers must check the result.
int requiredDestinationIndex(const DestinationList &list, DestinationId id)
{
    const int index = destinationIndex(list, id);
    if (index < 0)
        qCDebug(lcDestinations).noquote()
            << QStringLiteral("destination %1 is not in the navigation list (%2 destinations)")
                   .arg(destinationName(id))
                   .arg(list.size());
    return index;
}

// If an entry before old index 3 disappears, the result is 2. A vanished destination or an index
// outside oldList gives -1.
int indexAfterDestinationsChange(int index, const DestinationList &newList, const DestinationList &oldList)
{
    if (index < 0 || index >= static_cast<int>(oldList.size()))
        return -1;
    return destinationIndex(newList, oldList[static_cast<std::size_t>(index)].id);
}

// Falls back to 0, even when newList is empty.
int selectionAfterDestinationsChange(
    const DestinationList &newList, const DestinationList &oldList, int selected)
{
    return std::max(0, indexAfterDestinationsChange(selected, newList, oldList));
}

} // namespace tl::ui
