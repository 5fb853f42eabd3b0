#pragma once

#include "tl_core/async/cells.h"

#include <functional>
#include <memory>
#include <vector>

namespace tl {

// Pages to go back and forward to, as indices into the current destination
// list; the next target of each is its last entry.
struct NavHistory {
    std::vector<int> back;
    std::vector<int> forward;

    bool operator==(const NavHistory &) const = default;
};

// Records every change of the selected page, from any source, and steps back
// and forth like a browser. The shell carries it over by page identity when
// its destination list changes. UI thread; lives as long as the state.
class NavHistoryController final : public Cell<NavHistory> {
public:
    explicit NavHistoryController(SettableCell<int> &selectedSection);

    void back();
    void forward();
    // Maps every entry through `mapping` (dropping those that give -1) and
    // moves the selection to `newSelection` without recording a visit.
    void onDestinationsChanged(const std::function<int(int)> &mapping, int newSelection);

private:
    void record(int previous, int current);
    // Takes the target from one list and leaves the shown page on the other.
    void step(std::vector<int> NavHistory::*from, std::vector<int> NavHistory::*to);
    void select(int target);

    SettableCell<int> &m_selected;
    // Set while the controller itself moves the selection, so that move is
    // not recorded as a visit.
    bool m_skip = false;
    std::unique_ptr<Listener<int>> m_listener;
};

} // namespace tl
