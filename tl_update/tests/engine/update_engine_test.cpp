/*
 * Drives whole update cycles through the engine, from the check to a staged tree, with time and
 * free space under the test's control. Requests go through a recording client, so a test can prove
 * what was not fetched as well as what was. The engine works on the service's records, which
 * outlast a single cycle; several tests therefore run two cycles, or build a second engine over
 * the same records, to see what is remembered. The gate tests cover quitting during a cycle and
 * the limit on that wait.
 */
#include "tl_update/update_engine.h"

#include "archive_maker.h"
#include "standin_feed.h"

#include "tl_core/time/clock.h"
#include "tl_testing/await.h"
#include "tl_testing/spin_until.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tl::update {
namespace {

using test::file;
using test::folder;
using test_support::await;

// Passes every request on and keeps what was asked.
class CountingHttp final : public net::HttpClient {
public:
    // Keeps only a reference, so the inner client must outlive this object.
    explicit CountingHttp(net::HttpClient &inner)
        : m_inner(inner)
    {
    }
    QCoro::Task<net::HttpResponse> send(net::HttpRequest request) override
    {
        // The copy is recorded before the request is moved on, since a moved-from request could no
        // longer be inspected. Requests that fail later are counted too.
        m_sent.append(request);
        return m_inner.send(std::move(request));
    }
    QCoro::Task<int> stream(net::HttpRequest request, net::HttpBodySink &sink) override
    {
        m_sent.append(request);
        return m_inner.stream(std::move(request), sink);
    }
    [[nodiscard]] int countEndingWith(const QString &suffix) const
    {
        // Compares the URL's path alone, so a query string would not hide a match.
        return int(std::count_if(m_sent.begin(), m_sent.end(),
            [&](const net::HttpRequest &r) { return r.url.path().endsWith(suffix); }));
    }
    [[nodiscard]] const QList<net::HttpRequest> &sent() const { return m_sent; }

private:
    net::HttpClient &m_inner;
    QList<net::HttpRequest> m_sent;
};

class UpdateEngineTest : public test::StandinFeed {
protected:
    void SetUp() override
    {
        // The order is fixed: the base starts the feed, the service is built over its port, and
        // the engine takes a reference to the service.
        StandinFeed::SetUp();
        m_service = serviceOver(m_counting, m_work.path() + u"/support"_s);
        // The free-space callback reads m_free on each call, so a test can change the answer
        // between two cycles. The delay ignores its argument and is fixed at 24 hours, which makes
        // the schedule exact.
        m_engine = std::make_unique<UpdateEngine>(*m_service, m_clock,
            UpdateEngineOptions {.roots = m_roots,
                .freeSpace = [this](const QString &) { return m_free; },
                .nextDelay = [](double) { return std::chrono::milliseconds(std::chrono::hours(24)); }});
        // Keeps a copy of each reported status, because a phase is gone from status() by the time
        // the cycle has ended.
        m_engine->setStatusObserver([this](const UpdateEngineStatus &s) { m_seen.push_back(s); });
    }
    // Pending writes must finish before the service and its directory are destroyed.
    void TearDown() override { await(m_service->whenWritten()); }

    void publish(qint64 sequence, const std::vector<test::MadeEntry> &entries)
    {
        const QString archive = m_work.path() + u"/atelio-2.%1.0.tar.gz"_s.arg(sequence);
        test::makeArchive(archive, entries);
        StandinFeed::publish(sequence, m_keys, {}, archive);
    }
    // An empty result means that no cycle ran, as happens once the gate has closed.
    std::optional<UpdateEngineResult> cycle() { return await(m_engine->runOneCycle()); }

