// Replacements cut short: a restore killed before each of its steps in a
// child process, a file found plain beside a key container, and a hot
// rollback journal left by a killed writer, each opened through the
// manager's real open paths.
#include "manager_fixture.h"

#include "tl_core/message_ids.h"
#include "tl_document/document_copies.h"
#include "tl_document/document_database_calls.h"
#include "tl_document/document_open.h"
#include "tl_document/document_session.h"

#include "tl_crypto_local/document_encryption_service.h"
#include "tl_crypto_local/sodium_handle.h"
#include "tl_l10n/app_localizations.h"
#include "tl_store/document_key.h"
#include "tl_testing/hot_journal.h"

#include <QFile>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

using namespace tl;
using namespace tl::document;
using namespace tl::document::fixtures;

namespace {

// A view and not a copy: the array must live, unchanged, for as long as the span is used.
std::span<const unsigned char> replacementBytes(const QByteArray &b)
{
    return {reinterpret_cast<const unsigned char *>(b.constData()), std::size_t(b.size())};
}

// One password serves each document encrypted here, so openAsTheUserWould needs none passed to it.
const QByteArray replacementPassword("tr0ub4dor");
const QByteArray replacementRecoveryCode(15, '\x33');

// A base of its own so that the handle exists before ManagerTest's constructor builds the manager,
// which is given its address, and outlives it on the way down. The minimal key derivation cost
// keeps the many unlocks quick.
struct SodiumPart {
    const crypto::Sodium sodium = crypto::Sodium::loadWithMinimalKdfCostForTests();
};

class ReplacementTest : protected SodiumPart, public ManagerTest {
protected:
    ReplacementTest()
        : ManagerTest([this](DocumentManagerOptions &wiring) { wiring.sodium = &sodium; })
    {
    }

    // A document whose setting "probe" holds the value.
    void createProbed(const QString &path, const QString &value)
    {
        // The value goes straight into the SQL text, so it must not contain a single quote.
        createDocument(path,
            {QStringLiteral("INSERT OR REPLACE INTO settings (key, value) VALUES ('probe', '%1')")
                    .arg(value)});
    }
    // Converts the file in place and leaves its key container beside it at sidecarPath, where the
    // tests and copyWithContainer look for it.
    void encrypt(const QString &path)
    {
        (void)await(crypto::DocumentEncryptionService::convertToEncrypted(path, QByteArray(16, '\x07'),
            replacementBytes(replacementPassword), replacementBytes(replacementRecoveryCode), sodium));
    }
    void copyWithContainer(const QString &from, const QString &to)
    {
        // QFile::copy does not overwrite, so the target must not exist yet. The container follows
        // only if there is one, so the same call serves plain and encrypted files.
        ASSERT_TRUE(QFile::copy(from, to));
        if (QFile::exists(BackupService::sidecarPath(from))) {
            ASSERT_TRUE(QFile::copy(BackupService::sidecarPath(from), BackupService::sidecarPath(to)));
        }
    }

