// Encryption through the document manager on temporary documents: turning it
// on (reopened keyed, plain copies gone), the refusals, a failure on either
// side of the conversion, password change, unlock and recovery, the hand-over
// of a replaced file and the protection hook.
#include "manager_fixture.h"
#include "tl_core/message_ids.h"

#include "tl_document/document_copies.h"
#include "tl_document/document_database_calls.h"
#include "tl_document/document_encryption.h"
#include "tl_document/document_protection_service.h"
#include "tl_document/document_session.h"

#include "tl_crypto_local/encryption_state_failure.h"
#include "tl_crypto_local/sodium_handle.h"
#include "tl_crypto_local/tl_keys_container.h"
#include "tl_l10n/app_localizations.h"
#include "tl_sql/statement.h"
#include "tl_store/document_key.h"

#include <QFile>

using namespace tl;
using namespace tl::document;
using namespace tl::document::fixtures;

namespace {

// Takes documents through encryption: turning it on, unlocking, changing the password, recovering,
// restoring encrypted backups and marking protection. The fixture gives the manager a database
// factory, a crypto handle and a protection hook of its own, so a test can make a keyed open fail
// or read the hook's calls. Passwords and recovery codes only wrap the document key, so many
// checks compare the raw key before and after a change of secrets. The helpers convert between
// byte arrays and spans; a span refers to the array's memory, so the array must outlive the call.
std::span<const unsigned char> bytes(const QByteArray &b)
{
    return {reinterpret_cast<const unsigned char *>(b.constData()), std::size_t(b.size())};
}

// Makes an owned copy, so the key can still be compared after the manager has replaced or dropped
// its own.
QByteArray keyOf(std::span<const unsigned char> key)
{
    return QByteArray(reinterpret_cast<const char *>(key.data()), qsizetype(key.size()));
}

// Records the hook's calls instead of marking a document. The field user is what sign-in reports,
// and fail makes reconcile throw.
class FakeProtection final : public DocumentProtection {
public:
    std::optional<QString> currentUserUid() override { return user; }
    QCoro::Task<QString> enrollmentDeviceId() override { co_return QStringLiteral("device-1"); }
    QCoro::Task<bool> reconcile(QString userUid, std::shared_ptr<DocumentSession>, QString deviceId,
        std::optional<QString> path) override
    {
        // One line per call in the form user|device|path, with "-" for a document without a path.
        // It is written before the failure is raised, so failing calls are recorded too.
        calls << userUid + QLatin1Char('|') + deviceId + QLatin1Char('|')
                + path.value_or(QStringLiteral("-"));
        if (fail)
            throw std::runtime_error("binding unreadable");
        co_return true;
    }
    std::optional<QString> user;
    bool fail = false;
    QStringList calls;
};

const QByteArray password("tr0ub4dor");
const QByteArray recoveryCode(15, '\x33');

// What the manager's database factory and hooks use; a base of the test so
// that it is there before the manager boots.
struct EncryptionParts {
    // Enabling, unlocking and changing the password each derive a key from a secret, so the full
    // cost would slow down these tests.
    const crypto::Sodium sodium = crypto::Sodium::loadWithMinimalKdfCostForTests();
    FakeProtection protection;
    // How many keyed opens are still to fail. The factory counts it down, so the open after the
    // last failure succeeds.
    int failKeyedOpens = 0;
};

// EncryptionParts has to stay the first base: bases are built from left to right, and ManagerTest
// boots the manager with pointers to these members.
class DocumentEncryptionTest : protected EncryptionParts, public ManagerTest {
protected:
    DocumentEncryptionTest()
        : ManagerTest([this](DocumentManagerOptions &wiring) {
            wiring.makeDatabase = [this](const std::optional<QString> &path, const db::DocumentKey *key,
                                      db::AppDatabaseOptions options) -> std::unique_ptr<db::AppDatabase> {
                // A missing path stands for the home document.
                const QString target = path.value_or(home());
                // Stands in for a keyed open that fails after the conversion.
                if (key && failKeyedOpens > 0) {
                    --failKeyedOpens;
                    // The key is left out on purpose. SQLite cannot read the encrypted file
                    // without it, so the open fails.
                    return db::AppDatabase::forFile(target, clock, options);
                }
                if (key)
                    return db::AppDatabase::forEncryptedFile(target, keyOf(key->bytes()), clock, options);
                return db::AppDatabase::forFile(target, clock, options);
            };
            wiring.sodium = &sodium;
            wiring.protection = &protection;
        })
    {
        // The member doc is already set when this body runs. Each test therefore starts with
        // Budget.tldb open and not yet encrypted.
        createDocument(doc);
        await(manager->openDocument(doc));
    }

