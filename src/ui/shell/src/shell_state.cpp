#include "tl_ui_shell/shell_state.h"

namespace tl::ui {

ShellState::ShellState(QObject *parent)
    : QObject(parent)
    , m_destinations(buildAppDestinations(false))
{
}

void ShellState::setSelectedSection(int index)
{
    if (index == m_selected)
        return;
    const int previous = m_selected;
    m_selected = index;
    Q_EMIT selectedSectionChanged(previous, index);
}

void ShellState::setSidePanelVisible(bool visible)
{
    if (visible == m_sidePanel)
        return;
    m_sidePanel = visible;
    Q_EMIT sidePanelVisibleChanged(visible);
}

void ShellState::setSyncGateOpen(bool open)
{
    if (open == m_gateOpen)
        return;
    m_gateOpen = open;
    DestinationList previous = std::exchange(m_destinations, buildAppDestinations(open));
    Q_EMIT destinationsChanged(previous);
}

int ShellState::shownIndex() const
{
    return m_selected >= 0 && m_selected < static_cast<int>(m_destinations.size()) ? m_selected : 0;
}

bool ShellState::goToDestination(DestinationId id)
{
    const int index = requiredDestinationIndex(m_destinations, id);
    if (index < 0)
        return false;
    setSelectedSection(index);
    return true;
}

} // namespace tl::ui
