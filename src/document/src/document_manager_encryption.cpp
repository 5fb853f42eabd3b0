// The manager's side of local encryption: turning it on for the open
// document, changing its password, unlocking and recovering, the hand-over
// of a file that a joined synced document replaces, and the protection hook.
#include "tl_document/document_manager.h"

#include "tl_core/ascii.h"
#include "tl_core/message_ids.h"
#include "tl_crypto_local/document_encryption_service.h"
#include "tl_crypto_local/encryption_state_failure.h"
#include "tl_crypto_local/sodium_handle.h"
#include "tl_data_services/natural_key_uids.h"
#include "tl_document/backup_service.h"
#include "tl_document/document_commands.h"
#include "tl_document/document_copies.h"
#include "tl_document/document_database_calls.h"
#include "tl_document/document_encryption.h"
#include "tl_document/document_session.h"
#include "tl_document/recent_documents.h"
#include "tl_secrets/secret_bytes.h"
#include "tl_store/app_database.h"
#include "tl_store/document_files.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tl::document {

Q_LOGGING_CATEGORY(lcDocumentEncryption, "DocumentManager")

namespace {

const QString preEncryptReason = QStringLiteral("pre-encrypt");
// In bytes; hexOf turns them into the 32 characters kept in the setting.
constexpr int documentIdSize = 16;

using crypto::DocumentEncryptionService;
using crypto::EncryptionStateFailure;

// Copies the caller's bytes into shared storage that a coroutine can hold across its waits,
// whatever becomes of the span.
std::shared_ptr<SecretBytes> secret(std::span<const unsigned char> bytes)
{
    return std::make_shared<SecretBytes>(bytes);
}

// The stored id of the key container: "crypto.documentId" read back.
QCoro::Task<QByteArray> requireCryptoDocumentId(std::shared_ptr<DocumentSession> session)
{
    auto read = session->run([](db::AppDatabase &database) {
        return database.getSetting(QString::fromLatin1(cryptoDocumentIdSetting));
    });
    const std::optional<QString> stored = co_await read;
    if (!stored)
        throw EncryptionStateFailure(
            msg::documentEncryptNoDocumentId(), QStringLiteral("the setting crypto.documentId is missing"));
    co_return unhex(*stored);
}

// Steps of an encryption, in the order the progress line counts them.
constexpr std::int64_t enableSteps = 9;
// Three steps come from the hooks of rewrapSlots; the fourth is reported by changePassword once it
// returns.
constexpr std::int64_t changeSteps = 4;

// Gives the count finished when a step begins. exportCopy starts at 1 because the backup is behind
// it. publishContainer starts at 6; publishing and reopening the document make 8, where
// removePlainCopies starts, and the end of that is 9.
std::int64_t enableStepsDone(crypto::EncryptionStep step)
{
    switch (step) {
    case crypto::EncryptionStep::exportCopy:
        return 1;
    case crypto::EncryptionStep::sanityOpen:
        return 2;
    case crypto::EncryptionStep::writeContainer:
        return 3;
    case crypto::EncryptionStep::verifyContainer:
        return 4;
    case crypto::EncryptionStep::replaceDocument:
        return 5;
    case crypto::EncryptionStep::publishContainer:
        return 6;
    case crypto::EncryptionStep::removePlainCopies:
        return 8;
    }
    // Reached only by a value that is none of the listed steps.
    return 0;
}

// The same counting for a password change: the container is written at 1, after the unlocking,
// checked at 2 and published at 3. Steps that belong only to a full conversion give 0.
std::int64_t changeStepsDone(crypto::EncryptionStep step)
{
    switch (step) {
    case crypto::EncryptionStep::writeContainer:
        return 1;
    case crypto::EncryptionStep::verifyContainer:
        return 2;
    case crypto::EncryptionStep::publishContainer:
        return 3;
    default:
        return 0;
    }
}

// The progress of steps that run on a worker thread, carried to the UI
// thread in order; nothing arrives once the operation's frame is gone.
class StepRelay {
public:
    StepRelay(QObject *context, std::function<void(JobProgress)> progress,
        std::function<void(crypto::EncryptionStep)> beforeStep, std::int64_t total,
        std::int64_t (*doneAt)(crypto::EncryptionStep))
        : m_state(std::make_shared<State>(State {std::move(progress)}))
        , m_context(context)
        , m_beforeStep(std::move(beforeStep))
        , m_total(total)
        , m_doneAt(doneAt)
    {
    }
    // On the UI thread.
    void report(std::int64_t done) const
    {
        if (m_state->progress)
            m_state->progress({.done = done, .total = m_total});
    }
    // On the step's own thread.
    void step(crypto::EncryptionStep step) const
    {
        // Called directly and before the progress is posted, so an exception from this hook goes
        // to the code that runs the step, and that step is not reported.
        if (m_beforeStep)
            m_beforeStep(step);
        const std::int64_t done = m_doneAt(step);
        // Queued even when the caller is already on the UI thread, as at removePlainCopies, so
        // that this report stays behind those posted earlier. The posted call holds only a weak
        // pointer: once the relay is destroyed, the lock fails and the report is dropped.
        QMetaObject::invokeMethod(
            m_context.data(),
            [weak = std::weak_ptr<State>(m_state), done, total = m_total] {
                if (const auto state = weak.lock(); state && state->progress)
                    state->progress({.done = done, .total = total});
            },
            Qt::QueuedConnection);
    }
    // The hook captures this, so the relay must outlive the operation that receives it. Both users
    // keep it as a local of the coroutine that awaits the operation.
    [[nodiscard]] crypto::EncryptionHooks hooks() const
    {
        return {.beforeStep = [this](crypto::EncryptionStep s) { step(s); }};
    }

private:
    // Kept apart from the relay so that posted calls can watch its lifetime without extending it.
    struct State {
        std::function<void(JobProgress)> progress;
    };
    std::shared_ptr<State> m_state;
    QPointer<QObject> m_context;
    std::function<void(crypto::EncryptionStep)> m_beforeStep;
    std::int64_t m_total;
    std::int64_t (*m_doneAt)(crypto::EncryptionStep);
};

// An empty file that is on disk, with its folder entry, before this returns.
void writeMark(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw EncryptionStateFailure(msg::documentEncryptNoBackup(),
            QStringLiteral("the mark of the plain copies could not be written: ") + file.errorString());
#ifndef Q_OS_WIN
    (void)::fsync(file.handle());
    file.close();
    // The name of a new file is stored in its folder, so syncing the file alone could still lose
    // the mark in a power cut. The folder is opened and synced for that reason.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int handle = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle >= 0) {
        (void)::fsync(handle);
        ::close(handle);
    }
#endif
}

} // namespace