    std::optional<QString> setting(const QString &key)
    {
        return await(
            manager->current().session->run([key](db::AppDatabase &d) { return d.getSetting(key); }));
    }
    // Tries the secret on the key container of doc and returns the document key it yields. A wrong
    // secret throws KeyUnwrapFailure.
    QByteArray unlock(const QByteArray &secret)
    {
        return keyOf(await(manager->unlockWithPassword(doc, bytes(secret))).bytes());
    }
    // An unencrypted SQLite file begins with this readable text. A file that cannot be opened also
    // gives false, so false alone does not prove encryption.
    bool isPlainFile(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) && f.read(16).startsWith("SQLite format 3");
    }

    const QString doc = file(QStringLiteral("Budget.tldb"));
};

TEST_F(DocumentEncryptionTest, EnablingReopensTheDocumentKeyedAndDeletesItsPlainBackups)
{
    // Set before the encryption, so that the reopening finds a signed-in user and calls the hook.
    protection.user = QStringLiteral("user-1");
    ASSERT_FALSE(backups.list(doc).isEmpty()) << "the open took an on-open backup";
    const int epoch = manager->backupEpoch();

    // The result lists the plain backups that could not be deleted; an empty list means that none
    // is left over.
    const QStringList undeleted = await(manager->enableEncryption(bytes(password), bytes(recoveryCode)));

    EXPECT_TRUE(undeleted.isEmpty());
    EXPECT_EQ(manager->current().path, doc);
    EXPECT_FALSE(manager->current().isPlaceholder);
    EXPECT_TRUE(manager->currentDocumentIsEncrypted());
    EXPECT_FALSE(isPlainFile(doc));
    EXPECT_TRUE(backups.list(doc).isEmpty()) << "no plain copy of the document is left";
    EXPECT_GT(manager->backupEpoch(), epoch);
    const std::optional<QString> id = setting(QStringLiteral("crypto.documentId"));
    ASSERT_TRUE(id);
    // The document id is kept twice, as hex text in a setting inside the database and as bytes in
    // the container beside it. The two must agree, or the container would belong to another
    // document.
    EXPECT_EQ(crypto::TlKeysContainer::deserialize([&] {
        QFile f(doc + QStringLiteral(".tlkeys"));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }())
                  .documentId(),
        unhex(*id));
    const QByteArray key = keyOf(manager->documentKey());
    ASSERT_EQ(key.size(), 32);
    // The password has to lead to the very key the open database uses, not just to some valid key.
    EXPECT_EQ(unlock(password), key);
    EXPECT_THROW((void)unlock(QByteArray("wrong")), crypto::KeyUnwrapFailure);
    EXPECT_TRUE(protection.calls.contains(QStringLiteral("user-1|device-1|") + doc));

    try {
        (void)await(manager->enableEncryption(bytes(password), bytes(recoveryCode)));
        ADD_FAILURE();
    } catch (const crypto::EncryptionStateFailure &e) {
        EXPECT_EQ(e.message(), msg::documentEncryptAlready());
    }
}

TEST_F(DocumentEncryptionTest, OnlyADocumentSavedToAFileCanBeEncrypted)
{
    // Closing brings back the home document, which has no path and so cannot be encrypted.
    await(manager->closeDocument());
    try {
        (void)await(manager->enableEncryption(bytes(password), bytes(recoveryCode)));
        ADD_FAILURE();
    } catch (const crypto::EncryptionStateFailure &e) {
        EXPECT_EQ(e.message(), msg::documentEncryptNeedsFile());
    }
    // The refusal comes before a key container is written, so none is left beside the home
    // database.
    EXPECT_FALSE(QFile::exists(home() + QStringLiteral(".tlkeys")));
}

