#pragma once

#include "tl_ui_shell/destinations.h"

#include <QObject>

#include <vector>

namespace tl::ui {

class ShellState;

// Pages to go back and forward to, as indices into the current destination
// list; the next target of each is its last entry.
struct NavHistory {
    std::vector<int> back;
    std::vector<int> forward;

    bool operator==(const NavHistory &) const = default;
};

// Records every change of the selected page, from any source, and steps back
// and forth like a browser. Follows the destination list by page identity.
class NavHistoryController : public QObject {
    Q_OBJECT
public:
    explicit NavHistoryController(ShellState &state, QObject *parent = nullptr);

    [[nodiscard]] const NavHistory &history() const { return m_history; }
    void back();
    void forward();

Q_SIGNALS:
    void historyChanged();

private:
    void record(int previous, int current);
    void onDestinationsChanged(const DestinationList &previous);
    void select(int target);

    ShellState &m_state;
    NavHistory m_history;
    // Set while the controller itself moves the selection, so that move is
    // not recorded as a visit.
    bool m_skip = false;
};

} // namespace tl::ui
