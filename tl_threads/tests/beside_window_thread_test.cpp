// The start's helper threads kept off the window thread's processor, and
// given back their processors once the start has settled.
#include "tl_threads/beside_window_thread.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#include <unistd.h>
#endif

using tl::threads::BesideWindowThread;
using tl::threads::HelperPlacement;

namespace {

#if defined(__linux__)

cpu_set_t processorsOf(int thread)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(sched_getaffinity(thread, sizeof set, &set), 0);
    return set;
}

// A thread that says its id and waits until it is let go.
class Helper {
public:
    Helper()
        : m_thread([this, released = m_go.get_future()] {
            m_id.set_value(gettid());
            released.wait();
        })
    {
        m_said = m_id.get_future().get();
    }
    ~Helper()
    {
        m_go.set_value();
        m_thread.join();
    }
    int id() const { return m_said; }

private:
    std::promise<int> m_id;
    std::promise<void> m_go;
    int m_said = 0;
    std::thread m_thread;
};

struct BesideWindowThreadTest : ::testing::Test {
    void SetUp() override
    {
        all = processorsOf(0);
        if (CPU_COUNT(&all) < 2)
            GTEST_SKIP() << "a single processor leaves nowhere beside";
        placement.begin();
    }
    cpu_set_t all;
    HelperPlacement placement;
};

TEST_F(BesideWindowThreadTest, AThreadStartedInTheScopeLeavesTheWindowThreadsProcessorUntilTheStartSettles)
{
    Helper earlier;
    std::optional<Helper> started;
    {
        BesideWindowThread beside(placement);
        started.emplace();
    }
    const cpu_set_t kept = processorsOf(started->id());
    EXPECT_EQ(CPU_COUNT(&kept), CPU_COUNT(&all) - 1);
    cpu_set_t within;
    CPU_AND(&within, &kept, &all);
    EXPECT_TRUE(CPU_EQUAL(&within, &kept));
    // One that was there before is not the scope's.
    const cpu_set_t untouched = processorsOf(earlier.id());
    EXPECT_TRUE(CPU_EQUAL(&untouched, &all));

    placement.settle();
    const cpu_set_t back = processorsOf(started->id());
    EXPECT_TRUE(CPU_EQUAL(&back, &all));
    EXPECT_TRUE(placement.settled());
}

TEST_F(BesideWindowThreadTest, NothingMovesOutsideAStartOrFromAnotherThread)
{
    HelperPlacement notBegun;
    std::optional<Helper> beforeAStart;
    {
        BesideWindowThread beside(notBegun);
        beforeAStart.emplace();
    }
    const cpu_set_t free = processorsOf(beforeAStart->id());
    EXPECT_TRUE(CPU_EQUAL(&free, &all));

    placement.settle();
    std::optional<Helper> afterSettling;
    {
        BesideWindowThread beside(placement);
        afterSettling.emplace();
    }
    const cpu_set_t settled = processorsOf(afterSettling->id());
    EXPECT_TRUE(CPU_EQUAL(&settled, &all));

    HelperPlacement fresh;
    fresh.begin();
    std::optional<Helper> fromHelper;
    std::thread([&] {
        BesideWindowThread beside(fresh);
        fromHelper.emplace();
    }).join();
    const cpu_set_t elsewhere = processorsOf(fromHelper->id());
    EXPECT_TRUE(CPU_EQUAL(&elsewhere, &all));
}

#endif

} // namespace