TEST_F(DocumentEncryptionTest, AFailureAfterTheConversionReopensWithTheNewKey)
{
    // The first keyed open after the conversion fails and sets the counter to 0, so the manager's
    // next attempt with the same key goes through.
    failKeyedOpens = 1;
    // The caller still gets the failure, even though the document ends up open. The conversion is
    // not undone, because the file is already encrypted and its container is in place.
    EXPECT_ANY_THROW((void)await(manager->enableEncryption(bytes(password), bytes(recoveryCode))));

    EXPECT_TRUE(QFile::exists(doc + QStringLiteral(".tlkeys")));
    EXPECT_EQ(manager->current().path, doc) << "the converted document is open again";
    EXPECT_FALSE(manager->current().isPlaceholder);
    const QByteArray key = keyOf(manager->documentKey());
    ASSERT_EQ(key.size(), 32);
    EXPECT_EQ(unlock(password), key);
    EXPECT_TRUE(setting(QStringLiteral("crypto.documentId")));
}

TEST_F(DocumentEncryptionTest, AFailedConversionReopensThePlainDocument)
{
    // A folder with the name of the staged container keeps that file from being written, so the
    // attempt fails while the document is still plain.
    ASSERT_TRUE(QDir().mkpath(doc + QStringLiteral(".tlkeys.staged")));
    EXPECT_ANY_THROW((void)await(manager->enableEncryption(bytes(password), bytes(recoveryCode))));

    EXPECT_FALSE(QFile::exists(doc + QStringLiteral(".tlkeys")));
    EXPECT_TRUE(isPlainFile(doc));
    EXPECT_EQ(manager->current().path, doc);
    EXPECT_FALSE(manager->current().isPlaceholder);
    EXPECT_TRUE(manager->documentKey().empty());
    // The on-open backup and at least one more are there. Plain backups may go only once the
    // document itself is encrypted.
    EXPECT_TRUE(backups.list(doc).size() >= 2) << "the plain backups stay while the document stays plain";
}

TEST_F(DocumentEncryptionTest, AnEncryptedBackupIsQuickCheckedWithTheDocumentsKey)
{
    (void)await(manager->enableEncryption(bytes(password), bytes(recoveryCode)));
    const auto intact = await(manager->manualSnapshot());
    // Sets the two backups apart in time, so that the second does not fall together with the
    // first.
    clock.advance(std::chrono::seconds(2));
    const auto damaged = await(manager->manualSnapshot());
    ASSERT_TRUE(intact && damaged);
    // An encrypted backup needs its key container beside it. Without this check, the refusal below
    // could come from a missing container and not from the damage.
    ASSERT_TRUE(QFile::exists(BackupService::sidecarPath(*damaged)));
    {
        QFile f(*damaged);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Makes sure that the bytes written next fall inside the file and do not extend it.
        ASSERT_GT(f.size(), 3 * 4096);
        // Offset 2 * 4096 + 100 = 8292 lies in the third block of 4096 bytes, well past the start
        // of the file. The damage shows only to a check that reads this far with the right key.
        f.seek(2 * 4096 + 100);
        f.write(QByteArray(64, '\x5a'));
    }
    auto session = manager->current().session;
    try {
        await(manager->restoreFromBackup(*damaged));
        ADD_FAILURE() << "a damaged encrypted backup was put back";
    } catch (const BackupRestoreRefusedFailure &refused) {
        EXPECT_EQ(refused.message(), msg::documentBackupRefused());
    }
    EXPECT_EQ(manager->current().session, session);
    EXPECT_FALSE(session->isClosed());

    // The intact backup from the same document goes through, so the refusal above was due to the
    // damage and not to the encryption.
    await(manager->restoreFromBackup(*intact));
    EXPECT_EQ(manager->current().path, doc);
    EXPECT_FALSE(manager->current().isPlaceholder);
    EXPECT_TRUE(setting(QStringLiteral("crypto.documentId")));
}

