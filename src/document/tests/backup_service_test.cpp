// Backups over temporary documents: names and folders, listing and pruning,
// and copies that hold every committed page.
#include "tl_document/backup_service.h"

#include "tl_core/failure.h"
#include "tl_core/time/clock.h"
#include "tl_sql/connection.h"
#include "tl_sql/sql_failure.h"
#include "tl_store/app_database.h"
#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>

using namespace tl;
using namespace tl::document;
using namespace std::chrono_literals;

namespace {

// Runs the backup service on real database files in a temporary directory, with a clock that moves
// only when a test advances it, so the stamps in file names are known beforehand. The test
// documents keep their rows in the write-ahead log behind an open connection, so a copy that
// overlooks the log comes out short. Snapshots are followed from naming and copying to listing and
// pruning, and the rule that picks what to prune is also tested on plain entries without files.
const std::array<unsigned char, 32> key32 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
    19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

class BackupServiceTest : public ::testing::Test {
protected:
    // Runs after the members are initialized, so the service is constructed before its support
    // folder exists.
    BackupServiceTest() { QDir().mkpath(support()); }

    QString appSupport() const { return QDir(m_dir.path()).filePath(QStringLiteral("appdata")); }
    QString support() const { return QDir(appSupport()).filePath(QStringLiteral("Tillora")); }
    QString outside(const QString &name) const { return QDir(m_dir.path()).filePath(name); }

    // A document in write-ahead-log mode whose last rows are still in the
    // log: the connection stays open and is never checkpointed.
    std::unique_ptr<db::Connection> documentWithRowsInLog(
        const QString &path, std::span<const unsigned char> key = {})
    {
        auto c = std::make_unique<db::Connection>(path, db::OpenOptions {.key = key});
        c->exec("PRAGMA journal_mode=WAL");
        // Zero turns automatic checkpoints off. SQLite also empties the log when the last
        // connection closes, so the caller must hold the returned connection for as long as the
        // rows have to stay in the log.
        c->exec("PRAGMA wal_autocheckpoint=0");
        c->exec("CREATE TABLE t(x TEXT)");
        c->exec("INSERT INTO t VALUES ('kept'), ('also kept')");
        return c;
    }
    // Opens read-only so that counting leaves the file's content alone. A keyed file opened
    // without its key throws, which one of the tests relies on.
    static int rowsIn(const QString &path, std::span<const unsigned char> key = {})
    {
        db::Connection c(path, {.mode = db::OpenMode::readOnly, .key = key});
        auto s = c.prepare("SELECT count(*) FROM t");
        s.step();
        return int(s.columnInt64(0));
    }
    // Returns void because a fatal assertion needs that; a failure ends this helper but not the
    // test that called it. One byte is enough where just the name or the presence of a file
    // matters.
    static void touch(const QString &path)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }

    // The order matters: the service is initialized from paths inside the directory and from the
    // clock, so both must be declared before it.
    QTemporaryDir m_dir;
    // Local time, because the stamps in file names are written and read back as local time.
    ManualClock clock {QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30), Qt::LocalTime)};
    BackupService backups {support(), appSupport(), clock};
};

// Builds the path from the reason and the minute, so expected results can be written as text:
// "on-open" and 3 give "/b/on-open-3", taken at 00:03.
BackupEntry entry(const QString &reason, int minutesAfter)
{
    return {QStringLiteral("/b/%1-%2").arg(reason).arg(minutesAfter),
        QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::LocalTime).addSecs(minutesAfter * 60), reason, 1};
}

} // namespace

TEST_F(BackupServiceTest, NamesBackupsByDocumentStampAndReasonInTheirFolder)
{
    const QString inside = QDir(support()).filePath(QStringLiteral("Budget.tldb"));
    EXPECT_EQ(backups.backupFolder(inside), QDir(support()).filePath(QStringLiteral("Backups")));
    EXPECT_EQ(backups.backupFileName(inside, QStringLiteral("pre-import")),
        QStringLiteral("Budget_bk_20240501-102030_pre-import.tldb"));
    // Outside the support directory: one folder per path, by its key; letter
    // case makes another path.
    const QString external = backups.backupFolder(outside(QStringLiteral("Doc.tldb")));
    EXPECT_TRUE(external.startsWith(QDir(support()).filePath(QStringLiteral("ExternalBackups/"))));
    EXPECT_NE(external, backups.backupFolder(outside(QStringLiteral("doc.tldb"))));
    // A fixed expected value pins the key's derivation. If it changed, a document outside the
    // support directory would get another backup folder and its earlier backups would no longer be
    // listed.
    EXPECT_EQ(BackupService::pathKey(QStringLiteral("/data/Doc.tldb")), QStringLiteral("0a037245e9955c35"));
}

