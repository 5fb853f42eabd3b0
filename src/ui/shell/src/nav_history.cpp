/*
 * Keeps two stacks of section indexes for going back and forward through visited sections. A
 * change of section in ShellState arrives at record(), which stores the section just left. back()
 * and forward() shift an index between the stacks and move through select(), whose flag keeps
 * record() from storing that move again.
 */
#include "tl_ui_shell/nav_history.h"

#include "tl_ui_shell/shell_state.h"

namespace tl::ui {

NavHistoryController::NavHistoryController(ShellState &state, QObject *parent)
    : QObject(parent)
    , m_state(state)
{
    connect(&state, &ShellState::selectedSectionChanged, this, &NavHistoryController::record);
    connect(&state, &ShellState::destinationsChanged, this, &NavHistoryController::onDestinationsChanged);
}

void NavHistoryController::record(int previous, int current)
{
    if (m_skip) {
        m_skip = false;
        return;
    }
    if (previous == current)
        return;
    // A new visit ends the forward path: with back [0, 1] and forward [3], going from 2 to 4
    // leaves back [0, 1, 2] and forward empty.
    m_history.back.push_back(previous);
    m_history.forward.clear();
    Q_EMIT historyChanged();
}

void NavHistoryController::select(int target)
{
    // Only a real change reaches record(); a flag left set would swallow the
    // user's next visit.
    m_skip = target != m_state.selectedSection();
    m_state.setSelectedSection(target);
}

void NavHistoryController::back()
{
    if (m_history.back.empty())
        return;
    const int target = m_history.back.back();
    m_history.back.pop_back();
    // The current section must be stored before select() changes it.
    m_history.forward.push_back(m_state.selectedSection());
    Q_EMIT historyChanged();
    select(target);
}

void NavHistoryController::forward()
{
    if (m_history.forward.empty())
        return;
    const int target = m_history.forward.back();
    m_history.forward.pop_back();
    m_history.back.push_back(m_state.selectedSection());
    Q_EMIT historyChanged();
    select(target);
}

void NavHistoryController::onDestinationsChanged(const DestinationList &previous)
{
    const DestinationList &current = m_state.destinations();
    const auto mapped = [&](const std::vector<int> &entries) {
        std::vector<int> out;
        // Indexes refer to the old list, so each is translated; a negative result means the
        // destination is gone and its entry is dropped.
        for (int index : entries)
            if (const int moved = indexAfterDestinationsChange(index, current, previous); moved >= 0)
                out.push_back(moved);
        return out;
    };
    m_history = {mapped(m_history.back), mapped(m_history.forward)};
    Q_EMIT historyChanged();
    const int selection = selectionAfterDestinationsChange(current, previous, m_state.selectedSection());
    // This move follows from the new list and is no visit, so it goes through select() and stays
    // out of the history.
    if (selection != m_state.selectedSection())
        select(selection);
}

} // namespace tl::ui
