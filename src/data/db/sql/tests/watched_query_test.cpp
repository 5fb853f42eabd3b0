// Watched queries: the initial run, re-runs after commits of the tables they
// read, coalescing, and delivery to the watcher's context.
#include "sql_test_support.h"

#include "tl_sql/watched_query.h"

#include "tl_testing/spin_until.h"

#include <QCoreApplication>

#include <stdexcept>

using namespace tl::db;
using tl::test_support::spinUntil;

namespace {

class WatchedQueryTest : public TwoTableFixture {
protected:
    Watch watchCount(const QString &table, std::vector<qint64> &into)
    {
        return watchQuery<qint64>(db,
            {.tables = {table},
                .query = [this, table](Connection &) { return count(table); },
                .context = &watcher,
                .onResult = [&into](qint64 n) { into.push_back(n); }});
    }
    Watch watchAccountCount() { return watchCount(accounts, results); }

    [[nodiscard]] bool resultsReach(std::size_t n)
    {
        return spinUntil([&] { return results.size() >= n; });
    }

    // Absence cannot be waited for, so a probe watch started (or re-run)
    // after the step under test delivers after anything that step queued:
    // runs and deliveries leave this thread's queue in order.
    [[nodiscard]] bool probeDelivers(std::size_t n)
    {
        return spinUntil([&] { return probed.size() >= n; });
    }

    QObject watcher;
    std::vector<qint64> results;
    std::vector<qint64> probed;
};

TEST_F(WatchedQueryTest, RunsAtStartAndAfterCommitsOfItsTableOnly)
{
    Watch watch = watchAccountCount();
    Watch probe = watchCount(payees, probed);
    EXPECT_TRUE(results.empty()) << "delivery is queued, never inline";
    ASSERT_TRUE(resultsReach(1) && probeDelivers(1));
    ASSERT_EQ(results, std::vector<qint64> {0});

    db.transaction([&] { insert(accounts); });
    ASSERT_TRUE(resultsReach(2));
    EXPECT_EQ(results, (std::vector<qint64> {0, 1}));

    // A rollback and a write to another table leave it quiet.
    EXPECT_THROW(db.transaction([&] {
        insert(accounts);
        throw std::runtime_error("undo");
    }),
        std::runtime_error);
    db.transaction([&] { insert(payees); });
    insert(payees);
    ASSERT_TRUE(probeDelivers(2));
    EXPECT_EQ(results, (std::vector<qint64> {0, 1}));
    EXPECT_EQ(watch.runCount(), 2);
}

TEST_F(WatchedQueryTest, SeveralCommitsBeforeTheRerunGiveOneRun)
{
    Watch watch = watchAccountCount();
    ASSERT_TRUE(resultsReach(1));
    for (int i = 0; i < 3; ++i)
        db.transaction([&] { insert(accounts); });
    insert(accounts);
    ASSERT_TRUE(resultsReach(2));
    Watch probe = watchCount(payees, probed);
    ASSERT_TRUE(probeDelivers(1));
    EXPECT_EQ(results, (std::vector<qint64> {0, 4}));
    EXPECT_EQ(watch.runCount(), 2);
}

TEST_F(WatchedQueryTest, StoppedWatchDeliversNothingMore)
{
    // Stopped with a re-run queued.
    Watch watch = watchAccountCount();
    ASSERT_TRUE(resultsReach(1));
    db.transaction([&] { insert(accounts); });
    watch.stop();
    Watch probe = watchCount(payees, probed);
    ASSERT_TRUE(probeDelivers(1));
    EXPECT_EQ(results, std::vector<qint64> {0});
    EXPECT_FALSE(watch.isActive());

    // Stopped with a result already posted to the watcher.
    Watch second = watchAccountCount();
    QCoreApplication::sendPostedEvents(); // one pass: the initial run posts its result
    ASSERT_EQ(second.runCount(), 1);
    second.stop();
    insert(payees);
    ASSERT_TRUE(probeDelivers(2));
    EXPECT_EQ(results, std::vector<qint64> {0});
}

TEST_F(WatchedQueryTest, FailureGoesToOnErrorAndTheWatchGoesOn)
{
    int failures = 0;
    std::vector<int> seen;
    bool fail = true;
    Watch watch = watchQuery<int>(db,
        {.tables = {payees},
            .query =
                [&](Connection &) {
                    if (fail)
                        throw std::runtime_error("broken row");
                    return 5;
                },
            .context = &watcher,
            .onResult = [&](int v) { seen.push_back(v); },
            .onError = [&](std::exception_ptr) { ++failures; }});
    ASSERT_TRUE(spinUntil([&] { return failures == 1; }));
    fail = false;
    insert(payees);
    ASSERT_TRUE(spinUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, std::vector<int> {5});
    EXPECT_EQ(failures, 1);
}

TEST_F(WatchedQueryTest, WatchingAnUnknownTableIsAProgrammingError)
{
    EXPECT_THROW(watchQuery<int>(db,
                     {.tables = {QStringLiteral("acounts")},
                         .query = [](Connection &) { return 0; },
                         .context = &watcher,
                         .onResult = [](int) {}}),
        std::invalid_argument);
}

} // namespace
