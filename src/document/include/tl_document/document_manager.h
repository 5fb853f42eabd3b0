#pragma once

#include "tl_core/async/async.h"
#include "tl_core/async/job.h"
#include "tl_core/async/life_guard.h"
#include "tl_core/async/serial_queue.h"
#include "tl_core/failure.h"
#include "tl_document/attachment_service.h"
#include "tl_document/document_database.h"
#include "tl_document/document_lock.h"
#include "tl_document/open_time_steps.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QObject>
#include <QProperty>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

namespace tl {
class Clock;
class SecretBytes;
class CrashReporter;
} // namespace tl

namespace tl::crypto {
class Sodium;
enum class EncryptionStep;
}

namespace tl::db {
class AppDatabase;
enum class DatesCorrectionResult;
class EarlyReads;
class DocumentKey;
struct AppDatabaseOptions;
} // namespace tl::db

namespace tl::document {

class BackupService;
struct BackupEntry;
class DocumentSession;
class LaunchQuickCheck;
struct ArchiveOutcome;
struct ArchivePlan;
class RecentDocuments;
struct DocumentMeta;
class DocumentProtection;
class DocumentSyncBinding;
struct ReplacedDocumentFile;

// The open document as every feature reads it. A new value is published for
// every change; the value itself never changes.
struct OpenDocument {
    // Absolute path of the document file; none for the home document.
    std::optional<QString> path;
    // The file's base name without extension; "Tillora" for the home document.
    QString displayName;
    // Shared with readers that finish their work after a switch; the manager
    // closes it when another database takes its place, so late runs fail
    // with the closed-store error instead of reaching a new document.
    std::shared_ptr<DocumentSession> session;
    // Stands in while no document of the user's choosing is settled: the
    // home document after a close, and the interim sessions of a restore or
    // an encryption.
    bool isPlaceholder = false;
    // The placeholder of an encryption: the file is being converted, and no
    // page may offer to open or create a document meanwhile.
    bool converting = false;
};

// The target of a save, create or archive is the document open now.
class DocumentIsOpenFailure : public Failure {
public:
    explicit DocumentIsOpenFailure(QString path);
    [[nodiscard]] const QString &path() const noexcept { return m_path; }

private:
    QString m_path;
};

// The backup cannot be restored: it fails its quick check, is no document
// of a known version, or the current state could not be backed up first.
// Nothing was changed.
class BackupRestoreRefusedFailure : public Failure {
public:
    // The message says why; none: the backup is damaged.
    explicit BackupRestoreRefusedFailure(QString backupPath, std::optional<Message> message = std::nullopt);
    [[nodiscard]] const QString &backupPath() const noexcept { return m_backupPath; }

private:
    QString m_backupPath;
};

struct DocumentManagerOptions {
    // Both must outlive the manager.
    Clock *clock = nullptr;
    BackupService *backups = nullptr;
    // Anomalies of the open steps; none: they only reach the log.
    CrashReporter *crashReporter = nullptr;
    // The home document; none: "tillora.db" in the platform's support folder.
    std::optional<QString> homePath = std::nullopt;
    // Makes the database object of a document (none: the home document);
    // none: the store's own.
    std::function<std::unique_ptr<db::AppDatabase>(
        const std::optional<QString> &path, const db::DocumentKey *key, db::AppDatabaseOptions options)>
        makeDatabase = {};
    OpenTimeSteps steps = {};
    // Records a document that became the open one in the recent list; none:
    // nothing is recorded.
    std::function<QCoro::Task<void>(QString path)> recordRecent = {};
    // The in-document lock every open claims; required for opening files.
    DocumentLock *lock = nullptr;
    // The recent list every open pushes to; none: nothing is recorded.
    RecentDocuments *recents = nullptr;
    // libsodium for the encryption steps; none: loaded at the real costs.
    const crypto::Sodium *sodium = nullptr;
    // Runs before each step of an encryption or a password change (tests stop
    // there); none: nothing.
    std::function<void(crypto::EncryptionStep)> beforeEncryptionStep = {};
    // The protection mark's hook; none: nothing is ever marked.
    DocumentProtection *protection = nullptr;
    // A replaced file's side of the sync binding; none: its settings are
    // cleared as the base class does.
    DocumentSyncBinding *syncBinding = nullptr;
    // Begins the first page's reads of an opened file on readers of their
    // own, given the day of the open, on the database thread once the file
    // is open and before its check runs; what they find waits in the
    // database, which drops it when the check fails. Must not throw. None:
    // the page reads once the document is the open one. For the start's
    // launch open it is also given the reads the start began of that file
    // (`launchReads`) and whether nothing but the open's lock has changed
    // the file since they began (asked at most once, there and then);
    // otherwise none and an empty question.
    std::function<void(db::AppDatabase &, QDate today, std::shared_ptr<db::EarlyReads> begun,
        const std::function<bool()> &stillHolds)>
        startEarlyReads = {};
    // The count of live transactions those reads made, for the recent list's
    // entry, if it may be taken (on the terms of the other early results);
    // database thread, never throws. None, or nothing to take: counted then.
    std::function<std::optional<qint64>(db::AppDatabase &)> takeEarlyCount = {};
    // The start's own quick check of the document it was handed, begun
    // before the manager existed. The first file this manager opens takes
    // it: when that is the same file and nothing has changed it since, the
    // open's check stands on that answer; any other open checks as always.
    std::shared_ptr<LaunchQuickCheck> launchCheck = {};
    // The first page's reads the start began of that same file beside the
    // check; they go with it.
    std::shared_ptr<db::EarlyReads> launchReads = {};
    // Called on this thread when the open that took `launchCheck` comes to
    // its check and the check has not answered yet: the thread has nothing
    // to do until it does, and may meanwhile do, in small pieces, work the
    // document's first page would do anyway without reading the document,
    // for as long as `waiting` says true (false from the moment the check
    // answers, and once the open has gone past it). None: nothing.
    std::function<void(std::function<bool()> waiting)> whileLaunchCheckRuns = {};
};

struct OpenDocumentOptions {
    // A missing file is created by the lock and given the schema.
    bool allowMissingFile = false;
    // The raw 32-byte key of an encrypted file; used only when the file has
    // a key container. Copied when the open is queued.
    std::span<const unsigned char> documentKey = {};
    // Takes over a lock whose holder could not be checked.
    bool forceIfLivenessUnknown = false;
};

// Owns the one open document from open to close and publishes it. Without a
// chosen file the home document is open. Every switch goes through
// activate(), which raises the generation; opens and closes run one after
// another through the open chain.
//
// Lives on the UI thread; SQL runs on each document's database thread. Also
// the source of the open database for the app-wide state.
class DocumentManager : public QObject, public DocumentSessionSource {
    Q_OBJECT
public:
    static constexpr auto homeDisplayName = "Tillora";

