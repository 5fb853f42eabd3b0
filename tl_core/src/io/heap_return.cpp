#include "tl_core/io/heap_return.h"

#include <QAbstractEventDispatcher>
#include <QThread>

#include <algorithm>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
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
    , m_busy(options.afterWork ? options.busy : std::chrono::nanoseconds {})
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

void returnDeadStack()
{
#if defined(__GLIBC__) && defined(__linux__)
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return;
    void *lowest = nullptr;
    std::size_t size = 0;
    const bool known = pthread_attr_getstack(&attributes, &lowest, &size) == 0;
    pthread_attr_destroy(&attributes);
    if (!known || !lowest)
        return;
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    // Room below this frame for the calls it makes, so they need no fresh
    // pages; nothing below a thread's stack pointer is live.
    constexpr std::uintptr_t kept = 16 * 1024;
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(lowest) + page - 1) & ~(page - 1);
    if (here < from + kept)
        return;
    const std::uintptr_t to = (here - kept) & ~(page - 1);
    if (to > from)
        (void)madvise(reinterpret_cast<void *>(from), to - from, MADV_DONTNEED);
#endif
}

void HeapReturn::trim()
{
    m_busy = {};
#if defined(__GLIBC__)
    returnFreedHeap();
    // Called from the event loop, so the thread's own frames are few.
    returnDeadStack();
    ++m_trims;
#endif
}

} // namespace tl
