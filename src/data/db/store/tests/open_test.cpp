/*
 * Tests what opening a document does to it: which files are refused and why, when a copy is taken
 * before a schema change, and what survives a crash. An AppDatabase opens its file at open() or at
 * the first use, so a test typically lays out the file, builds the object, then looks at the
 * failure thrown, at openWarnings() and at the bytes on disk. Backup and stash helpers are passed
 * in as options, to record calls or to fail. Blocks and temporaries matter, because they close one
 * connection before the next one reads the file.
 */
#include "schema_fixtures.h"
#include "store_test_support.h"
#include "tl_core/message_ids.h"
#include "tl_l10n/app_localizations.h"
#include "tl_sql/connection.h"
#include "tl_sql/sql_failure.h"
#include "tl_store/document_files.h"
#include "tl_store/open_failure.h"
#include "tl_store/store_failure.h"
#include "tl_store/untrusted_file_precautions.h"
#include "tl_testing/hot_journal.h"

#include <QFile>
#include <QFileInfo>

#include <sodium.h>
#include <sqlite3.h>
#include <unistd.h>

using namespace tl::db;

namespace {

// Notes the reason before it decides on failure, so a refused copy is still recorded. The path it
// returns is made up and no file is written; the open accepts it without a warning.
struct RecordingBackups : BackupSnapshots {
    QStringList reasons;
    bool fail = false;
    std::optional<QString> snapshotFile(const QString &path, const QString &reason) override
    {
        reasons.append(reason);
        if (fail)
            return std::nullopt;
        return path + QStringLiteral(".copy");
    }
};

// Throws from a step that runs ahead of the copy. The open must catch this, note it and go on to
// the copy.
struct FailingStash : ImportStashCleanup {
    int calls = 0;
    void cleanBeforePreMigrationBackup(const QString &, const DocumentKey *) override
    {
        ++calls;
        throw std::runtime_error("stash unreadable");
    }
};

// A view that owns nothing: the QByteArray must outlive the span. A temporary passed as
// bytesOf(testKey()) lasts to the end of the full statement, which covers the call it is used in.
std::span<const unsigned char> bytesOf(const QByteArray &key)
{
    return {reinterpret_cast<const unsigned char *>(key.constData()), static_cast<std::size_t>(key.size())};
}

} // namespace

TEST_F(StoreFixture, KeyedDocumentOpensReopensAndRefusesAnotherKey)
{
    const QString path = file(QStringLiteral("keyed.tldb"));
    {
        auto db = AppDatabase::forEncryptedFile(path, testKey(), m_now);
        db->setSetting(QStringLiteral("probe"), QStringLiteral("kept"));
    }
    {
        auto db = AppDatabase::forEncryptedFile(path, testKey(), m_now);
        EXPECT_EQ(db->getSetting(QStringLiteral("probe")), QStringLiteral("kept"));
        EXPECT_TRUE(db->openWarnings().isEmpty());
    }
    auto wrong = AppDatabase::forEncryptedFile(path, testKey('w'), m_now);
    try {
        wrong->open();
        FAIL() << "a wrong key opened the document";
    } catch (const DocumentOpenFailure &error) {
        EXPECT_EQ(error.refusal(), OpenRefusal::wrongKey);
        EXPECT_FALSE(QString::fromUtf8(error.what()).contains(QString::fromLatin1(testKey('w').toHex())));
    }
    // The probe failed too: the open says so rather than migrating unseen.
    ASSERT_EQ(wrong->openWarnings().size(), 1);
    EXPECT_EQ(wrong->openWarnings().front().kind, OpenWarning::Kind::versionProbeFailed);
    // A failed open is not forgotten: later use of the same object throws again instead of working
    // on a half-open document.
    EXPECT_THROW(wrong->getSetting(QStringLiteral("probe")), DocumentOpenFailure);
}

TEST_F(StoreFixture, KeyOfAnotherLengthIsRefusedBeforeAnythingIsMade)
{
    // 31 and 33 sit on both sides of the required 32 bytes, and 0 is an empty key. The path lies
    // in a folder that does not exist, so a length check made too late would show up as a new
    // folder.
    for (const int length : {16, 31, 33, 0}) {
        const QString path = file(QStringLiteral("missing/folder/doc.tldb"));
        try {
            (void)AppDatabase::forEncryptedFile(path, QByteArray(length, 'k'), m_now);
            FAIL() << "a key of " << length << " bytes was taken";
        } catch (const std::invalid_argument &error) {
            const std::string message = error.what();
            EXPECT_NE(message.find("rawKey.length"), std::string::npos);
            EXPECT_NE(
                message.find("the Document Key must be exactly 32 bytes (256 bits)"), std::string::npos);
            EXPECT_NE(message.find(std::to_string(length)), std::string::npos);
        }
        EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("missing"))));
    }
}