    explicit DocumentManager(DocumentManagerOptions options, QObject *parent = nullptr);
    // Closes the current database without waiting for its background work;
    // dispose() first for an orderly end.
    ~DocumentManager() override;

    // The first state: the home document published (not a placeholder) and
    // its boot chain started without waiting for it.
    void start();
    // Completes when the boot chain that start() began has ended.
    [[nodiscard]] QCoro::Task<void> bootFinished();
    // Completes once that chain has prepared the home document: true when
    // its open-time seeding ran, false when the chain stopped before it.
    // The rest of the chain (the recent list, a pending audit) may still run.
    [[nodiscard]] QCoro::Task<bool> homeSeeded();
    // Closes the current document, waiting for its background work.
    [[nodiscard]] QCoro::Task<void> dispose();

    [[nodiscard]] const OpenDocument &current() const noexcept { return m_current; }
    [[nodiscard]] int generation() const noexcept { return m_generation; }
    [[nodiscard]] QString homePath() const;
    // The session's path, or the home document's.
    [[nodiscard]] QString currentPath() const;
    // The key of the open encrypted document; empty otherwise.
    [[nodiscard]] std::span<const unsigned char> documentKey() const noexcept;
    // A key container lies beside the open document (the home document's
    // path when the session has none).
    [[nodiscard]] bool currentDocumentIsEncrypted() const;
    // The attachments folder of the open document.
    [[nodiscard]] AttachmentService attachmentService() const;
    [[nodiscard]] BackupService &backups() const noexcept { return *m_backups; }
    // The open document's backups, newest first; empty on any failure.
    [[nodiscard]] QList<BackupEntry> currentBackups() const;