// The mark lies beside the document: for a file named a.db it is a.db.plain-copies. While it
// exists, plain backups of an encrypted document may still be waiting for deletion.
QString DocumentManager::plainCopiesMarkPath(const QString &documentPath)
{
    return documentPath + QStringLiteral(".plain-copies");
}

// Two lower-case digits for each byte, the form that unhex reads back.
QString hexOf(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes.toByteArray().toHex());
}

// Reads two digits at a time: "4f" gives 4 and 15, and 4 << 4 | 15 is 79. An empty text gives an
// empty array, and a pair with a character that is not hex throws with its position.
QByteArray unhex(const QString &text)
{
    QByteArray out;
    out.reserve(text.size() / 2);
    for (qsizetype i = 0; i + 1 < text.size(); i += 2) {
        const int high = asciiHexValue(text[i].unicode());
        const int low = asciiHexValue(text[i + 1].unicode());
        if (high < 0 || low < 0)
            throw FormatFailure(msg::documentEncryptNoDocumentId(),
                QStringLiteral("a stored hex text holds a pair that is not hex at %1").arg(i));
        out.append(char(high << 4 | low));
    }
    return out;
}

std::optional<QString> readLocalDocumentUid(db::AppDatabase &database)
{
    return database.getSetting(QStringLiteral("sync.documentUid"));
}

