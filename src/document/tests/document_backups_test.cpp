// The manager's backups of the open document, restoring one over it through
// the open chain, the doctor's backup before a repair, and the two notices
// raised when a document becomes the open one.
#include "manager_fixture.h"
#include "tl_core/message_ids.h"

#include "tl_document/doctor_service.h"
#include "tl_document/document_database_calls.h"
#include "tl_document/document_notices.h"
#include "tl_document/document_open.h"
#include "tl_document/document_session.h"

#include "tl_l10n/app_localizations.h"
#include "tl_sql/sql_failure.h"

#include <QFile>
#include <QFileInfo>

using namespace tl;
using namespace tl::document;
using namespace tl::document::fixtures;
using test_support::spinUntil;

namespace {

// Drives the manager through backups, restores, repairs and reopenings, and checks what is left
// afterwards in the open document and in its backup folder. A test marks a state by writing a
// setting through the current session, takes a backup, changes the setting and then looks at which
// value survives. Session pointers tell the outcomes apart: a refused restore leaves the same
// session open, while a completed one closes it and opens another. The lock test has a fixture of
// its own, because its hook must be wired before the manager boots.
class DocumentBackupsTest : public ManagerTest {
protected:
    // Leaves the new document as the manager's current one, which setSetting and setting rely on.
    // The returned path has the same form as current().path, so the two can be compared directly.
    QString openNew(const QString &name)
    {
        const QString path = file(name);
        createDocument(path);
        await(manager->openDocument(path));
        return path;
    }
    // Key and value are captured by copy, since the lambda is handed to the session to run. The
    // await holds the test until the write is done, so a backup taken on the next line contains
    // it.
    void setSetting(const QString &key, const QString &value)
    {
        await(manager->current().session->run(
            [key, value](db::AppDatabase &database) { database.setSetting(key, value); }));
    }
    // Asks for the current session at each call, so after a restore it reads the reopened file and
    // not the one that was replaced.
    std::optional<QString> setting(const QString &key)
    {
        return await(manager->current().session->run(
            [key](db::AppDatabase &database) { return database.getSetting(key); }));
    }

