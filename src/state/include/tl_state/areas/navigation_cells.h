#pragma once

#include "tl_core/async/cells.h"
#include "tl_state/nav_history.h"

namespace tl {

// How the application-wide print shortcut asks the list page on screen to
// print: it adds one to that page's counter (requestPrint), and the page
// prints at every change. Each starts at 0 and lives as long as the state.
struct PrintRequestCells {
    SettableCell<int> accounts {0};
    SettableCell<int> portfolio {0};
    SettableCell<int> schedule {0};
};

inline void requestPrint(SettableCell<int> &counter)
{
    counter.set(counter.value() + 1);
}

// The shell's selection: the page chosen (an index into the current
// destination list), whether the side panel shows, the way back, and the
// list pages' print requests.
class NavigationCells {
public:
    NavigationCells() = default;
    NavigationCells(const NavigationCells &) = delete;
    NavigationCells &operator=(const NavigationCells &) = delete;

    [[nodiscard]] SettableCell<int> &selectedSection() { return m_selectedSection; }
    [[nodiscard]] SettableCell<bool> &sidePanelVisible() { return m_sidePanelVisible; }
    [[nodiscard]] NavHistoryController &navHistory() { return m_navHistory; }
    [[nodiscard]] PrintRequestCells &printRequests() { return m_printRequests; }

private:
    SettableCell<int> m_selectedSection {0};
    SettableCell<bool> m_sidePanelVisible {true};
    NavHistoryController m_navHistory {m_selectedSection};
    PrintRequestCells m_printRequests;
};

} // namespace tl
