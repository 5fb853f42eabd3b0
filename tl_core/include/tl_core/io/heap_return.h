#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

#include <chrono>

namespace tl {

// Hands what every thread has freed back to the system now, where the C
// library can. For work done on threads no HeapReturn watches: the pool's
// workers, whose processor time no rest counts.
void returnFreedHeap();

// Hands back the pages of the calling thread's stack that lie well below
// where it runs now: what deeper calls left there is dead, and a call that
// deep again finds fresh pages. Does nothing where the system cannot say
// where the thread's stack lies.
void returnDeadStack();

// Hands freed heap back to the system once the thread it lives on has done a
// stretch of work and then rested. The C library keeps what a program frees
// for reuse, so after the big reads of a large document (the first reads of
// every feed, an import) tens of MiB stay resident that nothing holds.
//
// Counts the processor time the thread spends between its event loop's
// rests; once that reaches `busy`, the heap (and the thread's dead stack) is
// trimmed when the thread has
// rested for `after` (the results have reached their readers and the old
// ones are gone by then; a thread that never rests that long waits ten times
// `after` at most), and the count starts again. A thread that only wakes for
// small work never trims. Does nothing where the
// C library has no trim. Made on the thread it watches, inside its running
// event loop.
class HeapReturn final : public QObject {
public:
    struct Options {
        std::chrono::milliseconds busy {50};
        std::chrono::milliseconds after {200};
        // Made once a stretch of work is done (a start's, before its
        // thread was watched): the first rest counts as the end of one.
        bool afterWork = false;
    };

    explicit HeapReturn(Options options, QObject *parent = nullptr);

    // How many times the heap was trimmed.
    [[nodiscard]] int trims() const noexcept { return m_trims; }

private:
    void rest();
    void trim();

    Options m_options;
    std::chrono::nanoseconds m_worked {0}; // the thread's processor time at the last rest
    std::chrono::nanoseconds m_busy;
    QTimer m_later;
    QDeadlineTimer m_latest;
    int m_trims = 0;
};

} // namespace tl
