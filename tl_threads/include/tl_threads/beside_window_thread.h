#pragma once
// The helper threads a start begins run beside the window thread, not on
// its processor. A kernel that puts a new or woken thread on its waker's
// processor, as some virtual machines' schedulers do, otherwise leaves a
// helper and the window thread sharing one processor for milliseconds
// while the others idle, and the helper's work comes out of the window
// thread's time.

#include <memory>
#include <vector>

namespace tl::threads {

// Whether a start is under way, and the threads kept off the window
// thread's processor during it. One for the process; tests make their own.
class HelperPlacement {
public:
    HelperPlacement();
    ~HelperPlacement();
    HelperPlacement(const HelperPlacement &) = delete;
    HelperPlacement &operator=(const HelperPlacement &) = delete;

    static HelperPlacement &process();

    // The program's start begins: until it settles, scopes keep the threads
    // they see starting beside. Before it, and in a process that never
    // calls it, they do nothing.
    void begin();
    // Every thread kept off gets the processors it had back, and no scope
    // moves one any more: once the start has settled the kernel places them.
    void settle();
    bool settled() const;

    struct State;

private:
    friend class BesideWindowThread;
    std::unique_ptr<State> m_state;
};

// Made on the window thread around what starts helper threads: the threads
// that came to be while it lived are kept off the processor the window
// thread is on when it ends. It does nothing on another thread, outside a
// start, with a single processor, or where the system cannot say which
// threads there are.
class BesideWindowThread {
public:
    explicit BesideWindowThread(HelperPlacement &placement = HelperPlacement::process());
    ~BesideWindowThread();
    BesideWindowThread(const BesideWindowThread &) = delete;
    BesideWindowThread &operator=(const BesideWindowThread &) = delete;

    // A helper process started in the scope goes beside too.
    void alsoProcess(int process);

private:
    HelperPlacement *m_placement = nullptr; // null: nothing to do
    std::vector<int> m_before;
    std::vector<int> m_processes;
};

} // namespace tl::threads