    // --- commands ---------------------------------------------------------------
    // Closes the open document and puts the home document in its place as a
    // placeholder; through the open chain, so it never races an open.
    [[nodiscard]] QCoro::Task<void> closeDocument();
    // Turns a placeholder home session into a regular one over the same
    // database; does nothing for any other session.
    void openHome();
    // Runs job once every open or close queued before it has ended; a failed
    // job does not break the chain.
    // A turn queued behind a long one can come after the manager is gone:
    // it then touches nothing and gives its waiter an empty result.
    template<class F> auto inOpenChain(F job)
    {
        using Turn = std::invoke_result_t<F &>;
        return m_openChain.enqueue(0, [life = m_life.token(), job = std::move(job)]() mutable -> Turn {
            if (!life)
                return nothingAfterTheManager<typename Turn::value_type>();
            return job();
        });
    }
    template<class T> static QCoro::Task<T> nothingAfterTheManager()
    {
        if constexpr (std::is_void_v<T>)
            co_return;
        else
            co_return T {};
    }
    // Opens the file as the one open document, after every open queued
    // before it. Fails with DocumentMissingFailure,
    // DocumentRequiresPasswordFailure, DocumentLockedFailure,
    // DocumentCorruptFailure or a failure of the file or its database; the
    // previous document then stays open. The same document again changes
    // nothing; the home document's path shows the home document. Completes
    // once the document is open for use; its turn of the chain goes on with
    // the recent list's entry and a pending audit, which the next turn
    // waits for.
    [[nodiscard]] QCoro::Task<void> openDocument(QString path, OpenDocumentOptions options = {});
    // Puts a new, empty document in the place of whatever is at the path and
    // opens it. What stood there is backed up first, and a file another
    // process holds is refused (DocumentLockedFailure).
    [[nodiscard]] QCoro::Task<void> newDocument(QString path);
    // Copies the open document with its key container and attachments to
    // the target and continues on the copy; false when the open database was
    // closed before the copy could start.
    [[nodiscard]] QCoro::Task<bool> saveAsCopy(QString target);

    // --- backups and restore ---------------------------------------------------------
    // A backup of the open document under the reason, once its import-stash
    // clean-up has ended and its log is checkpointed; with `serialize` no
    // edit lands while the copy is made. None when no backup was made: the
    // document was closed meanwhile, its file is missing or the copy failed.
    [[nodiscard]] QCoro::Task<std::optional<QString>> backupSnapshot(QString reason, bool serialize = false);
    [[nodiscard]] QCoro::Task<std::optional<QString>> snapshotBeforeImport();
    // None, without a backup, when the database is no longer the open one.
    [[nodiscard]] QCoro::Task<std::optional<QString>> snapshotBeforeCatchUp(const DocumentDatabase *database);
    [[nodiscard]] QCoro::Task<std::optional<QString>> snapshotBeforeArchive();
    [[nodiscard]] QCoro::Task<std::optional<QString>> manualSnapshot();
    // The doctor's backup before a repair of that session's file.
    [[nodiscard]] std::function<QCoro::Task<std::optional<QString>>()> repairSnapshotFor(
        std::shared_ptr<DocumentSession> session);
    [[nodiscard]] QCoro::Task<std::optional<QString>> repairBackupOf(
        std::shared_ptr<DocumentSession> session, QString path);
    // Puts the backup in the place of the open document and opens it again,
    // through the open chain, holding the document's lock throughout. A
    // backup that fails its quick check (with the document's key when it is
    // encrypted), that is no document of a known schema version, or whose
    // "pre-restore" backup of the current state could not be made is refused
    // (BackupRestoreRefusedFailure) before anything changes; a later failure
    // passes on with the welcome page standing in.
    [[nodiscard]] QCoro::Task<void> restoreFromBackup(QString backupPath);

