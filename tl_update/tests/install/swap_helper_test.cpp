/*
 * Runs the real helper program on small trees and checks what it moves, its exit code, the result
 * file it writes and the program it starts afterwards. The program in each tree is a shell script
 * that appends its version to a shared marker file, so the marker tells which tree was launched.
 * The fixture lays out the old and the new tree by hand and puts the helper with its digest into
 * the recovery directory. The last test drops that preparation and goes the whole way from the
 * feed to a confirmed launch.
 */
#include "install_fixture.h"

#include "tl_update/update_lifecycle.h"

#include "tl_testing/spin_until.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

using namespace Qt::StringLiterals;

namespace tl::update {
namespace {

using test::readFile;
using test::writeFile;
using test_support::await;
using test_support::spinUntil;

// A process that has already ended, for the helper to find gone.
qint64 endedPid()
{
    QProcess ended;
    ended.start(u"true"_s, {});
    EXPECT_TRUE(ended.waitForStarted());
    // Read before the wait for the end, since QProcess gives 0 once the process is no longer
    // running.
    const qint64 pid = ended.processId();
    EXPECT_TRUE(ended.waitForFinished());
    return pid;
}

// A program for a tree that notes its version where the test can read it.
QByteArray launcherScript(const QString &version, const QString &marker)
{
    // Appends instead of overwriting, so the marker keeps a line from every launch.
    return u"#!/bin/sh\necho %1 >> '%2'\n"_s.arg(version, marker).toUtf8();
}

class UpdateSwapHelper : public test::InstallFixture {
protected:
    void SetUp() override
    {
        InstallFixture::SetUp();
        m_marker = m_work.path() + u"/launched"_s;
        // Filled by hand below in place of a staging cycle.
        m_newTree = m_roots.readyTree(u"2.7.0"_s);
        writeFile(m_setup.installDirectory + u"/tillora"_s, launcherScript(u"2.0.0"_s, m_marker), true);
        writeFile(m_newTree + u"/tillora"_s, launcherScript(u"2.7.0"_s, m_marker), true);
        QDir().mkpath(m_setup.recoveryDirectory);
        // QFile::copy does not overwrite, so an earlier copy has to go first. Nor does it make
        // directories, hence the mkpath above.
        QFile::remove(recoveryHelper());
        ASSERT_TRUE(QFile::copy(QStringLiteral(TL_UPDATE_HELPER), recoveryHelper()));
        writeFile(recoveryHelper() + u".sha256"_s, readFile(QStringLiteral(TL_UPDATE_HELPER) + u".sha256"_s));
    }
    // Returns while the helper may still be running. m_processes owns the process, so the pointer
    // is good as long as the fixture lives.
    QProcess *startHelper(qint64 pid, const QString &newTree, const QString &backup, qint64 sequence)
    {
        auto *helper = new QProcess;
        m_processes.emplace_back(helper);
        helper->start(recoveryHelper(),
            {QString::number(pid), m_setup.installDirectory, newTree, backup, u"tillora"_s,
                QString::number(sequence), QString()});
        EXPECT_TRUE(helper->waitForStarted());
        return helper;
    }
    // Passes the pid of a process that has ended, so the helper has no application to wait for.
    int runHelper(const QString &newTree, qint64 sequence = 7)
    {
        QProcess *helper = startHelper(endedPid(), newTree, m_setup.installDirectory + u".old"_s, sequence);
        EXPECT_TRUE(helper->waitForFinished(30'000));
        return helper->exitCode();
    }
    // A missing or unreadable file gives an empty object. Its values are undefined, which is not
    // equal to false, so a check for a failed update also proves that a result was written.
    [[nodiscard]] QJsonObject result() const
    {
        return QJsonDocument::fromJson(readFile(m_setup.recoveryDirectory + u"/swap_result.json"_s)).object();
    }
    [[nodiscard]] bool launched(const QString &version) const
    {
        // Polls the marker, because the started program may write its line only after the helper
        // has ended.
        return spinUntil([&] { return readFile(m_marker).contains(version.toUtf8()); });
    }

    QString m_marker;
    QString m_newTree;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

TEST_F(UpdateSwapHelper, ItWaitsForTheApplicationThenSwapsTheTreesAndStartsTheNewProgram)
{
    QProcess application;
    // Stands for the running application; it is killed below long before its 30 seconds are over.
    application.start(u"sleep"_s, {u"30"_s});
    ASSERT_TRUE(application.waitForStarted());
    QProcess *helper
        = startHelper(application.processId(), m_newTree, m_setup.installDirectory + u".old"_s, 7);
    // Still running after 400 ms: the helper is waiting for the pid.
    EXPECT_FALSE(helper->waitForFinished(400));
    EXPECT_TRUE(QFileInfo::exists(m_newTree)); // nothing moved while the application runs
    application.kill();
    // This also reaps the child. Until then a killed process keeps its pid on Linux, and the
    // helper could go on finding it.
    ASSERT_TRUE(application.waitForFinished());
    ASSERT_TRUE(helper->waitForFinished(30'000));
    EXPECT_EQ(helper->exitCode(), 0) << helper->readAllStandardError().toStdString();
    EXPECT_FALSE(QFileInfo::exists(m_newTree));
    EXPECT_TRUE(readFile(m_setup.installDirectory + u"/tillora"_s).contains("2.7.0"));
    EXPECT_TRUE(readFile(m_setup.installDirectory + u".old/tillora"_s).contains("2.0.0"));
    // Compared as a whole, so a success holds these two members and nothing else.
    EXPECT_EQ(result(), (QJsonObject {{u"sequence"_s, 7}, {u"updateInstalled"_s, true}}));
    EXPECT_TRUE(launched(u"2.7.0"_s));
}

TEST_F(UpdateSwapHelper, AHelperThatFailsItsOwnDigestMovesNothing)
{
    // 64 hex digits have the form of a SHA-256 digest, so what fails is the match with the
    // helper's bytes.
    writeFile(recoveryHelper() + u".sha256"_s, QByteArray(64, 'a'));
    EXPECT_EQ(runHelper(m_newTree), 3);
    EXPECT_TRUE(QFileInfo::exists(m_newTree));
    EXPECT_FALSE(QFileInfo::exists(m_setup.installDirectory + u".old"_s));
    EXPECT_EQ(result().value(u"updateInstalled"_s), QJsonValue(false));
}

TEST_F(UpdateSwapHelper, ItRefusesArgumentsNotOfTheirForm)
{
    // Two arguments in place of seven, an installation path that is not absolute, and an
    // executable name that leads out of its directory. Each ends with exit code 2.
    for (const QStringList &arguments : {QStringList {u"1"_s, u"2"_s},
             QStringList {u"12"_s, u"relative/path"_s, m_newTree, m_setup.installDirectory + u".old"_s,
                 u"tillora"_s, u"7"_s, QString()},
             QStringList {u"12"_s, m_setup.installDirectory, m_newTree, m_setup.installDirectory + u".old"_s,
                 u"../tillora"_s, u"7"_s, QString()}}) {
        EXPECT_EQ(QProcess::execute(recoveryHelper(), arguments), 2);
    }
    EXPECT_TRUE(QFileInfo::exists(m_newTree));
}

TEST_F(UpdateSwapHelper, ANewTreeOnAnotherVolumeIsRefusedAndTheOldProgramStartsAgain)
{
    const QString other = u"/dev/shm"_s;
    if (!QFileInfo(other).isDir() || sameVolume(other, m_setup.installDirectory))
        GTEST_SKIP() << "no second volume here";
    QTemporaryDir elsewhere(other + u"/tl-update-XXXXXX"_s);
    // This tree holds a program that could be launched, so its volume is what stands against it.
    writeFile(elsewhere.path() + u"/tillora"_s, launcherScript(u"2.7.0"_s, m_marker), true);
    EXPECT_EQ(runHelper(elsewhere.path()), 6);
    EXPECT_TRUE(readFile(m_setup.installDirectory + u"/tillora"_s).contains("2.0.0"));
    EXPECT_EQ(result().value(u"updateInstalled"_s), QJsonValue(false));
    // A refused swap still ends with a running application: the helper starts the old program from
    // the untouched installation.
    EXPECT_TRUE(launched(u"2.0.0"_s));
}

// A temporary installation at 2.0.0, a feed offering 2.7.0, the real helper:
// cycle, staging, quit, swap, the new program, and its confirmed launch.
TEST_F(UpdateSwapHelper, AnUpdateGoesFromTheFeedToAConfirmedLaunchOfTheNewVersion)
{
    // SetUp laid out a ready tree and a helper copy by hand. Both go, so that the cycle and the
    // quit have to make their own.
    QDir(m_roots.root).removeRecursively();
    QFile::remove(recoveryHelper());
    writeFile(m_setup.installDirectory + u"/data/libtillora_app.so"_s, "module 2.0.0");
    // The quit takes its copy of the helper from the installation, so the real one and its digest
    // are put there.
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(TL_UPDATE_HELPER), m_setup.installDirectory + u"/tl_update_helper"_s));
    writeFile(m_setup.installDirectory + u"/tl_update_helper.sha256"_s,
        readFile(QStringLiteral(TL_UPDATE_HELPER) + u".sha256"_s));
    const QByteArray helperBytes = readFile(QStringLiteral(TL_UPDATE_HELPER));

    const QString archive = m_work.path() + u"/atelio-2.7.0.tar.gz"_s;
    // The new tree brings its own helper and digest, since it replaces the whole installation, the
    // old helper included.
    test::makeArchive(archive,
        {test::program("tillora", launcherScript(u"2.7.0"_s, m_marker)),
            test::file("data/libtillora_app.so", "module 2.7.0"),
            test::program("tl_update_helper", helperBytes),
            test::file("tl_update_helper.sha256", test::sha256Hex(helperBytes).toLatin1())});
    publish(7, m_keys, {}, archive);

    SystemProcessLauncher system;
    // The helper waits for this pid to end. The test process itself goes on running, so a finished
    // process takes the application's place.
    m_setup.pid = endedPid();
    {
        // Scoped, so that this lifecycle is gone before makeService replaces the engine it was
        // built on.
        UpdateLifecycle lifecycle(*m_engine, system, m_setup, m_clock);
        EXPECT_FALSE(await(lifecycle.atStart()));
        ASSERT_EQ(await(m_engine->runOneCycle()), UpdateEngineResult::staged);
        EXPECT_EQ(m_engine->status().readyToInstallVersion, u"2.7.0"_s);
        await(lifecycle.handleClose());
    }
    // The helper was started detached and leaves no process object to wait on; its result file
    // shows that the swap is over.
    ASSERT_TRUE(
        spinUntil([&] { return QFileInfo::exists(m_setup.recoveryDirectory + u"/swap_result.json"_s); },
            QDeadlineTimer(30'000)));
    EXPECT_TRUE(launched(u"2.7.0"_s));
    EXPECT_EQ(readFile(m_setup.installDirectory + u"/data/libtillora_app.so"_s), "module 2.7.0");
    // The backup is still there after the swap. It goes once the new version's launch is
    // confirmed, as the last checks show.
    EXPECT_TRUE(QFileInfo::exists(m_setup.installDirectory + u".old/data/libtillora_app.so"_s));

    // The next launch is the new version's.
    await(m_service->whenWritten());
    // Opens the same support directory as the service before it, hence the wait for its writes:
    // the staged record has to be there to be settled.
    makeService(u"2.7.0"_s, 7);
    UpdateLifecycle next(*m_engine, system, m_setup, m_clock, std::chrono::seconds(10));
    EXPECT_FALSE(await(next.atStart()));
    next.afterFirstFrame();
    // The lifecycle was given ten seconds to confirm the launch. On the manual clock they pass at
    // once, but they have to be counted after the first frame.
    m_clock.advance(std::chrono::seconds(10));
    await(next.whenSettled());
    EXPECT_FALSE(QFileInfo::exists(m_setup.recoveryDirectory + u"/swap_result.json"_s));
    EXPECT_EQ(m_service->stagedRecord().read(), std::nullopt);
    EXPECT_EQ(m_service->installState().persistedInstalledSequence(), 7);
    EXPECT_FALSE(QFileInfo::exists(m_setup.installDirectory + u".old"_s));
    EXPECT_EQ(m_engine->status().readyToInstallVersion, std::nullopt);
}

} // namespace
} // namespace tl::update
