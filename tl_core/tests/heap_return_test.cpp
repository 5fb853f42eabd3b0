/*
 * Checks that freed memory really goes back to the system, using resident memory as the measure.
 * The heap tests run a HeapReturn on a thread with its own event loop, post work to that loop and
 * poll the trim count from outside. The stack test fills deep frames, gives them back and counts
 * the resident pages. All of it is built only with glibc.
 */
#include "tl_core/io/heap_return.h"

#include "tl_testing/freed_heap.h"

#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace tl {
namespace {

using namespace std::chrono_literals;
using namespace test_support;

#if defined(__GLIBC__)

// A thread with its own event loop and a HeapReturn made inside it.
struct Watched {
    // The context must move to the running thread before the first call of on(), since that call
    // is delivered to the thread the context lives in.
    explicit Watched(HeapReturn::Options options)
    {
        thread.start();
        context.moveToThread(&thread);
        on([&] { heap = new HeapReturn(options, &context); });
    }
    // The heap is deleted on its own thread while the loop still runs. Quitting first would leave
    // the blocking call waiting for a loop that no longer answers.
    ~Watched()
    {
        on([&] { delete heap; });
        thread.quit();
        thread.wait();
    }
    // Blocks until the work has run, so captured references stay valid. Calling it from the
    // watched thread itself would deadlock.
    void on(const std::function<void()> &work)
    {
        QMetaObject::invokeMethod(&context, work, Qt::BlockingQueuedConnection);
    }
    int trims()
    {
        int n = 0;
        on([&] { n = heap->trims(); });
        return n;
    }
    QThread thread;
    QObject context;
    HeapReturn *heap = nullptr;
};

TEST(HeapReturn, GivesBackTheHeapThatABigStretchOfWorkFreed)
{
    Watched watched({.busy = 20ms, .after = 10ms});
    std::vector<void *> kept;
    double afterFree = 0;
    // Posted, not blocking: the work must be the loop's own, between two rests.
    QMetaObject::invokeMethod(&watched.context, [&] {
        // Holds the work for at least 25 ms, above the 20 ms busy limit, however fast the
        // allocations finish.
        const QDeadlineTimer atLeast(25ms);
        kept = leaveFreedHeap(48);
        afterFree = residentMiB();
        while (!atLeast.hasExpired())
            std::this_thread::yield();
    });
    const QDeadlineTimer deadline(5s);
    while (watched.trims() == 0 && !deadline.hasExpired())
        QThread::msleep(5);
    ASSERT_EQ(watched.trims(), 1);
    ASSERT_GT(afterFree, 40) << "the freed blocks stay resident until the trim";
    EXPECT_LT(residentMiB(), afterFree - 24) << "resident after the free: " << afterFree;
    release(kept);
}

TEST(HeapReturn, SmallWorkNeverTrims)
{
    Watched watched({.busy = 50ms, .after = 1ms});
    for (int i = 0; i < 40; ++i) {
        QMetaObject::invokeMethod(&watched.context, [] { std::free(std::malloc(4096)); });
        QThread::msleep(1);
    }
    // Leaves time for a wrongly scheduled trim to happen before the count is read.
    QThread::msleep(30);
    EXPECT_EQ(watched.trims(), 0);
}

TEST(HeapReturn, MadeAfterAStretchOfWorkTrimsOnceItsThreadRests)
{
    // No long work is posted here: afterWork alone makes the first rest lead to a trim.
    Watched watched({.busy = 50ms, .after = 1ms, .afterWork = true});
    const QDeadlineTimer deadline(5s);
    while (watched.trims() == 0 && !deadline.hasExpired())
        QThread::msleep(5);
    EXPECT_EQ(watched.trims(), 1);
    // Small work after that is small work again.
    for (int i = 0; i < 40; ++i) {
        QMetaObject::invokeMethod(&watched.context, [] { std::free(std::malloc(4096)); });
        QThread::msleep(1);
    }
    QThread::msleep(30);
    EXPECT_EQ(watched.trims(), 1);
}

// Touches `depth` frames of 64 KiB each below the caller's.
[[gnu::noinline]] int deepCalls(int depth)
{
    volatile char frame[64 * 1024];
    for (std::size_t i = 0; i < sizeof frame; i += 4096)
        frame[i] = char(depth);
    // Reading the frame after the inner call keeps that call from becoming a jump that reuses the
    // same frame. The sum depends only on depth: 16 gives 16 + 15 + ... + 0 = 136.
    return depth == 0 ? frame[0] : deepCalls(depth - 1) + frame[4096];
}

// How many pages of [from, to) are resident.
std::size_t residentPages(std::uintptr_t from, std::uintptr_t to)
{
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    // mincore needs a page-aligned start, and the vector needs one byte per page, a partial last
    // page included.
    from &= ~(page - 1);
    std::vector<unsigned char> pages((to - from + page - 1) / page);
    if (mincore(reinterpret_cast<void *>(from), to - from, pages.data()) != 0)
        return 0;
    return std::size_t(std::count_if(pages.begin(), pages.end(), [](unsigned char p) { return p & 1; }));
}

TEST(HeapReturn, GivesBackTheStackDeeperCallsLeftAndKeepsTheFramesInUse)
{
    std::thread([] {
        const int first = deepCalls(16);
        // The range spans 768 KiB, or 192 pages of 4 KiB. deepCalls(16) nests 17 frames of 64 KiB,
        // about 1088 KiB, so it reaches past the lower end.
        const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
        // Well below this frame and above the deepest call's.
        const std::uintptr_t from = here - 960 * 1024, to = here - 192 * 1024;
        ASSERT_GT(residentPages(from, to), 150u);
        volatile char kept[8 * 1024];
        for (std::size_t i = 0; i < sizeof kept; ++i)
            kept[i] = char(i);
        returnDeadStack();
        EXPECT_EQ(residentPages(from, to), 0u);
        for (std::size_t i = 0; i < sizeof kept; ++i)
            ASSERT_EQ(kept[i], char(i)) << "a frame in use lost its data";
        EXPECT_EQ(deepCalls(16), first) << "the stack grows again over the pages given back";
    }).join();
}

#endif

} // namespace
} // namespace tl