// One transaction, so the uid, the uidkey settings and the rewrite marks go together or not at
// all. The rewrite mark exists once on its own and once for each natural-key table, with a dot and
// the table's name added.
void DocumentSyncBinding::clearLocalDocumentUid(db::AppDatabase &database)
{
    database.transaction([&] {
        database.clearSetting(QStringLiteral("sync.documentUid"));
        database.clearSetting(QStringLiteral("uidkey.key"));
        database.clearSetting(QStringLiteral("uidkey.seen"));
        database.clearSetting(db::kRewrittenForSetting);
        for (const QString &table : db::naturalKeyTables())
            database.clearSetting(db::kRewrittenForSetting + QLatin1Char('.') + table);
    });
}

// The nonce is stored under a name that ends in the uid, so the caller must pass the uid the file
// was bound to; entries for other uids stay.
void DocumentSyncBinding::clearFileSide(db::AppDatabase &database, const QString &documentUid)
{
    database.clearSetting(QStringLiteral("sync.bindingNonce.") + documentUid);
}

// --- enable encryption ---------------------------------------------------------------

QCoro::Task<QStringList> DocumentManager::enableEncryption(std::span<const unsigned char> password,
    std::span<const unsigned char> recoveryCode, std::function<void(JobProgress)> progress)
{
    // Copied now: the caller's bytes may be gone when the turn comes.
    auto job = inOpenChain([this, password = secret(password), recoveryCode = secret(recoveryCode),
                               progress = std::move(progress)] {
        // The pointers share ownership of the secrets, so the bytes live as long as the queued run
        // needs them.
        return enableEncryptionNow(password, recoveryCode, progress);
    });
    co_return co_await job;
}

