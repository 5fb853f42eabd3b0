/*
 * Keeps the list of shell destinations in step with the sync gate and gives the shell access to
 * the navigation cells. Selection, side panel and history live in AppState, so the accessors here
 * only forward to it. A gate change replaces the list, publishes its labels, tells the screens and
 * only then moves the selection and history.
 */
#include "tl_ui_shell/shell_state.h"

#include "tl_core/time/clock.h"
#include "tl_state/app_state.h"
#include "tl_state/areas/sync/sync.h"

namespace tl::ui {

ShellState::ShellState(AppState &state, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_destinations(buildAppDestinations(false))
{
    publishLabels();
    // The gate is watched for later changes, and its present value is then applied through the
    // same function.
    Cell<bool> &gate = state.sync().gateOpen();
    m_gateWatch = gate.subscribe([this, &gate] { setSyncGateOpen(gate.value()); });
    setSyncGateOpen(gate.value());
}

void ShellState::publishLabels()
{
    QStringList labels;
    // The labels are the English ones whatever the interface language, in the order of the
    // destinations, so position n names section n.
    for (const AppDestination &d : m_destinations)
        labels << englishLabel(d.id);
    m_state.navigation().destinationLabels().set(labels);
}

ShellState::~ShellState() = default;

Clock &ShellState::clock() const
{
    return m_services.clock ? *m_services.clock : systemClock();
}

int ShellState::selectedSection() const
{
    return m_state.navigation().selectedSection().value();
}

void ShellState::setSelectedSection(int index)
{
    m_state.navigation().selectedSection().set(index);
}

bool ShellState::sidePanelVisible() const
{
    return m_state.navigation().sidePanelVisible().value();
}

void ShellState::setSidePanelVisible(bool visible)
{
    m_state.navigation().sidePanelVisible().set(visible);
}

NavigationCells &ShellState::navigation() const
{
    return m_state.navigation();
}

NavHistoryController &ShellState::history() const
{
    return m_state.navigation().navHistory();
}

void ShellState::setSyncGateOpen(bool open)
{
    if (open == m_gateOpen)
        return;
    m_gateOpen = open;
    // The old list is kept because the screens and the index mapping both need to compare it with
    // the new one.
    const DestinationList previous = std::exchange(m_destinations, buildAppDestinations(open));
    publishLabels();
    // The screens take the new list first, so every page the selection may
    // move to exists.
    Q_EMIT destinationsChanged(previous);
    // selectedSection() is read after the signal, so a change made by a slot is taken into
    // account.
    m_state.navigation().navHistory().onDestinationsChanged(
        [&](int index) { return indexAfterDestinationsChange(index, m_destinations, previous); },
        selectionAfterDestinationsChange(m_destinations, previous, selectedSection()));
}

// Falls back to 0 for a stored index outside the list, for example 7 with six destinations, and
// leaves the stored value alone.
int ShellState::shownIndex() const
{
    const int selected = selectedSection();
    return selected >= 0 && selected < static_cast<int>(m_destinations.size()) ? selected : 0;
}

bool ShellState::goToDestination(DestinationId id)
{
    const int index = requiredDestinationIndex(m_destinations, id);
    // A negative index means that the present list lacks the destination; the selection is then
    // left as it was.
    if (index < 0)
        return false;
    setSelectedSection(index);
    return true;
}

} // namespace tl::ui
