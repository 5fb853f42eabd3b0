#include "tl_testing/spin_until.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

namespace tl::test_support {

bool spinUntil(const std::function<bool()> &predicate, QDeadlineTimer deadline)
{
    constexpr qint64 wakeMs = 10;
    while (!predicate()) {
        if (deadline.hasExpired())
            return false;
        // Blocking for the next event is cheapest, but the deadline must be
        // honoured when none comes: a timer wakes the loop in time.
        const qint64 remaining = deadline.remainingTime();
        QTimer wake;
        wake.setSingleShot(true);
        wake.start(static_cast<int>(remaining < 0 ? wakeMs : std::clamp<qint64>(remaining, 0, wakeMs)));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace tl::test_support