    const std::vector<test::MadeEntry> m_launchable {file("tillora", "host"),
        file("data/libtillora_app.so", "module"), file("tl_update_helper", "helper")};
    UpdateRoots m_roots {m_work.path() + u"/opt/tillora.updates"_s};
    // Time moves only when a test calls advance(), so scheduled cycles never start by themselves.
    ManualClock m_clock {QDateTime(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC)};
    CountingHttp m_counting {m_http};
    qint64 m_free = kUnmeasuredFreeSpace;
    std::unique_ptr<UpdateService> m_service;
    // Declared after m_service so that it is destroyed first; it refers to the service.
    std::unique_ptr<UpdateEngine> m_engine;
    std::vector<UpdateEngineStatus> m_seen;
};

TEST_F(UpdateEngineTest, ACycleStagesTheOfferAndReportsEachPhase)
{
    publish(7, m_launchable);
    EXPECT_EQ(cycle(), UpdateEngineResult::staged);
    const UpdateEngineStatus &status = m_engine->status();
    EXPECT_EQ(status.readyToInstallVersion, u"2.7.0"_s);
    EXPECT_EQ(status.lastCheckedAt, m_clock.now());
    EXPECT_FALSE(status.checking);
    EXPECT_EQ(status.phase, std::nullopt);
    std::vector<UpdateCyclePhase> phases;
    for (const UpdateEngineStatus &s : m_seen) {
        // Several reports can share one phase, so repeats in a row are folded: downloading,
        // downloading, verifying counts as two phases. The empty() test must come first, as back()
        // needs an element.
        if (s.phase && (phases.empty() || phases.back() != *s.phase))
            phases.push_back(*s.phase);
    }
    EXPECT_EQ(phases,
        (std::vector {
            UpdateCyclePhase::checking, UpdateCyclePhase::downloading, UpdateCyclePhase::verifying}));
    ASSERT_TRUE(m_service->stagedRecord().read());
    EXPECT_EQ(m_service->stagedRecord().read()->sequence, 7);

    // Already staged and whole: the next cycle downloads nothing.
    m_service->checkState().setEtag(std::nullopt);
    // The entity tag was cleared so that the manifest is served again rather than answered as
    // unchanged. The engine then has a full offer to compare with what is staged.
    EXPECT_EQ(cycle(), UpdateEngineResult::staged);
    EXPECT_EQ(m_counting.countEndingWith(u".tar.gz"_s), 1);
}

TEST_F(UpdateEngineTest, ASecondCallerJoinsTheCycleInFlight)
{
    publish(7, m_launchable);
    // Both calls are made before either is awaited, so the second finds the first still running.
    // Both get the same result from a single manifest request.
    auto first = m_engine->runOneCycle();
    auto second = m_engine->runOneCycle();
    EXPECT_EQ(await(std::move(first)), UpdateEngineResult::staged);
    EXPECT_EQ(await(std::move(second)), UpdateEngineResult::staged);
    EXPECT_EQ(m_counting.countEndingWith(u"manifest.json"_s), 1);
}

TEST_F(UpdateEngineTest, TooLittleFreeSpaceDownloadsNothingAndDropsTheEntityTag)
{
    publish(7, m_launchable);
    // 50 MiB is far more than this tiny archive needs, so the engine must be asking for a reserve
    // beyond the archive's own size.
    m_free = 50 * 1024 * 1024;
    EXPECT_EQ(cycle(), UpdateEngineResult::insufficientDiskSpace);
    EXPECT_EQ(m_counting.countEndingWith(u".tar.gz"_s), 0);
    // If the tag were kept, the next check could be answered as unchanged and the offer would not
    // come up again once space is free.
    EXPECT_EQ(m_service->checkState().etag(), std::nullopt);
    // The number of requests so far is also the index of the first request of the next cycle.
    const qsizetype before = m_counting.sent().size();
    m_free = kUnmeasuredFreeSpace;
    EXPECT_EQ(cycle(), UpdateEngineResult::staged);
    // The next check asked for the whole manifest again.
    const net::HttpRequest &next = m_counting.sent().at(before);
    // HTTP header names ignore case, hence the lower-casing before the comparison.
    for (const auto &[name, value] : next.headers)
        EXPECT_NE(name.toLower(), "if-none-match");
}

TEST_F(UpdateEngineTest, ARefusedArchiveIsMarkedAtOnceAndNeverDownloadedAgain)
{
    // The archive is served intact with a matching digest; the absolute path is what gets it
    // refused.
    publish(7, {file("tillora"), file("/etc/absolute")});
    EXPECT_EQ(cycle(), UpdateEngineResult::installFailed);
    EXPECT_EQ(cycle(), UpdateEngineResult::installPreviouslyFailed);
    // One download over both cycles: the second stops at the check, because the sequence is
    // already marked as failed.
    EXPECT_EQ(m_counting.countEndingWith(u".tar.gz"_s), 1);
    EXPECT_TRUE(m_engine->status().installFailureDiagnosticTripped);
    EXPECT_EQ(m_engine->status().readyToInstallVersion, std::nullopt);
}

TEST_F(UpdateEngineTest, ANewerStagedUpdateIsKeptOverTheOneJustBuilt)
{
    // The newer update is laid out by hand as directories plus a record, without a download, so
    // that sequence 14 is in place before 12 is offered.
    const QString newer = m_roots.readyTree(u"2.14.0"_s);
    ASSERT_TRUE(QDir().mkpath(newer));
    ASSERT_TRUE(QDir().mkpath(m_roots.staging() + u"/2.14.0"_s));
    const StagedUpdateRecord record {u"2.14.0"_s, 14, u"http://x/a.tar.gz"_s, QString(64, u'b'), 10, newer,
        m_roots.staging() + u"/2.14.0/a.tar.gz"_s, {}};
    await(m_service->stagedRecord().write(record));
    publish(12, m_launchable);
    test::CapturedLog log;
    // The result is still staged, although the update that stays staged is 2.14.0 and not the one
    // this cycle fetched.
    EXPECT_EQ(cycle(), UpdateEngineResult::staged);
    EXPECT_EQ(m_service->stagedRecord().read(), record);
    EXPECT_EQ(m_engine->status().readyToInstallVersion, u"2.14.0"_s);
    EXPECT_TRUE(QFileInfo(newer).isDir());
    // The tree and the staging directory of the losing 2.12.0 are removed, so nothing without a
    // record is left behind.
    EXPECT_FALSE(QFileInfo::exists(m_roots.readyTree(u"2.12.0"_s)));
    EXPECT_FALSE(QFileInfo::exists(m_roots.staging() + u"/2.12.0"_s));
}

TEST_F(UpdateEngineTest, AQuitCancelsTheCycleAndNoCycleStartsAfter)
{
    publish(7, m_launchable);
    auto running = m_engine->runOneCycle();
    // The quit is requested while the cycle is in flight. The cycle's own result is awaited first,
    // then the quit, which waits for the cycle to end.
    auto quit = m_engine->gate().cancelAndWait();
    EXPECT_EQ(await(std::move(running)), UpdateEngineResult::cancelled);
    await(std::move(quit));
    EXPECT_EQ(m_counting.countEndingWith(u".tar.gz"_s), 0);
    // A cancelled cycle keeps no entity tag, so the same offer can be found again after a restart.
    EXPECT_EQ(m_service->checkState().etag(), std::nullopt);
    EXPECT_FALSE(m_engine->status().checking);
    // Cancelling closes the gate for good, so a later call returns empty instead of starting a
    // cycle.
    EXPECT_EQ(cycle(), std::nullopt);
}

TEST(UpdateCycleGateTest, TheQuitWaitsFiveSecondsAtMostForACycleThatDoesNotReact)
{
    ManualClock clock;
    UpdateCycleGate gate(clock);
    // This entry stands for a cycle that sees its token set but does not let go, which leaves the
    // time limit as the only way out.
    const UpdateCycleGate::Entry entry = gate.begin();
    auto waiting = gate.cancelAndWait();
    EXPECT_TRUE(entry.token->load());
    // 4999 ms is still short of the limit, and one more makes exactly 5000, so the limit itself
    // already ends the wait.
    clock.advance(std::chrono::milliseconds(4999));
    EXPECT_FALSE(waiting.isReady());
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(waiting.isReady());
    entry.release();
    // Releasing twice must be harmless. The gate ends up inactive but stays closed.
    entry.release();
    EXPECT_FALSE(gate.isActive());
    EXPECT_TRUE(gate.isClosing());
}

TEST_F(UpdateEngineTest, TheLaunchKeepsAWholeStagedUpdateAndDiscardsOneThatAlreadyRuns)
{
    publish(7, m_launchable);
    EXPECT_EQ(cycle(), UpdateEngineResult::staged);
    const StagedUpdateRecord staged = *m_service->stagedRecord().read();

    // A second engine over the same service plays the next launch: it has run no cycle and learns
    // of the update only from the stored record.
    UpdateEngine later(*m_service, m_clock, {.roots = m_roots});
    await(later.rehydrateStaged());
    EXPECT_EQ(later.status().readyToInstallVersion, u"2.7.0"_s);
    EXPECT_EQ(later.status().stagedRefusal, std::nullopt);

    // The swap left no result and 2.7.0 is what runs now.
    m_engine.reset();
    // The new service opens the same support directory and so finds the old record, but it is told
    // that 2.7.0, sequence 7, is already running. That makes the staged tree useless, and both
    // tree and record are discarded.
    m_service = serviceOver(m_counting, m_work.path() + u"/support"_s, u"2.7.0"_s, 7);
    UpdateEngine running(*m_service, m_clock, {.roots = m_roots});
    test::CapturedLog log;
    await(running.rehydrateStaged());
    EXPECT_EQ(running.status().stagedRefusal, StagedRefusal::runningVersion);
    EXPECT_EQ(running.status().readyToInstallVersion, std::nullopt);
    EXPECT_EQ(m_service->stagedRecord().read(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(staged.readyDirectoryPath));
    EXPECT_TRUE(log.lines().join(u'\n').contains(u"refused at launch: runningVersion"_s));
}

TEST_F(UpdateEngineTest, ScheduledCyclesRunAfterTenSecondsThenAtTheNextDelay)
{
    publish(7, m_launchable);
    m_engine->start();
    // A second start must not change the schedule; the first cycle is still due in ten seconds.
    m_engine->start();
    EXPECT_EQ(m_clock.nextDueIn(), std::chrono::seconds(10));
    m_clock.advance(std::chrono::seconds(10));
    // The clock only triggers the cycle. Its requests use real sockets, so the test has to keep
    // the event loop turning until the check is recorded.
    ASSERT_TRUE(test_support::spinUntil([&] { return m_engine->status().lastCheckedAt.has_value(); }));
    // The following delay is the fixed 24 hours from the options set in the fixture.
    EXPECT_EQ(m_clock.nextDueIn(), std::chrono::hours(24));
    EXPECT_EQ(m_engine->status().readyToInstallVersion, u"2.7.0"_s);
}

} // namespace
} // namespace tl::update