    // --- encryption (document_manager_encryption.cpp) ----------------------------
    // Encrypts the open document in place under the password and the recovery
    // code, and deletes its plain copies; the backups whose deletion failed.
    // EncryptionStateFailure when no file is open or it is encrypted already,
    // or when no backup could be taken first. A kill after the file was
    // replaced leaves a mark beside it by which its next open deletes the
    // plain copies. Progress, on the UI thread, counts its steps.
    [[nodiscard]] QCoro::Task<QStringList> enableEncryption(std::span<const unsigned char> password,
        std::span<const unsigned char> recoveryCode, std::function<void(JobProgress)> progress = {});
    // Wraps the open encrypted document's key again; a wrong current
    // password (KeyUnwrapFailure) changes nothing.
    [[nodiscard]] QCoro::Task<void> changePassword(std::span<const unsigned char> newPassword,
        std::span<const unsigned char> newRecoveryCode, std::span<const unsigned char> currentPassword,
        std::function<void(JobProgress)> progress = {});
    // Where the mark of an encryption whose plain copies are still to go lies.
    [[nodiscard]] static QString plainCopiesMarkPath(const QString &documentPath);
    // The key of the encrypted file at the path; the caller opens it.
    [[nodiscard]] QCoro::Task<db::DocumentKey> unlockWithPassword(
        QString path, std::span<const unsigned char> password);
    // The key the recovery code unwraps from the container beside the path;
    // fails as unlockWithPassword does. Opens nothing.
    [[nodiscard]] QCoro::Task<db::DocumentKey> unlockWithRecoveryCode(
        QString path, std::span<const unsigned char> recoveryCode);
    // A new recovery code: 15 random bytes from the manager's crypto library.
    [[nodiscard]] SecretBytes generateRecoveryCode() const;
    // Opens the document with its recovery code, then gives it the new
    // password and the fresh recovery code; the old ones open it no more.
    [[nodiscard]] QCoro::Task<void> openDocumentAfterRecovery(QString path, bool forceIfLivenessUnknown,
        std::span<const unsigned char> newPassword, std::span<const unsigned char> freshRecoveryCode,
        std::span<const unsigned char> recoveryCode);
    // The open document when it carries that sync uid, with a copy of its key.
    [[nodiscard]] QCoro::Task<std::optional<ReplacedDocumentFile>> captureForReplacement(QString documentUid);
    // Clears a replaced file's sync binding and its recent entry's uid.
    [[nodiscard]] QCoro::Task<void> unbindReplacedFile(const ReplacedDocumentFile &replaced);
    // Keeps the open document's protection mark in step; never fails. Runs
    // by itself whenever another database is published.
    [[nodiscard]] QCoro::Task<void> reconcileProtectionForActiveDocument();
    // The signed-in user changed: a new user runs the hook, a sign-out does not.
    void signedInUserChanged(const std::optional<QString> &userUid);

