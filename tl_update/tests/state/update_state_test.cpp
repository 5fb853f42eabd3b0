/*
 * Checks the updater's four state files: the check state, the install state, the staged record and
 * the boot counter. The tests work from both sides, comparing the raw bytes a store wrote, or
 * laying down bytes by hand and asking a store what it makes of them. The setters of the check and
 * install stores do not wait for the disk, so a test awaits whenWritten() before it reads the file
 * or opens a second store on it. Damaged files must give defaults and a log line instead of an
 * error, and CapturedLog collects those lines.
 */
#include "tl_update/update_state.h"

#include "update_test_support.h"

#include "tl_core/io/atomic_write.h"
#include "tl_testing/await.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tl::update {
namespace {

using test::CapturedLog;
using test_support::await;

class UpdateStateFiles : public ::testing::Test {
protected:
    QString path(const QString &name) const { return QDir(m_dir.path()).filePath(name); }
    // Writes past the stores, so a test can lay down bytes that no store would produce. The file
    // is closed on return, ready to be read. A failed assertion leaves only this helper; the
    // calling test runs on, already marked as failed.
    void put(const QString &name, const QByteArray &bytes) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // A missing file and an empty one both come back as empty bytes.
    QByteArray contents(const QString &name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString dir() const { return m_dir.path(); }

    QTemporaryDir m_dir;
    AtomicFileWriter m_writer;
};

// These must match the names the stores use, or put() would lay down a file that no store reads.
const QString kCheck = u"update_check_state.json"_s;
const QString kInstall = u"update_install_state.json"_s;
const QString kStaged = u"update_staged_record.json"_s;
const QString kBoot = u"update_boot_attempts.json"_s;

// Each row pairs a file's text with what a store reports for it. Text that is not a JSON object,
// or a value of the wrong type, costs one log line; null, a missing key and a date that does not
// parse just leave the value unset, without a line.
TEST_F(UpdateStateFiles, CheckStateLoadsLeniently)
{
    const QDateTime checked(QDate(2026, 12, 1), QTime(8, 30), Qt::UTC);
    const QDateTime published(QDate(2026, 11, 2), QTime(10, 0), Qt::UTC);
    struct Case {
        const char *what;
        std::optional<QByteArray> file;
        std::optional<QString> etag;
        std::optional<QDateTime> lastChecked;
        std::optional<QDateTime> pubDate;
        int failures;
        int logLines;
    };
    // The reading order decides how much a bad value costs. A number for etag, which is read
    // first, leaves even the valid lastCheckedAt unset, while a bad failure count, read last,
    // loses only itself.
    const Case cases[] = {
        {"absent", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0, 0},
        {"not JSON", "{etag", std::nullopt, std::nullopt, std::nullopt, 0, 1},
        {"not an object", "[]", std::nullopt, std::nullopt, std::nullopt, 0, 1},
        {"all four",
            R"({"etag":"\"e1\"","lastVerifiedManifestPubDate":"2026-11-02T10:00:00Z",)"
            R"("consecutiveSignatureFailures":2,"lastCheckedAt":"2026-12-01T08:30:00.000Z"})",
            u"\"e1\""_s, checked, published, 2, 0},
        // Read in the order etag, lastCheckedAt, pubDate, failures: what came before the bad value stays.
        {"failures as text",
            R"({"etag":"e","lastVerifiedManifestPubDate":"2026-11-02T10:00:00Z",)"
            R"("consecutiveSignatureFailures":"2","lastCheckedAt":"2026-12-01T08:30:00Z"})",
            u"e"_s, checked, published, 0, 1},
        {"etag a number", R"({"etag":5,"lastCheckedAt":"2026-12-01T08:30:00Z"})", std::nullopt, std::nullopt,
            std::nullopt, 0, 1},
        {"a date that does not parse",
            R"({"etag":null,"lastCheckedAt":"soon","consecutiveSignatureFailures":null})", std::nullopt,
            std::nullopt, std::nullopt, 0, 0},
    };
    for (const Case &c : cases) {
        // Clears the previous row's file, so a row without one really starts from nothing.
        QFile::remove(path(kCheck));
        if (c.file)
            put(kCheck, *c.file);
        // Set up before the store exists, so that a line logged while it loads is caught.
        CapturedLog log;
        const UpdateCheckStateStore store(dir(), m_writer);
        EXPECT_EQ(store.etag(), c.etag) << c.what;
        EXPECT_EQ(store.lastCheckedAt(), c.lastChecked) << c.what;
        EXPECT_EQ(store.lastVerifiedManifestPubDate(), c.pubDate) << c.what;
        EXPECT_EQ(store.consecutiveSignatureFailures(), c.failures) << c.what;
        // This one stops the test on a mismatch, because first() below needs a line to be there.
        ASSERT_EQ(log.lines().size(), c.logLines) << c.what;
        if (c.logLines) {
            EXPECT_TRUE(log.lines().first().startsWith(
                u"tillora-update: the update check-state file is unreadable (starting fresh) ("_s))
                << c.what;
        }
    }
}

// The setters run in the order lastCheckedAt, etag, failures, yet the file has its own fixed key
// order. One wait after the last setter covers all three.
TEST_F(UpdateStateFiles, QuickSettersEndInOneFileWithAllOfThemInTheTablesOrder)
{
    {
        UpdateCheckStateStore store(dir(), m_writer);
        store.setLastCheckedAt(QDateTime(QDate(2026, 12, 1), QTime(8, 30), Qt::UTC));
        store.setEtag(u"\"abc\""_s);
        store.setConsecutiveSignatureFailures(3);
        await(store.whenWritten());
    }
    // The bytes are compared whole, so the key order, the null for the date that was not set, the
    // milliseconds and the closing newline are all part of the format.
    EXPECT_EQ(contents(kCheck),
        R"({"etag":"\"abc\"","lastVerifiedManifestPubDate":null,"consecutiveSignatureFailures":3,)"
        R"("lastCheckedAt":"2026-12-01T08:30:00.000Z"})"
        "\n");
    const UpdateCheckStateStore again(dir(), m_writer);
    EXPECT_EQ(again.etag(), u"\"abc\""_s);
    EXPECT_EQ(again.consecutiveSignatureFailures(), 3);
}