// Runs within the open chain. The order protects the data: id, backup and mark are in place before
// the session closes, and plain copies are deleted only after the encrypted file has opened with
// its new key. The result lists the backups that could not be deleted, so a list with entries
// still means that the encryption succeeded.
QCoro::Task<QStringList> DocumentManager::enableEncryptionNow(std::shared_ptr<SecretBytes> password,
    std::shared_ptr<SecretBytes> recoveryCode, std::function<void(JobProgress)> progress)
{
    // The home document has no file of the user's choosing and is refused, whether it is open
    // without a path or by its own path.
    if (!m_current.path || sameDocumentPath(*m_current.path, homePath()))
        throw EncryptionStateFailure(msg::documentEncryptNeedsFile());
    const QString path = *m_current.path;
    if (DocumentEncryptionService::hasTlKeys(path))
        throw EncryptionStateFailure(msg::documentEncryptAlready());
    const StepRelay relay(
        this, std::move(progress), m_options.beforeEncryptionStep, enableSteps, enableStepsDone);
    relay.report(0);

    const crypto::Sodium sodium = m_options.sodium ? *m_options.sodium : crypto::loadSodium();
    const QByteArray documentId = sodium.randomBytes(documentIdSize);
    auto session = m_current.session;
    // The id goes into the document while it is still plain, so that the converted copy carries
    // it; changePassword and the recovery read it back later. The checkpoint brings it from the
    // log into the main file.
    auto stored = session->run([id = hexOf(documentId)](db::AppDatabase &database) {
        database.setSetting(QString::fromLatin1(cryptoDocumentIdSetting), id);
        database.connection().exec("PRAGMA wal_checkpoint(FULL)");
    });
    co_await stored;
    // Without a backup the run ends here, with the document still open and only the id setting
    // written.
    auto snapshot = snapshotSerialized(session, path, preEncryptReason);
    if (!co_await snapshot)
        throw EncryptionStateFailure(msg::documentEncryptNoBackup());
    // From here on a kill may leave the file encrypted beside plain copies:
    // the mark tells the next open to delete them.
    writeMark(plainCopiesMarkPath(path));

    // A neutral page stands in while the file is converted (the welcome
    // page's buttons would reach a document that is not there); the lock,
    // the generation and the key stay as they are.
    publish({.path = std::nullopt,
        .displayName = QString::fromLatin1(homeDisplayName),
        .session = newSession(std::nullopt, nullptr),
        .isPlaceholder = true,
        .converting = true});
    auto closing = session->close();
    co_await closing;
    // The last reference held here goes before the conversion, which replaces the file.
    session.reset();

    // Declared outside the try block because the recovery below needs the key if a later step
    // throws.
    std::optional<db::DocumentKey> key;
    std::exception_ptr failure;
    QStringList undeleted;
    try {
        auto converted = DocumentEncryptionService::convertToEncrypted(
            path, documentId, password->bytes(), recoveryCode->bytes(), sodium, relay.hooks());
        // From this point the file needs this key, so it is stored before anything else can fail.
        // Reopening gets a copy of its own.
        key.emplace(co_await converted);
        auto shared = std::make_shared<db::DocumentKey>(key->copy());
        auto reopened = openNow(path, false, shared, false);
        co_await reopened;
        // The conversion service has no part in this step, so it is announced by hand.
        relay.step(crypto::EncryptionStep::removePlainCopies);

        // The plain copies go: every backup of the document under any path
        // it was opened at, the pre-encrypt one among them.
        auto deleting = deleteBackupCopies(path, false);
        undeleted = co_await deleting;
        // The mark goes only when no copy is left. Otherwise it stays, and
        // finishInterruptedEncryption tries the rest again.
        if (undeleted.isEmpty())
            QFile::remove(plainCopiesMarkPath(path));
        raiseBackupEpoch();
    } catch (...) {
        // A catch handler cannot contain co_await, and the recovery has to wait for a reopening,
        // so the exception is kept and handled after the block.
        failure = std::current_exception();
    }
    if (failure) {
        // Once converted, the file opens only with its new key, whose
        // container may still wait under its staging name.
        mendKeyContainer(path);
        // The file is asked rather than the key, because the conversion can fail after it has
        // already replaced the file.
        const bool converted = DocumentEncryptionService::hasTlKeys(path);
        // A file that stayed plain has nothing to clean up. A mark left beside it would bring the
        // notice of an interrupted encryption at a later open.
        if (!converted)
            QFile::remove(plainCopiesMarkPath(path));
        std::shared_ptr<db::DocumentKey> reopenKey
            = key && converted ? std::make_shared<db::DocumentKey>(key->copy()) : nullptr;
        try {
            // The failure may have come after the document was open again, for instance while
            // backups were deleted; then it is left as it is.
            if (!m_current.path || !sameDocumentPath(*m_current.path, path)) {
                auto reopened = openNow(path, false, reopenKey, false);
                co_await reopened;
            }
        } catch (const std::exception &reopenFailure) {
            // Only logged, so that the caller receives the failure that began the trouble and not
            // this later one.
            qCWarning(lcDocumentEncryption)
                << "the document could not be opened again after a failed encryption:"
                << reopenFailure.what();
        }
        // Still set only if the reopening did not replace the neutral page. The same session is
        // published again without the flag, so the page no longer claims that a conversion is
        // running.
        if (m_current.converting)
            publish({.path = std::nullopt,
                .displayName = m_current.displayName,
                .session = m_current.session,
                .isPlaceholder = true});
        std::rethrow_exception(failure);
    }
    relay.report(enableSteps);
    auto hook = reconcileProtectionForActiveDocument();
    co_await hook;
    co_return undeleted;
}

