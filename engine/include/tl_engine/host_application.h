#pragma once

#include "tl_engine/event_steps.h"

#include <QApplication>

#include <exception>
#include <functional>

namespace tl::engine {

// Where an exception that escaped an event handler goes. The application
// module installs its handler through its entry point's context; host and
// module may each carry their own copy of this library, so only this
// interface crosses between them.
class UncaughtErrorHook {
public:
    // An empty handler gives the toolkit's own handling back: the error ends
    // the process.
    virtual void setHandler(std::function<void(std::exception_ptr)> handler) = 0;

protected:
    ~UncaughtErrorHook() = default;
};

// Runs deliveries under the handler: an exception escaping one goes to the
// handler and the delivery counts as not handled, so the process goes on.
// Without a handler the exception goes on up. UI thread.
class UncaughtErrors final : public UncaughtErrorHook {
public:
    void setHandler(std::function<void(std::exception_ptr)> handler) override
    {
        m_handler = std::move(handler);
    }
    [[nodiscard]] bool hasHandler() const noexcept { return bool(m_handler); }

    template<class Delivery> bool deliver(Delivery &&delivery)
    {
        try {
            return delivery();
        } catch (...) {
            if (!m_handler)
                throw;
            m_handler(std::current_exception());
            return false;
        }
    }

private:
    std::function<void(std::exception_ptr)> m_handler;
};

// The host's application object: every event it delivers runs under its
// uncaught-error hook, and is timed as a step when the environment asks for
// steps (EventSteps).
class HostApplication final : public QApplication {
public:
    HostApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
    [[nodiscard]] UncaughtErrors &uncaughtErrors() noexcept { return m_errors; }

    // The hook of the process's application object; null when it is not a
    // HostApplication (tests, tools).
    [[nodiscard]] static UncaughtErrorHook *hookOfInstance();

private:
    UncaughtErrors m_errors;
    std::unique_ptr<EventSteps> m_steps;
};

} // namespace tl::engine