TEST_F(BackupServiceTest, SnapshotCopiesTheDocumentAndItsKeyContainerAndListsIt)
{
    const QString doc = outside(QStringLiteral("Doc.tldb"));
    auto open = documentWithRowsInLog(doc);
    touch(BackupService::sidecarPath(doc));

    const auto made = backups.snapshotFile(doc, QStringLiteral("manual"));
    ASSERT_TRUE(made.has_value());
    // Both rows were still in the log when the snapshot was taken, so a count of two proves that
    // the log was included.
    EXPECT_EQ(rowsIn(*made), 2);
    EXPECT_TRUE(QFileInfo::exists(BackupService::sidecarPath(*made)));
    const auto listed = backups.list(doc);
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].reason, QStringLiteral("manual"));
    EXPECT_EQ(listed[0].takenAt, QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30), Qt::LocalTime));
    // A manual backup from the same day does not count here; the answer turns true once an
    // "on-open" one exists. The clock stands still between the two, so the reason alone keeps
    // their file names apart.
    EXPECT_FALSE(backups.hasSnapshotToday(doc));
    ASSERT_TRUE(backups.snapshotFile(doc, QStringLiteral("on-open")));
    EXPECT_TRUE(backups.hasSnapshotToday(doc));
    // A missing document is reported by an empty result, not by an exception.
    EXPECT_FALSE(backups.snapshotFile(outside(QStringLiteral("missing.tldb")), QStringLiteral("manual")));
}

TEST_F(BackupServiceTest, ConsistentCopyOfAPathWithApostrophes)
{
    // An apostrophe would end a quoted SQL string early if a path were put into a statement
    // unescaped, so the folder, the source and the target each contain one.
    QDir().mkpath(outside(QStringLiteral("O'Brien's files")));
    const QString doc = outside(QStringLiteral("O'Brien's files/Bob's.tldb"));
    auto open = documentWithRowsInLog(doc);
    const QString target = outside(QStringLiteral("O'Brien's files/copy 'one'.tldb"));
    BackupService::copyDocument(doc, target);
    EXPECT_EQ(rowsIn(target), 2);
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".tmp")));
}

TEST_F(BackupServiceTest, EncryptedCopiesHoldThePagesStillInTheLog)
{
    const QString doc = outside(QStringLiteral("Secret.tldb"));
    auto open = documentWithRowsInLog(doc, key32);
    // Guards the premise: with an empty log the checks below would pass without proving anything.
    ASSERT_GT(QFileInfo(doc + QStringLiteral("-wal")).size(), 0);

    // Through the key: every committed row, and still keyed.
    const QString keyed = outside(QStringLiteral("keyed.tldb"));
    BackupService::copyDocument(doc, keyed, {.key = key32});
    EXPECT_EQ(rowsIn(keyed, key32), 2);
    // Reading the copy without the key must fail, otherwise the copy would have been written in
    // plain form.
    EXPECT_THROW(rowsIn(keyed), db::SqlFailure);

    // Without the key the engine cannot read it, and a byte copy of the main
    // file alone would miss the log: refused, and nothing is left behind.
    const QString blind = outside(QStringLiteral("blind.tldb"));
    EXPECT_THROW(BackupService::copyDocument(doc, blind), Failure);
    EXPECT_FALSE(QFileInfo::exists(blind));
    EXPECT_FALSE(QFileInfo::exists(blind + QStringLiteral(".tmp")));

    // Once the log is empty a byte copy is whole.
    open->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    BackupService::copyDocument(doc, blind);
    EXPECT_EQ(rowsIn(blind, key32), 2);
}

