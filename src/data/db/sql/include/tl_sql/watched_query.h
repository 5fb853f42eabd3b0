#pragma once

#include "tl_sql/connection.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>

namespace tl::db {

namespace detail {
class WatchRunner;
}

// What a watched query reads, how it computes its result, and where the
// result goes.
template<class T> struct WatchOptions {
    // The tables the query reads; each must be registered with the
    // connection.
    QStringList tables;
    // Runs on the connection's thread and returns the whole result by value.
    std::function<T(Connection &)> query;
    // The watcher: results are delivered on this object's thread (queued),
    // and not at all once it is gone. It must outlive the watch or be
    // destroyed on its own thread.
    QObject *context = nullptr;
    std::function<void(T result)> onResult;
    // A failed run, delivered like a result. Without it the failure is only
    // logged and the watch waits for the next change.
    std::function<void(std::exception_ptr)> onError = {};
};

// A running watched query: it runs once at start and again after every
// commit that changed one of its tables (never after a rollback). Commits
// that come before the re-run gets its turn on the connection's thread are
// coalesced into one run.
//
// Created, run and destroyed on the connection's thread; the connection
// must outlive it. Destroying it (or stop()) ends the watch; a result
// already on its way to the watcher is dropped.
class Watch {
public:
    Watch() = default;
    Watch(Watch &&) noexcept;
    Watch &operator=(Watch &&) noexcept;
    ~Watch();

    void stop() noexcept;
    [[nodiscard]] bool isActive() const noexcept { return m_runner != nullptr; }
    // Runs of the query so far (initial run included).
    [[nodiscard]] int runCount() const noexcept;

    // The type-erased core of watchQuery(): runOnce computes and posts one
    // result; alive turns false when the watch ends.
    static Watch start(Connection &db, const QStringList &tables, std::function<void()> runOnce,
        std::shared_ptr<std::atomic<bool>> alive);

private:
    std::unique_ptr<detail::WatchRunner> m_runner;
    // Shared with the results in flight to the watcher's thread, which check
    // it before they are handed over.
    std::shared_ptr<std::atomic<bool>> m_alive;
};

void logWatchFailure(const std::exception_ptr &error) noexcept;

template<class T> [[nodiscard]] Watch watchQuery(Connection &db, WatchOptions<T> options)
{
    if (!options.query || !options.onResult || !options.context)
        throw std::invalid_argument("watchQuery: query, context and onResult are required");
    auto alive = std::make_shared<std::atomic<bool>>(true);
    auto runOnce
        = [&db, alive, query = std::move(options.query), context = QPointer<QObject>(options.context),
              onResult = std::move(options.onResult), onError = std::move(options.onError)]() {
              if (!context)
                  return;
              try {
                  T result = query(db);
                  QMetaObject::invokeMethod(
                      context.data(),
                      [alive, onResult, result = std::move(result)]() mutable {
                          if (alive->load())
                              onResult(std::move(result));
                      },
                      Qt::QueuedConnection);
              } catch (...) {
                  if (!onError) {
                      logWatchFailure(std::current_exception());
                      return;
                  }
                  QMetaObject::invokeMethod(
                      context.data(),
                      [alive, onError, error = std::current_exception()]() {
                          if (alive->load())
                              onError(error);
                      },
                      Qt::QueuedConnection);
              }
          };
    return Watch::start(db, options.tables, std::move(runOnce), std::move(alive));
}

} // namespace tl::db