TEST_F(StoreFixture, OpeningInAMissingFolderMakesItWithoutACopy)
{
    RecordingBackups backups;
    auto db = AppDatabase::forFile(file(QStringLiteral("a/b/doc.tldb")), m_now, {.backups = &backups});
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("a")))); // nothing before the first use
    db->open();
    EXPECT_TRUE(QFileInfo::exists(file(QStringLiteral("a/b/doc.tldb"))));
    EXPECT_TRUE(backups.reasons.isEmpty());
    EXPECT_TRUE(db->openWarnings().isEmpty());
}

TEST_F(StoreFixture, CopyBeforeASchemaChangeNamesTheReasonAndVersion)
{
    struct Case {
        int version;
        QStringList reasons;
    };
    // Version 44 is the current one. Below it the copy is named pre-migration, above it
    // pre-downgrade, with the version found in the file. The last two have no data to keep: 0 is a
    // database whose version was not set, and -1 stands for a file of 0 bytes.
    const QList<Case> cases
        = {{42, {QStringLiteral("pre-migration-v42")}}, {43, {QStringLiteral("pre-migration-v43")}},
            {45, {QStringLiteral("pre-downgrade-v45")}}, {44, {}}, {0, {}}, {-1, {}}};
    for (const Case &c : cases) {
        const QString name = QStringLiteral("v%1.tldb").arg(c.version);
        const QString path = file(name);
        if (c.version == -1) {
            QFile empty(path);
            ASSERT_TRUE(empty.open(QIODevice::WriteOnly)); // a 0-byte file
        } else if (c.version == 42 || c.version == 43) {
            buildFixtureAtVersion(path, c.version, bytesOf(testKey()));
        } else {
            Connection raw(path, {.key = bytesOf(testKey())});
            if (c.version > 0) {
                // The temporary database closes at the end of this statement, before raw
                // overwrites the version. What results is a document with the current schema,
                // marked 44 or 45.
                AppDatabase::forEncryptedFile(path, testKey(), m_now, {.createNew = true})->open();
                raw.exec("PRAGMA user_version = " + std::to_string(c.version));
            }
        }
        RecordingBackups backups;
        // createNew is needed for the 0-byte case, because without it an empty file is refused as
        // not a document.
        auto db = AppDatabase::forEncryptedFile(
            path, testKey(), m_now, {.createNew = c.version <= 0, .backups = &backups});
        db->open();
        EXPECT_EQ(backups.reasons, c.reasons) << c.version;
        EXPECT_TRUE(db->openWarnings().isEmpty()) << c.version;
    }
}

TEST_F(StoreFixture, FailedCopyOrStashCleanupIsRecordedAndTheOpenGoesOn)
{
    const QString path = file(QStringLiteral("old.tldb"));
    buildFixtureAtVersion(path, 42);
    RecordingBackups backups;
    backups.fail = true;
    FailingStash stash;
    auto db = AppDatabase::forFile(path, m_now, {.backups = &backups, .importStash = &stash});
    db->open();
    EXPECT_EQ(stash.calls, 1);
    // The order is fixed: cleanup comes first, then the copy, and the migration runs although both
    // failed.
    ASSERT_EQ(db->openWarnings().size(), 2);
    EXPECT_EQ(db->openWarnings()[0].kind, OpenWarning::Kind::stashCleanupFailed);
    EXPECT_EQ(db->openWarnings()[1].kind, OpenWarning::Kind::snapshotFailed);
    EXPECT_TRUE(db->openWarnings()[1].detail.startsWith(QStringLiteral("pre-migration-v42")));
    EXPECT_EQ(db->getSetting(QStringLiteral("doctor.pendingAudit")), QStringLiteral("migration v42\u219244"));

    // No backup method at all is a schema change without a copy as well.
    const QString other = file(QStringLiteral("other.tldb"));
    buildFixtureAtVersion(other, 41);
    auto bare = AppDatabase::forFile(other, m_now);
    bare->open();
    ASSERT_EQ(bare->openWarnings().size(), 1);
    EXPECT_EQ(bare->openWarnings()[0].kind, OpenWarning::Kind::snapshotFailed);
}

