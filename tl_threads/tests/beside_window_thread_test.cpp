// The start's helper threads kept off the window thread's processor, and
// given back their processors once the start has settled.
#include "tl_threads/beside_window_thread.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>
#include <utility>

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
    // Returns only after the thread has told its id, so the thread is sure to exist when a scope
    // round this call ends.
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
        // Must come before join(), which would otherwise wait without end for a thread that is
        // still waiting.
        m_go.set_value();
        m_thread.join();
    }
    int id() const { return m_said; }

private:
    std::promise<int> m_id;
    std::promise<void> m_go;
    int m_said = 0;
    // Declared last because the thread starts in the initialiser list and uses both promises,
    // which have to be built by then.
    std::thread m_thread;
};

// A helper started inside a scope made on the calling thread.
std::unique_ptr<Helper> startedBeside(HelperPlacement &placement)
{
    // The returned helper is made before this scope is destroyed, so its thread is running when
    // the destructor looks for new ones.
    const BesideWindowThread beside(placement);
    return std::make_unique<Helper>();
}

struct BesideWindowThreadTest : ::testing::Test {
    void SetUp() override
    {
        // Id 0 stands for the calling thread, whose mask a new thread inherits.
        all = processorsOf(0);
        if (CPU_COUNT(&all) < 2)
            GTEST_SKIP() << "a single processor leaves nowhere beside";
        placement.begin();
    }
    bool hasEveryProcessor(const Helper &helper) const
    {
        const cpu_set_t has = processorsOf(helper.id());
        return CPU_EQUAL(&has, &all);
    }
    cpu_set_t all;
    HelperPlacement placement;
};

TEST_F(BesideWindowThreadTest, AThreadStartedInTheScopeLeavesTheWindowThreadsProcessorUntilTheStartSettles)
{
    const Helper earlier;
    const std::unique_ptr<Helper> started = startedBeside(placement);
    const cpu_set_t kept = processorsOf(started->id());
    EXPECT_EQ(CPU_COUNT(&kept), CPU_COUNT(&all) - 1);
    cpu_set_t within;
    // One processor fewer, and none outside the original set, together mean that exactly one was
    // taken away and none added.
    CPU_AND(&within, &kept, &all);
    EXPECT_TRUE(CPU_EQUAL(&within, &kept));
    // One that was there before is not the scope's.
    EXPECT_TRUE(hasEveryProcessor(earlier));

    placement.settle();
    EXPECT_TRUE(hasEveryProcessor(*started));
    EXPECT_TRUE(placement.settled());
}

TEST_F(BesideWindowThreadTest, NothingMovesOutsideAStartOrFromAnotherThread)
{
    HelperPlacement notBegun;
    HelperPlacement begun;
    begun.begin();
    std::unique_ptr<Helper> fromAnotherThread;
    // This placement has begun, so only the calling thread's identity can keep the scope idle.
    std::thread([&] { fromAnotherThread = startedBeside(begun); }).join();
    // Has to come before the table, because the second row starts its helper while the table is
    // being built.
    placement.settle();
    const std::pair<const char *, std::unique_ptr<Helper>> cases[] = {
        {"before a start", startedBeside(notBegun)},
        {"after it settled", startedBeside(placement)},
        {"from another thread", std::move(fromAnotherThread)},
    };
    for (const auto &[when, helper] : cases) {
        SCOPED_TRACE(when);
        EXPECT_TRUE(hasEveryProcessor(*helper));
    }
}

#endif

} // namespace
