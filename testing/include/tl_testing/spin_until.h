#pragma once

#include <QDeadlineTimer>

#include <chrono>
#include <functional>

namespace tl::test_support {

// Runs this thread's event loop until predicate holds or the deadline
// passes, and says whether it held. Tests wait on what they expect to see,
// never on a number of event-loop turns.
[[nodiscard]] bool spinUntil(
    const std::function<bool()> &predicate, QDeadlineTimer deadline = QDeadlineTimer(std::chrono::seconds(5)));

} // namespace tl::test_support
