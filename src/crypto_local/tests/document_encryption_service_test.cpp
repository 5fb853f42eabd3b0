// Encrypting a real document file: the conversion with its self-checks and
// its clean-up at every step, unlocking, and re-wrapping with its backup.
#include "tl_cloud/recovery_code_codec.h"
#include "tl_core/message_ids.h"
#include "tl_crypto_local/document_encryption_service.h"
#include "tl_crypto_local/encryption_state_failure.h"
#include "tl_crypto_local/tl_keys_container.h"

#include "tl_l10n/app_localizations.h"
#include "tl_sql/connection.h"
#include "tl_sql/sql_failure.h"
#include "tl_store/document_key.h"
#include "tl_testing/await.h"
#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

using namespace tl;
using namespace tl::crypto;
using test_support::resultOf;
using test_support::spinUntil;
using tl::cloud::encodeRecoveryCode;

namespace {

// A view without ownership: the array must outlive the span. A temporary passed in lasts until the
// end of the full expression, which is enough for a call that is awaited within it.
std::span<const unsigned char> bytes(const QByteArray &b)
{
    return {reinterpret_cast<const unsigned char *>(b.constData()), std::size_t(b.size())};
}

// A file that cannot be opened reads as empty, so tests that care whether a file is there ask
// QFile::exists or list the directory.
QByteArray read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed ASSERT returns from this helper only, and the calling test goes on with the failure
// recorded. The file is closed, and its content flushed, when f goes out of scope.
void write(const QString &path, const QByteArray &content)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// Sixteen and fifteen bytes are the exact lengths the container builder demands; the password may
// have any length.
const QByteArray documentId(16, '\x42');
const QByteArray password("open sesame");
const QByteArray recoveryCode(15, '\x2a');

using tl::test_support::await;

class DocumentEncryptionServiceTest : public ::testing::Test {
protected:
    DocumentEncryptionServiceTest()
    {
        // A quote in the name: the path reaches SQL only as a bound value.
        db::Connection c(doc);
        // The row and the version number are markers: the first test looks for both in the
        // encrypted file, which shows that the content and the header's user_version were carried
        // over.
        c.exec("PRAGMA journal_mode=WAL; CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('rent');"
               "PRAGMA user_version = 43;");
        // Moves the rows from the log into the main file and empties the log, so tests that
        // compare the raw bytes of the document see all of its content.
        c.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }

