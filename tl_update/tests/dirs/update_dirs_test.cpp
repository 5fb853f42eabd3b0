/*
 * Checks where update files are placed, when a staged update may be used, and what the cleaning
 * functions may delete. The first tests call the path, volume and disk-space functions directly on
 * temporary folders. The StagedUpdate fixture then lays out one staged archive with a matching
 * record, and its tests change the file, the record or the sequence floor to provoke one refusal
 * at a time. The cleaning tests place files that must survive next to those that must go.
 * CapturedLog shows which refusals are also reported.
 */
#include "tl_update/update_check.h"
#include "tl_update/update_dirs.h"

#include "tree_snapshot.h"
#include "update_test_support.h"

#include "tl_core/io/atomic_write.h"
#include "tl_core/time/clock.h"
#include "tl_testing/await.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/time.h>

using namespace Qt::StringLiterals;

namespace tl::update {
namespace {

using test::CapturedLog;
using test_support::await;

// Creates the parent folders too. ASSERT_TRUE returns from this helper and not from the calling
// test, which goes on after a failed open. The file is closed when the function ends, so the bytes
// are on hand for the next step.
void writeFile(const QString &path, const QByteArray &bytes = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TEST(UpdateDirs, RootsSitBesideTheInstallationWhenItIsWritable)
{
    QTemporaryDir dir;
    const QString install = dir.path() + u"/opt/tillora"_s;
    ASSERT_TRUE(QDir().mkpath(install));
    // The trailing slash must be dropped before the suffix is added, or the root would land inside
    // the installation as "tillora/.updates".
    const UpdateRoots beside = chooseUpdateRoots(install + u'/', dir.path() + u"/support"_s);
    EXPECT_EQ(beside.root, install + u".updates"_s);
    // Writability is found out with a probe file, which must not be left behind.
    EXPECT_FALSE(QFileInfo::exists(beside.root + u"/.write_probe"_s));
    // The file name comes from the last part of the URL's path, without the query "?x=1".
    EXPECT_EQ(beside.stagedArchive(u"2.1.0"_s, u"https://f.example/atelio/stable/a-2.1.0.tar.gz?x=1"_s),
        install + u".updates/staging/2.1.0/a-2.1.0.tar.gz"_s);
    EXPECT_EQ(beside.readyTree(u"2.1.0"_s), install + u".updates/ready/2.1.0"_s);

    // A file where the sibling folder would go stands for a place nobody may write.
    writeFile(dir.path() + u"/locked.updates"_s);
    CapturedLog log;
    // The choice falls back to a folder under support. A file in the way stops even root, which
    // permission bits would not.
    EXPECT_EQ(chooseUpdateRoots(dir.path() + u"/locked"_s, dir.path() + u"/support"_s).root,
        dir.path() + u"/support/updates"_s);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().startsWith(u"tillora-update: an update directory is not writable ("_s));
}

TEST(UpdateDirs, SameWindowsVolumeComparesDrivesAndShares)
{
    struct Case {
        const char *a;
        const char *b;
        bool same;
    };
    // Drive letters compare without regard to case and with either slash. Network paths need both
    // server and share to match. Relative paths name no volume, so they do not match even each
    // other.
    const Case cases[] = {
        {"c:\\Program Files\\Tillora", "C:\\Users\\me\\AppData", true},
        {"C:/a", "c:\\b", true},
        {"C:\\a", "D:\\a", false},
        {"\\\\server\\share\\a", "\\\\SERVER\\Share\\b", true},
        {"\\\\server\\share\\a", "\\\\server\\other\\a", false},
        {"\\\\server\\share\\a", "C:\\a", false},
        {"relative\\a", "relative\\b", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sameWindowsVolume(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.same)
            << c.a << " " << c.b;
}

TEST(UpdateDirs, FreeSpaceIsMeasuredOrAssumed)
{
    QTemporaryDir dir;
    const qint64 free = availableDiskSpaceBytes(dir.path());
    EXPECT_GT(free, 0);
    // Staying below the fallback value shows that the number was really measured.
    EXPECT_LT(free, kUnmeasuredFreeSpace);
    CapturedLog log;
    EXPECT_EQ(availableDiskSpaceBytes(dir.path() + u"/missing/folder"_s), kUnmeasuredFreeSpace);
    EXPECT_EQ(log.lines().size(), 1);
}

TEST(UpdateDirs, AReadyTreeNeedsEveryRequiredEntryOfItsKind)
{
    QTemporaryDir dir;
    writeFile(dir.path() + u"/tillora"_s);
    writeFile(dir.path() + u"/data/libtillora_app.so"_s);
    EXPECT_FALSE(readyTreeCanLaunch(dir.path())) << "a tree without the helper could not update again";
    writeFile(dir.path() + u"/tl_update_helper"_s);
    EXPECT_TRUE(readyTreeCanLaunch(dir.path()));
    QFile::remove(dir.path() + u"/data/libtillora_app.so"_s);
    EXPECT_FALSE(readyTreeCanLaunch(dir.path()));
    ASSERT_TRUE(QDir().mkpath(dir.path() + u"/data/libtillora_app.so"_s)); // a folder is not the module
    EXPECT_FALSE(readyTreeCanLaunch(dir.path()));
    const QList<RequiredReadyTreeEntry> &windows = windowsReadyTreeEntries();
    ASSERT_EQ(windows.size(), 5);
    EXPECT_EQ(windows[0].path, u"tillora.exe"_s);
    EXPECT_EQ(windows[3].path, u"data/app.so"_s);
    // The folder holds Linux names and no tillora.exe, so the Windows list refuses it.
    EXPECT_FALSE(readyTreeCanLaunch(dir.path(), windows));
}

class StagedUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Puts the archive and the ready folder where m_record says they are, so an unchanged
        // record starts out intact.
        writeFile(m_record.stagedArtifactFilePath, m_bytes);
        ASSERT_TRUE(QDir().mkpath(m_record.readyDirectoryPath));
    }
    UpdateManifest manifest() const
    {
        return {u"stable"_s, m_record.version, m_record.sequence, QDateTime::currentDateTimeUtc(),
            {{u"linux-x64"_s, artifact()}}};
    }
    ManifestArtifact artifact() const
    {
        return {m_record.artifactUrl, m_record.artifactSha256, m_record.artifactSize};
    }
    // The ready argument replaces the inspection of the unpacked tree, so a test can pick that
    // answer without building a launchable tree.
    bool intact(std::optional<StagedUpdateRecord> record, bool ready = true) const
    {
        return await(isStagedUpdateIntact(
            artifact(), manifest(), [ready](const QString &) { return ready; }, record));
    }

    QTemporaryDir m_dir;
    QByteArray m_bytes = "the archive";
    UpdateRoots m_roots {m_dir.path() + u"/tillora.updates"_s};
    // Size and hash are computed from m_bytes and the paths from m_roots, so both members must be
    // declared above this one.
    StagedUpdateRecord m_record {u"2.1.0"_s, 7, u"https://f.example/a.tar.gz"_s,
        QString::fromLatin1(QCryptographicHash::hash(m_bytes, QCryptographicHash::Sha256).toHex()),
        m_bytes.size(), m_roots.readyTree(u"2.1.0"_s),
        m_roots.stagedArchive(u"2.1.0"_s, u"https://f.example/a.tar.gz"_s), {}};
    AtomicFileWriter m_writer;
    UpdateInstallStateStore m_install {m_dir.path(), m_writer};
    SequenceFloor m_floor {m_install, 3};
};

TEST_F(StagedUpdate, IntactOnlyWhenItDescribesThisArtifactAndItsFilesAreWhole)
{
    EXPECT_TRUE(intact(m_record));
    EXPECT_FALSE(intact(std::nullopt));
    EXPECT_FALSE(intact(m_record, false));
    StagedUpdateRecord other = m_record;
    // The manifest still says 7, so a record for 8 describes another update although its files are
    // whole.
    other.sequence = 8;
    EXPECT_FALSE(intact(other));
    // "the archivf" has the same 11 bytes in length as "the archive", so the hash alone can tell
    // them apart; "short" below already differs in size.
    writeFile(m_record.stagedArtifactFilePath, "the archivf");
    CapturedLog log;
    EXPECT_FALSE(intact(m_record));
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().startsWith(
        u"tillora-update: a staged update's file no longer verifies (it will be fetched again) ("_s));
    writeFile(m_record.stagedArtifactFilePath, "short");
    EXPECT_FALSE(intact(m_record));
}

TEST_F(StagedUpdate, TheLaunchCheckGivesTheFirstRefusal)
{
    // The steps below move the refusal along: record, running version, ready tree, failed
    // installs, floor, then the staged file. A step leaves the other conditions met, so the answer
    // names the one that was broken.
    auto check = [this](std::optional<StagedUpdateRecord> record, const QString &running = u"2.0.0"_s,
                     bool ready = true) {
        return await(checkStagedRecordAtLaunch(
            m_floor, [ready](const QString &) { return ready; }, std::move(record), running));
    };
    using Refusal = StagedRefusal;
    EXPECT_EQ(std::get<StagedUpdateRecord>(check(m_record)), m_record);
    EXPECT_EQ(std::get<Refusal>(check(std::nullopt)), Refusal::noRecord);
    EXPECT_EQ(std::get<Refusal>(check(m_record, u"2.1.0"_s)), Refusal::runningVersion);
    EXPECT_EQ(std::get<Refusal>(check(m_record, u"2.0.0"_s, false)), Refusal::readyTreeUnlaunchable);
    m_floor.recordFailedInstall(7);
    m_floor.recordFailedInstall(7);
    m_floor.recordFailedInstall(7);
    EXPECT_EQ(std::get<Refusal>(check(m_record)), Refusal::installFailed);
    // Success at 7 clears its three failures and raises the floor to 7, so the same record is now
    // refused for not being newer.
    m_floor.recordSuccessfulInstall(7);
    EXPECT_EQ(std::get<Refusal>(check(m_record)), Refusal::notNewerThanFloor);
    StagedUpdateRecord newer = m_record;
    // Sequence 9 is above the floor of 7 and has no failures, so the check gets as far as the
    // file.
    newer.sequence = 9;
    writeFile(m_record.stagedArtifactFilePath, "the archivf");
    EXPECT_EQ(std::get<Refusal>(check(newer)), Refusal::stagedFileHash);
    writeFile(m_record.stagedArtifactFilePath, "short");
    EXPECT_EQ(std::get<Refusal>(check(newer)), Refusal::stagedFileSize);
    QFile::remove(m_record.stagedArtifactFilePath);
    EXPECT_EQ(std::get<Refusal>(check(newer)), Refusal::stagedFileMissing);
    await(m_install.whenWritten());
}

TEST_F(StagedUpdate, CleaningStaysInsideTheRoots)
{
    const QString outside = m_dir.path() + u"/keep"_s;
    writeFile(outside + u"/precious.txt"_s);
    // A link in staging that points out goes as a link.
    ASSERT_TRUE(QFile::link(outside, m_roots.staging() + u"/2.2.0"_s));
    // Deleting the archive's folder here means deleting the link 2.2.0; following it would empty
    // the folder outside.
    StagedUpdateRecord linked = m_record;
    linked.readyDirectoryPath = m_roots.ready(); // the root itself is not inside it
    linked.stagedArtifactFilePath = m_roots.staging() + u"/2.2.0/a.tar.gz"_s;
    CapturedLog log;
    cleanStagedFiles(linked, m_roots.ready(), m_roots.staging());
    // exists() follows links and the target still stands, so false means that the link itself is
    // gone.
    EXPECT_FALSE(QFileInfo(m_roots.staging() + u"/2.2.0"_s).exists());
    EXPECT_TRUE(QFileInfo::exists(outside + u"/precious.txt"_s));
    EXPECT_TRUE(QFileInfo::exists(m_roots.ready()));
    EXPECT_EQ(log.lines(),
        QStringList {
            u"tillora-update: a refused staged update pointed outside the update directories (not deleted)"_s});

    StagedUpdateRecord escaping = m_record;
    // The text begins with the ready root, but the two steps up lead to the "keep" folder, so
    // comparing prefixes without resolving the path would let it through.
    escaping.readyDirectoryPath = m_roots.ready() + u"/../../keep"_s;
    escaping.stagedArtifactFilePath = u"relative/a.tar.gz"_s;
    cleanStagedFiles(escaping, m_roots.ready(), m_roots.staging());
    EXPECT_TRUE(QFileInfo::exists(outside + u"/precious.txt"_s));
    // Both paths are refused and reported one by one: 1 earlier line plus 2.
    EXPECT_EQ(log.lines().size(), 3);

    // An ordinary record loses its version folders under both roots, while the staging root stays
    // for the next update.
    cleanStagedFiles(m_record, m_roots.ready(), m_roots.staging());
    EXPECT_FALSE(QFileInfo::exists(m_record.readyDirectoryPath));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(m_record.stagedArtifactFilePath).path()));
    EXPECT_TRUE(QFileInfo::exists(m_roots.staging()));
}

