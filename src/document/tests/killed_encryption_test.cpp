// Turning encryption on through the manager, killed outright before each of
// its steps in a child process (this binary again, running only the disabled
// child case), then the next open as the user makes it: the document opens
// plain beside its plain backups, or encrypted with no plain copy of it left
// and no file of the attempt beside it.
#include "manager_fixture.h"

#include "tl_core/message_ids.h"
#include "tl_document/attachment_service.h"
#include "tl_document/document_copies.h"
#include "tl_document/document_open.h"
#include "tl_document/document_session.h"

#include "tl_crypto_local/document_encryption_service.h"
#include "tl_crypto_local/sodium_handle.h"
#include "tl_l10n/app_localizations.h"
#include "tl_store/document_key.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <csignal>

using namespace tl;
using namespace tl::document;
using namespace tl::document::fixtures;
using crypto::DocumentEncryptionService;
using crypto::EncryptionStep;

namespace {

const char *const folderVariable = "TL_KILLED_ENCRYPTION_FOLDER";
const char *const stepVariable = "TL_KILLED_ENCRYPTION_STEP";
const QByteArray killedPassword("tr0ub4dor");
const QByteArray killedRecoveryCode(15, '\x33');
constexpr int completed = int(EncryptionStep::removePlainCopies) + 1;

std::span<const unsigned char> killedBytes(const QByteArray &b)
{
    return {reinterpret_cast<const unsigned char *>(b.constData()), std::size_t(b.size())};
}

QString documentIn(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("Budget.tldb"));
}

struct KilledParts {
    const crypto::Sodium sodium = crypto::Sodium::loadWithMinimalKdfCostForTests();
    int killAt = -1;
};

// The manager over the folder of the parent's test; the child's dies by
// SIGKILL before the step it was told.
class KilledEncryptionBase : protected KilledParts, public ManagerTest {
protected:
    explicit KilledEncryptionBase(int step = -1)
        : ManagerTest([this, step](DocumentManagerOptions &wiring) {
            killAt = step;
            wiring.sodium = &sodium;
            wiring.beforeEncryptionStep = [this](EncryptionStep at) {
                if (int(at) == killAt)
                    raise(SIGKILL);
            };
        })
    {
    }
};

class KilledEncryption : public KilledEncryptionBase, public ::testing::WithParamInterface<int> { };

QStringList plainBackups(const BackupService &backups, const QString &document)
{
    QStringList plain;
    for (const BackupEntry &entry : backups.list(document))
        if (!QFile::exists(BackupService::sidecarPath(entry.path)))
            plain << entry.reason;
    return plain;
}

} // namespace

// The child: opens the document in the folder it is given, takes its
// on-open backup, and turns encryption on.
TEST(KilledEncryptionChild, DISABLED_Child)
{
    const QString folder = qEnvironmentVariable(folderVariable);
    ASSERT_FALSE(folder.isEmpty());
    const crypto::Sodium sodium = crypto::Sodium::loadWithMinimalKdfCostForTests();
    const int killAt = qEnvironmentVariableIntValue(stepVariable);
    ManualClock clock(defaultStart());
    const QString support = QDir(folder).filePath(QStringLiteral("Tillora"));
    BackupService backups {support, folder, clock};
    FakeProbe probe;
    MachineIdentity machine {folder};
    DocumentLock lock {probe, machine, clock};
    AtomicFileWriter writer;
    RecentDocuments recents {recentsFilePath(folder), writer};
    auto manager = std::make_unique<DocumentManager>(DocumentManagerOptions {.clock = &clock,
        .backups = &backups,
        .homePath = QDir(support).filePath(QStringLiteral("tillora.db")),
        .lock = &lock,
        .recents = &recents,
        .sodium = &sodium,
        .beforeEncryptionStep = [killAt](EncryptionStep at) {
            if (int(at) == killAt)
                raise(SIGKILL);
        }});
    manager->start();
    auto boot = manager->bootFinished();
    ASSERT_TRUE(
        test_support::spinUntil([&] { return boot.isReady(); }, QDeadlineTimer(std::chrono::seconds(60))));
    await(manager->openDocument(documentIn(folder)));
    (void)await(manager->enableEncryption(killedBytes(killedPassword), killedBytes(killedRecoveryCode)));
    // Left for the parent to see: what a finished run leaves.
    std::_Exit(0);
}

