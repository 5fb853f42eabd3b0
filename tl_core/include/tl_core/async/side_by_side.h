#pragma once

#include <functional>

namespace tl {

// Runs work(0) to work(parts - 1) side by side and returns once every one
// has ended: part 0 on the calling thread, the others on the global thread
// pool. A part the pool has no thread free for runs here, never waited on.
// `work` must not throw. `meanwhile`, when given, runs here after part 0
// while the others may still run; what it throws comes out once they have
// all ended.
void runSideBySide(
    int parts, const std::function<void(int)> &work, const std::function<void()> &meanwhile = {});

} // namespace tl