TEST_F(BackupServiceTest, ReadsBothNameFormsOfItsOwnDocumentOnly)
{
    QDir().mkpath(support());
    const QString doc = QDir(support()).filePath(QStringLiteral("A.tldb"));
    const QDir folder(backups.backupFolder(doc));
    QDir().mkpath(folder.path());
    // The first and third names belong to document A, the second to a document whose own name
    // contains a stamp. The others each miss one part of a form: no stamp, a key container's
    // ending, a malformed stamp, an empty reason, no version number, a trailing letter, or no "v".
    const QStringList names = {QStringLiteral("A_bk_20240101-120000_manual.tldb"),
        QStringLiteral("A_bk_20240101-120000_x_bk_20240102-130000_pre_import.tldb"),
        QStringLiteral("A.v3.2024-05-01T10-20-30.tldb"), QStringLiteral("A_renamed by hand.tldb"),
        QStringLiteral("A_bk_20240101-120000_manual.tldb.tlkeys"),
        QStringLiteral("A_bk_2024-bad_manual.tldb"), QStringLiteral("A_bk_20240101-120000_.tldb"),
        QStringLiteral("A.v.2024-05-01T10-20-30.tldb"), QStringLiteral("A.v3.2024-05-01T10-20-30x.tldb"),
        QStringLiteral("A.3.2024-05-01T10-20-30.tldb")};
    for (const QString &n : names)
        touch(folder.filePath(n));

    const auto listed = backups.list(doc);
    ASSERT_EQ(listed.size(), 2);
    // The older form has no reason of its own, so one is made from its version: ".v3." reads as
    // "pre-migration-v3". It comes first because May is newer than January.
    EXPECT_EQ(listed[0].reason, QStringLiteral("pre-migration-v3"));
    EXPECT_EQ(listed[0].takenAt, QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30), Qt::LocalTime));
    // The base name is the part before the last stamped "_bk_"; the reason
    // keeps its underscores.
    EXPECT_TRUE(BackupService::entriesToPrune(listed).isEmpty());
    // Both documents share one backup folder, so the name alone decides. Splitting at the last
    // stamp gives the base "A_bk_20240101-120000_x" and the reason "pre_import".
    const auto other = backups.list(QDir(support()).filePath(QStringLiteral("A_bk_20240101-120000_x.tldb")));
    ASSERT_EQ(other.size(), 1);
    EXPECT_EQ(other[0].reason, QStringLiteral("pre_import"));
    EXPECT_EQ(listed[1].reason, QStringLiteral("manual"));
}

TEST(BackupPruning, KeepsTwentyAndTheNewestOfEveryReason)
{
    struct Case {
        const char *name;
        QList<BackupEntry> newestFirst;
        QStringList expectedPruned; // oldest first
    };
    // There are 25 entries, so five must go. The lone "pre-import" is the oldest but is protected
    // and takes one of the twenty places, which leaves 19 for "on-open" (24 down to 6) and removes
    // 5 to 1.
    QList<BackupEntry> withOldImport;
    for (int i = 24; i >= 1; --i)
        withOldImport << entry(QStringLiteral("on-open"), i);
    withOldImport << entry(QStringLiteral("pre-import"), 0);
    // With 21 different reasons each entry is the newest of its kind, so all stay although that is
    // one over twenty.
    QList<BackupEntry> distinct;
    for (int i = 20; i >= 0; --i)
        distinct << entry(QStringLiteral("reason%1").arg(i), i);
    // Exactly at the limit: twenty entries of one reason lose none.
    QList<BackupEntry> twenty;
    for (int i = 19; i >= 0; --i)
        twenty << entry(QStringLiteral("manual"), i);

    const QList<Case> cases = {
        {"old lone reason survives", withOldImport,
            {QStringLiteral("/b/on-open-1"), QStringLiteral("/b/on-open-2"), QStringLiteral("/b/on-open-3"),
                QStringLiteral("/b/on-open-4"), QStringLiteral("/b/on-open-5")}},
        {"every reason protected", distinct, {}},
        {"twenty kept", twenty, {}},
    };
    for (const Case &c : cases) {
        QStringList pruned;
        for (const auto &e : BackupService::entriesToPrune(c.newestFirst))
            pruned << e.path;
        EXPECT_EQ(pruned, c.expectedPruned) << c.name;
    }
}

TEST_F(BackupServiceTest, PruningDeletesOldBackupsWithTheirKeyContainers)
{
    const QString doc = outside(QStringLiteral("P.tldb"));
    auto open = documentWithRowsInLog(doc);
    touch(BackupService::sidecarPath(doc));
    // The clock advances by a second each time, so the 22 file names differ and their stamps run
    // from 10:20:30 to 10:20:51. No prune call is made here: taking a snapshot prunes by itself.
    for (int i = 0; i < 22; ++i) {
        ASSERT_TRUE(backups.snapshotFile(doc, QStringLiteral("manual")));
        clock.advance(1s);
    }
    const QDir folder(backups.backupFolder(doc));
    EXPECT_EQ(backups.list(doc).size(), 20);
    EXPECT_EQ(folder.entryList({QStringLiteral("*.tlkeys")}, QDir::Files).size(), 20);
    // The list is newest first, so its last entry is the oldest one kept. The stamps 10:20:30 and
    // 10:20:31 are gone.
    EXPECT_EQ(
        backups.list(doc).last().takenAt, QDateTime(QDate(2024, 5, 1), QTime(10, 20, 32), Qt::LocalTime));
}
