#include "tl_core/io/heap_return.h"

#include <QAbstractEventDispatcher>
#include <QThread>

#include <algorithm>

#if defined(__GLIBC__)
#include <malloc.h>
#include <time.h>
#endif

namespace tl {

namespace {

std::chrono::nanoseconds threadProcessorTime()
{
#if defined(__GLIBC__)
    timespec now {};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) == 0)
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
#endif
    return {};
}

} // namespace

HeapReturn::HeapReturn(Options options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_worked(threadProcessorTime())
{
    m_later.setSingleShot(true);
    connect(&m_later, &QTimer::timeout, this, &HeapReturn::trim);
    if (QAbstractEventDispatcher *loop = QAbstractEventDispatcher::instance(thread()))
        connect(loop, &QAbstractEventDispatcher::aboutToBlock, this, &HeapReturn::rest);
}

void HeapReturn::rest()
{
    const std::chrono::nanoseconds now = threadProcessorTime();
    m_busy += now - m_worked;
    m_worked = now;
    if (m_busy < m_options.busy)
        return;
    if (!m_later.isActive())
        m_latest.setRemainingTime(10 * m_options.after);
    m_later.start(
        std::min(m_options.after, std::chrono::milliseconds(std::max<qint64>(0, m_latest.remainingTime()))));
}

void HeapReturn::trim()
{
    m_busy = {};
#if defined(__GLIBC__)
    malloc_trim(0);
    ++m_trims;
#endif
}

} // namespace tl