    // Copies the 32 key bytes into a QByteArray, so that tests can compare keys and print them on
    // failure. Without hooks the conversion runs through undisturbed.
    QByteArray convert(EncryptionHooks hooks = {})
    {
        const db::DocumentKey key = await(DocumentEncryptionService::convertToEncrypted(
            doc, documentId, bytes(password), bytes(recoveryCode), sodium, std::move(hooks)));
        return QByteArray(reinterpret_cast<const char *>(key.bytes().data()), 32);
    }
    // Anything other than the password type takes the recovery-code path, so this helper is meant
    // for those two types.
    QByteArray unlock(const QByteArray &secret, SlotType type)
    {
        const db::DocumentKey key = type == SlotType::password
            ? await(DocumentEncryptionService::unlockWithPassword(sodium, doc, bytes(secret)))
            : await(DocumentEncryptionService::unlockWithRecoveryCode(sodium, doc, bytes(secret)));
        return QByteArray(reinterpret_cast<const char *>(key.bytes().data()), 32);
    }
    void rewrap(const QByteArray &key, const QByteArray &newPassword, const QByteArray &newCode,
        EncryptionHooks hooks = {})
    {
        await(DocumentEncryptionService::rewrapSlots(
            doc, documentId, bytes(key), bytes(newPassword), bytes(newCode), sodium, std::move(hooks)));
    }
    // Lists hidden files too, so a forgotten staging or backup file shows up whatever its name.
    // The order is by name, which the expected lists rely on; directories are not included.
    QStringList leftovers() const
    {
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    // Declared first because doc is built from its path and keys from doc; members are initialised
    // in declaration order, before the constructor's body opens the database.
    QTemporaryDir dir;
    const QString doc = QDir(dir.path()).filePath(QStringLiteral("Tom's budget.tldb"));
    const QString keys = doc + QStringLiteral(".tlkeys");
    // The minimal cost keeps the many derivations in these tests quick. Sealing and unlocking must
    // share it, since a key derived at another cost would not open the slot.
    const Sodium sodium = Sodium::loadWithMinimalKdfCostForTests();
};

TEST_F(DocumentEncryptionServiceTest, ConvertedDocumentOpensOnlyWithItsKeyAndBothSecretsGiveItBack)
{
    // A stale working file stands in the way from the start: the conversion has to cope with it,
    // and the listing below shows that it is gone afterwards.
    write(doc + QStringLiteral(".tmp-encrypting"), "left from a crash");
    const QByteArray key = convert();

    // A plain SQLite file starts with this text, so its absence shows that the header is encrypted
    // as well.
    EXPECT_FALSE(read(doc).startsWith("SQLite format 3"));
    // The header takes 24 bytes, and each of the two slots takes 43 bytes of metadata, one length
    // byte and a 48-byte ciphertext: 24 + 2 * 92 = 208.
    EXPECT_EQ(read(keys).size(), 208);
    EXPECT_EQ(leftovers(),
        (QStringList {QStringLiteral("Tom's budget.tldb"), QStringLiteral("Tom's budget.tldb.tlkeys")}));
    {
        // The scope closes this connection before the file is opened again without a key and
        // unlocked.
        db::Connection keyed(doc, {.mode = db::OpenMode::readOnly, .key = bytes(key)});
        auto body = keyed.prepare("SELECT body FROM notes");
        ASSERT_TRUE(body.step());
        EXPECT_EQ(body.columnText(0), QStringLiteral("rent"));
        auto version = keyed.prepare("PRAGMA user_version");
        ASSERT_TRUE(version.step());
        EXPECT_EQ(version.columnInt64(0), 43);
    }
    // Without a key the open itself has to fail, not just a later query.
    EXPECT_THROW(db::Connection(doc, {.mode = db::OpenMode::readOnly}), db::SqlFailure);
    EXPECT_EQ(TlKeysContainer::deserialize(read(keys)).documentId(), documentId);

    EXPECT_EQ(unlock(password, SlotType::password), key);
    EXPECT_EQ(unlock(recoveryCode, SlotType::recoveryCode), key);
    EXPECT_THROW((void)unlock(QByteArray("open sesame!"), SlotType::password), KeyUnwrapFailure);
    EXPECT_EQ(unlock(recoveryCode, SlotType::recoveryCode), key) << "a wrong password changes nothing";
}

TEST_F(DocumentEncryptionServiceTest,
    AConversionOverAnUnflushedWriteAheadLogKeepsItsRowsAndLeavesNoPlainLogBeside)
{
    {
        // A writer that died with its last rows in the log: the three files
        // as they were while it held them.
        db::Connection writer(doc);
        // With automatic checkpoints off, the new row stays in the log and does not reach the main
        // file.
        writer.exec("PRAGMA wal_autocheckpoint = 0; INSERT INTO notes VALUES ('only in the log');");
        const QString crashed = doc + QStringLiteral(".crashed");
        // The copies are taken while the writer is still open, because closing the last connection
        // writes the log back and deletes it.
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            ASSERT_TRUE(QFile::copy(doc + suffix, crashed + suffix));
        // Makes sure the setup really has something in the log; with an empty one the test would
        // prove nothing.
        ASSERT_GT(QFileInfo(crashed + QStringLiteral("-wal")).size(), 0);
        (void)writer;
    }
    const QString crashed = doc + QStringLiteral(".crashed");
    // The writer's orderly close may have put the row into this file, so it is replaced by the
    // copy whose row exists only in the log.
    ASSERT_TRUE(QFile::remove(doc));
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        ASSERT_TRUE(QFile::rename(crashed + suffix, doc + suffix));

    const QByteArray key = convert();
    // A log left beside the encrypted document would still hold the row in plain text.
    EXPECT_FALSE(QFile::exists(doc + QStringLiteral("-wal")));
    EXPECT_FALSE(QFile::exists(doc + QStringLiteral("-shm")));
    EXPECT_EQ(leftovers(),
        (QStringList {QStringLiteral("Tom's budget.tldb"), QStringLiteral("Tom's budget.tldb.tlkeys")}));
    // Opened with the key after the log has gone, so the row can only come from the encrypted file
    // itself.
    db::Connection keyed(doc, {.mode = db::OpenMode::readOnly, .key = bytes(key)});
    auto body = keyed.prepare("SELECT count(*) FROM notes WHERE body = 'only in the log'");
    ASSERT_TRUE(body.step());
    EXPECT_EQ(body.columnInt64(0), 1) << "the log's rows were carried into the encrypted file";
}

// Every log line of the process, every category on, while it lives.
class LogCapture {
public:
    // The handler must be a plain function pointer, so the lambda captures nothing and finds its
    // list through the static pointer. That pointer is set before the handler is installed, since
    // a line may arrive at once. Because it is shared, only one capture may live at a time.
    LogCapture()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
        s_lines = &m_lines;
        m_previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &line) { s_lines->append(line); });
    }
    ~LogCapture()
    {
        // The previous handler goes back first; clearing s_lines before that would leave the
        // lambda with a null pointer on the next line logged.
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
        s_lines = nullptr;
    }
    [[nodiscard]] const QStringList &lines() const { return m_lines; }

