/*
 * Checks what a quit does with a staged update and what the next launch does with the helper's
 * result, without running a helper. The fixture's recording launcher takes the start, so its list
 * shows which program would have run and with which arguments. Most tests stage an update through
 * the engine, change one thing and run the attempt. They then judge by the recorded starts, the
 * staged record and the failed attempts kept per sequence.
 */
#include "install_fixture.h"

#include "tl_update/update_lifecycle.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace tl::update {
namespace {

using test::readFile;
using test::writeFile;
using test_support::await;

class UpdateInstallOnQuit : public test::InstallFixture { };

TEST_F(UpdateInstallOnQuit, AQuitHandsTheVerifiedUpdateToTheHelperWithItsSevenArguments)
{
    stage(7);
    installHelper();
    UpdateLifecycle lifecycle(*m_engine, m_launcher, m_setup, m_clock);
    auto first = lifecycle.handleClose();
    // Both calls are made before either is awaited; together they may lead to one start only.
    auto second = lifecycle.handleClose();
    await(std::move(first));
    await(std::move(second));
    ASSERT_EQ(m_launcher.started.size(), 1);
    // The copy in the recovery directory is started, not the installed helper, because the swap
    // moves the installation directory itself.
    EXPECT_EQ(m_launcher.started.front().first, recoveryHelper());
    // In order: the pid to wait for, the installation, the new tree, the place for the backup, the
    // executable's name, the sequence, and a last argument that is empty here.
    EXPECT_EQ(m_launcher.started.front().second,
        (QStringList {u"4242"_s, m_setup.installDirectory, m_roots.readyTree(u"2.7.0"_s),
            m_setup.installDirectory + u".old"_s, u"tillora"_s, u"7"_s, QString()}));
    EXPECT_EQ(readFile(recoveryHelper()), "helper program");
    EXPECT_EQ(readFile(recoveryHelper() + u".sha256"_s), test::sha256Hex("helper program").toLatin1());
    // The record stays until the next launch reads the helper's result.
    EXPECT_TRUE(m_service->stagedRecord().read());
    // Handing over to the helper is not yet a failure, so nothing is counted.
    EXPECT_TRUE(m_service->installState().failedInstallAttempts().empty());
}

TEST_F(UpdateInstallOnQuit, AStagedUpdateThatNoLongerHoldsUpIsDiscardedAndTheQuitGoesOn)
{
    // spoil changes the ready tree after staging; readyCheck is the launch check handed to the
    // attempt.
    struct Case {
        const char *name;
        std::function<void(const StagedUpdateRecord &)> spoil;
        ReadyTreeCheck readyCheck;
    };
    const ReadyTreeCheck launchable = [](const QString &d) { return readyTreeCanLaunch(d); };
    const auto inTree = [](const StagedUpdateRecord &r, const char *name) {
        return r.readyDirectoryPath + u'/' + QString::fromLatin1(name);
    };
    // The first four cases alter the ready tree and keep the real launch check. The last leaves
    // the tree whole and has the check itself say no.
    const std::vector<Case> cases {
        {"a file changed",
            [&](const StagedUpdateRecord &r) { writeFile(inTree(r, "data/libtillora_app.so"), "other"); },
            launchable},
        {"a file gone",
            [&](const StagedUpdateRecord &r) { QFile::remove(inTree(r, "data/libtillora_app.so")); },
            launchable},
        {"a file added", [&](const StagedUpdateRecord &r) { writeFile(inTree(r, "data/extra.so"), "x"); },
            launchable},
        {"a link put in",
            [&](const StagedUpdateRecord &r) { QFile::link(u"/etc"_s, inTree(r, "data/elsewhere")); },
            launchable},
        {"tree cannot launch", [](const StagedUpdateRecord &) {}, [](const QString &) { return false; }},
    };
    // Each case takes the next sequence, 7 to 11, which gives it its own version and a failure
    // entry that no earlier case has made.
    qint64 sequence = 7;
    for (const Case &c : cases) {
        stage(sequence);
        // The helper is in order in each case, so the refusal has to come from the tree.
        installHelper();
        // Copied out while the record is still there, as the attempt below clears the stored one.
        const StagedUpdateRecord record = *m_service->stagedRecord().read();
        c.spoil(record);
        await(attemptInstallOnQuit(*m_service, m_launcher, m_setup, c.readyCheck));
        EXPECT_TRUE(m_launcher.started.isEmpty()) << c.name;
        EXPECT_EQ(m_service->stagedRecord().read(), std::nullopt) << c.name;
        // count looks up the key in the map: 1 means that the sequence has an entry, not that one
        // attempt was made.
        EXPECT_EQ(m_service->installState().failedInstallAttempts().count(sequence), 1u) << c.name;
        ++sequence;
    }
}

TEST_F(UpdateInstallOnQuit, TheHelperStartsOnlyWhenItsCopyMatchesTheShippedDigest)
{
    stage(7);
    // Upper case with a line break, as a hand-made companion may be.
    installHelper("helper program", test::sha256Hex("helper program").toUpper() + u"\n"_s);
    await(attemptInstallOnQuit(*m_service, m_launcher, m_setup, m_engine->options().readyCheck));
    EXPECT_EQ(m_launcher.started.size(), 1);

    // A copy that already matches is used as it is, even with the installed one gone.
    QFile::remove(QDir(m_setup.installDirectory).filePath(swapHelperName()));
    // The record outlived the first start, so the attempt can be repeated without staging again.
    await(attemptInstallOnQuit(*m_service, m_launcher, m_setup, m_engine->options().readyCheck));
    EXPECT_EQ(m_launcher.started.size(), 2);

    // An installed helper that does not match its digest is never started;
    // the record stays for the next quit and the attempt counts.
    installHelper("tampered helper", test::sha256Hex("helper program"));
    // Neither copy fits the digest now. The one in the recovery directory cannot be used as it is,
    // and a fresh one from the installation fails as well.
    writeFile(recoveryHelper(), "tampered too");
    test::CapturedLog log;
    await(attemptInstallOnQuit(*m_service, m_launcher, m_setup, m_engine->options().readyCheck));
    EXPECT_EQ(m_launcher.started.size(), 2);
    EXPECT_TRUE(m_service->stagedRecord().read());
    // The two starts above added nothing; the single count for sequence 7 is this refusal.
    EXPECT_EQ(m_service->installState().failedInstallAttempts(), (std::map<qint64, int> {{7, 1}}));
    EXPECT_TRUE(log.lines().join(u'\n').contains(u"the swap failed (record kept for the next quit)"_s));
    EXPECT_TRUE(log.lines().join(u'\n').contains(u"HelperHashMismatch"_s));
}

TEST_F(UpdateInstallOnQuit, ATreeOnAnotherVolumeIsNeverSwapped)
{
    // On Linux this is usually a file system in memory, apart from the one with the temporary
    // directory. Where it is missing or on the same volume, the test is skipped.
    const QString other = u"/dev/shm"_s;
    if (!QFileInfo(other).isDir() || sameVolume(other, m_setup.installDirectory))
        GTEST_SKIP() << "no second volume here";
    installHelper();
    QTemporaryDir elsewhere(other + u"/tl-update-XXXXXX"_s);
    // Goes straight to runSwapTail, which needs no staged record. The refusal comes out of await
    // as an exception, and the empty list below shows that no start went before it.
    EXPECT_THROW(
        await(runSwapTail(m_launcher, m_setup, m_setup.installDirectory + u".old"_s, elsewhere.path(), 7)),
        CrossVolumeSwapRefused);
    EXPECT_TRUE(m_launcher.started.isEmpty());
}

TEST_F(UpdateInstallOnQuit, TheHelpersResultIsReadOnceAtTheNextLaunch)
{
    struct Case {
        const char *name;
        QByteArray result;
        bool recordKept;
        int attempts;
    };
    // A result for sequence 7 settles the record either way, and a failed one also counts an
    // attempt. A result for sequence 6, or one that cannot be parsed, says nothing about 7 and
    // leaves the record alone.
    const std::vector<Case> cases {
        {"installed", R"({"sequence":7,"updateInstalled":true})", false, 0},
        {"not installed", R"({"sequence":7,"updateInstalled":false,"why":"x"})", false, 1},
        {"another sequence", R"({"sequence":6,"updateInstalled":true})", true, 0},
        {"unreadable", "{not json", true, 0},
    };
    stage(7);
    const StagedUpdateRecord record = *m_service->stagedRecord().read();
    const QString result = QDir(m_setup.recoveryDirectory).filePath(kSwapResultFile);
    for (const Case &c : cases) {
        // A case may clear the record or raise the count, so both are put back before each one.
        await(m_service->stagedRecord().write(record));
        m_service->installState().setFailedInstallAttempts({});
        writeFile(result, c.result);
        await(consumeSwapOutcome(*m_service, m_setup.recoveryDirectory));
        // The file goes in every case, even when it was unreadable, so that no later launch meets
        // it again.
        EXPECT_FALSE(QFileInfo::exists(result)) << c.name;
        EXPECT_EQ(m_service->stagedRecord().read().has_value(), c.recordKept) << c.name;
        // A key that is not in the map reads as 0 here, which the cases without a failure rely on.
        EXPECT_EQ(m_service->installState().failedInstallAttempts()[7], c.attempts) << c.name;
    }
}

} // namespace
} // namespace tl::update