// Each file that cannot be the document asked for says why, and is left as
// it was.
TEST_F(StoreFixture, OpenRefusalsNameTheirReason)
{
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile out(file(name));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    };
    QByteArray noise(8192, '\0');
    // 8192 random bytes look just like an encrypted file, so with a key they are put down to a
    // wrong key. The first 1000 of them are less than one 4096-byte SQLCipher 4 page and count as
    // no document.
    randombytes_buf(noise.data(), static_cast<std::size_t>(noise.size()));
    write(QStringLiteral("empty.tldb"), {});
    write(QStringLiteral("notes.tldb"), QByteArray("Groceries 12.50\nRent 900\n").repeated(400));
    write(QStringLiteral("short-noise.tldb"), noise.left(1000));
    write(QStringLiteral("noise.tldb"), noise);
    openPlain(QStringLiteral("plain.tldb"))->close();
    AppDatabase::forEncryptedFile(file(QStringLiteral("keyed.tldb")), testKey(), m_now)->open();
    // The version goes in through the connection of an opened document, so the negative number is
    // what sets this file apart, and that is enough for a refusal.
    openPlain(QStringLiteral("negative.tldb"))->connection().exec("PRAGMA user_version = -3");

    struct Case {
        const char *name;
        std::optional<char> key;
        OpenRefusal refusal;
        QString sentence;
    };
    const tl::AppLocalizationsEn text;
    const QList<Case> cases = {
        {"empty.tldb", std::nullopt, OpenRefusal::notADocument, text.storeOpenNotADocument()},
        {"notes.tldb", std::nullopt, OpenRefusal::notADocument, text.storeOpenNotADocument()},
        {"notes.tldb", 'k', OpenRefusal::notADocument, text.storeOpenNotADocument()},
        {"short-noise.tldb", 'k', OpenRefusal::notADocument, text.storeOpenNotADocument()},
        {"negative.tldb", std::nullopt, OpenRefusal::notADocument, text.storeOpenNotADocument()},
        {"plain.tldb", 'k', OpenRefusal::notEncrypted, text.storeOpenNotEncrypted()},
        {"keyed.tldb", std::nullopt, OpenRefusal::needsKey, text.storeOpenNeedsKey()},
        {"keyed.tldb", 'w', OpenRefusal::wrongKey, text.storeOpenWrongKey()},
        {"noise.tldb", 'k', OpenRefusal::wrongKey, text.storeOpenWrongKey()},
    };
    for (const Case &c : cases) {
        const QString path = file(QString::fromLatin1(c.name));
        const QByteArray before = [&] {
            QFile in(path);
            EXPECT_TRUE(in.open(QIODevice::ReadOnly));
            return in.readAll();
        }();
        auto db = c.key ? AppDatabase::forEncryptedFile(path, testKey(*c.key), m_now)
                        : AppDatabase::forFile(path, m_now);
        try {
            db->open();
            ADD_FAILURE() << c.name << " opened";
        } catch (const DocumentOpenFailure &error) {
            EXPECT_EQ(error.refusal(), c.refusal) << c.name;
            EXPECT_EQ(tl::AppLocalizationsEn().render(error.message()), c.sentence) << c.name;
        }
        QFile after(path);
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        EXPECT_EQ(after.readAll(), before) << c.name;
    }

    // Asked to make a new document, an empty file becomes one.
    auto made = AppDatabase::forFile(file(QStringLiteral("empty.tldb")), m_now, {.createNew = true});
    made->open();
    EXPECT_TRUE(made->documentUid());
}

