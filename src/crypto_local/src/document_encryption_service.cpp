#include "tl_crypto_local/document_encryption_service.h"

#include "tl_cloud/recovery_code_codec.h"
#include "tl_core/async/worker.h"
#include "tl_core/io_failure.h"
#include "tl_core/message_ids.h"
#include "tl_core/swallowed.h"
#include "tl_crypto_local/encryption_state_failure.h"
#include "tl_crypto_local/tl_keys_container.h"
#include "tl_sql/connection.h"
#include "tl_sql/sql_failure.h"
#include "tl_store/document_key.h"
#include "tl_store/untrusted_file_precautions.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <sodium.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tl::crypto {

namespace {
Q_LOGGING_CATEGORY(lcEncryption, "DocumentEncryptionService")
} // namespace

namespace {

std::filesystem::path fsPath(const QString &path)
{
    return std::filesystem::path(path.toStdU16String());
}

void removeIfPresent(const QString &path)
{
    if (QFileInfo::exists(path) && !QFile::remove(path))
        throw FilePermissionFailure(
            QStringLiteral("a left-over file of the encryption could not be removed"));
}

// Replaces the target in one step.
void renameOver(const QString &from, const QString &to)
{
    std::error_code error;
    std::filesystem::rename(fsPath(from), fsPath(to), error);
    if (error)
        throw FilePermissionFailure(
            QStringLiteral("rename refused: ") + QString::fromStdString(error.message()));
}

void run(const EncryptionHooks &hooks, EncryptionStep step)
{
    if (hooks.beforeStep)
        hooks.beforeStep(step);
}

bool bytesEqual(std::span<const unsigned char> a, std::span<const unsigned char> b)
{
    // Over every byte whatever they hold.
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

db::OpenOptions fileOptions(std::span<const unsigned char> key)
{
    return {.mode = db::OpenMode::readWrite,
        .key = key,
        .cacheSizeKiB = std::nullopt,
        .statementCacheCapacity = 0};
}

// The copy's key in SQLCipher's raw-key form, x'<64 hex digits>', built in
// guarded memory.
class RawKeyText {
public:
    explicit RawKeyText(std::span<const unsigned char> key)
        : m_text(SecretBytes::zeroed(key.size() * 2 + 3))
    {
        char *text = reinterpret_cast<char *>(m_text.writableData());
        text[0] = 'x';
        text[1] = '\'';
        sodium_bin2hex(text + 2, key.size() * 2 + 1, key.data(), key.size());
        text[key.size() * 2 + 2] = '\'';
    }
    [[nodiscard]] const char *data() const noexcept { return reinterpret_cast<const char *>(m_text.data()); }
    [[nodiscard]] int size() const noexcept { return int(m_text.size()); }

private:
    SecretBytes m_text;
};

void exportToEncrypted(const QString &source, const QString &target, const db::DocumentKey &key)
{
    // The copy is attached with the source's open flags, so they allow creating it.
    db::OpenOptions options = fileOptions({});
    options.mode = db::OpenMode::readWriteCreate;
    db::Connection connection(source, options);
    db::applyUntrustedFilePrecautions(connection);
    qint64 userVersion = 0;
    {
        db::Statement version = connection.prepare("PRAGMA user_version;");
        if (!version.step())
            throw Failure(FailureReason::database, msg::documentNotADocument(),
                QStringLiteral("PRAGMA user_version gave no row"));
        userVersion = version.columnInt64(0);
    }
    sqlite3 *handle = connection.handle();
    // The one statement that may attach a file: the encrypted copy.
    const int previousLimit = sqlite3_limit(handle, SQLITE_LIMIT_ATTACHED, 1);
    {
        const RawKeyText keyText(key.bytes());
        // Path and key are bound, never pasted into the statement.
        sqlite3_stmt *attach = nullptr;
        int rc = sqlite3_prepare_v2(handle, "ATTACH DATABASE ?1 AS encrypted KEY ?2;", -1, &attach, nullptr);
        const QByteArray file = target.toUtf8();
        if (rc == SQLITE_OK)
            rc = sqlite3_bind_text(attach, 1, file.constData(), int(file.size()), SQLITE_TRANSIENT);
        if (rc == SQLITE_OK)
            rc = sqlite3_bind_text(attach, 2, keyText.data(), keyText.size(), SQLITE_TRANSIENT);
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(attach);
            if (rc == SQLITE_DONE)
                rc = SQLITE_OK;
        }
        sqlite3_finalize(attach);
        if (rc != SQLITE_OK) {
            sqlite3_limit(handle, SQLITE_LIMIT_ATTACHED, previousLimit);
            throw db::SqlFailure(rc, QStringLiteral("the encrypted copy could not be attached"));
        }
    }
    sqlite3_limit(handle, SQLITE_LIMIT_ATTACHED, previousLimit);
    std::exception_ptr failure;
    try {
        connection.exec("SELECT sqlcipher_export('encrypted');");
        connection.exec("PRAGMA encrypted.user_version = " + std::to_string(userVersion) + ";");
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        connection.exec("DETACH DATABASE encrypted;");
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
}

void sanityOpen(const QString &path, const db::DocumentKey &key)
{
    db::Connection connection(path, fileOptions(key.bytes()));
    db::applyUntrustedFilePrecautions(connection);
    db::Statement count = connection.prepare("SELECT count(*) FROM sqlite_master;");
    (void)count.step();
}

TlKeysContainer readContainer(const QString &containerPath)
{
    if (!QFileInfo::exists(containerPath))
        throw Failure(
            FailureReason::io, msg::cryptoKeyFileMissing(), QStringLiteral("the key container is missing"));
    QFile file(containerPath);
    if (!file.open(QIODevice::ReadOnly))
        throw FilePermissionFailure(
            QStringLiteral("the key container could not be read: ") + file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FilePermissionFailure(
            QStringLiteral("the key container could not be read: ") + file.errorString());
    return TlKeysContainer::deserialize(bytes);
}

// The folder's entry of a rename made durable, so a crash after it finds
// the file under its new name.
void syncFolderOf(const QString &path)
{
#ifndef Q_OS_WIN
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int handle = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0)
        return;
    (void)::fsync(handle);
    ::close(handle);
#else
    Q_UNUSED(path);
#endif
}

// Writes the bytes to the path and has them on disk before it returns.
void writeDurably(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FilePermissionFailure(
            QStringLiteral("the key container could not be written: ") + file.errorString());
    bool written = file.write(bytes) == bytes.size() && file.flush();
#ifdef Q_OS_WIN
    written = written && _commit(file.handle()) == 0;
#else
    written = written && ::fsync(file.handle()) == 0;
#endif
    if (!written) {
        file.close();
        QFile::remove(path);
        throw FilePermissionFailure(QStringLiteral("the key container could not be written to disk"));
    }
}

db::DocumentKey unlock(
    const Sodium &sodium, const QString &containerPath, std::span<const unsigned char> secret, SlotType type)
{
    return unwrapDocumentKey(sodium, readContainer(containerPath), secret, type);
}

bool keyOpensFile(const QString &path, const db::DocumentKey &key)
{
    try {
        db::OpenOptions options = fileOptions(key.bytes());
        options.mode = db::OpenMode::readOnly;
        db::Connection connection(path, options);
        db::applyUntrustedFilePrecautions(connection);
        db::Statement count = connection.prepare("SELECT count(*) FROM sqlite_master;");
        (void)count.step();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// The key of the document's own container. A replacement cut short between
// staging a container and putting it in place leaves two; the one whose key
// opens the file is settled in place before the key is handed to an open,
// and with neither the unlock is refused as a secret that opens nothing.
db::DocumentKey unlockSettled(
    const Sodium &sodium, const QString &documentPath, std::span<const unsigned char> secret, SlotType type)
{
    const QString container = DocumentEncryptionService::tlKeysPath(documentPath);
    const QString staged = DocumentEncryptionService::stagedTlKeysPath(documentPath);
    if (!QFileInfo::exists(staged))
        return unlock(sodium, container, secret, type);
    std::exception_ptr firstFailure;
    try {
        db::DocumentKey key = unlock(sodium, container, secret, type);
        if (keyOpensFile(documentPath, key)) {
            removeIfPresent(staged);
            return key;
        }
    } catch (...) {
        firstFailure = std::current_exception();
    }
    try {
        db::DocumentKey key = unlock(sodium, staged, secret, type);
        if (keyOpensFile(documentPath, key)) {
            renameOver(staged, container);
            return key;
        }
    } catch (...) {
        if (firstFailure)
            std::rethrow_exception(firstFailure);
        throw;
    }
    if (firstFailure)
        std::rethrow_exception(firstFailure);
    throw KeyUnwrapFailure();
}

// The container as read back from disk must give the key through both
// slots. The slot keys are the ones the container was sealed with: the
// check covers the bytes on disk without paying the derivations twice.
void verify(const QString &containerPath, const BuiltTlKeysContainer &built, const db::DocumentKey &key,
    const Message &passwordMessage, const Message &recoveryMessage)
{
    const TlKeysContainer stored = readContainer(containerPath);
    const auto opens = [&](SlotType type, const SecretBytes &slotKey) {
        const KeySlot &derivedFor = built.container.keySlots()[type == SlotType::password ? 0 : 1];
        try {
            return bytesEqual(unwrapWithSlotKey(stored, type, derivedFor, slotKey).bytes(), key.bytes());
        } catch (const KeyUnwrapFailure &) {
            return false;
        }
    };
    if (!opens(SlotType::password, built.passwordSlotKey))
        throw EncryptionStateFailure(
            passwordMessage, QStringLiteral("the password slot does not open the key"));
    if (!opens(SlotType::recoveryCode, built.recoverySlotKey))
        throw EncryptionStateFailure(
            recoveryMessage, QStringLiteral("the recovery code slot does not open the key"));
}

void removeQuietly(const QString &path) noexcept
{
    if (QFileInfo::exists(path) && !QFile::remove(path))
        qCWarning(lcEncryption) << "a left-over file of the encryption could not be removed";
}

db::DocumentKey convertNow(const QString &path, const QByteArray &documentId, const SecretBytes &password,
    const SecretBytes &recoveryCode, const Sodium &sodium, const EncryptionHooks &hooks)
{
    SecretBytes fresh = SecretBytes::zeroed(db::DocumentKey::size);
    sodium.randomBytes({fresh.writableData(), fresh.size()});
    db::DocumentKey key(fresh.bytes());

    const QString copy = DocumentEncryptionService::encryptingCopyPath(path);
    removeIfPresent(copy);
    // The container waits under its staging name until the file it belongs
    // to is in place: a kill in between leaves an encrypted file whose
    // container the next open publishes, never a plain file beside one.
    const QString staged = DocumentEncryptionService::stagedTlKeysPath(path);
    removeIfPresent(staged);
    bool replaced = false;
    try {
        // The slot keys are derived while the copy is exported: neither
        // needs the other, and the derivations are most of the time.
        std::optional<BuiltTlKeysContainer> built;
        std::exception_ptr buildFailure;
        std::thread building([&] {
            try {
                built.emplace(buildTlKeysContainerWithSlotKeys(
                    sodium, documentId, key.bytes(), password.bytes(), recoveryCode.bytes()));
            } catch (...) {
                buildFailure = std::current_exception();
            }
        });
        std::exception_ptr exportFailure;
        try {
            run(hooks, EncryptionStep::exportCopy);
            exportToEncrypted(path, copy, key);
            run(hooks, EncryptionStep::sanityOpen);
            sanityOpen(copy, key);
        } catch (...) {
            exportFailure = std::current_exception();
        }
        building.join();
        if (exportFailure)
            std::rethrow_exception(exportFailure);
        if (buildFailure)
            std::rethrow_exception(buildFailure);
        run(hooks, EncryptionStep::writeContainer);
        writeDurably(staged, built->container.serialize());
        syncFolderOf(staged);
        run(hooks, EncryptionStep::verifyContainer);
        verify(staged, *built, key, msg::cryptoConvertedPasswordSlot(), msg::cryptoConvertedRecoverySlot());
        run(hooks, EncryptionStep::replaceDocument);
        renameOver(copy, path);
        replaced = true;
        syncFolderOf(path);
        run(hooks, EncryptionStep::publishContainer);
        renameOver(staged, DocumentEncryptionService::tlKeysPath(path));
        syncFolderOf(path);
    } catch (...) {
        // Before the replacement the plain document was not written and
        // nothing of the attempt stays; after it the staged container is the
        // only way into the file.
        if (!replaced) {
            QFile::remove(staged);
            QFile::remove(copy);
            QFile::remove(copy + QStringLiteral("-journal"));
        }
        throw;
    }
    return key;
}

// The new container is written beside the old one and proves itself from
// disk before one rename puts it in place: the old container is whole until
// then and gone after, so no copy of it stays that the old password opens.
void rewrapNow(const QString &path, const QByteArray &documentId, const db::DocumentKey &key,
    const SecretBytes &password, const SecretBytes &recoveryCode, const Sodium &sodium,
    const EncryptionHooks &hooks)
{
    const QString container = DocumentEncryptionService::tlKeysPath(path);
    const QString written = DocumentEncryptionService::writtenTlKeysPath(path);
    removeIfPresent(written);
    try {
        const BuiltTlKeysContainer built = buildTlKeysContainerWithSlotKeys(
            sodium, documentId, key.bytes(), password.bytes(), recoveryCode.bytes());
        run(hooks, EncryptionStep::writeContainer);
        writeDurably(written, built.container.serialize());
        run(hooks, EncryptionStep::verifyContainer);
        verify(written, built, key, msg::cryptoRewrappedPasswordSlot(), msg::cryptoRewrappedRecoverySlot());
        run(hooks, EncryptionStep::publishContainer);
        renameOver(written, container);
        syncFolderOf(container);
    } catch (...) {
        removeQuietly(written);
        throw;
    }
    // A backup of an older run's container goes with it.
    removeQuietly(DocumentEncryptionService::previousTlKeysPath(path));
}

SecretBytes copied(std::span<const unsigned char> bytes)
{
    return SecretBytes(bytes);
}

} // namespace

QString DocumentEncryptionService::tlKeysPath(const QString &documentPath)
{
    return documentPath + QStringLiteral(".tlkeys");
}

bool DocumentEncryptionService::hasTlKeys(const QString &documentPath)
{
    return QFileInfo::exists(tlKeysPath(documentPath));
}

QString DocumentEncryptionService::stagedTlKeysPath(const QString &documentPath)
{
    return tlKeysPath(documentPath) + QStringLiteral(".staged");
}

QString DocumentEncryptionService::setAsideTlKeysPath(const QString &documentPath)
{
    return tlKeysPath(documentPath) + QStringLiteral(".unused");
}

QString DocumentEncryptionService::encryptingCopyPath(const QString &documentPath)
{
    return documentPath + QStringLiteral(".tmp-encrypting");
}

QString DocumentEncryptionService::writtenTlKeysPath(const QString &documentPath)
{
    return tlKeysPath(documentPath) + QStringLiteral(".tmp");
}

QString DocumentEncryptionService::previousTlKeysPath(const QString &documentPath)
{
    return tlKeysPath(documentPath) + QStringLiteral(".bak");
}

namespace {

bool isPlainFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(16) == QByteArray("SQLite format 3\0", 16);
}

bool readsAsContainer(const QString &path)
{
    try {
        (void)readContainer(path);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

void DocumentEncryptionService::sweepLeftovers(const QString &documentPath)
{
    const QString copy = DocumentEncryptionService::encryptingCopyPath(documentPath);
    for (const QString &left : {copy, copy + QStringLiteral("-journal"), copy + QStringLiteral("-wal"),
             copy + QStringLiteral("-shm"), DocumentEncryptionService::writtenTlKeysPath(documentPath),
             DocumentEncryptionService::stagedTlKeysPath(documentPath) + QStringLiteral(".tmp")})
        removeIfPresent(left);
    // A re-wrap of an earlier build kept the old container aside: the old
    // password would still open the document through it.
    const QString container = DocumentEncryptionService::tlKeysPath(documentPath);
    const QString previous = DocumentEncryptionService::previousTlKeysPath(documentPath);
    if (!QFileInfo::exists(previous))
        return;
    // Beside a plain file it opens nothing; beside a readable container it
    // is the old password's way in.
    if (isPlainFile(documentPath) || (QFileInfo::exists(container) && readsAsContainer(container)))
        removeIfPresent(previous);
    else
        renameOver(previous, container);
}

TlKeysRecovery DocumentEncryptionService::recoverTlKeys(const QString &documentPath)
{
    QFile file(documentPath);
    if (!file.open(QIODevice::ReadOnly))
        return TlKeysRecovery::unchanged;
    const QByteArray head = file.read(16);
    file.close();
    if (head.size() < 16)
        return TlKeysRecovery::unchanged;
    const QString container = tlKeysPath(documentPath);
    const QString staged = stagedTlKeysPath(documentPath);
    if (head == QByteArray("SQLite format 3\0", 16)) {
        // A plain file: a staged container belongs to a step that never
        // finished, and a published one opens nothing here.
        removeIfPresent(staged);
        if (!QFileInfo::exists(container))
            return TlKeysRecovery::unchanged;
        removeIfPresent(setAsideTlKeysPath(documentPath));
        renameOver(container, setAsideTlKeysPath(documentPath));
        return TlKeysRecovery::setAside;
    }
    if (QFileInfo::exists(container) || !QFileInfo::exists(staged))
        return TlKeysRecovery::unchanged;
    renameOver(staged, container);
    return TlKeysRecovery::published;
}

QCoro::Task<db::DocumentKey> DocumentEncryptionService::convertToEncrypted(QString documentPath,
    QByteArray documentId, std::span<const unsigned char> password,
    std::span<const unsigned char> recoveryCode, Sodium sodium, EncryptionHooks hooks)
{
    // Copied before the first wait: the caller's bytes may be gone after it.
    auto secrets
        = std::make_shared<std::pair<SecretBytes, SecretBytes>>(copied(password), copied(recoveryCode));
    auto converted = onWorker(
        [=] { return convertNow(documentPath, documentId, secrets->first, secrets->second, sodium, hooks); });
    co_return co_await converted;
}

QCoro::Task<db::DocumentKey> DocumentEncryptionService::unlockWithPassword(
    Sodium sodium, QString documentPath, std::span<const unsigned char> password)
{
    auto secret = std::make_shared<SecretBytes>(copied(password));
    auto unlocked
        = onWorker([=] { return unlockSettled(sodium, documentPath, secret->bytes(), SlotType::password); });
    co_return co_await unlocked;
}

QCoro::Task<db::DocumentKey> DocumentEncryptionService::unlockWithRecoveryCode(
    Sodium sodium, QString documentPath, std::span<const unsigned char> recoveryCode)
{
    auto secret = std::make_shared<SecretBytes>(copied(recoveryCode));
    auto unlocked = onWorker(
        [=] { return unlockSettled(sodium, documentPath, secret->bytes(), SlotType::recoveryCode); });
    co_return co_await unlocked;
}

QCoro::Task<void> DocumentEncryptionService::rewrapSlots(QString documentPath, QByteArray documentId,
    std::span<const unsigned char> documentKey, std::span<const unsigned char> password,
    std::span<const unsigned char> recoveryCode, Sodium sodium, EncryptionHooks hooks)
{
    auto key = std::make_shared<db::DocumentKey>(documentKey);
    auto secrets
        = std::make_shared<std::pair<SecretBytes, SecretBytes>>(copied(password), copied(recoveryCode));
    auto rewrapped = onWorker(
        [=] { rewrapNow(documentPath, documentId, *key, secrets->first, secrets->second, sodium, hooks); });
    co_await rewrapped;
}

SecretBytes DocumentEncryptionService::generateRecoveryCode(const Sodium &sodium)
{
    SecretBytes code = SecretBytes::zeroed(recoveryCodeSize);
    sodium.randomBytes({code.writableData(), code.size()});
    return code;
}

std::optional<SecretBytes> DocumentEncryptionService::decodeRecoveryCode(const QString &text)
{
    return cloud::decodeRecoveryCode(text, recoveryCodeSize);
}

} // namespace tl::crypto
