#pragma once

#include "tl_sql/connection.h"

#include <QMetaObject>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace tl::db {

namespace detail {
class WatchRunner;
}

// The re-run side of a watched query: it calls `run` once at start and again
// after every commit that changed one of its tables (never after a
// rollback). Commits that come before the re-run gets its turn on the
// connection's thread are coalesced into one run.
//
// Started, run and destroyed on the connection's thread; the connection must
// outlive it. Destroying it (or stop()) ends the re-runs. Where the results
// go is the business of a WatchDelivery.
class Watch {
public:
    Watch() = default;
    Watch(Watch &&) noexcept;
    Watch &operator=(Watch &&) noexcept;
    ~Watch();

    // std::invalid_argument when a table is not registered with the
    // connection: a watch that could never fire is a programming error.
    [[nodiscard]] static Watch start(Connection &db, const QStringList &tables, std::function<void()> run);

    void stop() noexcept;
    [[nodiscard]] bool isActive() const noexcept { return m_runner != nullptr; }
    // Runs so far (initial run included).
    [[nodiscard]] int runCount() const noexcept;

private:
    std::unique_ptr<detail::WatchRunner> m_runner;
};

// The receiving end of a watch: results posted from any thread run on the
// receiver's thread, and none runs once the delivery has ended or the
// receiver is gone.
//
// Created and ended on the receiver's thread; post() may be called from any
// thread. The receiver is never touched after its destruction began: its
// `destroyed` signal clears the pointer under the same lock that post()
// holds while it queues.
class WatchDelivery : public std::enable_shared_from_this<WatchDelivery> {
public:
    [[nodiscard]] static std::shared_ptr<WatchDelivery> to(QObject *receiver);
    ~WatchDelivery();
    WatchDelivery(const WatchDelivery &) = delete;
    WatchDelivery &operator=(const WatchDelivery &) = delete;

    // Any thread. Queues fn for the receiver's thread; false when nothing
    // will be delivered any more (fn is then dropped at once).
    bool post(std::function<void()> fn);
    // Receiver's thread. Nothing posted runs after this returns.
    void end() noexcept;
    [[nodiscard]] bool isActive() const noexcept { return !m_ended.load(); }

private:
    explicit WatchDelivery(QObject *receiver);
    void receiverGone() noexcept;

    std::mutex m_mutex;
    QObject *m_receiver; // guarded by m_mutex; null once gone
    QMetaObject::Connection m_destroyed;
    std::atomic<bool> m_ended {false};
};

// Logs a failed run without its text, which may quote stored values.
void logWatchFailure(const std::exception_ptr &error) noexcept;

} // namespace tl::db