private:
    static inline QStringList *s_lines = nullptr;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

TEST_F(DocumentEncryptionServiceTest, NoStatementTraceOrLogLineCarriesTheKeyText)
{
    // Starts before the conversion, so the log lines of converting, unlocking and the later opens
    // are all collected.
    LogCapture logs;
    const QByteArray key = convert();
    EXPECT_EQ(unlock(password, SlotType::password), key);
    QStringList traced;
    {
        db::Connection keyed(doc, {.mode = db::OpenMode::readWrite, .key = bytes(key)});
        // The callback gets &traced as its context and appends to it, so the list is declared
        // outside the connection's scope.
        sqlite3_trace_v2(
            keyed.handle(), SQLITE_TRACE_STMT,
            [](unsigned, void *sink, void *statement, void *) {
                // Expanded text has the bound values filled in, so a key passed as a parameter
                // would be visible too. The call returns null when memory runs out, and its result
                // belongs to the caller, who frees it with sqlite3_free.
                char *expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt *>(statement));
                static_cast<QStringList *>(sink)->append(QString::fromUtf8(expanded ? expanded : ""));
                sqlite3_free(expanded);
                return 0;
            },
            &traced);
        keyed.exec("INSERT INTO notes VALUES ('traced')");
        auto read = keyed.prepare("SELECT count(*) FROM notes");
        ASSERT_TRUE(read.step());
        // Tracing ends before the connection closes, so the list holds the statements run above
        // and nothing from the close.
        sqlite3_trace_v2(keyed.handle(), 0, nullptr, nullptr);
    }
    // A wrong key fails the open; its failure names no key either.
    QByteArray wrong = key;
    // Flipping the lowest bit of one byte gives a key of the right length that is certain to
    // differ from the real one.
    wrong[0] = char(wrong[0] ^ 1);
    try {
        // The refusal may come from the open or from the first read, so both are inside the try.
        db::Connection refused(doc, {.mode = db::OpenMode::readOnly, .key = bytes(wrong)});
        auto read = refused.prepare("SELECT count(*) FROM notes");
        (void)read.step();
    } catch (const std::exception &error) {
        traced.append(QString::fromUtf8(error.what()));
    }
    // With nothing collected, the loop below would pass without having checked a single statement.
    ASSERT_FALSE(traced.isEmpty());
    // The wrong key is searched for as well, because the failure text of the refused open could
    // repeat it. Keys are compared as 64 hex digits in either case.
    for (const QByteArray &secret : {key, wrong}) {
        const QString hex = QString::fromLatin1(secret.toHex());
        for (const QString &line : logs.lines() + traced)
            EXPECT_FALSE(line.contains(hex, Qt::CaseInsensitive)) << line.toStdString();
    }
}