TEST_F(DocumentEncryptionTest, EncryptingASavedCopyKeepsTheOriginalsBackups)
{
    const QString copy = file(QStringLiteral("Copy.tldb"));
    // Saving a copy makes the copy the open document, while the original stays on disk as a plain
    // file.
    ASSERT_TRUE(await(manager->saveAsCopy(copy)));
    ASSERT_EQ(manager->current().path, copy);
    // The copy's history starts with its own path alone. If it still named the original, the
    // original's backups could be counted among the copy's.
    EXPECT_EQ(await(manager->current().session->run(
                  [](db::AppDatabase &database) { return readBackupPathHistory(database); })),
        QStringList {copy});
    const QList<BackupEntry> before = backups.list(doc);
    ASSERT_FALSE(before.isEmpty());

    (void)await(manager->enableEncryption(bytes(password), bytes(recoveryCode)));
    EXPECT_EQ(backups.list(doc), before) << "the original is still plain and in use";
    EXPECT_TRUE(backups.list(copy).isEmpty());
}

TEST_F(DocumentEncryptionTest, PasswordChangeAndRecoveryReplaceTheOldSecrets)
{
    (void)await(manager->enableEncryption(bytes(password), bytes(recoveryCode)));
    // This key has to stay the same through all the changes below. New secrets replace only the
    // wrapping around it, so the database need not be encrypted again.
    const QByteArray key = keyOf(manager->documentKey());

    const QByteArray second("second password"), secondCode(15, '\x44');
    // The current password comes last, after the new password and the new recovery code.
    EXPECT_THROW(await(manager->changePassword(bytes(second), bytes(secondCode), bytes(QByteArray("nope")))),
        crypto::KeyUnwrapFailure);
    EXPECT_EQ(unlock(password), key) << "a wrong current password changes nothing";
    await(manager->changePassword(bytes(second), bytes(secondCode), bytes(password)));
    EXPECT_EQ(unlock(second), key);
    EXPECT_THROW((void)unlock(password), crypto::KeyUnwrapFailure);

    await(manager->closeDocument());
    const QByteArray third("third password"), thirdCode(15, '\x55');
    EXPECT_THROW(await(manager->openDocumentAfterRecovery(
                     doc, false, bytes(third), bytes(thirdCode), bytes(recoveryCode))),
        crypto::KeyUnwrapFailure)
        << "the first recovery code was replaced with the password";
    // Recovery sets a new password and a new recovery code in one step. The code just used is
    // spent by this, as the repeated call below shows.
    await(manager->openDocumentAfterRecovery(doc, false, bytes(third), bytes(thirdCode), bytes(secondCode)));
    EXPECT_EQ(manager->current().path, doc);
    EXPECT_EQ(keyOf(manager->documentKey()), key);
    EXPECT_EQ(unlock(third), key);
    EXPECT_THROW((void)unlock(second), crypto::KeyUnwrapFailure);
    EXPECT_THROW(await(manager->openDocumentAfterRecovery(
                     doc, false, bytes(third), bytes(thirdCode), bytes(secondCode))),
        crypto::KeyUnwrapFailure);

    // The hand-over carries a private copy of the key.
    await(manager->current().session->run([](db::AppDatabase &d) {
        d.setSetting(QStringLiteral("sync.documentUid"), QStringLiteral("doc-uid"));
    }));
    // A document is handed over only if its sync uid is the one asked for, so the uid had to be
    // set first.
    std::optional<ReplacedDocumentFile> replaced
        = await(manager->captureForReplacement(QStringLiteral("doc-uid")));
    ASSERT_TRUE(replaced && replaced->documentKey);
    EXPECT_EQ(keyOf(replaced->documentKey->bytes()), key);
    // Disposing drops the private key copy, while the manager's own key is a separate one.
    replaced->dispose();
    EXPECT_FALSE(replaced->documentKey);
}

TEST_F(DocumentEncryptionTest, AMissingDocumentIdStopsAPasswordChange)
{
    (void)await(manager->enableEncryption(bytes(password), bytes(recoveryCode)));
    // Only the id inside the database goes; the container keeps its own. The change is then
    // refused although the current password is right.
    await(manager->current().session->run(
        [](db::AppDatabase &d) { d.clearSetting(QStringLiteral("crypto.documentId")); }));
    try {
        await(manager->changePassword(bytes(QByteArray("x")), bytes(recoveryCode), bytes(password)));
        ADD_FAILURE();
    } catch (const crypto::EncryptionStateFailure &e) {
        EXPECT_EQ(e.message(), msg::documentEncryptNoDocumentId());
    }
    // The container was not rewritten, so the old password still opens it.
    EXPECT_NO_THROW((void)unlock(password));
}