    // --- archive (document_manager_archive.cpp) ---------------------------------
    // Writes the open document's transactions up to the cutoff to the target
    // and, when asked, removes them after a "pre-archive" backup. Throws
    // DocumentIsOpenFailure, DocumentLockedFailure, ArchiveFailure and
    // ArchiveInvariantViolatedFailure; every other outcome is in the value.
    [[nodiscard]] QCoro::Task<ArchiveOutcome> archiveUpTo(QString target, bool removeArchived, QDate cutoff);
    // The same run as a job: its steps (the archive, the backup, the removal)
    // as progress; a cancel stops it before the write or before the removal.
    [[nodiscard]] Job<ArchiveOutcome> startArchive(QString target, bool removeArchived, QDate cutoff);
    [[nodiscard]] QCoro::Task<ArchivePlan> planArchiveOfActive(QDate cutoff);

    // --- published state ------------------------------------------------------------
    // The last open failure to show, or none.
    [[nodiscard]] const std::optional<Message> &openError() const noexcept { return m_openError; }
    void setOpenError(std::optional<Message> error);
    // How the last open went (a document found plain beside its key
    // container), or none.
    [[nodiscard]] const std::optional<Message> &openNotice() const noexcept { return m_openNotice; }
    void setOpenNotice(std::optional<Message> notice);
    // Mends a key container left out of step with its file by a kill during
    // an encryption or a restore; a plain file opens plain and the notice
    // says so. Never fails: what cannot be mended is the open's to report.
    void mendKeyContainer(const QString &path);
    // Raised by one for every backup the manager's own steps made.
    [[nodiscard]] int backupEpoch() const noexcept { return m_backupEpoch; }
    // The number of findings of the latest published audit.
    [[nodiscard]] int doctorNoticeCount() const noexcept { return m_doctorNoticeCount; }
    void setDoctorNoticeCount(int count);
    [[nodiscard]] QBindable<DocumentDatabase *> openDatabase() override;

