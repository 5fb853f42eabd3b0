/*
 * Keeps threads off one processor by narrowing their affinity masks, and later restores the masks.
 * On Linux a scope lists the process's threads when it is made and again when it ends; the new
 * ones, with any added processes, go to keepOff(), which saves each old mask before taking the
 * processor out. begin() opens the time in which this happens, and giveBack() ends it for good. On
 * other systems only the two flags are kept.
 */
#include "tl_threads/beside_window_thread.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

#if defined(__linux__)
#include <dirent.h>
#include <sched.h>
#include <unistd.h>
#endif

namespace tl::threads {

#if defined(__linux__)

namespace {

// The process's threads, sorted; empty when the system does not say.
std::vector<int> threadsNow()
{
    std::vector<int> ids;
    if (DIR *folder = opendir("/proc/self/task")) {
        // atoi() gives 0 for "." and "..", so asking for a positive id leaves them out.
        while (const dirent *entry = readdir(folder))
            if (const int id = std::atoi(entry->d_name); id > 0)
                ids.push_back(id);
        closedir(folder);
    }
    // The scope's destructor searches this list by halves, which needs it sorted.
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool onWindowThread()
{
    // On Linux the main thread's id equals the process id, so the main thread counts as the window
    // thread.
    return gettid() == getpid();
}

} // namespace

struct HelperPlacement::State {
    struct Kept {
        int thread;
        cpu_set_t had;
    };
    std::mutex mutex;
    std::atomic<bool> starting {false};
    std::atomic<bool> settled {false};
    std::vector<Kept> kept;

    void keepOff(const std::vector<int> &threads, int processor)
    {
        const std::lock_guard lock(mutex);
        // Asked under the mutex that giveBack() holds too, so a scope ending late cannot narrow a
        // mask after the masks were restored.
        if (!starting.load())
            return;
        for (const int thread : threads) {
            cpu_set_t had;
            // Passes over a thread that cannot be read, has no second processor to go to, or may
            // not run on this one anyway. With processors 0 to 3 allowed and processor 2 to avoid,
            // the thread is left with 0, 1 and 3.
            if (sched_getaffinity(thread, sizeof had, &had) != 0 || CPU_COUNT(&had) < 2
                || !CPU_ISSET(processor, &had))
                continue;
            cpu_set_t others = had;
            CPU_CLR(processor, &others);
            // A thread that has ended meanwhile is simply not kept.
            if (sched_setaffinity(thread, sizeof others, &others) == 0)
                kept.push_back({thread, had});
        }
    }

    void giveBack()
    {
        const std::lock_guard lock(mutex);
        starting.store(false);
        settled.store(true);
        for (Kept &k : kept)
            (void)sched_setaffinity(k.thread, sizeof k.had, &k.had);
        kept.clear();
    }
};

BesideWindowThread::BesideWindowThread(HelperPlacement &placement)
{
    if (!onWindowThread() || !placement.m_state->starting.load())
        return;
    m_before = threadsNow();
    // With an empty list each thread would look new to the destructor, so the scope stays idle
    // instead.
    if (!m_before.empty())
        m_placement = &placement;
}

BesideWindowThread::~BesideWindowThread()
{
    if (!m_placement)
        return;
    const int processor = sched_getcpu();
    if (processor < 0)
        return;
    std::vector<int> started = m_processes;
    for (const int thread : threadsNow())
        if (!std::binary_search(m_before.begin(), m_before.end(), thread))
            started.push_back(thread);
    if (!started.empty())
        m_placement->m_state->keepOff(started, processor);
}

void BesideWindowThread::alsoProcess(int process)
{
    if (m_placement && process > 0)
        m_processes.push_back(process);
}

#else

struct HelperPlacement::State {
    std::atomic<bool> starting {false};
    std::atomic<bool> settled {false};
    void giveBack()
    {
        starting.store(false);
        settled.store(true);
    }
};

BesideWindowThread::BesideWindowThread(HelperPlacement &) { }

BesideWindowThread::~BesideWindowThread() = default;

void BesideWindowThread::alsoProcess(int) { }

#endif

HelperPlacement::HelperPlacement()
    : m_state(std::make_unique<State>())
{
}

HelperPlacement::~HelperPlacement() = default;

HelperPlacement &HelperPlacement::process()
{
    static HelperPlacement placement;
    return placement;
}

void HelperPlacement::begin()
{
    // After settling, begin() has no effect: a placement goes through one start only.
    if (!m_state->settled.load())
        m_state->starting.store(true);
}

void HelperPlacement::settle()
{
    m_state->giveBack();
}

bool HelperPlacement::settled() const
{
    return m_state->settled.load();
}

} // namespace tl::threads
