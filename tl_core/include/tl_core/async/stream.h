#pragma once

#include "tl_core/async/subscription.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace tl {

// What a listener is told. Any handler may be empty. An error leaves the
// stream open; the end is the last call a listener gets.
template<typename T> struct StreamHandlers {
    std::function<void(const T &)> onData = {};
    std::function<void(std::exception_ptr)> onError = {};
    std::function<void()> onDone = {};
};

// A stream that its owner feeds: each listener gets what is added while it
// listens, synchronously, in the order of listening.
template<typename T> class StreamSource {
    struct Listener {
        StreamHandlers<T> handlers;
        bool active = true;
    };
    struct State {
        std::vector<std::shared_ptr<Listener>> listeners;
    };

    class Hold final : public Subscription {
    public:
        Hold(std::weak_ptr<State> state, std::shared_ptr<Listener> listener)
            : m_state(std::move(state))
            , m_listener(std::move(listener))
        {
        }
        ~Hold() override
        {
            m_listener->active = false;
            if (const auto state = m_state.lock())
                std::erase(state->listeners, m_listener);
        }

    private:
        std::weak_ptr<State> m_state;
        // Shared with the source's list, and with a dispatch in progress.
        std::shared_ptr<Listener> m_listener;
    };

public:
    StreamSource() = default;
    StreamSource(const StreamSource &) = delete;
    StreamSource &operator=(const StreamSource &) = delete;

    [[nodiscard]] std::unique_ptr<Subscription> listen(StreamHandlers<T> handlers)
    {
        auto listener = std::make_shared<Listener>(Listener {std::move(handlers)});
        m_state->listeners.push_back(listener);
        return std::make_unique<Hold>(m_state, std::move(listener));
    }

    void add(const T &value)
    {
        dispatch([&value](Listener &l) {
            if (l.handlers.onData)
                l.handlers.onData(value);
        });
    }
    void addError(std::exception_ptr error)
    {
        dispatch([&error](Listener &l) {
            if (l.handlers.onError)
                l.handlers.onError(error);
        });
    }
    // Ends the stream for everyone listening now; later listeners start afresh.
    void close()
    {
        auto ending = std::exchange(m_state->listeners, {});
        for (const auto &l : ending) {
            if (!l->active)
                continue;
            l->active = false;
            if (l->handlers.onDone)
                l->handlers.onDone();
        }
    }

    [[nodiscard]] int listenerCount() const { return static_cast<int>(m_state->listeners.size()); }

private:
    template<typename Call> void dispatch(Call call)
    {
        // A handler may cancel or add listeners; those added now wait for the next value.
        const auto current = m_state->listeners;
        for (const auto &l : current) {
            if (l->active)
                call(*l);
        }
    }

    // Shared with the subscriptions, which may outlive the source.
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace tl
