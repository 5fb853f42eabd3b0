/*
 * Plays launches of one build, sequence 8, and checks when the lifecycle swaps back to the
 * previous installation and when it settles on the running one. Each simulated launch builds a new
 * service, engine and lifecycle over the same support directory, so counts and records pass from
 * launch to launch through the files there, while the fixture keeps the clock, the writer and the
 * recording launcher. The tests then look at the recorded helper start, the install state and
 * whether the .old folder still exists.
 */
#include "tl_update/update_install.h"
#include "tl_update/update_lifecycle.h"
#include "tl_update/update_service.h"

#include "install_support.h"

#include "tl_core/io/atomic_write.h"
#include "tl_core/time/clock.h"
#include "tl_net/http_client.h"
#include "tl_testing/await.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tl::update {
namespace {

using test_support::await;

using test::RecordingLauncher;
using test::writeFile;

// Launches of a build at sequence 8 in an installation with the helper and,
// unless a test removes it, the previous installation beside it.
class UpdateRollback : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The pid 77 is what the helper receives as its first argument; it is separate from the
        // launchPid that tells the simulated processes apart.
        m_setup = {.installDirectory = m_work.path() + u"/opt/tillora"_s,
            .executableName = u"tillora"_s,
            .recoveryDirectory = m_work.path() + u"/recovery"_s,
            .pid = 77};
        test::installHelper(m_setup.installDirectory);
        writeFile(backup() + u"/tillora"_s, "previous");
    }
    [[nodiscard]] QString backup() const { return m_setup.installDirectory + u".old"_s; }

    // One launch of its own process: whether it rolled back.
    bool launch()
    {
        // The lifecycle is built on the engine and the engine on the service, so they go down in
        // that order before the service is replaced.
        m_lifecycle.reset();
        m_engine.reset();
        // The pid rises with each call, 1001 for the first, because a launch is counted once per
        // process.
        m_service = std::make_unique<UpdateService>(
            UpdateServiceOptions {.supportDirectory = m_work.path() + u"/support"_s,
                .feed = std::nullopt,
                .runningVersion = u"2.8.0"_s,
                .runningSequence = 8,
                .launchPid = ++m_pid},
            m_http, m_writer);
        m_engine = std::make_unique<UpdateEngine>(
            *m_service, m_clock, UpdateEngineOptions {.roots = {m_setup.installDirectory + u".updates"_s}});
        m_lifecycle = std::make_unique<UpdateLifecycle>(*m_engine, m_launcher, m_setup, m_clock);
        const bool rolledBack = await(m_lifecycle->atStart());
        // The next launch reads these files, so the writes must have landed before this one counts
        // as over.
        await(m_service->whenWritten());
        return rolledBack;
    }
    void cleanClose() { await(m_lifecycle->handleClose()); }

    QTemporaryDir m_work;
    ManualClock m_clock {QDateTime(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC)};
    AtomicFileWriter m_writer;
    net::QtHttpClient m_http;
    RecordingLauncher m_launcher;
    SwapSetup m_setup;
    qint64 m_pid = 1000;
    // Members are destroyed in reverse order, so these three go before the launcher, client,
    // writer and clock they were given.
    std::unique_ptr<UpdateService> m_service;
    std::unique_ptr<UpdateEngine> m_engine;
    std::unique_ptr<UpdateLifecycle> m_lifecycle;
};

TEST_F(UpdateRollback, TheThirdUnconfirmedLaunchSwapsBackToThePreviousInstallation)
{
    EXPECT_FALSE(launch());
    EXPECT_FALSE(launch());
    // An update to sequence 9 is waiting, so the test can show that the rollback drops it as well.
    const StagedUpdateRecord staged {u"2.9.0"_s, 9, u"u"_s, QString(64, u'a'), 1, u"r"_s, u"s"_s, {}};
    await(m_service->stagedRecord().write(staged));
    EXPECT_TRUE(launch());
    ASSERT_EQ(m_launcher.started.size(), 1);
    const auto &[program, arguments] = m_launcher.started.front();
    EXPECT_EQ(program, m_setup.recoveryDirectory + u"/tl_update_helper"_s);
    // The clock stands still here, so the milliseconds in the .broken folder's name can be
    // computed again for the comparison.
    EXPECT_EQ(arguments,
        (QStringList {u"77"_s, m_setup.installDirectory, backup(),
            m_setup.installDirectory + u".broken-%1"_s.arg(m_clock.now().toMSecsSinceEpoch()), u"tillora"_s,
            u"-1"_s, QString()}));
    // The failure is booked under the running sequence 8, not under the staged 9.
    EXPECT_EQ(m_service->installState().failedInstallAttempts(), (std::map<qint64, int> {{8, 1}}));
    EXPECT_EQ(m_service->stagedRecord().read(), std::nullopt);
}

TEST_F(UpdateRollback, WithoutThePreviousInstallationNothingRollsBack)
{
    QDir(backup()).removeRecursively();
    // Four launches, one more than is enough for a rollback when the previous installation is
    // there.
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(launch());
    EXPECT_TRUE(m_launcher.started.isEmpty());
}

// Closing the window soon after the start is a good launch, not a crash:
// three such launches keep the update.
TEST_F(UpdateRollback, ACleanCloseBeforeTheConfirmationCountsAsConfirmed)
{
    for (int i = 0; i < 3; ++i) {
        // Put back each round: with the folder gone nothing could roll back, and the test would
        // pass for the wrong reason.
        writeFile(backup() + u"/tillora"_s, "previous");
        EXPECT_FALSE(launch()) << i;
        cleanClose();
    }
    EXPECT_TRUE(m_launcher.started.isEmpty());
    EXPECT_EQ(m_service->installState().persistedInstalledSequence(), 8);
}

TEST_F(UpdateRollback, TheConfirmationRaisesTheFloorAndDeletesThePreviousInstallation)
{
    EXPECT_FALSE(launch());
    // One entry below the running sequence, one at it and one above; only the one above, 9,
    // outlives the confirmation.
    m_service->installState().setFailedInstallAttempts({{6, 2}, {8, 1}, {9, 1}});
    m_lifecycle->afterFirstFrame();
    // The confirmation falls due 10000 ms after the first frame: at 9999 the folder must still be
    // there, and one more millisecond removes it.
    m_clock.advance(std::chrono::milliseconds(9999));
    EXPECT_TRUE(QFileInfo::exists(backup()));
    m_clock.advance(std::chrono::milliseconds(1));
    await(m_lifecycle->whenSettled());
    EXPECT_FALSE(QFileInfo::exists(backup()));
    EXPECT_EQ(m_service->installState().persistedInstalledSequence(), 8);
    EXPECT_EQ(m_service->installState().failedInstallAttempts(), (std::map<qint64, int> {{9, 1}}));
    EXPECT_EQ(m_service->floor().floor(), 8);
    // Confirmed, so later quick crashes start counting from nothing.
    EXPECT_FALSE(launch());
    EXPECT_FALSE(launch());
    EXPECT_TRUE(m_launcher.started.isEmpty());
}

} // namespace
} // namespace tl::update
