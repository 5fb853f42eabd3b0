#include "tl_core/io/heap_return.h"

#include "tl_testing/freed_heap.h"

#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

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
    explicit Watched(HeapReturn::Options options)
    {
        thread.start();
        context.moveToThread(&thread);
        on([&] { heap = new HeapReturn(options, &context); });
    }
    ~Watched()
    {
        on([&] { delete heap; });
        thread.quit();
        thread.wait();
    }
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
    QThread::msleep(30);
    EXPECT_EQ(watched.trims(), 0);
}

#endif

} // namespace
} // namespace tl
