// Watched queries: the initial run, re-runs after commits of the tables they
// read, coalescing, and delivery to the watcher's context.
#include "sql_test_support.h"

#include "tl_sql/watched_query.h"

#include <QCoreApplication>

#include <stdexcept>

using namespace tl::db;

namespace {

class WatchedQueryTest : public TwoTableFixture {
protected:
    // Runs the queued work of this thread: the re-runs and the deliveries
    // they post in turn.
    static void drain()
    {
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    }

    Watch watchAccountCount()
    {
        return watchQuery<qint64>(db,
            {.tables = {accounts},
                .query =
                    [](Connection &c) {
                        auto st = c.prepare("SELECT count(*) FROM accounts");
                        st.step();
                        return st.columnInt64(0);
                    },
                .context = &watcher,
                .onResult = [this](qint64 n) { results.push_back(n); }});
    }

    QObject watcher;
    std::vector<qint64> results;
};

TEST_F(WatchedQueryTest, RunsAtStartAndAfterCommitsOfItsTableOnly)
{
    Watch watch = watchAccountCount();
    EXPECT_TRUE(results.empty()) << "delivery is queued, never inline";
    drain();
    ASSERT_EQ(results, std::vector<qint64> {0});

    db.transaction([&] { insert(accounts); });
    drain();
    EXPECT_EQ(results, (std::vector<qint64> {0, 1}));

    // A rollback and a write to another table leave it quiet.
    EXPECT_THROW(db.transaction([&] {
        insert(accounts);
        throw std::runtime_error("undo");
    }),
        std::runtime_error);
    db.transaction([&] { insert(payees); });
    insert(payees);
    drain();
    EXPECT_EQ(results, (std::vector<qint64> {0, 1}));
    EXPECT_EQ(watch.runCount(), 2);
}

TEST_F(WatchedQueryTest, SeveralCommitsBeforeTheRerunGiveOneRun)
{
    Watch watch = watchAccountCount();
    drain();
    for (int i = 0; i < 3; ++i)
        db.transaction([&] { insert(accounts); });
    insert(accounts);
    drain();
    EXPECT_EQ(results, (std::vector<qint64> {0, 4}));
    EXPECT_EQ(watch.runCount(), 2);
}

TEST_F(WatchedQueryTest, StoppedWatchDeliversNothingMore)
{
    // Stopped with a re-run queued.
    Watch watch = watchAccountCount();
    drain();
    db.transaction([&] { insert(accounts); });
    watch.stop();
    drain();
    EXPECT_EQ(results, std::vector<qint64> {0});
    EXPECT_FALSE(watch.isActive());

    // Stopped with a result already posted to the watcher.
    Watch second = watchAccountCount();
    QCoreApplication::sendPostedEvents(); // the initial run posts its result
    ASSERT_EQ(second.runCount(), 1);
    second.stop();
    drain();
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
    drain();
    EXPECT_EQ(failures, 1);
    fail = false;
    insert(payees);
    drain();
    EXPECT_EQ(seen, std::vector<int> {5});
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