    // The flag stays true after a successful unlock, so it records that the file was met as
    // encrypted. Only the command's own errors land in error: a failed unlock throws out of the
    // await.
    struct Opened {
        bool askedForPassword = false;
        std::optional<QString> error;
    };
    // The open command, and the unlock the password prompt would run.
    Opened openAsTheUserWould(const QString &path)
    {
        Opened opened;
        await(openExistingDocument(*manager, path,
            {.onError = [&](const Message &error) { opened.error = AppLocalizationsEn().render(error); },
                .onLockUncertain = [](const QString &) {},
                .onNeedsPassword = [&](const QString &) { opened.askedForPassword = true; }}));
        // The callback only sets a flag, and the unlock runs here once the command has ended, so
        // the second open does not start inside the first.
        if (opened.askedForPassword) {
            const db::DocumentKey key
                = await(manager->unlockWithPassword(path, replacementBytes(replacementPassword)));
            await(manager->openDocument(path, {.documentKey = key.bytes()}));
        }
        return opened;
    }
    // Empty when the setting is missing, which is how a test tells a row that is not there from
    // one with another value.
    std::optional<QString> setting(const QString &key)
    {
        return await(manager->current().session->run(
            [key](db::AppDatabase &database) { return database.getSetting(key); }));
    }
};

// --- a restore killed before each step --------------------------------------------

struct KillCase {
    // Also decides the document, which is of the other kind: a plain backup goes over an encrypted
    // document, and an encrypted backup over a plain one.
    bool encryptedBackup;
    // None: the restore runs to its end.
    std::optional<RestoreStep> killAt;
    // Whether the backup's file has replaced the document's by then.
    bool replaced;
};

// Each case gets a fresh fixture, so no files from one interrupted restore reach the next.
class KilledRestore : public ReplacementTest, public ::testing::WithParamInterface<KillCase> { };

// The child does nothing but the restore, so no thread of the parent is needed.
void restoreUntilKilled(const QString &backup, const QString &document, std::optional<RestoreStep> killAt)
{
    // An exception must not leave this function, or the child would go on running its copy of the
    // test program. Exit code 2 reports it to the parent.
    try {
        // SIGKILL cannot be caught, so no destructor or cleanup runs and the files stay exactly as
        // the step before left them. With no killAt the comparison is never true, and the restore
        // reaches its end.
        restoreFile(backup, document, {.beforeStep = [&](RestoreStep step) {
            if (step == killAt)
                raise(SIGKILL);
        }});
    } catch (...) {
        _exit(2);
    }
    // _exit skips the exit handlers and the buffers inherited from the parent, which would
    // otherwise be run or flushed twice.
    _exit(0);
}

} // namespace

TEST_P(KilledRestore, TheDocumentOpensAsItWasOrAsTheBackup)
{
    const KillCase c = GetParam();
    const QString plain = file(QStringLiteral("plain.tldb"));
    const QString encrypted = file(QStringLiteral("encrypted.tldb"));
    // The setting's value names the kind of file, so reading it after the open shows whose
    // contents won.
    createProbed(plain, QStringLiteral("plain"));
    createProbed(encrypted, QStringLiteral("encrypted"));
    encrypt(encrypted);
    const QString doc = file(QStringLiteral("Budget.tldb"));
    const QString backup = file(QStringLiteral("backup.tldb"));
    copyWithContainer(c.encryptedBackup ? plain : encrypted, doc);
    copyWithContainer(c.encryptedBackup ? encrypted : plain, backup);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        restoreUntilKilled(backup, doc, c.killAt);
    int status = 0;
    // The child must be gone before the document is opened, so that the files are at rest and no
    // one else is writing them.
    waitpid(child, &status, 0);
    // A case with a step must end by a signal. If the restore never reached that step, the child
    // would exit normally and this fails, so no case can pass without its kill.
    if (!c.killAt) {
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    } else {
        ASSERT_TRUE(WIFSIGNALED(status));
    }

    const Opened opened = openAsTheUserWould(doc);
    // The streamed text is evaluated only when the assertion fails, so the error is read only when
    // there is one.
    ASSERT_FALSE(opened.error) << opened.error->toStdString();
    ASSERT_EQ(manager->current().path, doc);
    // The document ends up encrypted in two ways: an encrypted backup that has replaced it (true
    // == true), or a plain backup that has not yet replaced an encrypted document (false ==
    // false). The two mixed cases end up plain.
    const bool nowEncrypted = c.replaced == c.encryptedBackup;
    EXPECT_EQ(opened.askedForPassword, nowEncrypted);
    EXPECT_EQ(setting(QStringLiteral("probe")),
        nowEncrypted ? QStringLiteral("encrypted") : QStringLiteral("plain"));
    // A document that ended up plain must not keep a staged container, which would belong to no
    // file there.
    if (!nowEncrypted) {
        EXPECT_FALSE(QFile::exists(crypto::DocumentEncryptionService::stagedTlKeysPath(doc)));
    }
}

// Seven cases for each kind of backup, 14 in all. The hook runs before its step, so a kill at
// replaceFile still finds the old file, and settleContainer is the first step at which the
// backup's file is in place.
INSTANTIATE_TEST_SUITE_P(EachStep, KilledRestore, ::testing::ValuesIn([] {
    std::vector<KillCase> cases;
    for (const bool encryptedBackup : {false, true}) {
        for (const RestoreStep step : {RestoreStep::copyBackup, RestoreStep::prepareCopy,
                 RestoreStep::dropLog, RestoreStep::stageContainer, RestoreStep::replaceFile})
            cases.push_back({encryptedBackup, step, false});
        cases.push_back({encryptedBackup, RestoreStep::settleContainer, true});
        cases.push_back({encryptedBackup, std::nullopt, true});
    }
    return cases;
}()));

