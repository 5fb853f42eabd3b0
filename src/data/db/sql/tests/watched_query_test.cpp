// Watched queries: the initial run, re-runs after commits of the tables they
// read, coalescing, and the delivery to a receiver that may end or die.
#include "sql_test_support.h"

#include "tl_sql/watched_query.h"

#include "tl_testing/spin_until.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

using namespace tl::db;
using tl::test_support::spinUntil;

namespace {

class WatchedQueryTest : public TwoTableFixture {
protected:
    Watch watchCount(const QString &table, std::vector<qint64> &into)
    {
        return Watch::start(db, {table}, [this, table, &into] { into.push_back(count(table)); });
    }
    Watch watchAccountCount() { return watchCount(accounts, results); }

    [[nodiscard]] bool resultsReach(std::size_t n)
    {
        return spinUntil([&] { return results.size() >= n; });
    }

    // Absence cannot be waited for, so a probe watch started (or re-run)
    // after the step under test runs after anything that step queued: runs
    // leave this thread's queue in order.
    [[nodiscard]] bool probeRuns(std::size_t n)
    {
        return spinUntil([&] { return probed.size() >= n; });
    }

    std::vector<qint64> results;
    std::vector<qint64> probed;
};

TEST_F(WatchedQueryTest, RunsAtStartAndAfterCommitsOfItsTableOnly)
{
    Watch watch = watchAccountCount();
    Watch probe = watchCount(payees, probed);
    EXPECT_TRUE(results.empty()) << "the first run is queued, never inline";
    ASSERT_TRUE(resultsReach(1) && probeRuns(1));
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
    ASSERT_TRUE(probeRuns(2));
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
    ASSERT_TRUE(probeRuns(1));
    EXPECT_EQ(results, (std::vector<qint64> {0, 4}));
    EXPECT_EQ(watch.runCount(), 2);
}

TEST_F(WatchedQueryTest, StoppedWatchRunsNoMore)
{
    // Stopped with a re-run queued.
    Watch watch = watchAccountCount();
    ASSERT_TRUE(resultsReach(1));
    db.transaction([&] { insert(accounts); });
    watch.stop();
    Watch probe = watchCount(payees, probed);
    ASSERT_TRUE(probeRuns(1));
    EXPECT_EQ(results, std::vector<qint64> {0});
    EXPECT_FALSE(watch.isActive());
}

// The database thread runs a job's re-runs itself when it can, and queues
// the rest when the job ends.
TEST_F(WatchedQueryTest, HeldRerunsWaitForTheOwnerAndAreQueuedWhenLeft)
{
    Watch watch = watchAccountCount();
    Watch other = watchCount(accounts, probed);
    ASSERT_TRUE(resultsReach(1) && probeRuns(1));
    {
        const HeldWatchRuns held;
        db.transaction([&] { insert(accounts); });
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(results.size(), 1u) << "a held re-run queues nothing";
        watch.runIfScheduled();
        EXPECT_EQ(results, (std::vector<qint64> {0, 1}));
        // Left to the end of the scope; the other watch stops while held.
        db.transaction([&] { insert(accounts); });
        other.stop();
    }
    ASSERT_TRUE(resultsReach(3));
    EXPECT_EQ(results, (std::vector<qint64> {0, 1, 2}));
    EXPECT_EQ(probed, std::vector<qint64> {0});
    EXPECT_EQ(watch.runCount(), 3);
}

// A held commit keeps its snapshot for the owner's re-runs, which then read
// what it wrote. Once the snapshot is older than another connection's
// commit it could no longer write, so it ends before anything that may.
TEST_F(WatchedQueryTest, HeldCommitKeepsItsSnapshotForTheRerunsAndEndsItBeforeAWrite)
{
    db.exec("PRAGMA journal_mode=WAL");
    std::vector<bool> heldInRun;
    Watch watch = Watch::start(db, {accounts}, [&] {
        results.push_back(count(accounts));
        heldInRun.push_back(db.holdsCommittedRead());
    });
    ASSERT_TRUE(resultsReach(1));
    Connection other(file(QStringLiteral("t.db")));

    db.transaction([&] { insert(accounts); });
    EXPECT_FALSE(db.holdsCommittedRead()) << "no owner runs the re-runs: nothing to keep it for";
    ASSERT_TRUE(resultsReach(2));

    // Each writes and tells whether the snapshot was still held when it did.
    const std::pair<const char *, std::function<bool()>> ends[] = {
        {"a transaction",
            [&] {
                bool held = true;
                db.transaction([&] {
                    held = db.holdsCommittedRead();
                    insert(accounts);
                });
                return held;
            }},
        {"a write outside a transaction",
            [&] {
                insert(accounts);
                return db.holdsCommittedRead();
            }},
        {"plain SQL",
            [&] {
                db.exec("UPDATE accounts SET name = 'y'");
                return db.holdsCommittedRead();
            }},
        {"the raw handle",
            [&] {
                EXPECT_EQ(
                    sqlite3_exec(db.handle(), "DELETE FROM payees", nullptr, nullptr, nullptr), SQLITE_OK);
                return db.holdsCommittedRead();
            }},
    };
    for (const auto &[what, end] : ends) {
        SCOPED_TRACE(what);
        const qint64 before = count(accounts);
        {
            const HeldWatchRuns held;
            db.transaction([&] { insert(accounts); });
            EXPECT_TRUE(db.holdsCommittedRead());
            other.transaction([&] { other.prepare("INSERT INTO payees (name) VALUES ('p')").execute(); });
            watch.runIfScheduled();
            EXPECT_EQ(results.back(), before + 1);
            EXPECT_TRUE(heldInRun.back());
            // Reads keep it; anything that may write ends it first.
            EXPECT_EQ(count(accounts), before + 1);
            EXPECT_TRUE(db.holdsCommittedRead());
            bool heldAtWrite = true;
            EXPECT_NO_THROW(heldAtWrite = end());
            EXPECT_FALSE(heldAtWrite);
        }
        EXPECT_FALSE(db.holdsCommittedRead());
    }

    // Unused, it ends with the scope: the other connection's commits show.
    {
        const HeldWatchRuns held;
        db.transaction([&] { insert(accounts); });
        other.transaction([&] { other.prepare("INSERT INTO accounts (name) VALUES ('o')").execute(); });
        EXPECT_TRUE(db.holdsCommittedRead());
    }
    EXPECT_FALSE(db.holdsCommittedRead());
    const qint64 both = count(accounts);
    auto read = other.prepare("SELECT count(*) FROM accounts");
    ASSERT_TRUE(read.step());
    EXPECT_EQ(both, read.columnInt64(0));
}

TEST_F(WatchedQueryTest, WatchingAnUnknownTableIsAProgrammingError)
{
    EXPECT_THROW((void)Watch::start(db, {QStringLiteral("acounts")}, [] {}), std::invalid_argument);
}

TEST(WatchDelivery, RunsOnTheReceiversThreadUntilEndedOrTheReceiverIsGone)
{
    QObject receiver;
    int ran = 0;
    bool probed = false;
    // Posted last to the same receiver: once it ran, everything posted
    // before it has run or been dropped.
    auto probe = WatchDelivery::to(&receiver);
    auto probeRan = [&] {
        probed = false;
        EXPECT_TRUE(probe->post([&] { probed = true; }));
        return spinUntil([&] { return probed; });
    };

    auto delivery = WatchDelivery::to(&receiver);
    EXPECT_TRUE(delivery->post([&] { ++ran; }));
    EXPECT_EQ(ran, 0) << "queued, never inline";
    ASSERT_TRUE(spinUntil([&] { return ran == 1; }));

    // Ended with a post in flight.
    EXPECT_TRUE(delivery->post([&] { ++ran; }));
    delivery->end();
    EXPECT_FALSE(delivery->post([&] { ++ran; }));
    ASSERT_TRUE(probeRan());
    EXPECT_EQ(ran, 1);

    // The receiver destroyed with a post in flight.
    auto *doomed = new QObject;
    auto second = WatchDelivery::to(doomed);
    EXPECT_TRUE(second->post([&] { ++ran; }));
    delete doomed;
    EXPECT_FALSE(second->isActive());
    EXPECT_FALSE(second->post([&] { ++ran; }));
    ASSERT_TRUE(probeRan());
    EXPECT_EQ(ran, 1);
}

TEST(WatchDelivery, PostsFromAnotherThreadArriveOnTheReceiversThread)
{
    QObject receiver;
    auto delivery = WatchDelivery::to(&receiver);
    const QThread *receiverThread = QThread::currentThread();
    std::atomic<int> arrived {0};
    std::atomic<bool> onReceiverThread {false};
    std::unique_ptr<QThread> poster(QThread::create([&] {
        delivery->post([&] {
            onReceiverThread = QThread::currentThread() == receiverThread;
            ++arrived;
        });
    }));
    poster->start();
    poster->wait();
    ASSERT_TRUE(spinUntil([&] { return arrived.load() == 1; }));
    EXPECT_TRUE(onReceiverThread.load());
}

} // namespace