TEST_F(DocumentEncryptionServiceTest, AFailedConversionLeavesThePlainFileAsItWasAndNothingBeside)
{
    // The bytes before any attempt serve as the reference for each round, so damage done in one
    // round would show in the following ones too.
    const QByteArray plain = read(doc);
    // These steps come while the plain file can still be kept. publishContainer is absent because
    // the document has already been replaced by then; it has its own test.
    for (const EncryptionStep failAt :
        {EncryptionStep::exportCopy, EncryptionStep::sanityOpen, EncryptionStep::writeContainer,
            EncryptionStep::verifyContainer, EncryptionStep::replaceDocument}) {
        // The hook runs before its step, so failing at replaceDocument means that the copy and the
        // container exist but the document is still untouched.
        EncryptionHooks hooks {.beforeStep = [failAt](EncryptionStep step) {
            if (step == failAt)
                throw EncryptionStateFailure(msg::failureReasonUnknown(), QStringLiteral("stopped"));
        }};
        EXPECT_THROW((void)convert(hooks), EncryptionStateFailure) << int(failAt);
        EXPECT_EQ(read(doc), plain) << int(failAt);
        EXPECT_EQ(leftovers(), QStringList {QStringLiteral("Tom's budget.tldb")}) << int(failAt);
    }

    // The file system refusing the container's staging name.
    ASSERT_TRUE(QDir().mkpath(keys + QStringLiteral(".staged")));
    // A directory occupies the staging name, so no file can be created there. The exact failure
    // type is left open, as it depends on how the write is refused.
    EXPECT_ANY_THROW((void)convert());
    EXPECT_EQ(read(doc), plain);
    // Checked by name and not through leftovers(), which lists files only and would not show the
    // blocking directory.
    EXPECT_FALSE(QFile::exists(keys));
    EXPECT_FALSE(QFile::exists(doc + QStringLiteral(".tmp-encrypting")));
}

TEST_F(DocumentEncryptionServiceTest, AFileThatIsNotADatabaseIsNotConverted)
{
    // One 4096-byte block without a SQLite header, compared afterwards to show that the refusal
    // left the content alone.
    write(doc, QByteArray(4096, 'x'));
    EXPECT_THROW((void)convert(), db::SqlFailure);
    EXPECT_EQ(read(doc), QByteArray(4096, 'x'));
    EXPECT_EQ(leftovers(), QStringList {QStringLiteral("Tom's budget.tldb")});
}

TEST_F(DocumentEncryptionServiceTest, RewrapReplacesBothSecretsAndKeepsNoBackup)
{
    const QByteArray key = convert();
    // The new code differs in value but keeps the 15 bytes that the container builder requires.
    const QByteArray newPassword("new password"), newCode(15, '\x01');
    rewrap(key, newPassword, newCode);

    EXPECT_FALSE(QFile::exists(keys + QStringLiteral(".bak")));
    // The same document key comes back under the new secrets: re-wrapping changes the container
    // and leaves the document's encryption as it is.
    EXPECT_EQ(unlock(newPassword, SlotType::password), key);
    EXPECT_EQ(unlock(newCode, SlotType::recoveryCode), key);
    // Both slots were replaced, so neither of the old secrets may open anything.
    EXPECT_THROW((void)unlock(password, SlotType::password), KeyUnwrapFailure);
    EXPECT_THROW((void)unlock(recoveryCode, SlotType::recoveryCode), KeyUnwrapFailure);
}

