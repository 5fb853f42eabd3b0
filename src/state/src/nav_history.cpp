/*
 * Keeps browser-like back and forward stacks over a selected section index. Selections made
 * elsewhere arrive through the listener and are recorded, while moves made by this class go
 * through select(), which sets a flag so that record() leaves the stacks alone.
 */
#include "tl_state/nav_history.h"

namespace tl {

NavHistoryController::NavHistoryController(SettableCell<int> &selectedSection)
    : m_selected(selectedSection)
    , m_listener(selectedSection.listen([this](int previous, int current) { record(previous, current); }))
{
}

void NavHistoryController::record(int previous, int current)
{
    if (m_skip) {
        m_skip = false;
        return;
    }
    if (previous == current)
        return;
    NavHistory next = value();
    next.back.push_back(previous);
    // A fresh visit starts a new branch, so the old forward entries no longer apply.
    next.forward.clear();
    publish(std::move(next));
}

void NavHistoryController::select(int target)
{
    // Only a real change reaches record(); a flag left set would swallow the
    // user's next visit.
    m_skip = target != m_selected.value();
    m_selected.set(target);
}

void NavHistoryController::back()
{
    step(&NavHistory::back, &NavHistory::forward);
}

void NavHistoryController::forward()
{
    step(&NavHistory::forward, &NavHistory::back);
}

void NavHistoryController::step(std::vector<int> NavHistory::*from, std::vector<int> NavHistory::*to)
{
    NavHistory next = value();
    if ((next.*from).empty())
        return;
    // With back [1, 2] and section 3 selected, back() leaves back [1], forward [3] and selects 2.
    const int target = (next.*from).back();
    (next.*from).pop_back();
    (next.*to).push_back(m_selected.value());
    publish(std::move(next));
    select(target);
}

void NavHistoryController::onDestinationsChanged(const std::function<int(int)> &mapping, int newSelection)
{
    // A negative mapping result drops the entry; the others keep their order.
    const auto mapped = [&](const std::vector<int> &entries) {
        std::vector<int> out;
        for (int index : entries)
            if (const int moved = mapping(index); moved >= 0)
                out.push_back(moved);
        return out;
    };
    const NavHistory current = value();
    publish({mapped(current.back), mapped(current.forward)});
    if (newSelection != m_selected.value())
        select(newSelection);
}

} // namespace tl
