#include "tl_core/async/side_by_side.h"

#include <QThreadPool>

#include <exception>
#include <latch>

namespace tl {

void runSideBySide(int parts, const std::function<void(int)> &work, const std::function<void()> &meanwhile)
{
    std::latch done(parts > 1 ? parts - 1 : 0);
    for (int k = 1; k < parts; ++k) {
        const auto run = [&work, &done, k] {
            work(k);
            done.count_down();
        };
        if (!QThreadPool::globalInstance()->tryStart(run))
            run();
    }
    std::exception_ptr failure;
    if (parts > 0)
        work(0);
    if (meanwhile) {
        try {
            meanwhile();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // The parts use what this frame holds: every one has ended before it goes.
    done.wait();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace tl