TEST_F(DocumentEncryptionTest, AReplacedFileLosesItsSyncBindingAndItsRecentUid)
{
    await(manager->current().session->run([](db::AppDatabase &d) {
        // Each setting gets the same value, so only its name can decide whether it is removed. The
        // nonce ending in "other" belongs to another document uid and has to stay.
        for (const char *key :
            {"sync.documentUid", "uidkey.key", "uidkey.seen", "uidkey.rewrittenFor",
                "uidkey.rewrittenFor.exchange_rates", "sync.bindingNonce.doc-uid", "sync.bindingNonce.other"})
            d.setSetting(QString::fromLatin1(key), QStringLiteral("doc-uid"));
    }));
    // This entry carries the uid. Unbinding must take the uid out and leave the entry itself in
    // the list.
    await(recents.push({doc, QStringLiteral("Budget"), clock.now(), {}, {}, QStringLiteral("doc-uid")}));

    EXPECT_FALSE(await(manager->captureForReplacement(QStringLiteral("another"))));
    std::optional<ReplacedDocumentFile> replaced
        = await(manager->captureForReplacement(QStringLiteral("doc-uid")));
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->path, doc);
    EXPECT_FALSE(replaced->documentKey);

    // The document is closed first, as unbinding works on the file at the captured path and not on
    // an open session.
    await(manager->closeDocument());
    await(manager->unbindReplacedFile(*replaced));
    replaced->dispose();

    // Read directly and not through the manager, whose open steps could write settings of their
    // own.
    auto file = db::AppDatabase::forFile(doc, clock);
    for (const char *key : {"sync.documentUid", "uidkey.key", "uidkey.seen", "uidkey.rewrittenFor",
             "uidkey.rewrittenFor.exchange_rates", "sync.bindingNonce.doc-uid"})
        EXPECT_FALSE(file->getSetting(QString::fromLatin1(key))) << key;
    EXPECT_EQ(file->getSetting(QStringLiteral("sync.bindingNonce.other")), QStringLiteral("doc-uid"));
    file->close();
    const QList<DocumentMeta> entries = readRecentDocuments(recents.filePath());
    ASSERT_FALSE(entries.isEmpty());
    EXPECT_EQ(entries.front().path, doc);
    EXPECT_FALSE(entries.front().documentUid);
}

TEST_F(DocumentEncryptionTest, TheProtectionHookFollowsDatabasesAndNewUsersAndNeverFails)
{
    // Drops whatever the fixture's own open recorded, so the counts below start from nothing.
    protection.calls.clear();
    manager->signedInUserChanged(QStringLiteral("user-1"));
    EXPECT_TRUE(protection.calls.isEmpty()) << "nobody is signed in yet as far as sign-in knows";

    protection.user = QStringLiteral("user-1");
    // The uid passed in only triggers the hook. The user it works for comes from currentUserUid,
    // which is why the call records user-1 and not user-2.
    manager->signedInUserChanged(QStringLiteral("user-2"));
    EXPECT_EQ(protection.calls, QStringList {QStringLiteral("user-1|device-1|") + doc});
    // A sign-out does not make the manager forget the last user, so user-2 coming back is not a
    // new user.
    manager->signedInUserChanged(std::nullopt);
    manager->signedInUserChanged(QStringLiteral("user-2"));
    EXPECT_EQ(protection.calls.size(), 1) << "a sign-out, or the same user again, runs nothing";

    // The home document becomes the open database here and has no path, hence the "-" in the
    // recorded call.
    await(manager->closeDocument());
    EXPECT_EQ(protection.calls.size(), 2) << "a new database runs the hook";
    EXPECT_EQ(protection.calls.back(), QStringLiteral("user-1|device-1|-"));

    protection.fail = true;
    // The fake throws a plain runtime_error, and the manager keeps it from the caller, so a
    // failing hook cannot disturb work on the document.
    EXPECT_NO_THROW(await(manager->reconcileProtectionForActiveDocument()));
}

