/*
 * Takes backups of the open document and puts a backup back in its place. The named snapshots go
 * through backupSnapshot, which waits for the import stash clean-up and then copies either
 * serialized or after a checkpoint. An empty result means that no backup was made, and the caller
 * decides what follows. A restore runs in the open chain: it checks the backup, saves the current
 * state, publishes a placeholder, closes the old session, replaces the file and opens it again.
 * The manager can go away during a wait, so guards are tested before members are used again.
 */
#include "tl_document/backup_service.h"
#include "tl_document/document_commands.h"
#include "tl_document/document_copies.h"
#include "tl_document/document_database_calls.h"
#include "tl_document/document_lock.h"
#include "tl_document/document_manager.h"
#include "tl_document/document_session.h"

#include "tl_core/swallowed.h"
#include "tl_core/message_ids.h"
#include "tl_sql/connection.h"
#include "tl_store/app_database.h"
#include "tl_store/document_key.h"

#include <QFileInfo>
#include <QLoggingCategory>

namespace tl::document {

Q_DECLARE_LOGGING_CATEGORY(lcDocumentManager)

namespace {

const QString preRepairReason = QStringLiteral("pre-repair");
const QString preRestoreReason = QStringLiteral("pre-restore");

// A free function that holds a guard in place of a bare this, so a repair that outlives the
// manager ends with no backup.
QCoro::Task<std::optional<QString>> repairSnapshot(
    LifeGuard::Ptr<DocumentManager> manager, std::shared_ptr<DocumentSession> session)
{
    if (!manager)
        co_return std::nullopt;
    std::optional<QString> path;
    try {
        // The path comes from the database itself, since the session under repair need not be the
        // current one. A database without a path stands for the home document.
        auto reading = session->run([](db::AppDatabase &database) { return database.documentPath(); });
        path = co_await reading;
    } catch (...) {
        co_return std::nullopt;
    }
    if (!manager)
        co_return std::nullopt;
    auto made = manager->repairBackupOf(session, path ? *path : manager->homePath());
    const std::optional<QString> result = co_await made;
    co_return result;
}

} // namespace

// The base is built before the member, so the diagnostic text reads backupPath before it is moved
// away. Without a message of its own the failure carries the general refusal.
BackupRestoreRefusedFailure::BackupRestoreRefusedFailure(QString backupPath, std::optional<Message> message)
    : Failure(FailureReason::invalid, message ? std::move(*message) : msg::documentBackupRefused(),
          QStringLiteral("BackupRestoreRefusedFailure(%1)").arg(backupPath))
    , m_backupPath(std::move(backupPath))
{
}

// Moves the write-ahead log into the main file, then copies it. A failure of either step is logged
// and not thrown: a failed checkpoint still leads to a copy, a failed copy to an empty result.
QCoro::Task<std::optional<QString>> DocumentManager::checkpointAndSnapshot(
    std::shared_ptr<DocumentSession> session, QString path, QString reason)
{
    const auto self = m_life.guard(this);
    try {
        auto checkpoint = session->run(
            [](db::AppDatabase &database) { database.connection().exec("PRAGMA wal_checkpoint(FULL)"); });
        co_await checkpoint;
    } catch (...) {
        // A copy through the engine still holds what the log keeps.
        logSwallowed(lcDocumentManager(), "checkpointing before a snapshot");
    }
    if (!self)
        co_return std::nullopt;
    // m_documentKey belongs to the current session. If another document took over during the
    // checkpoint, its key must not be used for this path, so the copy is then asked for without a
    // key.
    auto key = m_documentKey && m_current.session == session
        ? std::make_shared<db::DocumentKey>(m_documentKey->copy())
        : nullptr;
    std::optional<QString> made;
    try {
        made = m_backups->snapshotNow(
            path, reason, {.key = key ? key->bytes() : std::span<const unsigned char> {}});
    } catch (...) {
        // No backup is the answer; the caller refuses what needed one.
        logSwallowed(lcDocumentManager(), "a backup");
    }
    if (made)
        raiseBackupEpoch();
    co_return made;
}

QCoro::Task<std::optional<QString>> DocumentManager::repairBackupOf(
    std::shared_ptr<DocumentSession> session, QString path)
{
    auto made = checkpointAndSnapshot(std::move(session), std::move(path), preRepairReason);
    const std::optional<QString> result = co_await made;
    co_return result;
}

// The session and the path are read together before the first wait, so they name the same document
// even if another one opens meanwhile. With serialize set the copy goes through
// snapshotSerialized, otherwise through checkpointAndSnapshot.
QCoro::Task<std::optional<QString>> DocumentManager::backupSnapshot(QString reason, bool serialize)
{
    const auto self = m_life.guard(this);
    auto session = m_current.session;
    if (!session)
        co_return std::nullopt;
    const QString path = currentPath();
    std::optional<QString> made;
    try {
        auto cleaned = session->waitForImportStashCleanup();
        if (!co_await cleaned || !self)
            co_return std::nullopt;
        if (serialize) {
            auto copying = snapshotSerialized(session, path, reason);
            made = co_await copying;
        } else {
            auto copying = checkpointAndSnapshot(session, path, reason);
            made = co_await copying;
        }
    } catch (...) {
        // The caller decides whether to go on without a backup.
        made.reset();
    }
    co_return made;
}

QCoro::Task<std::optional<QString>> DocumentManager::snapshotBeforeImport()
{
    return backupSnapshot(QStringLiteral("pre-import"));
}

// Backs up only if the caller's database is the one behind the current state; null or another
// database yields an empty result. This function is no coroutine, so the small lambda supplies the
// finished task.
QCoro::Task<std::optional<QString>> DocumentManager::snapshotBeforeCatchUp(const DocumentDatabase *database)
{
    if (!database || database != m_stateDatabase.get())
        return []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }();
    return backupSnapshot(QStringLiteral("pre-catch-up"));
}

