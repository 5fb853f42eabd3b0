#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <functional>

namespace tl::test_support {

// Runs the event loop until done() holds or the deadline passes; false on a
// time-out.
inline bool spinUntil(const std::function<bool()> &done, int deadlineMs = 5000)
{
    QDeadlineTimer deadline(deadlineMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

} // namespace tl::test_support