// Needs the document open, since the earlier paths are read from the current session's database.
// One failed deletion does not stop the others; its path is added to the result.
QCoro::Task<QStringList> DocumentManager::deleteBackupCopies(QString path, bool plainOnly)
{
    QStringList paths {path};
    auto history
        = m_current.session->run([](db::AppDatabase &database) { return readBackupPathHistory(database); });
    // The history can name the present path too. Each path is taken once, so that no backup is
    // listed and deleted twice.
    for (const QString &earlier : co_await history)
        if (!paths.contains(earlier))
            paths << earlier;
    QStringList undeleted;
    for (const QString &documentPath : paths)
        for (const BackupEntry &entry : m_backups->list(documentPath)) {
            // A sidecar marks an encrypted backup, which a plain-only run keeps.
            if (plainOnly && QFileInfo::exists(BackupService::sidecarPath(entry.path)))
                continue;
            if (!deleteBackup(entry.path))
                undeleted << entry.path;
        }
    co_return undeleted;
}

// Clears what a killed encryption, restore or backup left beside the document. Left-overs that
// resist the first two sweeps are logged and do not stop the caller.
void DocumentManager::sweepInterruptedWork(const QString &path)
{
    try {
        DocumentEncryptionService::sweepLeftovers(path);
    } catch (const std::exception &error) {
        qCWarning(lcDocumentEncryption) << "left-overs of an encryption not swept:" << error.what();
    }
    // A killed restore's copy of the backup.
    for (const QString &left : {restoreCopyPath(path), restoreCopyPath(path) + QStringLiteral("-journal")})
        if (QFileInfo::exists(left) && !QFile::remove(left))
            qCWarning(lcDocumentEncryption) << "a restore's left-over copy could not be removed";
    m_backups->sweepInterruptedCopies(path);
}

// Finishes the deletion that a kill or a failed removal left open; without the mark there is
// nothing to do. The document must already be open, because deleteBackupCopies reads its path
// history.
QCoro::Task<void> DocumentManager::finishInterruptedEncryption(QString path)
{
    const QString mark = plainCopiesMarkPath(path);
    if (!QFileInfo::exists(mark))
        co_return;
    // A plain file: the conversion never replaced it, and its copies are
    // copies of a plain document.
    if (!DocumentEncryptionService::hasTlKeys(path)) {
        QFile::remove(mark);
        setOpenNotice(msg::documentEncryptionInterrupted());
        co_return;
    }
    // Plain copies only: encrypted backups taken since the conversion must survive this.
    auto deleting = deleteBackupCopies(path, true);
    const QStringList undeleted = co_await deleting;
    if (undeleted.isEmpty())
        QFile::remove(mark);
    else
        qCWarning(lcDocumentEncryption) << undeleted.size() << "plain backup copies could not be deleted";
    raiseBackupEpoch();
}

// --- passwords, unlocking and recovery ------------------------------------------------

QCoro::Task<void> DocumentManager::changePassword(std::span<const unsigned char> newPassword,
    std::span<const unsigned char> newRecoveryCode, std::span<const unsigned char> currentPassword,
    std::function<void(JobProgress)> progress)
{
    // The three secrets are copied before the first wait, after which the caller's spans may no
    // longer be valid.
    auto fresh = secret(newPassword);
    auto freshCode = secret(newRecoveryCode);
    auto current = secret(currentPassword);
    const QString path = currentPath();
    auto session = m_current.session;
    const StepRelay relay(
        this, std::move(progress), m_options.beforeEncryptionStep, changeSteps, changeStepsDone);
    relay.report(0);
    const crypto::Sodium sodium = m_options.sodium ? *m_options.sodium : crypto::loadSodium();
    // Proves the current password and yields the document key in one step. If it throws, the
    // container has not been touched.
    auto unlocking = DocumentEncryptionService::unlockWithPassword(sodium, path, current->bytes());
    const db::DocumentKey key = co_await unlocking;
    auto id = requireCryptoDocumentId(session);
    const QByteArray documentId = co_await id;
    // The same document key is passed on with the new password and the new recovery code, so the
    // open session can go on with the key it has.
    auto rewrapped = DocumentEncryptionService::rewrapSlots(
        path, documentId, key.bytes(), fresh->bytes(), freshCode->bytes(), sodium, relay.hooks());
    co_await rewrapped;
    relay.report(changeSteps);
}

