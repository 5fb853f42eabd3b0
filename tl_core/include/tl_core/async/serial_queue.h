#pragma once

#include "tl_core/async/async.h"

#include <QCoro/QCoroTask>

#include <map>
#include <memory>
#include <type_traits>
#include <utility>

namespace tl {

namespace detail {
template<class T> struct TaskValue;
template<class T> struct TaskValue<QCoro::Task<T>> {
    using type = T;
};
} // namespace detail

// One chain of jobs per key: a job starts once every job queued earlier under
// the same key has finished, successfully or not. Each caller gets its own
// job's outcome; a failure never reaches later jobs. Keys are independent.
//
// Lives on one thread (the UI thread); jobs are QCoro tasks. The queue may be
// destroyed while jobs run: they finish, and later jobs still wait for them.
template<class Key> class SerialQueue {
public:
    SerialQueue() = default;
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    // job: a callable returning QCoro::Task<T>; called when its turn comes.
    template<class F> auto enqueue(Key key, F job) -> std::invoke_result_t<F &>
    {
        using Value = typename detail::TaskValue<std::invoke_result_t<F &>>::type;
        auto previous = m_state->tail(key);
        auto mine = std::make_shared<OneShot<void>>();
        m_state->tails[key] = mine;
        return runAfter<Value>(m_state, std::move(key), std::move(previous), std::move(mine), std::move(job));
    }

    // True while a job under key is queued or running.
    [[nodiscard]] bool isBusy(const Key &key) const { return m_state->tails.contains(key); }
    // How many keys have a job queued or running.
    [[nodiscard]] std::size_t busyKeys() const { return m_state->tails.size(); }

private:
    struct State {
        std::map<Key, std::shared_ptr<OneShot<void>>> tails;
        std::shared_ptr<OneShot<void>> tail(const Key &key) const
        {
            const auto it = tails.find(key);
            return it == tails.end() ? nullptr : it->second;
        }
    };

    // Ends this job's turn on every path: the chain entry goes when no later
    // job replaced it, then the next job may start.
    struct Turn {
        std::shared_ptr<State> state;
        Key key;
        std::shared_ptr<OneShot<void>> mine;
        ~Turn()
        {
            const auto it = state->tails.find(key);
            if (it != state->tails.end() && it->second == mine)
                state->tails.erase(it);
            mine->set();
        }
    };

    template<class Value, class F>
    static QCoro::Task<Value> runAfter(std::shared_ptr<State> state, Key key,
        std::shared_ptr<OneShot<void>> previous, std::shared_ptr<OneShot<void>> mine, F job)
    {
        Turn turn {std::move(state), std::move(key), std::move(mine)};
        if (previous)
            co_await previous->wait(); // never fails: a tail only ever settles by set()
        if constexpr (std::is_void_v<Value>)
            co_await job();
        else
            co_return co_await job();
    }

    // Shared with running jobs, which may outlive the queue.
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace tl