QCoro::Task<std::optional<QString>> DocumentManager::snapshotBeforeArchive()
{
    return backupSnapshot(QStringLiteral("pre-archive"), true);
}

QCoro::Task<std::optional<QString>> DocumentManager::manualSnapshot()
{
    return backupSnapshot(QStringLiteral("manual"));
}

// The returned function shares ownership of the session but only guards the manager, so it can be
// called after the manager is gone and then gives no backup.
std::function<QCoro::Task<std::optional<QString>>()> DocumentManager::repairSnapshotFor(
    std::shared_ptr<DocumentSession> session)
{
    return [manager = m_life.guard(this), session = std::move(session)] {
        return repairSnapshot(manager, session);
    };
}

QCoro::Task<void> DocumentManager::restoreFromBackup(QString backupPath)
{
    return inOpenChain([this, backupPath = std::move(backupPath)] { return restoreNow(backupPath); });
}

QCoro::Task<void> DocumentManager::restoreNow(QString backupPath)
{
    const auto self = m_life.guard(this);
    // No path means the home document, which is reopened through activateHome and takes no part in
    // the lock handling below.
    const bool home = !m_current.path;
    const QString path = currentPath();
    auto key = m_documentKey ? std::make_shared<db::DocumentKey>(m_documentKey->copy()) : nullptr;
    // A backup of an encrypted document is checked with the document's key.
    const bool encryptedBackup = QFileInfo::exists(BackupService::sidecarPath(backupPath));
    if (encryptedBackup && !key)
        throw BackupRestoreRefusedFailure(backupPath, msg::documentBackupNeedsKey());
    // A view into key, which must therefore stay alive until the file is replaced: prepareCopy
    // uses it again. A plain backup gets an empty span even if the open document is encrypted.
    const auto backupKey = encryptedBackup ? key->bytes() : std::span<const unsigned char> {};
    // All refusals of the backup itself fall before the first change, so the current document
    // stays open and untouched.
    switch (backupFitness(backupPath, backupKey)) {
    case BackupFitness::fit:
        break;
    case BackupFitness::damaged:
        throw BackupRestoreRefusedFailure(backupPath);
    case BackupFitness::notADocument:
        throw BackupRestoreRefusedFailure(backupPath, msg::documentBackupNotADocument());
    case BackupFitness::newer:
        throw BackupRestoreRefusedFailure(backupPath, msg::documentBackupTooNew());
    }
    auto old = m_current.session;
    auto cleaned = old->waitForImportStashCleanup();
    if (!co_await cleaned || !self)
        co_return;
    auto before = checkpointAndSnapshot(old, path, preRestoreReason);
    const std::optional<QString> made = co_await before;
    if (!self)
        co_return;
    // Without it the current state would be lost for good.
    if (!made)
        throw BackupRestoreRefusedFailure(backupPath, msg::documentRestoreNoBackup());

    // From here no screen holds the old database: the welcome page stands
    // in. Published without an activation, so the document's lock stays
    // with this process while its file is replaced.
    publish({.path = std::nullopt,
        .displayName = QString::fromLatin1(homeDisplayName),
        .session = newSession(std::nullopt, nullptr),
        .isPlaceholder = true});
    m_current.session->importStashCleanupFinished();
    auto closing = old->close();
    co_await closing;
    // Drops this function's hold on the closed session before its file is replaced.
    old.reset();
    if (!self)
        co_return;

    std::exception_ptr failure;
    try {
        if (home) {
            restoreFile(backupPath, path);
            auto reopening = activateHome(false, false);
            (void)co_await reopening;
        } else {
            // The copy carries this process's lock row before it takes the
            // document's name.
            restoreFile(backupPath, path, {.prepareCopy = [this, backupKey](const QString &copy) {
                // The backup may hold a lock row from the time it was taken, so that is released
                // before this process enters its own.
                DocumentLock::release(copy, backupKey);
                m_options.lock->acquire(copy, backupKey);
            }});
            // The key follows the backup, not the document it replaces: a plain backup restored
            // over an encrypted document opens without one.
            auto reopening = openNow(path, false, encryptedBackup ? key : nullptr, false);
            co_await reopening;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // If the document did not come back, its lock must not stay in a file that nobody has
        // open. The sidecar is looked up again because the file on disk may be the old one or the
        // restored one, and they can differ in encryption.
        if (!home && self && !sameDocumentPath(currentPath(), path))
            DocumentLock::release(path,
                key && QFileInfo::exists(BackupService::sidecarPath(path))
                    ? key->bytes()
                    : std::span<const unsigned char> {});
        std::rethrow_exception(failure);
    }
    if (!self)
        co_return;
    auto audit = runAuditNotice();
    co_await audit;
}

} // namespace tl::document