TEST_P(KilledEncryption, TheNextOpenLeavesNoPlainCopyBesideAnEncryptedDocument)
{
    const int step = GetParam();
    const QString doc = documentIn(dir.path());
    createDocument(doc, {QStringLiteral("INSERT INTO settings (key, value) VALUES ('probe', 'kept')")});
    // A backup of the user's besides the one the child's open takes.
    ASSERT_TRUE(backups.snapshotNow(doc, QStringLiteral("manual"), {}));

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(folderVariable), dir.path());
    environment.insert(QString::fromLatin1(stepVariable), QString::number(step));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=KilledEncryptionChild.DISABLED_Child"),
            QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForFinished(120000));
    if (step < completed)
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAll().toStdString();
    else
        ASSERT_EQ(child.exitCode(), 0) << child.readAll().toStdString();

    // The open as the user makes it: asked for the password when the file
    // has a container.
    bool askedForPassword = false;
    std::optional<QString> error;
    await(openExistingDocument(*manager, doc,
        {.onError = [&](const Message &m) { error = AppLocalizationsEn().render(m); },
            .onLockUncertain = [](const QString &) {},
            .onNeedsPassword = [&](const QString &) { askedForPassword = true; }}));
    if (askedForPassword) {
        const db::DocumentKey key = await(manager->unlockWithPassword(doc, killedBytes(killedPassword)));
        await(manager->openDocument(doc, {.documentKey = key.bytes()}));
    }
    ASSERT_FALSE(error) << error->toStdString();
    ASSERT_EQ(manager->current().path, doc);
    auto probe = await(manager->current().session->run(
        [](db::AppDatabase &database) { return database.getSetting(QStringLiteral("probe")); }));
    EXPECT_EQ(probe, QStringLiteral("kept"));

    const bool encrypted = step > int(EncryptionStep::replaceDocument);
    EXPECT_EQ(askedForPassword, encrypted);
    if (encrypted)
        EXPECT_EQ(plainBackups(backups, doc), QStringList());
    else
        EXPECT_TRUE(plainBackups(backups, doc).contains(QStringLiteral("manual")));
    // A plain document says the attempt was cut short; an encrypted one has nothing to say.
    if (encrypted)
        EXPECT_EQ(manager->openNotice(), std::nullopt);
    else
        EXPECT_EQ(manager->openNotice(), msg::documentEncryptionInterrupted());
    EXPECT_FALSE(QFile::exists(DocumentManager::plainCopiesMarkPath(doc)));
    for (const QString &left :
        {DocumentEncryptionService::encryptingCopyPath(doc), DocumentEncryptionService::stagedTlKeysPath(doc),
            DocumentEncryptionService::writtenTlKeysPath(doc),
            DocumentEncryptionService::previousTlKeysPath(doc)})
        EXPECT_FALSE(QFile::exists(left)) << left.toStdString();
}

INSTANTIATE_TEST_SUITE_P(EachStep, KilledEncryption, ::testing::Range(0, completed + 1));