TEST_F(DocumentEncryptionServiceTest, AFailedRewrapPutsThePreviousContainerBack)
{
    const QByteArray key = convert();
    // A newly built container has fresh random salts and nonces, so equal bytes mean that the old
    // one is in place and not a rebuilt equivalent.
    const QByteArray before = read(keys);
    // The two steps leave different states to undo: before writeContainer the new container has
    // not been written, before verifyContainer it has.
    for (const EncryptionStep failAt : {EncryptionStep::writeContainer, EncryptionStep::verifyContainer}) {
        EncryptionHooks hooks {.beforeStep = [failAt](EncryptionStep step) {
            if (step == failAt)
                throw EncryptionStateFailure(msg::failureReasonUnknown(), QStringLiteral("stopped"));
        }};
        EXPECT_THROW(rewrap(key, QByteArray("other"), QByteArray(15, '\x09'), hooks), EncryptionStateFailure);
        EXPECT_EQ(read(keys), before) << int(failAt);
        EXPECT_FALSE(QFile::exists(keys + QStringLiteral(".bak"))) << int(failAt);
    }
    // The restored container must also still work, not just match byte for byte.
    EXPECT_EQ(unlock(password, SlotType::password), key);
}

TEST_F(DocumentEncryptionServiceTest, AFailedPublicationKeepsTheStagedContainerTheNextOpenPublishes)
{
    // By this step the document is already encrypted while the container waits under its staging
    // name. Deleting that container as clean-up would lose the way to the key.
    EncryptionHooks hooks {.beforeStep = [](EncryptionStep step) {
        if (step == EncryptionStep::publishContainer)
            throw EncryptionStateFailure(msg::failureReasonUnknown(), QStringLiteral("stopped"));
    }};
    EXPECT_THROW((void)convert(hooks), EncryptionStateFailure);
    EXPECT_FALSE(read(doc).startsWith("SQLite format 3"));
    // The final name is still free, so the container that recovery publishes next can only come
    // from staging.
    EXPECT_FALSE(QFile::exists(keys));
    // The first call moves the staged container to its final name. The second finds the two files
    // in step and changes nothing, so it can be repeated on each open.
    EXPECT_EQ(DocumentEncryptionService::recoverTlKeys(doc), TlKeysRecovery::published);
    EXPECT_EQ(DocumentEncryptionService::recoverTlKeys(doc), TlKeysRecovery::unchanged);
    // Unlocking through the published container and reading with that key shows that it belongs to
    // this very document.
    const QByteArray key = unlock(password, SlotType::password);
    db::Connection keyed(doc, {.mode = db::OpenMode::readOnly, .key = bytes(key)});
    EXPECT_TRUE(keyed.prepare("SELECT body FROM notes").step());
}

