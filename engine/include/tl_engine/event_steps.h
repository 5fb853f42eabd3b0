#pragma once

#include <QFile>
#include <QString>

#include <chrono>
#include <memory>

class QEvent;
class QObject;
class QThread;

namespace tl::engine {

// The main thread's steps: how long it spends in one go on one event or one
// queued call that its event loop delivers, so that a step which holds up the
// screen shows with the name of what ran. Off unless TL_SCREEN_STEPS names a
// file; then each step at least `least` long appends one line to it:
// `<receiver class>:<event type> <start> <length>`, the start on the steady
// clock in nanoseconds (the clock of the screen marks) and the length in
// nanoseconds. A receiver of a toolkit class is followed by its parent's
// class (`QTimer<tl::ui::RegisterBody`). Deliveries made inside a step are
// part of it; the time a nested event loop waits for events is not. Nothing
// of the document goes into a step. Made and used on the main thread;
// deliveries on other threads pass untimed.
class EventSteps {
public:
    // The steps the environment asks for; null when they are off.
    [[nodiscard]] static std::unique_ptr<EventSteps> fromEnvironment();
    EventSteps(const QString &file, std::chrono::nanoseconds least);
    ~EventSteps();
    EventSteps(const EventSteps &) = delete;
    EventSteps &operator=(const EventSteps &) = delete;

    // Runs `delivery` of `event` to `receiver`, timed when it is a step of the main thread.
    template<class Delivery> bool deliver(QObject *receiver, QEvent *event, Delivery &&delivery)
    {
        if (!onMainThread())
            return delivery();
        const Entered entered(*this, receiver, event);
        return delivery();
    }

private:
    // One delivery on the main thread, from its start to its end, thrown or not.
    struct Entered {
        Entered(EventSteps &steps, QObject *receiver, QEvent *event);
        ~Entered();
        Entered(const Entered &) = delete;
        Entered &operator=(const Entered &) = delete;
        EventSteps &steps;
    };
    [[nodiscard]] bool onMainThread() const;
    void aboutToBlock();
    void awake();

    QFile m_out;
    std::chrono::nanoseconds m_least;
    QThread *m_thread;
    int m_depth = 0;
    // The step under way, named at its start: its receiver may be gone at its end.
    std::chrono::steady_clock::time_point m_start;
    const char *m_class = nullptr;
    const char *m_parentClass = nullptr;
    int m_type = 0;
    std::chrono::nanoseconds m_waited {0};
    std::chrono::steady_clock::time_point m_blockedSince;
    bool m_blocked = false;
};

} // namespace tl::engine