TEST_F(UpdateStateFiles, AFailedWriteIsLoggedAndTheNextOneStillLands)
{
    UpdateCheckStateStore store(dir(), m_writer);
    // The inner folder keeps the one in the way from being empty, so it cannot simply be replaced
    // by a file.
    ASSERT_TRUE(QDir(dir()).mkpath(kCheck + u"/in-the-way"_s)); // a folder where the file goes
    CapturedLog log;
    // The setter itself reports nothing; the failed write shows in the log alone, and
    // whenWritten() still completes.
    store.setEtag(u"first"_s);
    await(store.whenWritten());
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_EQ(log.lines().first(),
        u"tillora-update: could not write the update check-state file (tl::FileWriteFailure)"_s);
    ASSERT_TRUE(QDir(path(kCheck)).removeRecursively());
    // Sets a different field on purpose: the etag can reach the disk now only if a write carries
    // the whole state, not just the change.
    store.setConsecutiveSignatureFailures(1);
    await(store.whenWritten());
    const UpdateCheckStateStore again(dir(), m_writer);
    EXPECT_EQ(again.etag(), u"first"_s); // memory stayed right and the next write carried it
    EXPECT_EQ(again.consecutiveSignatureFailures(), 1);
}

TEST_F(UpdateStateFiles, InstallStateRoundTripsAndLoadsLeniently)
{
    {
        UpdateInstallStateStore store(dir(), m_writer);
        // Given as 12 then 9, and expected in the file as 9 then 12: the keys go out in number
        // order, where sorting them as text would put "12" first.
        store.setFailedInstallAttempts({{12, 1}, {9, 3}});
        store.setPersistedInstalledSequence(8);
        await(store.whenWritten());
    }
    EXPECT_EQ(contents(kInstall),
        R"({"persistedInstalledSequence":8,"failedInstallAttempts":{"9":3,"12":1}})"
        "\n");
    EXPECT_EQ(UpdateInstallStateStore(dir(), m_writer).failedInstallAttempts(),
        (std::map<qint64, int> {{9, 3}, {12, 1}}));

    struct Case {
        QByteArray file;
        std::optional<qint64> installed;
        std::map<qint64, int> attempts;
        int logLines;
    };
    // The sequence is read before the attempts. A bad attempts entry therefore keeps the sequence
    // 4 but drops the whole map, even the good "5":1 beside "x5", while a bad sequence loses both.
    const Case cases[] = {
        {R"({"persistedInstalledSequence":null,"failedInstallAttempts":null})", std::nullopt, {}, 0},
        {R"({"persistedInstalledSequence":4})", 4, {}, 0},
        {R"({"persistedInstalledSequence":4,"failedInstallAttempts":{"5":1,"x5":2}})", 4, {}, 1},
        {R"({"persistedInstalledSequence":4,"failedInstallAttempts":{"5":"1"}})", 4, {}, 1},
        {R"({"persistedInstalledSequence":"4","failedInstallAttempts":{"5":1}})", std::nullopt, {}, 1},
        {"garbage", std::nullopt, {}, 1},
    };
    for (const Case &c : cases) {
        put(kInstall, c.file);
        CapturedLog log;
        const UpdateInstallStateStore store(dir(), m_writer);
        EXPECT_EQ(store.persistedInstalledSequence(), c.installed) << c.file.constData();
        EXPECT_EQ(store.failedInstallAttempts(), c.attempts) << c.file.constData();
        EXPECT_EQ(log.lines().size(), c.logLines) << c.file.constData();
    }
}