    // --- the steps that every open runs -------------------------------------------------
    // A new session over a fresh, armed database object for the path (none:
    // the home document).
    [[nodiscard]] std::shared_ptr<DocumentSession> newSession(
        const std::optional<QString> &path, const db::DocumentKey *key);
    // Publishes the session, closes the database it replaces and releases
    // the lock of a file left behind (with that file's key).
    [[nodiscard]] QCoro::Task<void> activate(OpenDocument next, std::optional<db::DocumentKey> nextKey);
    // Whether the home document is fit for use; publishes the damage
    // sentence when its quick check fails.
    [[nodiscard]] QCoro::Task<bool> prepareDefaultDb(std::shared_ptr<DocumentSession> session,
        std::optional<int> expectGeneration = std::nullopt, bool quickCheck = true);
    // `thenIfOk` runs in the check's own job on the database thread once the
    // check has passed; `beforeCheck` in the same job once the file is open,
    // before the check, and the early reads it keeps go unless it passes.
    // `checkedAlready`, in the same job after `beforeCheck`: true stands
    // for the check's "ok" (an earlier check of the file that still holds).
    [[nodiscard]] QCoro::Task<bool> quickCheckOk(std::shared_ptr<DocumentSession> session, QVariantMap data,
        std::optional<int> expectGeneration, std::function<void(db::AppDatabase &)> thenIfOk = nullptr,
        std::function<void(db::AppDatabase &)> beforeCheck = nullptr, std::function<bool()> checkedAlready = nullptr);
    void takeOnOpenSnapshotIfNone(const QString &path);
    void recordPreMigrationCleanupFailures();
    [[nodiscard]] QCoro::Task<void> reportDatesCorrection(std::shared_ptr<DocumentSession> session);
    // The seeding's dates correction: its result and the stage it failed at.
    using DatesOutcome = std::pair<std::optional<db::DatesCorrectionResult>, std::optional<QString>>;
    void reportDatesOutcome(const DatesOutcome &outcome);
    // Starts the scrub-and-correct job as background work and an open step.
    void scrubImportedStash(std::shared_ptr<DocumentSession> session, const QString &path,
        std::optional<QString> deferredBackupPath);
    [[nodiscard]] QCoro::Task<void> checkPendingAudit();
    // A backup of the session's file inside one of its transactions, after a
    // checkpoint of its log; raises the backup epoch when made.
    [[nodiscard]] QCoro::Task<std::optional<QString>> snapshotSerialized(
        std::shared_ptr<DocumentSession> session, QString path, QString reason);

Q_SIGNALS:
    void sessionChanged();
    void openErrorChanged();
    void openNoticeChanged();
    void backupEpochChanged();
    void doctorNoticeCountChanged();

private:
    // Sets `usable`, when given, once the document is open for use, before
    // its recent entry is counted and pushed.
    QCoro::Task<void> openNow(QString path, bool allowMissingFile, std::shared_ptr<db::DocumentKey> key,
        bool forceIfLivenessUnknown, std::shared_ptr<OneShot<void>> usable = nullptr);
    // The recent list's entry of an open document.
    QCoro::Task<DocumentMeta> snapshotForRecents(std::shared_ptr<DocumentSession> session, QString path);
    QCoro::Task<void> bootChain(int generation);
    QCoro::Task<void> closeNow();
    // A fresh home session, prepared and made the open document; a failed
    // preparation closes it and passes on. Whether the home document is fit.
    [[nodiscard]] QCoro::Task<bool> activateHome(bool placeholder, bool quickCheck);
    QCoro::Task<void> restoreNow(QString backupPath);
    // Empties the log into the main file and backs that up; raises the
    // backup epoch when made.
    QCoro::Task<std::optional<QString>> checkpointAndSnapshot(
        std::shared_ptr<DocumentSession> session, QString path, QString reason);
    QCoro::Task<void> runScrubJob(
        std::shared_ptr<DocumentSession> session, QString path, std::optional<QString> deferredBackupPath);
    QCoro::Task<ArchiveOutcome> archiveSteps(
        JobControl &control, QString target, bool removeArchived, QDate cutoff);
    QCoro::Task<void> runCorrection(std::shared_ptr<DocumentSession> session, QString path, bool splitSigns);
    QCoro::Task<void> runAuditNotice();
    bool abandonedBoot(DocumentSession &session, std::optional<int> expectGeneration);
    bool backupBeforeDatesCorrection(db::AppDatabase &database);
    void raiseBackupEpoch();
    void recordAnomaly(const QString &code, const QVariantMap &data);
    void publish(OpenDocument next);
    void armProtectionReconciler();
    QCoro::Task<QStringList> enableEncryptionNow(std::shared_ptr<SecretBytes> password,
        std::shared_ptr<SecretBytes> recoveryCode, std::function<void(JobProgress)> progress);
    // The plain backups of the document under every path it was opened at;
    // with plainOnly, only those without a key container of their own. The
    // ones that could not be deleted.
    QCoro::Task<QStringList> deleteBackupCopies(QString path, bool plainOnly);
    // What a killed operation left of this document, by the names it owns;
    // runs once the open holds the document's lock.
    void sweepInterruptedWork(const QString &path);
    // The plain copies an encryption killed after its replacement left.
    QCoro::Task<void> finishInterruptedEncryption(QString path);

    DocumentManagerOptions m_options;
    BackupService *m_backups;
    OpenDocument m_current;
    std::unique_ptr<db::DocumentKey> m_documentKey;
    std::unique_ptr<DocumentDatabase> m_stateDatabase;
    QProperty<DocumentDatabase *> m_openDatabase;
    int m_generation = 0;
    SerialQueue<int> m_openChain;
    std::optional<Message> m_openError;
    std::optional<Message> m_openNotice;
    int m_backupEpoch = 0;
    int m_doctorNoticeCount = 0;
    OneShot<void> m_bootDone;
    OneShot<bool> m_homeSeeded;
    const DocumentSession *m_reconciledSession = nullptr;
    std::optional<QString> m_reconciledUser;
    // Last, so it ends first: work resumed while the members above go finds
    // its manager gone.
    LifeGuard m_life;
};

} // namespace tl::document