TEST_F(DocumentEncryptionServiceTest, RecoveryPutsTheContainerInStepWithTheFile)
{
    const QString staged = keys + QStringLiteral(".staged");
    const QString unused = keys + QStringLiteral(".unused");
    // A plain file: a staged container goes, a published one is moved aside.
    write(staged, "staged");
    // Removing a staged container beside a plain file still counts as unchanged; only moving a
    // published one gets its own result.
    EXPECT_EQ(DocumentEncryptionService::recoverTlKeys(doc), TlKeysRecovery::unchanged);
    EXPECT_FALSE(QFile::exists(staged));
    write(keys, "published");
    write(staged, "staged");
    EXPECT_EQ(DocumentEncryptionService::recoverTlKeys(doc), TlKeysRecovery::setAside);
    EXPECT_EQ(leftovers(),
        (QStringList {
            QStringLiteral("Tom's budget.tldb"), QStringLiteral("Tom's budget.tldb.tlkeys.unused")}));
    // The content tells which of the two files was kept: the published one was moved and the
    // staged one deleted.
    EXPECT_EQ(read(unused), "published");

    // An encrypted file keeps a published container and a staged one beside it.
    QFile::remove(unused);
    (void)convert();
    // From here the document is encrypted, so the same pair of files must be treated the other
    // way: deleting either could destroy the container that fits.
    const QByteArray container = read(keys);
    write(staged, "staged");
    EXPECT_EQ(DocumentEncryptionService::recoverTlKeys(doc), TlKeysRecovery::unchanged);
    EXPECT_EQ(read(keys), container);
    EXPECT_EQ(read(staged), "staged");

    // A missing file and one too short to tell are left alone.
    EXPECT_EQ(DocumentEncryptionService::recoverTlKeys(doc + QStringLiteral("-missing")),
        TlKeysRecovery::unchanged);
    // Six bytes are fewer than SQLite's 16-byte header text, so the file cannot be classed as
    // plain or encrypted, and its container stays where it is.
    const QString tiny = QDir(dir.path()).filePath(QStringLiteral("tiny.tldb"));
    write(tiny, "SQLite");
    write(tiny + QStringLiteral(".tlkeys"), "k");
    EXPECT_EQ(DocumentEncryptionService::recoverTlKeys(tiny), TlKeysRecovery::unchanged);
    EXPECT_TRUE(QFile::exists(tiny + QStringLiteral(".tlkeys")));
}

TEST_F(DocumentEncryptionServiceTest, AMissingContainerHasItsOwnSentence)
{
    (void)convert();
    // The document stays encrypted, so only the missing container can cause the failure.
    ASSERT_TRUE(QFile::remove(keys));
    try {
        (void)unlock(password, SlotType::password);
        FAIL() << "a missing container unlocked";
    } catch (const Failure &failure) {
        // Compares the sentence and not just the type, so a missing container is not reported as a
        // wrong password or an unreadable file.
        EXPECT_EQ(failure.message(), msg::cryptoKeyFileMissing());
    }
}

TEST_F(DocumentEncryptionServiceTest, AnyFileBesideMarksTheDocumentEncrypted)
{
    EXPECT_FALSE(DocumentEncryptionService::hasTlKeys(doc));
    // An empty file is enough, since the test asks for existence and not content. Unlocking then
    // reads it, finds fewer than the six magic bytes and throws as truncated.
    write(keys, {});
    EXPECT_TRUE(DocumentEncryptionService::hasTlKeys(doc));
    EXPECT_THROW((void)unlock(password, SlotType::password), TlKeysException);
}

TEST(DocumentRecoveryCodeTest, TypedCodesDecodeToFifteenBytesOnly)
{
    const Sodium sodium = Sodium::loadWithMinimalKdfCostForTests();
    const SecretBytes code = DocumentEncryptionService::generateRecoveryCode(sodium);
    // An ASSERT, because the comparisons further down make sense only for a code of the right
    // length.
    ASSERT_EQ(code.size(), 15u);
    const QString text = encodeRecoveryCode(code.bytes());
    EXPECT_EQ(text.size(), 29);
    // Typed codes may come in lower case, so the round trip goes through the lowered text and must
    // still give the same bytes.
    const auto back = DocumentEncryptionService::decodeRecoveryCode(text.toLower());
    ASSERT_TRUE(back);
    EXPECT_TRUE(
        std::equal(back->bytes().begin(), back->bytes().end(), code.bytes().begin(), code.bytes().end()));
    // The text is well formed but carries 32 bytes, so it is refused for its length alone.
    EXPECT_FALSE(
        DocumentEncryptionService::decodeRecoveryCode(encodeRecoveryCode(bytes(QByteArray(32, '\x01')))));
}

} // namespace