TEST_F(UpdateStateFiles, TheStagedRecordNeedsEveryKey)
{
    // The same store reads every version of the file below, so read() must go by what is on disk
    // at that moment and not by what was last written through it.
    StagedUpdateRecordStore store(dir(), m_writer);
    EXPECT_EQ(store.read(), std::nullopt);
    const StagedUpdateRecord record {u"2.1.0"_s, 7, u"https://feed.example/a.tar.gz"_s, QString(64, u'a'),
        1024, u"/opt/tillora.updates/ready/2.1.0"_s, u"/opt/tillora.updates/staging/a.tar.gz"_s,
        QString(64, u'c')};
    await(store.write(record));
    EXPECT_EQ(store.read(), record);
    EXPECT_TRUE(contents(kStaged).startsWith(R"({"version":"2.1.0","sequence":7,"artifactUrl":)"));

    CapturedLog log;
    // Renames one key of an otherwise complete record, so the missing field is the sole reason to
    // refuse it.
    put(kStaged,
        QString::fromUtf8(contents(kStaged)).replace(u"stagedArtifactFilePath"_s, u"elsewhere"_s).toUtf8());
    EXPECT_EQ(store.read(), std::nullopt);
    put(kStaged, R"({"version":"2.1.0","sequence":"7"})");
    EXPECT_EQ(store.read(), std::nullopt);
    // Text that does not parse gets a different log line, one ending in the error's type; a
    // missing or mistyped field is called malformed.
    put(kStaged, "{");
    EXPECT_EQ(store.read(), std::nullopt);
    EXPECT_EQ(log.lines(),
        (QStringList {u"tillora-update: the staged-update record has a malformed field (treated as none)"_s,
            u"tillora-update: the staged-update record has a malformed field (treated as none)"_s,
            u"tillora-update: the staged-update record is unreadable (treated as none) (tl::update::StateFileError)"_s}));
    store.clear();
    EXPECT_FALSE(QFile::exists(path(kStaged)));
    store.clear(); // nothing there: nothing to say
    EXPECT_EQ(log.lines().size(), 3);
}

TEST_F(UpdateStateFiles, AFailedDeletionIsLoggedByTypeNameOnly)
{
    // A folder with something in it cannot be removed as a file, which makes the deletion fail.
    ASSERT_TRUE(QDir(dir()).mkpath(kStaged + u"/held"_s));
    CapturedLog log;
    StagedUpdateRecordStore(dir(), m_writer).clear();
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(
        log.lines().first().startsWith(u"tillora-update: could not delete the staged-update record ("_s));
    // The log line must not give away where the user's files are.
    EXPECT_FALSE(log.lines().first().contains(dir()));
}

// Follows the count through several processes: pid 100 records sequence 5 twice and stays at 1,
// pid 101 brings it to 2, and pid 102 with sequence 6 begins again at 1. The file holds the pid
// next to the count.
TEST_F(UpdateStateFiles, ALaunchIsCountedOncePerProcess)
{
    LaunchBootGuard first(dir(), m_writer, 100);
    EXPECT_EQ(await(first.recordBootAttempt(5)), 1);
    EXPECT_EQ(await(first.recordBootAttempt(5)), 1);
    EXPECT_EQ(contents(kBoot),
        R"({"sequence":5,"attempts":1,"pid":100})"
        "\n");
    LaunchBootGuard second(dir(), m_writer, 101);
    EXPECT_EQ(await(second.recordBootAttempt(5)), 2);
    EXPECT_EQ(
        await(LaunchBootGuard(dir(), m_writer, 102).recordBootAttempt(6)), 1); // another build starts over
    // Confirming stores a zero count for the given sequence under the confirming guard's own pid,
    // so 101 replaces the 102 that wrote last.
    await(second.confirmSuccessfulBoot(6));
    EXPECT_EQ(contents(kBoot),
        R"({"sequence":6,"attempts":0,"pid":101})"
        "\n");
    CapturedLog log;
    put(kBoot, "{]");
    // An unreadable counter is taken as no earlier launches, so this one counts as the first.
    EXPECT_EQ(await(LaunchBootGuard(dir(), m_writer, 103).recordBootAttempt(6)), 1);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(
        log.lines().first().startsWith(u"tillora-update: the boot-attempt counter is unreadable (reset)"_s));
}

} // namespace
} // namespace tl::update