// Only fetches the key; nothing is opened or published. The password is passed on as a view, so
// the caller keeps its bytes alive until the task is done.
QCoro::Task<db::DocumentKey> DocumentManager::unlockWithPassword(
    QString path, std::span<const unsigned char> password)
{
    const crypto::Sodium sodium = m_options.sodium ? *m_options.sodium : crypto::loadSodium();
    auto unlocking = DocumentEncryptionService::unlockWithPassword(sodium, path, password);
    co_return co_await unlocking;
}

// The counterpart for the recovery code, with the same demand on the caller's bytes.
QCoro::Task<db::DocumentKey> DocumentManager::unlockWithRecoveryCode(
    QString path, std::span<const unsigned char> recoveryCode)
{
    const crypto::Sodium sodium = m_options.sodium ? *m_options.sodium : crypto::loadSodium();
    auto unlocking = DocumentEncryptionService::unlockWithRecoveryCode(sodium, path, recoveryCode);
    co_return co_await unlocking;
}

SecretBytes DocumentManager::generateRecoveryCode() const
{
    return DocumentEncryptionService::generateRecoveryCode(
        m_options.sodium ? *m_options.sodium : crypto::loadSodium());
}

// Unlocks with the old code, opens the document, then sets the new password and the fresh code.
// The opening must come before the rewrap because the container's id is stored inside the
// document. If the opening fails, the container still has its old slots.
QCoro::Task<void> DocumentManager::openDocumentAfterRecovery(QString path, bool forceIfLivenessUnknown,
    std::span<const unsigned char> newPassword, std::span<const unsigned char> freshRecoveryCode,
    std::span<const unsigned char> recoveryCode)
{
    auto fresh = secret(newPassword);
    auto freshCode = secret(freshRecoveryCode);
    auto code = secret(recoveryCode);
    const crypto::Sodium sodium = m_options.sodium ? *m_options.sodium : crypto::loadSodium();
    auto unlocking = DocumentEncryptionService::unlockWithRecoveryCode(sodium, path, code->bytes());
    const db::DocumentKey key = co_await unlocking;
    // The options hold a view of key, which lives in this coroutine until the opening is over.
    auto opening
        = openDocument(path, {.documentKey = key.bytes(), .forceIfLivenessUnknown = forceIfLivenessUnknown});
    co_await opening;
    auto id = requireCryptoDocumentId(m_current.session);
    const QByteArray documentId = co_await id;
    auto rewrapped = DocumentEncryptionService::rewrapSlots(
        path, documentId, key.bytes(), fresh->bytes(), freshCode->bytes(), sodium);
    co_await rewrapped;
}

// --- a file replaced by a joined synced document -----------------------------------------

QCoro::Task<std::optional<ReplacedDocumentFile>> DocumentManager::captureForReplacement(QString documentUid)
{
    // Taken before the wait, so it is the path of the session that is asked for its uid.
    const std::optional<QString> path = m_current.path;
    auto reading
        = m_current.session->run([](db::AppDatabase &database) { return readLocalDocumentUid(database); });
    const std::optional<QString> local = co_await reading;
    // A document without a uid compares unequal to any uid, so it gives an empty result just like
    // one bound elsewhere.
    if (local != documentUid)
        co_return std::nullopt;
    ReplacedDocumentFile replaced {.path = path, .documentKey = std::nullopt, .documentUid = documentUid};
    // A copy, because the manager's own key can change once another document takes the place of
    // this one, while unbindReplacedFile still has to open the old file.
    if (m_documentKey)
        replaced.documentKey.emplace(m_documentKey->copy());
    co_return replaced;
}