TEST_F(StagedUpdate, SweepsRemoveSupersededAndStaleVersions)
{
    for (const QString &root : {m_roots.staging(), m_roots.ready()}) {
        for (const QString &version : {u"1.3.0"_s, u"1.4.0"_s, u"1.5.0"_s})
            writeFile(root + u'/' + version + u"/f"_s);
        writeFile(root + u"/notes.txt"_s);
    }
    // Everything but the named version goes, whether older or newer: 1.3.0, 1.5.0 and the 2.1.0
    // made by SetUp. Plain files such as notes.txt are left alone.
    removeSupersededStaging(u"1.4.0"_s, m_roots.ready(), m_roots.staging());
    for (const QString &root : {m_roots.staging(), m_roots.ready()})
        EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            (QStringList {u"1.4.0"_s, u"notes.txt"_s}));

    // The clock starts at the real time because it is compared with the modification times of real
    // folders.
    ManualClock clock(QDateTime::currentDateTimeUtc());
    auto age = [&clock](const QString &path, int days) {
        const qint64 at = clock.now().toSecsSinceEpoch() - qint64(days) * 86'400;
        const timeval times[2] = {{at, 0}, {at, 0}};
        ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
    };
    for (const QString &name : {u"old"_s, u"recent"_s, u"kept"_s})
        writeFile(m_roots.staging() + u'/' + name + u"/f"_s);
    // Ageing has to come after the files are written, since creating a file in a folder renews the
    // folder's modification time.
    age(m_roots.staging() + u"/old"_s, 31);
    age(m_roots.staging() + u"/kept"_s, 31);
    age(m_roots.staging() + u"/recent"_s, 29);
    // The limit lies between 29 and 31 days: "old" goes, "recent" stays, and "kept" is just as old
    // as "old" but is spared by name. 1.4.0 was written moments ago and stays too.
    garbageCollectStaleStaging(m_roots.staging(), {u"kept"_s}, clock, m_roots.ready());
    EXPECT_EQ(QDir(m_roots.staging()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
        (QStringList {u"1.4.0"_s, u"kept"_s, u"recent"_s}));
}

} // namespace
} // namespace tl::update