// --- a plain file beside a key container ---------------------------------------------

TEST_F(ReplacementTest, APlainFileBesideAContainerOpensPlainAndSaysSo)
{
    const QString doc = file(QStringLiteral("Budget.tldb"));
    createProbed(doc, QStringLiteral("plain"));
    const QString encrypted = file(QStringLiteral("encrypted.tldb"));
    createProbed(encrypted, QStringLiteral("encrypted"));
    encrypt(encrypted);
    // Only the container is brought over, from a different document, so it cannot belong to the
    // plain file it now stands beside.
    ASSERT_TRUE(QFile::copy(BackupService::sidecarPath(encrypted), BackupService::sidecarPath(doc)));

    const Opened opened = openAsTheUserWould(doc);
    EXPECT_FALSE(opened.error);
    EXPECT_FALSE(opened.askedForPassword);
    EXPECT_EQ(manager->current().path, doc);
    EXPECT_EQ(setting(QStringLiteral("probe")), QStringLiteral("plain"));
    // The open succeeds without a password, but not silently: the notice tells the user that the
    // document is not encrypted.
    EXPECT_EQ(manager->openNotice(), msg::documentOpenedUnencrypted());
    // The container is set aside and not deleted, as it may be the only means of opening some
    // other file.
    EXPECT_FALSE(QFile::exists(BackupService::sidecarPath(doc)));
    EXPECT_TRUE(QFile::exists(crypto::DocumentEncryptionService::setAsideTlKeysPath(doc)));
}

// --- two containers beside one encrypted file ----------------------------------------------

// A restore of one encrypted document over another, cut short with the
// backup's container still staged: before its file was replaced, and after.
TEST_F(ReplacementTest, AnUnlockSettlesTheContainerThatOpensTheFileBeforeTheOpen)
{
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "file replaced" : "file not replaced");
        const QString doc = file(QStringLiteral("Budget%1.tldb").arg(int(replaced)));
        const QString backup = file(QStringLiteral("backup%1.tldb").arg(int(replaced)));
        createProbed(doc, QStringLiteral("document"));
        createProbed(backup, QStringLiteral("backup"));
        encrypt(doc);
        encrypt(backup);
        const QString staged = crypto::DocumentEncryptionService::stagedTlKeysPath(doc);
        // Both containers now stand beside the document, its own in place and the backup's staged,
        // and the same password opens each. Only the file itself can decide which one fits.
        ASSERT_TRUE(QFile::copy(BackupService::sidecarPath(backup), staged));
        if (replaced) {
            // Only the file is exchanged: the old document's container stays in place, so it no
            // longer fits and the staged one does. The removal is needed because QFile::copy
            // refuses an existing target.
            ASSERT_TRUE(QFile::remove(doc));
            ASSERT_TRUE(QFile::copy(backup, doc));
        }

        const Opened opened = openAsTheUserWould(doc);
        ASSERT_FALSE(opened.error) << opened.error->toStdString();
        EXPECT_TRUE(opened.askedForPassword);
        ASSERT_EQ(manager->current().path, doc);
        EXPECT_EQ(setting(QStringLiteral("probe")),
            replaced ? QStringLiteral("backup") : QStringLiteral("document"));
        // Gone in both cases: taken into place when it fits the file, and dropped when the
        // container already there does.
        EXPECT_FALSE(QFile::exists(staged));
        // Closed so that the second unlock starts from what is on disk and not from what the first
        // one left in memory.
        await(manager->closeDocument());
        // The container left in place opens the file the next time too.
        const db::DocumentKey again
            = await(manager->unlockWithPassword(doc, replacementBytes(replacementPassword)));
        await(manager->openDocument(doc, {.documentKey = again.bytes()}));
        EXPECT_EQ(manager->current().path, doc);
        await(manager->closeDocument());
    }
}

// --- files that are no document of ours ------------------------------------------------

