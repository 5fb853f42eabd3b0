// The single-flight guard: one create per key, freed key, one thread.
#include "tl_store/get_or_create_guard.h"

#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace tl::db;

namespace {

// The first run ties the guard to this thread. A run from another thread must throw before it
// calls its create function, which the created flag shows by staying false.
TEST(GetOrCreateGuard, BelongsToTheThreadThatFirstUsesIt)
{
    GetOrCreateGuard guard;
    EXPECT_EQ(guard.run(QStringLiteral("payee:Acme"), [] { return std::int64_t(7); }), 7);
    bool refused = false;
    bool created = false;
    std::unique_ptr<QThread> other(QThread::create([&] {
        try {
            (void)guard.run(QStringLiteral("payee:Acme"), [&] {
                created = true;
                return std::int64_t(8);
            });
        } catch (const std::logic_error &) {
            refused = true;
        }
    }));
    other->start();
    // The lambda writes both flags by reference, so they may be read only once the thread has
    // ended.
    other->wait();
    EXPECT_TRUE(refused);
    EXPECT_FALSE(created);
}

TEST(GetOrCreateGuard, FailureReachesTheCallerAndFreesTheKey)
{
    GetOrCreateGuard guard;
    const QString key = QStringLiteral("tag:x");
    // The create function's own exception comes through unchanged. If the key stayed taken after
    // it, the run below would be refused instead of returning 3.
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
        // The inner refusal is caught here, inside the outer create, which then carries on and
        // still delivers its 1.
        EXPECT_THROW(guard.run(QStringLiteral("payee:A"), [] { return std::int64_t(5); }), std::logic_error);
        return std::int64_t(1);
    });
    EXPECT_EQ(outer, 1);
}

} // namespace