    // Gone before the manager it listens to.
    std::unique_ptr<DocumentNotices> notices;
};

TEST_F(DocumentBackupsTest, EachEntryPointBacksUpUnderItsReason)
{
    // This is the home database, which openNew replaces as the open one. From then on the pointer
    // serves only as an identity to compare; the test does not read through it.
    const DocumentDatabase *before = manager->openDatabase().value();
    const QString doc = openNew(QStringLiteral("Budget.tldb"));
    // Read after the open, so whatever the open itself did to the epoch stays out of the
    // difference checked below.
    const int epoch = manager->backupEpoch();
    EXPECT_TRUE(await(manager->snapshotBeforeImport()).has_value());
    EXPECT_TRUE(await(manager->manualSnapshot()).has_value());
    EXPECT_TRUE(await(manager->snapshotBeforeArchive()).has_value());
    // A catch-up begun on a database that is no longer open takes none.
    EXPECT_FALSE(await(manager->snapshotBeforeCatchUp(before)).has_value());
    const auto made = await(manager->snapshotBeforeCatchUp(manager->openDatabase().value()));
    ASSERT_TRUE(made.has_value());
    EXPECT_TRUE(QFileInfo::exists(*made));
    // Import, manual, archive and the second catch-up make four backups. The catch-up refused for
    // the old database must not move the epoch, so the difference is exactly 4.
    EXPECT_EQ(manager->backupEpoch(), epoch + 4);
    QStringList reasons = reasonsOf(doc);
    // Sorting frees the comparison from the order in which backups are listed. The fifth reason,
    // on-open, comes from openNew.
    reasons.sort();
    EXPECT_EQ(reasons,
        (QStringList {QStringLiteral("manual"), QStringLiteral("on-open"), QStringLiteral("pre-archive"),
            QStringLiteral("pre-catch-up"), QStringLiteral("pre-import")}));
}

TEST_F(DocumentBackupsTest, RestorePutsTheBackupInPlaceAndOpensItAgain)
{
    const QString doc = openNew(QStringLiteral("Budget.tldb"));
    setSetting(QStringLiteral("probe"), QStringLiteral("kept"));
    const auto backup = await(manager->manualSnapshot());
    ASSERT_TRUE(backup.has_value());
    // Written after the backup, so finding "kept" at the end proves that the content came from the
    // backup.
    setSetting(QStringLiteral("probe"), QStringLiteral("later"));
    // Keeps the old session object alive after the manager has let go of it, so that it can still
    // be asked whether it was closed.
    auto old = manager->current().session;

    // Notes at each session change whether the new current session is a placeholder. The expected
    // {true, false} means exactly two changes: first a placeholder while the file is replaced,
    // then the reopened document.
    QList<bool> placeholders;
    QObject::connect(manager.get(), &DocumentManager::sessionChanged, manager.get(),
        [&] { placeholders << manager->current().isPlaceholder; });
    await(manager->restoreFromBackup(*backup));

    EXPECT_EQ(manager->current().path, doc);
    EXPECT_EQ(placeholders, (QList<bool> {true, false}));
    EXPECT_TRUE(old->isClosed());
    EXPECT_EQ(setting(QStringLiteral("probe")), QStringLiteral("kept"));
    // The state that gets overwritten is itself backed up first, so the value "later" can still be
    // recovered.
    EXPECT_TRUE(reasonsOf(doc).contains(QStringLiteral("pre-restore")));
}

// The settings go into the document the manager booted with, as nothing else is opened here. It
// has no path in current(), so the restore has to come back to a state without a path that is
// still a real document and not a placeholder.
TEST_F(DocumentBackupsTest, TheHomeDocumentIsRestoredInPlace)
{
    setSetting(QStringLiteral("probe"), QStringLiteral("kept"));
    const auto backup = await(manager->manualSnapshot());
    ASSERT_TRUE(backup.has_value());
    setSetting(QStringLiteral("probe"), QStringLiteral("later"));
    await(manager->restoreFromBackup(*backup));
    EXPECT_FALSE(manager->current().path.has_value());
    EXPECT_FALSE(manager->current().isPlaceholder);
    EXPECT_EQ(setting(QStringLiteral("probe")), QStringLiteral("kept"));
}

TEST_F(DocumentBackupsTest, ADamagedBackupIsRefusedAndNothingChanges)
{
    const QString doc = openNew(QStringLiteral("Budget.tldb"));
    const QString damaged = file(QStringLiteral("damaged.tldb"));
    QFile f(damaged);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A run of 'x' lacks the header that every SQLite database file starts with, so the file
    // cannot pass as a database.
    f.write(QByteArray(8192, 'x'));
    f.close();
    auto session = manager->current().session;
    EXPECT_THROW(await(manager->restoreFromBackup(damaged)), BackupRestoreRefusedFailure);
    // The same session, still open, and no pre-restore backup: the chosen file is checked before
    // anything is done to the current document.
    EXPECT_EQ(manager->current().session, session);
    EXPECT_FALSE(session->isClosed());
    EXPECT_FALSE(reasonsOf(doc).contains(QStringLiteral("pre-restore")));
}

TEST_F(DocumentBackupsTest, OnlyADocumentOfAKnownVersionIsPutBack)
{
    const QString doc = openNew(QStringLiteral("Budget.tldb"));
    const QString unrelated = file(QStringLiteral("notes.db"));
    {
        // The inner block closes this connection before the file is offered for a restore.
        db::Connection other(unrelated);
        // A sound database with a version number of its own, so a check for damage alone would let
        // it through. It has to be turned down for what it holds.
        other.exec(
            "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('x'); PRAGMA user_version = 3;");
    }
    const QString newer = file(QStringLiteral("newer.tldb"));
    // Version 45 is newer than this code knows; the downgrade cases further down treat 44 as not
    // newer. Such a file is a real document, so its refusal has a sentence of its own.
    createDocument(newer, {QStringLiteral("PRAGMA user_version = 45")});
    const QString noUid = file(QStringLiteral("no-uid.tldb"));
    // Without document.uid an otherwise complete document counts as no document, and gets the same
    // sentence as the unrelated database.
    createDocument(noUid, {QStringLiteral("DELETE FROM settings WHERE key = 'document.uid'")});
    const AppLocalizationsEn l10n;
    const std::pair<QString, QString> cases[] = {
        {unrelated, l10n.documentBackupNotADocument()},
        {noUid, l10n.documentBackupNotADocument()},
        {newer, l10n.documentBackupTooNew()},
    };
    auto session = manager->current().session;
    for (const auto &[backup, sentence] : cases) {
        // The exception type is the same for all three cases, so the message has to be caught and
        // compared to see that the right reason was given.
        try {
            await(manager->restoreFromBackup(backup));
            ADD_FAILURE() << backup.toStdString() << " was put back";
        } catch (const BackupRestoreRefusedFailure &refused) {
            EXPECT_EQ(tl::AppLocalizationsEn().render(refused.message()), sentence) << backup.toStdString();
        }
        EXPECT_EQ(manager->current().session, session);
    }
    EXPECT_FALSE(session->isClosed());
    EXPECT_FALSE(reasonsOf(doc).contains(QStringLiteral("pre-restore")));
}

TEST_F(DocumentBackupsTest, WithoutItsPreRestoreBackupARestoreChangesNothing)
{
    const QString doc = openNew(QStringLiteral("Budget.tldb"));
    setSetting(QStringLiteral("probe"), QStringLiteral("kept"));
    const auto made = await(manager->manualSnapshot());
    ASSERT_TRUE(made);
    // The backup is copied out of the backup folder, which is deleted next. Otherwise the restore
    // would fail for want of its source and not for want of a pre-restore backup.
    const QString backup = file(QStringLiteral("kept-aside.tldb"));
    ASSERT_TRUE(QFile::copy(*made, backup));
    setSetting(QStringLiteral("probe"), QStringLiteral("current"));
    // The backup folder cannot take another copy.
    const QString folder = backups.backupFolder(doc);
    ASSERT_TRUE(QDir(folder).removeRecursively());
    {
        // A plain file now has the folder's name, so the folder cannot be made again and no backup
        // can be written into it.
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }

    auto session = manager->current().session;
    try {
        await(manager->restoreFromBackup(backup));
        ADD_FAILURE() << "restored without a backup of the current state";
    } catch (const BackupRestoreRefusedFailure &refused) {
        // Damaged and foreign backups raise the same failure type; only the message shows that the
        // missing pre-restore backup was the reason.
        EXPECT_EQ(refused.message(), msg::documentRestoreNoBackup());
    }
    EXPECT_EQ(manager->current().session, session);
    // The value "kept" here would mean that the file was replaced in spite of the refusal.
    EXPECT_EQ(setting(QStringLiteral("probe")), QStringLiteral("current"));
}

namespace {

// Another instance of the program, which sees this one alive.
struct OtherProcess final : ProcessProbe {
    // The id that FakeProbe gives as its own is the one reported alive; every other id is dead.
    // The second argument plays no part.
    Liveness isAlive(qint64 pid, const std::optional<QString> &) const override
    {
        return pid == FakeProbe().ownPid() ? Liveness::alive : Liveness::dead;
    }
    // Must differ from the id of FakeProbe, or a lock held by the manager would look like this
    // process's own.
    qint64 ownPid() const override { return 2000; }
    std::optional<QString> hostName() const override { return QStringLiteral("here"); }
    QString ownImage() const override { return QStringLiteral("tillora"); }
    QString osName() const override { return QStringLiteral("linux"); }
};

// Looks at the file at the one moment of every open before its lock is
// claimed; a base, so that it is there before the manager boots.
struct OpenWatch {
    // May be empty: the hook in RestoreLockTest tests it before calling, so the boot and opens
    // without a watcher pass straight through.
    std::function<void(const QString &path)> beforeClaim;
};

// The order of the bases matters. C++ builds them from left to right, so beforeClaim exists by the
// time ManagerTest boots the manager and the hook reads it.
class RestoreLockTest : protected OpenWatch, public ManagerTest {
protected:
    RestoreLockTest()
        : ManagerTest([this](DocumentManagerOptions &wiring) {
            // The step is used here only as a point of observation. It calls beforeClaim if one is
            // set and then answers notDue.
            wiring.steps.stashProbe = [this](const QString &path) {
                if (beforeClaim)
                    beforeClaim(path);
                return StashProbe::notDue;
            };
        })
    {
    }
    OtherProcess other;
    // Uses the fixture's machine and clock but judges processes through other, which gives a
    // second process's view of the same lock. The member other is declared first because this
    // initialiser needs it.
    DocumentLock otherLock {other, machine, clock};
};

} // namespace

TEST_F(RestoreLockTest, TheDocumentStaysLockedWhileItsFileIsReplaced)
{
    const QString doc = file(QStringLiteral("Budget.tldb"));
    createDocument(doc);
    await(manager->openDocument(doc));
    const auto backup = await(manager->manualSnapshot());
    ASSERT_TRUE(backup);
    // A backup taken while no process held the file carries no lock row.
    DocumentLock::release(*backup);

    QList<bool> held;
    // Runs while the restore reopens the file, after the replacement and before the usual claim of
    // the lock. The backup carries no lock row, so a hold seen at this moment must have been
    // written by the restore itself.
    beforeClaim = [&](const QString &path) {
        if (path == doc)
            held << otherLock.isHeldByAnother(doc);
    };
    await(manager->restoreFromBackup(*backup));
    // The callback refers to the local list, which is gone before the fixture is torn down, so it
    // must not stay set.
    beforeClaim = {};
    EXPECT_EQ(manager->current().path, doc);
    // One entry means the document was opened once in the restore, and true means its lock was
    // already there. A false would mark a gap in which another process could take the document.
    EXPECT_EQ(held, QList<bool> {true}) << "the restored file came without this process's lock";
    EXPECT_THROW(otherLock.acquire(doc), DocumentLockedFailure);
}

TEST_F(DocumentBackupsTest, ARepairRunsOnlyAfterItsBackupWasMade)
{
    const QString doc = openNew(QStringLiteral("Budget.tldb"));
    await(manager->current().session->run([](db::AppDatabase &database) {
        // With foreign keys enforced, SQLite would reject a split that points at transaction 9,
        // which this document does not hold. The orphaned row gives the audit its single finding.
        database.connection().exec("PRAGMA foreign_keys=OFF");
        database.connection().exec("INSERT INTO transaction_splits(transaction_id, amount) VALUES (9, '1')");
    }));
    auto session = manager->current().session;
    // The doctor gets its backup step from the manager, bound to this session, and runs it before
    // a repair. If that step yields no backup, repairOne throws and leaves the data alone.
    DoctorService doctor(session, manager->attachmentService(), {},
        DoctorService::Services {.snapshotBeforeRepair = manager->repairSnapshotFor(session)});
    const AuditReport report = await(doctor.runAudit());
    ASSERT_EQ(report.findings.size(), 1);

    // The backups folder cannot be made: the repair is refused.
    const QString folder = backups.backupFolder(doc);
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW((void)await(doctor.repairOne(report.findings.front())), RepairBackupFailure);
    // The finding is still there, so the refused repair did not touch the database.
    EXPECT_EQ(await(doctor.runAudit()).findings.size(), 1);

    // With the blocking file gone the folder can be made again, and the same finding can now be
    // repaired.
    ASSERT_TRUE(QFile::remove(folder));
    EXPECT_TRUE(await(doctor.repairOne(report.findings.front())));
    EXPECT_TRUE(await(doctor.runAudit()).isClean());
    EXPECT_TRUE(reasonsOf(doc).contains(QStringLiteral("pre-repair")));
}

TEST_F(DocumentBackupsTest, ALockedDocumentIsNotTakenForADamagedOne)
{
    const QString doc = file(QStringLiteral("Held.tldb"));
    {
        // Made and closed directly, so the exclusive hold below is the one thing that stands in
        // the way of the open.
        auto database = db::AppDatabase::forFile(doc, clock);
        database->ensureSeeded();
        database->close();
    }
    db::Connection holder(doc);
    // In WAL mode BEGIN EXCLUSIVE alone would still admit readers. The exclusive locking mode
    // shuts them out as well, so even the first read of the open meets the lock.
    holder.exec("PRAGMA locking_mode=EXCLUSIVE");
    holder.exec("BEGIN EXCLUSIVE");
    try {
        await(manager->openDocument(doc));
        ADD_FAILURE() << "opened a document held exclusively";
    } catch (const DocumentCorruptFailure &) {
        ADD_FAILURE() << "a busy document was taken for a damaged one";
    } catch (const db::SqlFailure &e) {
        // Either SQLite code for a file in use will do. What counts is that the caller learns of a
        // busy file and is not sent towards a repair or a restore.
        EXPECT_TRUE(e.primaryCode() == db::result::busy || e.primaryCode() == db::result::locked) << e.what();
    }
    EXPECT_FALSE(manager->current().path.has_value());
}

// --- notices ------------------------------------------------------------------------

struct DowngradeCase {
    // Text as it stands in the setting. A leading v is accepted: "v45" is read as version 45.
    const char *pending;
    // Null clears the announced setting instead of writing one.
    const char *announced;
    bool backupTaken;
    // 0: no notice; 1: with the backup; 2: without.
    int notice;
    // Whether the pending setting outlives the judgement. It is dropped when there is nothing to
    // tell and kept while a notice is due.
    bool pendingStays;
};

TEST_F(DocumentBackupsTest, TheDowngradeNoticeShowsOncePerNewerVersion)
{
    const QString doc = openNew(QStringLiteral("Budget.tldb"));
    // 44 is not newer, and 45 was already announced, so the first two rows give no notice. In the
    // third, 45 is above the announced 44 and no backup exists, so the text without a backup is
    // due. The row with a backup comes last because that backup stays in the folder and would
    // change the answer for a row after it.
    const DowngradeCase cases[] = {
        {"44", nullptr, false, 0, false},
        {"45", "45", false, 0, false},
        {"v45", "44", false, 2, true},
        {"45", nullptr, true, 1, true},
    };
    for (const DowngradeCase &c : cases) {
        SCOPED_TRACE(c.pending);
        setSetting(QStringLiteral("doctor.downgradeNoticePending"), QString::fromLatin1(c.pending));
        if (c.announced)
            setSetting(QStringLiteral("doctor.downgradeNoticeAnnounced"), QString::fromLatin1(c.announced));
        else
            await(manager->current().session->run([](db::AppDatabase &database) {
                database.clearSetting(QStringLiteral("doctor.downgradeNoticeAnnounced"));
            }));
        if (c.backupTaken) {
            ASSERT_TRUE(backups.snapshotFile(doc, QStringLiteral("pre-downgrade-v45")).has_value());
        }
        const auto notice = await(judgeDowngradeNotice(manager->current().session, doc, backups));
        EXPECT_EQ(notice.has_value(), c.notice != 0);
        if (notice) {
            EXPECT_EQ(notice->version, 45);
            EXPECT_EQ(notice->text,
                c.notice == 1 ? msg::doctorLastDowngrade() : msg::doctorLastDowngradeNoBackup());
        }
        EXPECT_EQ(setting(QStringLiteral("doctor.downgradeNoticePending")).has_value(), c.pendingStays);
        if (notice) {
            // Judging a due notice does not settle it. Marking it as shown records 45 as
            // announced, and the same judgement then finds nothing to say.
            await(markDowngradeNoticeShown(*notice));
            EXPECT_FALSE(await(judgeDowngradeNotice(manager->current().session, doc, backups)).has_value());
            EXPECT_EQ(setting(QStringLiteral("doctor.downgradeNoticeAnnounced")), QStringLiteral("45"));
        }
    }
}

TEST_F(DocumentBackupsTest, AnotherFileOfTheSameSyncedDocumentIsNamed)
{
    const QString here = file(QStringLiteral("Here.tldb"));
    const QList<DocumentMeta> list {
        {here, QStringLiteral("Here"), {}, {}, {}, QStringLiteral("u1")},
        {file(QStringLiteral("Stranger.tldb")), QStringLiteral("Stranger"), {}, {}, {}, QStringLiteral("u2")},
        {file(QStringLiteral("There.tldb")), QStringLiteral("There"), {}, {}, {}, QStringLiteral("u1")},
    };
    // Here.tldb shares the uid but is the path asked from, and Stranger.tldb has another uid, so
    // There.tldb is left.
    EXPECT_EQ(otherPlaceOfDocument(QStringLiteral("u1"), here, list), file(QStringLiteral("There.tldb")));
    // The first two entries hold just the file itself and a stranger, so there is no other place
    // to name.
    EXPECT_EQ(otherPlaceOfDocument(QStringLiteral("u1"), here, list.mid(0, 2)), std::nullopt);
}

TEST_F(DocumentBackupsTest, TheNoticesFollowTheOpenDocument)
{
    notices = std::make_unique<DocumentNotices>(*manager, nullptr, &recents);
    // The judgement finishes some time after a document becomes the open one, so the notices may
    // be read only once isJudged is true.
    EXPECT_TRUE(spinUntil([&] { return notices->isJudged(); }));
    EXPECT_FALSE(notices->downgradeNotice().has_value());

    const QString doc = file(QStringLiteral("Budget.tldb"));
    {
        // The settings are in the file before the manager opens it, because the notices are judged
        // when the document becomes the open one.
        auto database = db::AppDatabase::forFile(doc, clock);
        database->ensureSeeded();
        database->setSetting(QStringLiteral("doctor.downgradeNoticePending"), QStringLiteral("45"));
        database->setSetting(QStringLiteral("sync.documentUid"), QStringLiteral("u1"));
        database->close();
    }
    const QString copy = file(QStringLiteral("Copy.tldb"));
    // A byte copy carries the same sync.documentUid, which makes the two files two places of one
    // document. It is taken after the close, when SQLite has no changes left outside the main
    // file.
    ASSERT_TRUE(QFile::copy(doc, copy));
    // The copy is opened first so that the recent documents know it by the time Budget.tldb is
    // judged.
    await(manager->openDocument(copy));
    await(manager->openDocument(doc));
    ASSERT_TRUE(spinUntil([&] { return notices->isJudged(); }));
    ASSERT_TRUE(notices->downgradeNotice().has_value());
    EXPECT_EQ(notices->downgradeNotice()->version, 45);
    ASSERT_TRUE(notices->sameDeviceDuplicate().has_value());
    EXPECT_EQ(notices->sameDeviceDuplicate()->otherPath, copy);

    // The welcome page raises no downgrade notice.
    await(manager->closeDocument());
    ASSERT_TRUE(spinUntil([&] { return notices->isJudged(); }));
    EXPECT_FALSE(notices->downgradeNotice().has_value());
}

} // namespace