namespace {

// Empty for a file that cannot be opened, so comparing with non-empty bytes also fails when the
// file has gone.
QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

// Told apart from their bytes before anything opens them: an encrypted file
// copied without its key container, random bytes and a text file.
TEST_F(ReplacementTest, AFileThatIsNoPlainDocumentIsRefusedWithItsOwnSentence)
{
    const QString encrypted = file(QStringLiteral("encrypted.tldb"));
    createProbed(encrypted, QStringLiteral("encrypted"));
    encrypt(encrypted);
    const QByteArray random = sodium.randomBytes(10000);
    // Each case pairs the bytes with the sentence they must get. An encrypted file without its
    // container is told apart from mere noise, so the user learns that a key file is missing. The
    // text is 25 bytes repeated 200 times, 5000 in all, longer than a page of 4096.
    const struct {
        const char *name;
        QByteArray bytes;
        QString sentence;
    } cases[] {
        {"copied.tldb", bytesOf(encrypted), AppLocalizationsEn().cryptoKeyFileMissing()},
        {"random.tldb", random, AppLocalizationsEn().documentNotADocument()},
        {"notes.tldb", QByteArray("Groceries 12.50\nRent 900\n").repeated(200),
            AppLocalizationsEn().documentNotADocument()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = file(QString::fromLatin1(c.name));
        writeBytes(path, c.bytes);
        const Opened opened = openAsTheUserWould(path);
        EXPECT_EQ(opened.error, c.sentence);
        EXPECT_FALSE(opened.askedForPassword);
        // Compared with this path and not with none, since all that matters is that the refused
        // file did not become current.
        EXPECT_NE(manager->current().path, path);
        EXPECT_EQ(bytesOf(path), c.bytes) << "the file is left as it was";
        EXPECT_EQ(reasonsOf(path), QStringList()) << "no backup of it is taken";
    }
}

// --- a hot rollback journal -------------------------------------------------------------

TEST_F(ReplacementTest, HotJournalOfADocumentFileIsRolledBackByItsOpen)
{
    const QString doc = file(QStringLiteral("Budget.tldb"));
    createProbed(doc, QStringLiteral("kept"));
    // With an on-open backup of today already made, the open takes no copy first and has to deal
    // with the journal itself.
    ASSERT_TRUE(backups.snapshotNow(doc, QStringLiteral("on-open"), {}));
    ASSERT_TRUE(test_support::leaveHotJournal(doc));

    const Opened opened = openAsTheUserWould(doc);
    ASSERT_FALSE(opened.error) << opened.error->toStdString();
    EXPECT_EQ(manager->current().path, doc);
    EXPECT_EQ(setting(QStringLiteral("probe")), QStringLiteral("kept"));
    // The committed value above is kept, and this key, which belongs to the unfinished write, must
    // not be found after the rollback.
    EXPECT_FALSE(setting(QStringLiteral("spill.0")));
}

namespace {

// A base, so that its initialiser runs before ManagerTest's constructor calls the lambda that sets
// it. As a member of HotJournalBoot it would be reset to false afterwards.
struct HotHome {
    bool left = false;
};

class HotJournalBoot : protected HotHome, public ManagerTest {
protected:
    // The options are left alone: the hook is used for its moment, after the fixture's folders and
    // backups exist and before the manager boots the home document.
    HotJournalBoot()
        : ManagerTest([this](DocumentManagerOptions &) {
            createDocument(
                home(), {QStringLiteral("INSERT INTO settings (key, value) VALUES ('probe', 'kept')")});
            // A boot later the same day: today's backup, whose copy would
            // have rolled the journal back, is made already.
            left = backups.snapshotNow(home(), QStringLiteral("on-open"), {})
                && test_support::leaveHotJournal(home());
        })
    {
    }
};

} // namespace

TEST_F(HotJournalBoot, TheHomeDocumentBootsAsItWasBeforeTheKill)
{
    // Checked here because a fatal assertion cannot be used in a constructor. Without it, a setup
    // that left no journal would pass as a plain boot.
    ASSERT_TRUE(left);
    EXPECT_FALSE(manager->openError()) << AppLocalizationsEn().render(*manager->openError()).toStdString();
    EXPECT_FALSE(manager->current().isPlaceholder);
    auto probe = await(manager->current().session->run(
        [](db::AppDatabase &database) { return database.getSetting(QStringLiteral("probe")); }));
    EXPECT_EQ(probe, QStringLiteral("kept"));
}