// Takes what captureForReplacement recorded and removes the sync binding from that file. Without a
// recorded path the home file is meant, and it is opened without a key.
QCoro::Task<void> DocumentManager::unbindReplacedFile(const ReplacedDocumentFile &replaced)
{
    const QString uid = replaced.documentUid;
    const QString recentPath = replaced.path ? *replaced.path : homePath();
    {
        // Its own database object, without the lock: the file is not opened
        // as the document.
        std::unique_ptr<db::AppDatabase> database;
        if (replaced.documentKey && replaced.path) {
            const auto bytes = replaced.documentKey->bytes();
            database = db::AppDatabase::forEncryptedFile(*replaced.path,
                QByteArrayView(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())),
                *m_options.clock);
        } else {
            database = db::AppDatabase::forFile(recentPath, *m_options.clock);
        }
        // Stands in when the options bring no binding. It is declared beside the reference so that
        // it lives as long as the reference does.
        DocumentSyncBinding fallback;
        DocumentSyncBinding &binding = m_options.syncBinding ? *m_options.syncBinding : fallback;
        std::exception_ptr failure;
        try {
            binding.clearLocalDocumentUid(*database);
            binding.clearFileSide(*database, uid);
        } catch (...) {
            // Kept until the database is closed, so a failed clearing does not leave the file
            // open.
            failure = std::current_exception();
        }
        database->close();
        if (failure)
            std::rethrow_exception(failure);
    }
    // The recents entry follows only after the file itself was cleared; a failure above leaves it
    // unchanged.
    if (m_options.recents) {
        auto cleared = m_options.recents->clearDocumentUid(recentPath);
        co_await cleared;
    }
}

// --- the protection hook -----------------------------------------------------------------

QCoro::Task<void> DocumentManager::reconcileProtectionForActiveDocument()
{
    // Protection is optional: without the hook, or without a signed-in user, nothing happens.
    // Failures are only logged at debug level, so they cannot fail the opening or the encryption
    // that led here.
    if (!m_options.protection)
        co_return;
    const auto self = m_life.guard(this);
    DocumentProtection &protection = *m_options.protection;
    try {
        const std::optional<QString> user = protection.currentUserUid();
        if (!user)
            co_return;
        auto device = protection.enrollmentDeviceId();
        const QString deviceId = co_await device;
        if (!self)
            co_return;
        // The session and the path are read after the wait, so the hook gets the document that is
        // current now, which may differ from the one open when the call began.
        auto reconciled = protection.reconcile(*user, m_current.session, deviceId, m_current.path);
        (void)co_await reconciled;
    } catch (const std::exception &error) {
        qCDebug(lcDocumentEncryption).noquote()
            << QStringLiteral("document protection reconcile skipped: ") + QString::fromUtf8(error.what());
    } catch (...) {
        qCDebug(lcDocumentEncryption) << "document protection reconcile skipped: unknown error";
    }
}

void DocumentManager::armProtectionReconciler()
{
    // Every new database (an open, a close, a placeholder) runs the hook.
    connect(this, &DocumentManager::sessionChanged, this, [this] {
        // The signal can arrive again for a session already handled. The stored pointer serves
        // only for this comparison.
        if (m_current.session.get() == m_reconciledSession)
            return;
        // Set before the hook starts, so another signal for the same session during its waits does
        // not start a second run.
        m_reconciledSession = m_current.session.get();
        (void)reconcileProtectionForActiveDocument();
    });
}

void DocumentManager::signedInUserChanged(const std::optional<QString> &userUid)
{
    // A sign-out and a repeat of the user handled last are passed over; a change from one user to
    // another runs the hook once for the new one.
    if (!userUid || userUid == m_reconciledUser)
        return;
    m_reconciledUser = userUid;
    (void)reconcileProtectionForActiveDocument();
}

} // namespace tl::document
