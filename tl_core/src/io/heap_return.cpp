#include "tl_core/io/heap_return.h"

#include <QAbstractEventDispatcher>
#include <QThread>

#include <algorithm>
#include <mutex>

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

// A block this large that no free room holds comes from the system and goes
// back to it when freed. Left to itself the C library raises that bound to
// the largest block freed so far (a window's backing store), and a large
// read's list, freed while the rows built from it stay, leaves a hole that
// holds its pages. The heap's top is still kept up to a bound of its own, as
// the library's adjustment would keep it, so reads that follow reuse it
// without faulting it in again.
void keepLargeBlocksApart()
{
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 256 * 1024);
        mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
    });
#endif
}

} // namespace

HeapReturn::HeapReturn(Options options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_worked(threadProcessorTime())
{
    keepLargeBlocksApart();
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

void returnFreedHeap()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void HeapReturn::trim()
{
    m_busy = {};
#if defined(__GLIBC__)
    returnFreedHeap();
    ++m_trims;
#endif
}

} // namespace tl
