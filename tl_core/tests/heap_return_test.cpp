#include "tl_core/io/heap_return.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace tl {
namespace {

using namespace std::chrono_literals;

#if defined(__GLIBC__)

double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
    return 0;
}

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
    constexpr std::size_t blocks = 48 * 1024; // 48 MiB in 1 KiB blocks
    std::vector<void *> held;
    double afterFree = 0;
    // Posted, not blocking: the work must be the loop's own, between its waking and its rest.
    QMetaObject::invokeMethod(&watched.context, [&] {
        const QDeadlineTimer atLeast(25ms);
        held.reserve(blocks);
        for (std::size_t i = 0; i < blocks; ++i) {
            held.push_back(std::malloc(1024));
            static_cast<char *>(held.back())[0] = 1;
        }
        // One block in 64 kept: the freed ones lie between them, where the
        // library cannot simply shrink its heap from the top.
        std::vector<void *> kept;
        for (std::size_t i = 0; i < held.size(); ++i)
            if (i % 64 == 63)
                kept.push_back(held[i]);
            else
                std::free(held[i]);
        held = std::move(kept);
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
    for (void *p : held)
        std::free(p);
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