// The credential store's half of each binding, by user and document uid.
class FakeDevice final : public DeviceSyncIdentity {
public:
    QCoro::Task<QString> deviceId(QString userUid) override { co_return userUid + QStringLiteral("-device"); }
    // No entry gives nullopt: this device holds no binding for that user and document.
    QCoro::Task<std::optional<QString>> bindingNonce(QString userUid, QString documentUid) override
    {
        const auto it = nonces.find(userUid + QLatin1Char('|') + documentUid);
        if (it == nonces.end())
            co_return std::nullopt;
        co_return it->second;
    }
    std::map<QString, QString> nonces;
};

TEST_F(DocumentEncryptionTest, TheProtectionServiceMarksOnlyAnEncryptedDocumentBoundToThisDevice)
{
    FakeDevice device;
    // A binding has two halves, a nonce in the device's store and one in the document's settings.
    // Both are nonce-1 at first, so they match.
    device.nonces[QStringLiteral("user-1|doc-uid")] = QStringLiteral("nonce-1");
    DocumentProtectionService service([] { return QStringLiteral("user-1"); }, device);
    EXPECT_EQ(await(service.enrollmentDeviceId()), QStringLiteral("user-1-device"));
    const auto reconcile = [&](const QString &user) {
        return await(service.reconcile(
            user, manager->current().session, QStringLiteral("device-1"), manager->current().path));
    };
    const auto marks = [&] {
        // Counts the rows in the table, so the result of reconcile is checked against what was
        // really stored. Marks that are deleted or switched off do not count.
        return await(manager->current().session->run([](db::AppDatabase &d) {
            db::Statement count = d.connection().prepare(
                "SELECT COUNT(*) FROM document_protections WHERE protected = 1 AND deleted_at IS NULL");
            count.step();
            return count.columnInt64(0);
        }));
    };
    await(manager->current().session->run([](db::AppDatabase &d) {
        d.setSetting(QStringLiteral("sync.documentUid"), QStringLiteral("doc-uid"));
        d.setSetting(QStringLiteral("sync.bindingNonce.doc-uid"), QStringLiteral("nonce-1"));
    }));
    // The nonces match already, so the missing encryption is the one thing that prevents the mark.
    EXPECT_FALSE(reconcile(QStringLiteral("user-1"))) << "a plain document is not protected";
    EXPECT_EQ(marks(), 0);

    (void)await(manager->enableEncryption(bytes(password), bytes(recoveryCode)));
    EXPECT_FALSE(reconcile(QStringLiteral("user-2"))) << "another user's device holds no binding";
    EXPECT_TRUE(reconcile(QStringLiteral("user-1")));
    // True means that a mark was newly written. A second run finds it there, returns false and
    // adds no row.
    EXPECT_FALSE(reconcile(QStringLiteral("user-1"))) << "marked once";
    EXPECT_EQ(marks(), 1);
    // The device's nonce no longer equals the nonce-1 in the document. So device-2, which has no
    // mark yet, does not get one either.
    device.nonces[QStringLiteral("user-1|doc-uid")] = QStringLiteral("nonce-elsewhere");
    EXPECT_FALSE(await(service.reconcile(QStringLiteral("user-1"), manager->current().session,
        QStringLiteral("device-2"), manager->current().path)))
        << "a file bound again elsewhere";
    EXPECT_EQ(marks(), 1);

    NoDeviceSyncIdentity none;
    DocumentProtectionService unenrolled([] { return QStringLiteral("user-1"); }, none);
    // Without a device identity there is no id to enrol with, and the service throws instead of
    // returning an empty one.
    EXPECT_THROW((void)await(unenrolled.enrollmentDeviceId()), Failure);
}

TEST(DocumentIdHexTest, HexFormsRoundTripAndRefuseNonHexPairs)
{
    EXPECT_EQ(hexOf(QByteArray::fromHex("00ff10ab")), QStringLiteral("00ff10ab"));
    // Digits are read in either case, while hexOf writes them in lower case.
    EXPECT_EQ(unhex(QStringLiteral("00FF10aB")), QByteArray::fromHex("00ff10ab"));
    EXPECT_EQ(unhex(QStringLiteral("abc")), QByteArray::fromHex("ab")) << "an odd last digit is ignored";
    // A complete pair with a character that is not a hex digit throws, unlike the single digit
    // left over in "abc".
    EXPECT_THROW((void)unhex(QStringLiteral("0g")), FormatFailure);
}

} // namespace
