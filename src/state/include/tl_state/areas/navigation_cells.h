#pragma once

#include "tl_core/async/cells.h"
#include "tl_state/nav_history.h"

namespace tl {

// The shell's selection: the page chosen (an index into the current
// destination list), whether the side panel shows, and the way back.
class NavigationCells {
public:
    NavigationCells() = default;
    NavigationCells(const NavigationCells &) = delete;
    NavigationCells &operator=(const NavigationCells &) = delete;

    [[nodiscard]] SettableCell<int> &selectedSection() { return m_selectedSection; }
    [[nodiscard]] SettableCell<bool> &sidePanelVisible() { return m_sidePanelVisible; }
    [[nodiscard]] NavHistoryController &navHistory() { return m_navHistory; }

private:
    SettableCell<int> m_selectedSection {0};
    SettableCell<bool> m_sidePanelVisible {true};
    NavHistoryController m_navHistory {m_selectedSection};
};

} // namespace tl
