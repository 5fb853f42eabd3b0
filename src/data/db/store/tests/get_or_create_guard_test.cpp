// The single-flight guard: one create per key, shared outcome, freed key.
#include "tl_store/get_or_create_guard.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

using namespace tl::db;

namespace {

TEST(GetOrCreateGuard, CallerOnAnotherThreadWaitsAndSharesTheRunningCreate)
{
    GetOrCreateGuard guard;
    const QString key = QStringLiteral("payee:Acme");
    std::atomic<int> creates = 0;
    std::int64_t otherId = 0;

    std::unique_ptr<QThread> other;
    const std::int64_t id = guard.run(key, [&]() -> std::int64_t {
        ++creates;
        other.reset(QThread::create([&] {
            otherId = guard.run(key, [&]() -> std::int64_t {
                ++creates;
                return 99;
            });
        }));
        other->start();
        while (guard.waiting(key) == 0)
            QThread::yieldCurrentThread();
        return 7;
    });
    other->wait();
    EXPECT_EQ(id, 7);
    EXPECT_EQ(otherId, 7);
    EXPECT_EQ(creates, 1);
    EXPECT_FALSE(guard.isInFlight(key));
}

TEST(GetOrCreateGuard, WaitersShareTheFailure)
{
    GetOrCreateGuard guard;
    const QString key = QStringLiteral("bank:x");
    bool otherFailed = false;
    std::unique_ptr<QThread> other;
    EXPECT_THROW(guard.run(key,
                     [&]() -> std::int64_t {
                         other.reset(QThread::create([&] {
                             try {
                                 (void)guard.run(key, [] { return std::int64_t(1); });
                             } catch (const std::runtime_error &) {
                                 otherFailed = true;
                             }
                         }));
                         other->start();
                         while (guard.waiting(key) == 0)
                             QThread::yieldCurrentThread();
                         throw std::runtime_error("disk full");
                     }),
        std::runtime_error);
    other->wait();
    EXPECT_TRUE(otherFailed);
}

TEST(GetOrCreateGuard, FailureReachesTheCallerAndFreesTheKey)
{
    GetOrCreateGuard guard;
    const QString key = QStringLiteral("tag:x");
    EXPECT_THROW(
        guard.run(key, []() -> std::int64_t { throw std::runtime_error("disk full"); }), std::runtime_error);
    EXPECT_FALSE(guard.isInFlight(key));
    EXPECT_EQ(guard.run(key, [] { return std::int64_t(3); }), 3);
}

TEST(GetOrCreateGuard, KeysAreIndependentAndReentryIsRefused)
{
    GetOrCreateGuard guard;
    const std::int64_t outer = guard.run(QStringLiteral("payee:A"), [&] {
        EXPECT_TRUE(guard.isInFlight(QStringLiteral("payee:A")));
        // Another key runs freely inside.
        EXPECT_EQ(guard.run(QStringLiteral("category:A"), [] { return std::int64_t(2); }), 2);
        EXPECT_THROW(guard.run(QStringLiteral("payee:A"), [] { return std::int64_t(5); }), std::logic_error);
        return std::int64_t(1);
    });
    EXPECT_EQ(outer, 1);
}

} // namespace
