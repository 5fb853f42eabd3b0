// Backups put back, deleted and checked; the labels of backup reasons; the
// history of the paths a document was opened at.
#include "tl_document/document_copies.h"

#include "tl_core/time/clock.h"
#include "tl_l10n/app_localizations.h"
#include "tl_sql/connection.h"
#include "tl_store/app_database.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tl;
using namespace tl::document;

namespace {

// Tests the helpers behind backups directly, without a manager: checking a database, putting a
// backup over a document, deleting one, labelling its reason and remembering paths. A document can
// be several files, with a log and a .tlkeys container beside the main one, and a restore has to
// leave a set that belongs together. The restore test writes short texts in place of databases, so
// restoreFile must work on files of any content.
class DocumentCopiesTest : public ::testing::Test {
protected:
    QString file(const QString &name) const { return QDir(dir.path()).filePath(name); }
    // A failed ASSERT_TRUE leaves only this helper; the calling test goes on, though it is marked
    // as failed.
    void write(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // A missing or unreadable file gives an empty array, so a comparison with real content fails
    // instead of crashing.
    QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void database(const QString &path, const char *sql)
    {
        db::Connection c(path);
        c.exec(sql);
    }

    QTemporaryDir dir;
};

TEST_F(DocumentCopiesTest, TheQuickCheckPassesOnlyASoundDatabase)
{
    const QString sound = file(QStringLiteral("sound.tldb"));
    database(sound, "CREATE TABLE t (x); INSERT INTO t VALUES (1)");
    EXPECT_TRUE(quickCheckOk(sound));
    // SQLite can create an empty database on opening a missing path, and that would pass the
    // check. The answer has to be false.
    EXPECT_FALSE(quickCheckOk(file(QStringLiteral("missing.tldb"))));
    const QString junk = file(QStringLiteral("junk.tldb"));
    write(junk, QByteArray(8192, 'x'));
    EXPECT_FALSE(quickCheckOk(junk));
}

TEST_F(DocumentCopiesTest, RestoringPutsTheBackupInPlaceWithItsOwnKeyContainerOrNone)
{
    const QString doc = file(QStringLiteral("doc.tldb"));
    const QString backup = file(QStringLiteral("doc_bk.tldb"));
    write(doc, "current");
    // This log belongs to the old content. Left in place, SQLite could apply it to the restored
    // file.
    write(doc + QStringLiteral("-wal"), "log");
    write(doc + QStringLiteral(".tlkeys"), "current keys");
    write(backup, "backup");
    restoreFile(backup, doc);
    EXPECT_EQ(read(doc), QByteArray("backup"));
    EXPECT_FALSE(QFile::exists(doc + QStringLiteral("-wal")));
    EXPECT_FALSE(QFile::exists(doc + QStringLiteral(".tlkeys"))) << "a plain backup leaves no key container";
    EXPECT_FALSE(QFile::exists(doc + QStringLiteral(".restore.tmp")));

    // Now the backup has a container of its own, so the restore has to bring it along.
    write(backup + QStringLiteral(".tlkeys"), "backup keys");
    restoreFile(backup, doc);
    EXPECT_EQ(read(doc + QStringLiteral(".tlkeys")), QByteArray("backup keys"));

    // The container goes with its backup. True means that the backup is gone, so deleting it a
    // second time also succeeds.
    EXPECT_TRUE(deleteBackup(backup));
    EXPECT_FALSE(QFile::exists(backup));
    EXPECT_FALSE(QFile::exists(backup + QStringLiteral(".tlkeys")));
    EXPECT_TRUE(deleteBackup(backup)) << "nothing left to delete";
}

TEST_F(DocumentCopiesTest, ReasonsShowTheirLabels)
{
    // The schema number is carried into the label: pre-migration-v42 gives "schema v42". A reason
    // without a label, such as pre-repair, is shown as it is.
    const std::pair<const char *, const char *> cases[] = {
        {"on-open", "On open"},
        {"pre-catch-up", "Before posting scheduled transactions"},
        {"pre-archive", "Before archiving"},
        {"pre-migration-v42", "Before upgrade (schema v42)"},
        {"pre-downgrade-v44", "Before downgrade (schema v44)"},
        {"pre-repair", "pre-repair"},
        {"something-else", "something-else"},
    };
    for (const auto &[reason, label] : cases)
        EXPECT_EQ(displayBackupReason(AppLocalizationsEn(), QString::fromLatin1(reason)), QString::fromUtf8(label)) << reason;
}

TEST_F(DocumentCopiesTest, ThePathHistoryKeepsTheThreeLatestPlaces)
{
    ManualClock clock;
    auto db = db::AppDatabase::forFile(file(QStringLiteral("h.tldb")), clock);
    db->ensureSeeded();
    // Opening at the same place again adds no second entry.
    for (int i = 0; i < 3; ++i)
        trackBackupPathHistory(*db, QStringLiteral("/a.tldb"));
    EXPECT_EQ(readBackupPathHistory(*db), QStringList {QStringLiteral("/a.tldb")});
    // From {a}, the steps give {b, a}, {c, b, a}, {a, c, b} and {d, a, c}. A known path moves to
    // the front, and the oldest drops out beyond three.
    for (const char *path : {"/b.tldb", "/c.tldb", "/a.tldb", "/d.tldb"})
        trackBackupPathHistory(*db, QString::fromLatin1(path));
    EXPECT_EQ(readBackupPathHistory(*db), (QStringList {"/d.tldb", "/a.tldb", "/c.tldb"}));
    // Stored text that cannot be parsed counts as an empty history and raises no error.
    db->setSetting(QStringLiteral("backup.pathHistory"), QStringLiteral("{not an array"));
    EXPECT_TRUE(readBackupPathHistory(*db).isEmpty());
    db->close();
}

} // namespace