TEST_F(StoreFixture, ReadOnlyFileOrFolderIsRefusedAtOpen)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the super-user";
    openPlain(QStringLiteral("ro/file.tldb"))->close();
    openPlain(QStringLiteral("ro-folder/doc.tldb"))->close();
    const QString readOnlyFile = file(QStringLiteral("ro/file.tldb"));
    const QString readOnlyFolder = file(QStringLiteral("ro-folder"));
    QFile::setPermissions(readOnlyFile, QFileDevice::ReadOwner);
    // The document in this folder stays writable, but SQLite needs to create a journal beside it,
    // which a folder without write permission forbids. Both paths must therefore give readOnly.
    QFile::setPermissions(readOnlyFolder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    for (const QString &path : {readOnlyFile, file(QStringLiteral("ro-folder/doc.tldb"))}) {
        auto db = AppDatabase::forFile(path, m_now);
        try {
            db->open();
            ADD_FAILURE() << "a read-only document opened";
        } catch (const DocumentOpenFailure &error) {
            EXPECT_EQ(error.refusal(), OpenRefusal::readOnly);
        }
    }
    // Deleting a file takes write permission on its folder, so this is put back to let the
    // folder's contents be removed again. The read-only file needs no such step.
    QFile::setPermissions(
        readOnlyFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A newer version's document is copied, keyed like itself, before this
// program writes its version back.
TEST_F(StoreFixture, NewerDocumentIsCopiedBeforeItIsChanged)
{
    for (const bool keyed : {false, true}) {
        const QString path = file(keyed ? QStringLiteral("newer-keyed.tldb") : QStringLiteral("newer.tldb"));
        const auto make = [&] {
            return keyed ? AppDatabase::forEncryptedFile(path, testKey(), m_now)
                         : AppDatabase::forFile(path, m_now);
        };
        {
            auto db = make();
            db->setSetting(QStringLiteral("probe"), QStringLiteral("kept"));
            // Set after the open, which would have written the current version back. The end of
            // the block closes the file marked 47, and the next open finds a newer document.
            db->connection().exec("PRAGMA user_version = 47");
        }
        auto db = make();
        db->open();
        ASSERT_TRUE(db->downgradeCopy());
        EXPECT_TRUE(db->downgradeCopy()->endsWith(QStringLiteral(".pre-downgrade-v47.tldb")));
        db->close();

        // The copy is opened with the document's own key. Reading 47 from it shows that it was
        // taken before the version was written back. The object still knows the path after
        // close().
        Connection copy(*db->downgradeCopy(),
            {.mode = OpenMode::readOnly,
                .key = keyed ? bytesOf(testKey()) : std::span<const unsigned char> {}});
        Statement version = copy.prepare("PRAGMA user_version");
        ASSERT_TRUE(version.step());
        EXPECT_EQ(version.columnInt64(0), 47);
        Statement probe = copy.prepare("SELECT value FROM settings WHERE key = 'probe'");
        ASSERT_TRUE(probe.step());
        EXPECT_EQ(probe.columnText(0), QStringLiteral("kept"));
        QFile raw(*db->downgradeCopy());
        ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
        // A plain SQLite file begins with these 15 characters. SQLCipher keeps a random salt in
        // their place, so the header must be missing just when the document is keyed.
        EXPECT_EQ(raw.read(15).startsWith("SQLite format 3"), !keyed);
    }
}

TEST_F(StoreFixture, PrecautionsRefuseAConnectionThatMapsTheFile)
{
    Connection c(file(QStringLiteral("mapped.tldb")));
    applyUntrustedFilePrecautions(c);
    Statement trusted = c.prepare("PRAGMA trusted_schema");
    ASSERT_TRUE(trusted.step());
    EXPECT_EQ(trusted.columnInt64(0), 0);
    int defensive = -1;
    // A value of -1 asks for the present setting without changing it. The answer lands in
    // defensive, which starts at -1 so that an unanswered call fails the check.
    sqlite3_db_config(c.handle(), SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
    EXPECT_EQ(defensive, 1);

    // Mapping is turned on after the precautions were accepted once. SQLite may cap the size or be
    // built without mapping, so the value is read back, and the detail is compared with that and
    // not with 65536.
    c.exec("PRAGMA mmap_size = 65536");
    const std::optional<qint64> mapped = readMmapSize(c);
    if (!mapped || *mapped == 0)
        GTEST_SKIP() << "this build cannot map files";
    try {
        applyUntrustedFilePrecautions(c);
        FAIL() << "a mapping connection was accepted";
    } catch (const StoreStateFailure &error) {
        EXPECT_EQ(error.message(), tl::msg::storeMemoryMappingRefused());
        EXPECT_TRUE(
            error.detail().startsWith(QStringLiteral("SQLite mmap_size reads %1, not 0").arg(*mapped)));
    }
}

// A document of the store is an ordinary SQLCipher 4 file: the plain C API
// and the key open it.
TEST_F(StoreFixture, KeyedDocumentIsAnOrdinarySqlCipherFile)
{
    const QString path = file(QStringLiteral("plain-api.tldb"));
    AppDatabase::forEncryptedFile(path, testKey(), m_now)->ensureSeeded();

    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    const std::string pragma = "PRAGMA key = \"x'" + testKey().toHex().toStdString() + "'\";";
    EXPECT_EQ(sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    const auto single = [&](const char *sql) {
        sqlite3_stmt *stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK) << sql;
        std::string out;
        if (stmt && sqlite3_step(stmt) == SQLITE_ROW)
            out = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
        return out;
    };
    EXPECT_EQ(single("PRAGMA cipher_version").substr(0, 2), "4.");
    EXPECT_EQ(single("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(single("PRAGMA user_version"), std::to_string(AppDatabase::schemaVersion));
    EXPECT_EQ(single("SELECT code FROM currencies"), "USD");
    sqlite3_close(db);

    // Without the key the file is noise.
    QFile raw(path);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_FALSE(raw.read(16).startsWith("SQLite format 3"));
}

TEST(DocumentKeyTest, HoldsACopyAndWipesIt)
{
    QByteArray raw(32, 'z');
    DocumentKey key(raw);
    // Overwriting the source must not reach the key, which shows that it holds bytes of its own.
    raw.fill('0');
    ASSERT_EQ(key.bytes().size(), 32u);
    EXPECT_EQ(key.bytes()[0], 'z');
    DocumentKey moved(std::move(key));
    EXPECT_TRUE(key.empty());
    moved.wipe();
    EXPECT_TRUE(moved.empty());
    EXPECT_TRUE(moved.bytes().empty());
}

namespace {
class HotJournalOpen : public StoreFixture { };
} // namespace

// A writer killed inside a transaction in rollback-journal mode (a creation,
// a migration, the first writes after a restore) leaves a hot journal that a
// read-only connection cannot roll back; the open must roll it back instead.
TEST_F(HotJournalOpen, TheOpenRollsTheJournalBackInsteadOfRefusingTheFile)
{
    const QString path = file(QStringLiteral("hot.tldb"));
    openPlain(QStringLiteral("hot.tldb"))->setSetting(QStringLiteral("probe"), QStringLiteral("kept"));
    ASSERT_TRUE(tl::test_support::leaveHotJournal(path));
    {
        // What the open used to meet first.
        try {
            Connection reader(path, {.mode = OpenMode::readOnly, .cacheSizeKiB = std::nullopt});
            // SQLite deals with the journal at the first read, and rolling it back needs write
            // access. The error caught below proves that the journal is hot; without that, the
            // later open would show nothing.
            reader.exec("SELECT count(*) FROM settings");
            FAIL() << "the journal is not hot";
        } catch (const tl::db::SqlFailure &error) {
            EXPECT_EQ(error.code(), SQLITE_READONLY_ROLLBACK);
        }
    }

    auto db = AppDatabase::forFile(path, m_now);
    db->open();
    EXPECT_TRUE(db->openWarnings().isEmpty());
    EXPECT_EQ(db->getSetting(QStringLiteral("probe")), QStringLiteral("kept"));
    // The value committed before the crash is kept, while spill.0 must not be there once the
    // journal has been rolled back.
    EXPECT_FALSE(db->getSetting(QStringLiteral("spill.0")));
    Statement check = db->connection().prepare("PRAGMA quick_check");
    ASSERT_TRUE(check.step());
    EXPECT_EQ(check.columnText(0), QStringLiteral("ok"));
}

// The everyday open reads the version on its own connection; a file of any
// other version comes back untouched (still in its own journal mode, no log
// beside it), so that its copies are taken of it as it was.
TEST_F(StoreFixture, AnOpenAtTheVersionLeavesAFileOfAnotherVersionAsItWas)
{
    // With a schema version of 44 these are 42, 45 and 44. The table made here belongs to no real
    // schema: the version number alone decides whether a connection comes back.
    for (const int version :
        {AppDatabase::schemaVersion - 2, AppDatabase::schemaVersion + 1, AppDatabase::schemaVersion}) {
        SCOPED_TRACE(version);
        const QString path = file(QStringLiteral("at-%1.tldb").arg(version));
        {
            Connection raw(path);
            raw.exec("CREATE TABLE kept (x)");
            raw.exec("PRAGMA user_version = " + std::to_string(version));
        }
        const auto connection = openDocumentConnectionAtVersion(path, nullptr, AppDatabase::schemaVersion);
        const bool current = version == AppDatabase::schemaVersion;
        ASSERT_EQ(connection != nullptr, current);
        QFile raw(path);
        // Read while the connection is still held: at the current version the header already says
        // write-ahead log, at another it is still as SQLite made it.
        ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
        // Bytes 18 and 19 of the header: 1 for a rollback journal, 2 for a write-ahead log.
        EXPECT_EQ(raw.read(20).at(18), current ? 2 : 1);
        if (!current) {
            EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-wal")));
        }
    }
    // A path without a file gives null as well, not a failure.
    EXPECT_EQ(openDocumentConnectionAtVersion(
                  file(QStringLiteral("none.tldb")), nullptr, AppDatabase::schemaVersion),
        nullptr);
}