// The names a killed restore, backup or conversion writes under are gone
// after the next open; another document's and the user's files stay.
TEST_F(KilledEncryptionBase, TheNextOpenSweepsWhatKilledOperationsLeftByTheirNames)
{
    const QString doc = documentIn(dir.path());
    createDocument(doc);
    ASSERT_TRUE(backups.snapshotNow(doc, QStringLiteral("manual"), {}));
    const QString backupFolder = backups.backupFolder(doc);
    const QString other = file(QStringLiteral("Other.tldb"));
    const auto write = [](const QString &path) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("left");
    };
    const QStringList swept {restoreCopyPath(doc), DocumentEncryptionService::encryptingCopyPath(doc),
        DocumentEncryptionService::encryptingCopyPath(doc) + QStringLiteral("-journal"),
        DocumentEncryptionService::writtenTlKeysPath(doc),
        QDir(backupFolder).filePath(QStringLiteral("Budget_bk_2025-06-01_090000_on-open.tldb.tmp")),
        QDir(backupFolder).filePath(QStringLiteral("Budget_bk_2025-06-01_090000_on-open.tldb.tmp-journal")),
        QDir(backupFolder).filePath(QStringLiteral("Budget_bk_2025-06-01_090000_on-open.tldb.tlkeys.tmp"))};
    const QStringList kept {restoreCopyPath(other), file(QStringLiteral("Budget.tldb.notes.tmp")),
        QDir(backupFolder).filePath(QStringLiteral("Budgets_notes.tldb.tmp"))};
    for (const QString &path : swept + kept)
        write(path);

    await(manager->openDocument(doc));
    ASSERT_EQ(manager->current().path, doc);
    for (const QString &path : swept)
        EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
    for (const QString &path : kept)
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    EXPECT_EQ(reasonsOf(doc).count(QStringLiteral("manual")), 1);
}

// A save killed between copying its attachments in and committing them:
// the next open deletes the copies no row names, keeps the ones a committed
// row names, and leaves the files of the other documents in the folder alone.
TEST_F(KilledEncryptionBase, TheNextOpenSweepsTheCopiesOfASaveThatNeverCommitted)
{
    const QString doc = documentIn(dir.path());
    createDocument(doc,
        {QStringLiteral(
            "INSERT INTO transaction_attachments (file_name, stored_path) VALUES ('kept.pdf', 'kept.pdf')")});
    const AttachmentService folder(doc);
    QDir().mkpath(folder.directory().absolutePath());
    const auto write = [&](const QString &name) {
        QFile f(folder.directory().filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("bytes");
    };
    for (const QString &name : {QStringLiteral("unsaved.pdf"), QStringLiteral("half.png.tmp"),
             QStringLiteral("kept.pdf"), QStringLiteral("another document's.pdf")})
        write(name);
    {
        QFile list(doc + QStringLiteral(".unsaved-attachments"));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write("unsaved.pdf\nhalf.png\nkept.pdf\n../outside.pdf\n");
    }

    await(manager->openDocument(doc));
    ASSERT_EQ(manager->current().path, doc);
    EXPECT_FALSE(QFileInfo::exists(folder.directory().filePath("unsaved.pdf")));
    EXPECT_FALSE(QFileInfo::exists(folder.directory().filePath("half.png.tmp")));
    EXPECT_TRUE(QFileInfo::exists(folder.directory().filePath("kept.pdf")));
    EXPECT_TRUE(QFileInfo::exists(folder.directory().filePath("another document's.pdf")));
    EXPECT_TRUE(folder.unsavedCopies().isEmpty());
}

namespace {

// What a killed run left beside the home document, written before the boot.
struct HomeLeftovers {
    QStringList swept;
    QStringList kept;
};

class HomeBootSweep : protected HomeLeftovers, public ManagerTest {
protected:
    HomeBootSweep()
        : ManagerTest([this](DocumentManagerOptions &) {
            createDocument(home());
            const QString folder = backups.backupFolder(home());
            QDir().mkpath(folder);
            swept = {restoreCopyPath(home()), restoreCopyPath(home()) + QStringLiteral("-journal"),
                QDir(folder).filePath(QStringLiteral("tillora_bk_2025-05-31_090000_pre-archive.tldb.tmp")),
                QDir(folder).filePath(
                    QStringLiteral("tillora_bk_2025-05-31_090000_pre-archive.tldb.tmp-journal"))};
            kept = {QDir(folder).filePath(QStringLiteral("other_bk_2025-05-31_090000_pre-archive.tldb.tmp"))};
            for (const QString &path : swept + kept) {
                QFile f(path);
                if (f.open(QIODevice::WriteOnly))
                    f.write("left");
            }
        })
    {
    }
};

} // namespace

TEST_F(HomeBootSweep, TheBootOfTheHomeDocumentSweepsWhatKilledOperationsLeft)
{
    EXPECT_FALSE(manager->current().isPlaceholder);
    for (const QString &path : swept)
        EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
    for (const QString &path : kept)
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
}
