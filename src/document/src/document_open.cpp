// Opening, creating and copying documents, and the open command.
#include "tl_document/document_open.h"

#include "tl_document/attachment_service.h"
#include "tl_document/backup_service.h"
#include "tl_document/document_copies.h"
#include "tl_document/document_database_calls.h"
#include "tl_document/document_lock.h"
#include "tl_document/document_manager.h"
#include "tl_document/document_session.h"
#include "tl_document/launch_check.h"
#include "tl_document/recent_documents.h"

#include "tl_core/async/resilience.h"
#include "tl_core/message_ids.h"
#include "tl_core/swallowed.h"
#include "tl_sql/connection.h"
#include "tl_sql/statement.h"
#include "tl_store/app_database.h"
#include "tl_store/document_key.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>

#include <array>
#include <utility>

namespace tl::document {

Q_LOGGING_CATEGORY(lcDocumentOpen, "DocumentOpen")

namespace {

const QString onOpenReason = QStringLiteral("on-open");
const QString preReplaceReason = QStringLiteral("pre-replace");

// An absent file counts as removed; one that is there and cannot be deleted throws.
void removeIfPresent(const QString &path)
{
    if (QFileInfo::exists(path) && !QFile::remove(path))
        throw FilePermissionFailure();
}

} // namespace

// The base class is initialised before the member, so the path is still whole when the detail text
// is built and is moved from only afterwards. The failures below rely on the same order.
DocumentMissingFailure::DocumentMissingFailure(QString path)
    : Failure(FailureReason::io, msg::documentMissing(), QStringLiteral("document missing (%1)").arg(path))
    , m_path(std::move(path))
{
}

DocumentRequiresPasswordFailure::DocumentRequiresPasswordFailure(QString path)
    : Failure(FailureReason::io, msg::documentNeedsPassword(),
        QStringLiteral("document requires a password (%1)").arg(path))
    , m_path(std::move(path))
{
}

DocumentCorruptFailure::DocumentCorruptFailure(QString path)
    : Failure(FailureReason::database, msg::documentDamaged(),
        QStringLiteral("document failed its quick check (%1)").arg(path))
    , m_path(std::move(path))
{
}

DocumentUnreadableFailure::DocumentUnreadableFailure(QString path, Kind kind)
    : Failure(FailureReason::io,
        kind == Kind::looksEncrypted ? msg::cryptoKeyFileMissing() : msg::documentNotADocument(),
        QStringLiteral("document file is %1 (%2)")
            .arg(kind == Kind::looksEncrypted ? QStringLiteral("encrypted without its key container")
                                              : QStringLiteral("not a database"),
                path))
    , m_kind(kind)
{
}

// Tells a plain database from other files by its first bytes, before anything tries to open it as
// one. A file that cannot be opened for reading gets no verdict here and simply returns.
void refuseUnreadableDocumentFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const qint64 size = file.size();
    // An empty file becomes a new database; the smallest page is 512 bytes.
    constexpr qint64 smallestPage = 512;
    const QByteArray head = file.read(4096);
    // The length is given explicitly so that the closing zero byte of the header is compared as
    // well.
    if (head.isEmpty() || head.startsWith(QByteArrayView("SQLite format 3\0", 16)))
        return;
    // An encrypted document is whole pages of bytes that look random; a text
    // file or another program's data has few distinct bytes or a ragged size.
    std::array<bool, 256> seen {};
    int distinct = 0;
    // The exchange returns the old flag, so a byte value is counted at its first sighting only.
    // The cast keeps the index from going negative where char is signed.
    for (const char c : head)
        if (!std::exchange(seen[static_cast<unsigned char>(c)], true))
            ++distinct;
    // Even 512 random bytes hold about 221 distinct values, well above 160, while plain English
    // text stays below 100. With varied bytes, a size of 8192 passes as encrypted, but 8200 leaves
    // a remainder of 8 and is called not a document.
    const bool looksEncrypted = size >= smallestPage && size % smallestPage == 0 && distinct >= 160;
    throw DocumentUnreadableFailure(path,
        looksEncrypted ? DocumentUnreadableFailure::Kind::looksEncrypted
                       : DocumentUnreadableFailure::Kind::notADocument);
}

namespace {
// The message of a failure that has none of its own, for what was being done.
Message openFailureMessage(const Message &fault, OpenAction action)
{
    switch (action) {
    case OpenAction::open:
        return msg::documentCouldNotOpen(fault);
    case OpenAction::create:
        return msg::documentCouldNotCreate(fault);
    case OpenAction::saveCopy:
        return msg::documentCouldNotSaveCopy(fault);
    case OpenAction::finishRecovery:
        return msg::documentCouldNotFinishRecovery(fault);
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return msg::documentCouldNotOpen(fault);
}
} // namespace

// Rethrows the stored error to sort it by type. The failures named here carry a message fit to
// show as it is; any other is classified and wrapped in a sentence about the action that failed.
Message describeOpenFailureMessage(const std::exception_ptr &error, OpenAction action)
{
    try {
        std::rethrow_exception(error);
    } catch (const DocumentMissingFailure &f) {
        return f.message();
    } catch (const DocumentIsOpenFailure &f) {
        return f.message();
    } catch (const DocumentCorruptFailure &f) {
        return f.message();
    } catch (const DocumentLockedFailure &f) {
        return f.message();
    } catch (const DocumentUnreadableFailure &f) {
        return f.message();
    } catch (...) {
        return openFailureMessage(classifyFault(error).message(), action);
    }
}

// Works in three steps: the service lists the unsaved copies, the database tells which of them an
// attachment row names, and the service then sweeps with that answer. An empty list ends it before
// the database is asked.
QCoro::Task<void> sweepUnsavedAttachmentCopies(std::shared_ptr<DocumentSession> session, QString path)
{
    const AttachmentService service(path);
    try {
        const QStringList listed = service.unsavedCopies();
        if (listed.isEmpty())
            co_return;
        auto reading = session->run([listed](db::AppDatabase &database) {
            QSet<QString> named;
            db::Statement row = database.connection().prepare(
                "SELECT 1 FROM transaction_attachments WHERE stored_path = ?1 LIMIT 1");
            for (const QString &name : listed) {
                // One prepared statement serves all names, and SQLite refuses a new binding on a
                // statement that has been stepped and not reset.
                row.reset();
                row.bindText(1, name);
                if (row.step())
                    named.insert(name);
            }
            return named;
        });
        const QSet<QString> named = co_await reading;
        service.sweepUnsavedCopies([&named](const QString &name) { return named.contains(name); });
    } catch (const std::exception &error) {
        // The list stays for the next open.
        qCWarning(lcDocumentOpen) << "unsaved attachment copies were not swept:" << error.what();
    }
}

QString ensureTldbExtension(const QString &path)
{
    // Only the last path segment decides, so a dot in a folder name does not count: "/a.b/budget"
    // becomes "/a.b/budget.tldb", while "/a.b/budget.db" stays. Without a separator the cut is -1
    // and the whole text is examined.
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    if (path.mid(cut + 1).contains(QLatin1Char('.')))
        return path;
    return path + QStringLiteral(".tldb");
}

// Reports its outcome through the reactions instead of throwing the open's failure. When the
// document opens, none of them is called.
QCoro::Task<void> openExistingDocument(DocumentManager &manager, QString path, OpenReactions reactions)
{
    // Comes before the sidecar is looked for, so that the test below sees the key container as
    // mended.
    manager.mendKeyContainer(path);
    if (QFileInfo::exists(BackupService::sidecarPath(path))) {
        reactions.onNeedsPassword(path);
        co_return;
    }
    std::exception_ptr failure;
    try {
        auto open = manager.openDocument(path);
        co_await open;
    } catch (const DocumentLockedFailure &locked) {
        // Only a lock whose holder may or may not be alive, and which this host does not hold, is
        // put to the user as uncertain. Other locks are reported as errors.
        if (locked.livenessUnknown() && !locked.heldByHost()) {
            reactions.onLockUncertain(path);
            co_return;
        }
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        reactions.onError(describeOpenFailureMessage(failure, OpenAction::open));
}

QCoro::Task<void> ManagerDocumentOpener::openExistingDocument(const QString &path, OpenReactions reactions)
{
    // The namespace is spelled out because the bare name would find this member function and not
    // the free one.
    auto open = document::openExistingDocument(m_manager, path, std::move(reactions));
    co_await open;
}

// --- the manager's open, create and copy ------------------------------------------

QCoro::Task<void> DocumentManager::openDocument(QString path, OpenDocumentOptions options)
{
    // The key is copied now: the caller's bytes may be gone when the turn comes.
    auto key = options.documentKey.empty() ? nullptr : std::make_shared<db::DocumentKey>(options.documentKey);
    // The caller waits for this signal and not for the whole turn. openNow sets it once the
    // document can be shown, while the recent entry and the audit still lie ahead.
    auto usable = std::make_shared<OneShot<void>>();
    auto job = inOpenChain([this, path = std::move(path), key, options, usable]() {
        return openNow(path, options.allowMissingFile, key, options.forceIfLivenessUnknown, usable);
    });
    // The turn runs on in the chain after the caller has gone on.
    [](QCoro::Task<void> turn, std::shared_ptr<OneShot<void>> usable) -> QCoro::Task<void> {
        try {
            co_await turn;
            // Also releases the caller when openNow returned early without setting it, as it does
            // for a document that is already open or for the home document.
            usable->set();
        } catch (...) {
            // A failure reaches the caller only while it still waits. Once the signal is set,
            // fail() returns false and the error can only be logged.
            if (!usable->fail(std::current_exception()))
                logSwallowed(lcDocumentOpen(), "the open's recent entry or pending audit");
        }
    }(std::move(job), usable);
    co_await usable->wait();
}

// Runs as one turn of the open chain. Refusals come first, then backup, lock, quick check and
// seeding, and only then does the document become the current one. Up to activation, a failure
// closes the new session and gives the lock back; afterwards the document stays open and the
// remaining steps are housekeeping. Members are touched after a wait only once self has been
// tested.
QCoro::Task<void> DocumentManager::openNow(QString path, bool allowMissingFile,
    std::shared_ptr<db::DocumentKey> key, bool forceIfLivenessUnknown, std::shared_ptr<OneShot<void>> usable)
{
    // The session's results can arrive after this manager is gone (the
    // frame holds the session, not the manager): nothing of it is touched then.
    const auto self = m_life.guard(this);
    // The start's check is for the start's open: the first file opened
    // takes it, and keeps it only when it is the file checked.
    std::shared_ptr<LaunchQuickCheck> launchCheck = std::exchange(m_options.launchCheck, nullptr);
    std::shared_ptr<db::EarlyReads> launchReads = std::exchange(m_options.launchReads, nullptr);
    // A launch check serves only an open without a key whose canonical path is the file that was
    // checked. The early reads rest on that check, so they are dropped with it.
    if (launchCheck && (key || QFileInfo(path).canonicalFilePath() != launchCheck->path()))
        launchCheck.reset();
    if (!launchCheck)
        launchReads.reset();
    if (m_current.path && sameDocumentPath(*m_current.path, path))
        co_return;
    // The home document is not opened like a file: the current document is closed first, then home
    // is opened in its place.
    if (!key && sameDocumentPath(path, homePath())) {
        if (m_current.path) {
            auto closing = closeNow();
            co_await closing;
        }
        openHome();
        co_return;
    }
    const bool exists = QFileInfo::exists(path);
    if (!allowMissingFile && !exists)
        throw DocumentMissingFailure(path);
    if (exists)
        mendKeyContainer(path);
    const bool encrypted = QFileInfo::exists(BackupService::sidecarPath(path));
    // The mend above has to precede this sidecar test, because its result decides between asking
    // for a key and reading the file as a plain database.
    if (encrypted && !key)
        throw DocumentRequiresPasswordFailure(path);
    // An encrypted document has no plain header and would be refused here, so it is left out of
    // the test.
    if (exists && !encrypted)
        refuseUnreadableDocumentFile(path);
    // A key given for a file without a sidecar is ignored from here on, and the file is treated as
    // plain.
    const db::DocumentKey *fileKey = encrypted ? key.get() : nullptr;
    const std::span<const unsigned char> keyBytes
        = fileKey ? fileKey->bytes() : std::span<const unsigned char> {};
    // While a stash is due, the on-open snapshot is not taken up front. It is made up for on the
    // failure paths below; otherwise the path is handed to scrubImportedStash.
    const bool stashDue = exists && m_options.steps.stashProbe(path) != StashProbe::notDue;
    auto onOpenBackupIfDue = [&] {
        if (stashDue)
            takeOnOpenSnapshotIfNone(path);
    };
    // At most one snapshot a day is asked for here, before the lock is taken. Its result is
    // dropped, so the open goes on even when none was made.
    if (exists && !stashDue && !m_backups->hasSnapshotToday(path))
        (void)m_backups->snapshotNow(path, onOpenReason, {.key = keyBytes});

    try {
        m_options.lock->acquire(path, keyBytes, forceIfLivenessUnknown, launchCheck.get());
    } catch (...) {
        // The deferred snapshot is still taken when the lock is refused, since no later step of
        // this open will do it.
        onOpenBackupIfDue();
        throw;
    }
    // Held now: no other process is in the middle of any of them.
    if (exists)
        sweepInterruptedWork(path);

    auto session = newSession(path, fileKey);
    std::exception_ptr failure;
    try {
        std::function<void(db::AppDatabase &)> early;
        // The closure owns the launch reads and is mutable so that it can move them on to start.
        if (m_options.startEarlyReads)
            early = [start = m_options.startEarlyReads, today = m_options.clock->now().date(),
                        launchReads = std::move(launchReads), launchCheck, path](db::AppDatabase &database) mutable {
                std::function<bool()> stillHolds;
                // Refers to the closure's own copies, so it may be asked only while the closure
                // lives.
                if (launchReads)
                    stillHolds = [&launchCheck, &path] { return launchCheck->unchangedSinceWitness(path); };
                start(database, today, std::move(launchReads), stillHolds);
            };
        std::function<bool()> checkedAlready;
        if (launchCheck)
            checkedAlready = [launchCheck, path] {
                // The verdict has to be read before the check is closed.
                const bool passed = launchCheck->passedFor(path);
                launchCheck->close();
                return passed;
            };
        auto checked = quickCheckOk(session, {{QStringLiteral("default"), false}}, std::nullopt, nullptr,
            std::move(early), std::move(checkedAlready));
        // Held while this open waits at its check, however it leaves the wait.
        auto atTheCheck = std::make_shared<char>();
        // The predicate handed over stays true only while this open still waits, the check still
        // exists and no answer has come. Both captures are weak, so the receiver keeps neither
        // alive.
        if (launchCheck && m_options.whileLaunchCheckRuns && !launchCheck->answered())
            m_options.whileLaunchCheckRuns(
                [atTheCheck = std::weak_ptr<char>(atTheCheck), check = std::weak_ptr<LaunchQuickCheck>(launchCheck)] {
                    const std::shared_ptr<LaunchQuickCheck> held = check.lock();
                    return !atTheCheck.expired() && held && !held->answered();
                });
        const bool passed = co_await checked;
        atTheCheck.reset();
        launchCheck.reset();
        // Thrown before seeding, so that nothing is seeded into a file that failed its check.
        if (!passed)
            throw DocumentCorruptFailure(path);
        auto seeded = session->run([](db::AppDatabase &database) { database.ensureSeeded(); });
        co_await seeded;
        if (!self)
            co_return;
        recordPreMigrationCleanupFailures();
        auto reported = reportDatesCorrection(session);
        co_await reported;
    } catch (...) {
        // Kept for later because C++ forbids co_await inside a catch block, and the session's
        // close has to be awaited.
        failure = std::current_exception();
    }
    if (failure) {
        // The session closes before the lock is released; in the other order another process could
        // take the file while this one still has it open. Neither step needs the manager, so both
        // run even when it is gone.
        auto closing = session->close();
        co_await closing;
        DocumentLock::release(path, keyBytes);
        if (!self)
            std::rethrow_exception(failure);
        onOpenBackupIfDue();
        std::rethrow_exception(failure);
    }

    try {
        // The manager gets its own copy of the key, as the one used so far belongs to this turn
        // and goes with it.
        auto activated = activate({.path = path,
                                      .displayName = documentDisplayName(path),
                                      .session = session,
                                      .isPlaceholder = false},
            fileKey ? std::optional<db::DocumentKey>(fileKey->copy()) : std::nullopt);
        co_await activated;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        if (failure)
            std::rethrow_exception(failure);
        co_return;
    }
    if (failure) {
        // scrubImportedStash is not reached on this path, so the cleanup is marked finished here
        // for those who wait on it, as saveAsCopy does.
        session->importStashCleanupFinished();
        onOpenBackupIfDue();
        std::rethrow_exception(failure);
    }

    scrubImportedStash(session, path, stashDue ? std::optional<QString>(path) : std::nullopt);
    auto swept = sweepUnsavedAttachmentCopies(session, path);
    co_await swept;
    if (!self)
        co_return;
    auto tracked
        = session->run([path](db::AppDatabase &database) { trackBackupPathHistory(database, path); });
    co_await tracked;
    if (!self)
        co_return;
    try {
        auto finishing = finishInterruptedEncryption(path);
        co_await finishing;
    } catch (const std::exception &error) {
        // The mark stays for the next open.
        qCWarning(lcDocumentOpen) << "an interrupted encryption's plain copies were not removed:"
                                  << error.what();
    }
    if (!self)
        co_return;
    // The count starts on the database thread before the caller goes on to
    // show the document, which then needs neither it nor the list.
    auto summary = snapshotForRecents(session, path);
    // From here on a failure no longer reaches the caller of openDocument, only the log.
    if (usable)
        usable->set();
    const DocumentMeta meta = co_await summary;
    if (!self)
        co_return;
    if (m_options.recents) {
        auto pushed = m_options.recents->push(meta);
        co_await pushed;
        if (!self)
            co_return;
    }
    auto audit = checkPendingAudit();
    co_await audit;
    // What the first page has not taken of the early reads by now is read
    // again when wanted: not kept for the document's lifetime.
    try {
        auto dropped = session->run([](db::AppDatabase &database) { database.keepEarlyReads(nullptr); });
        co_await dropped;
    } catch (...) {
        logSwallowed(lcDocumentOpen(), "dropping the early reads");
    }
}

// Replaces whatever stands at the path. The order matters: refusals first, then a backup, then
// deletion, and last an open that accepts the missing file and so creates the new one.
QCoro::Task<void> DocumentManager::newDocument(QString path)
{
    if (m_current.path && sameDocumentPath(*m_current.path, path))
        throw DocumentIsOpenFailure(path);
    if (QFileInfo::exists(path)) {
        // What stands there may be another document, open elsewhere or wanted later.
        if (m_options.lock->isHeldByAnother(path, documentKey()))
            throw DocumentLockedFailure(path, std::nullopt, false);
        // Nothing has been deleted yet, so without a backup the old document stays as it was.
        if (!m_backups->snapshotNow(path, preReplaceReason, {}))
            throw Failure(FailureReason::io, msg::documentReplaceNoBackup());
        raiseBackupEpoch();
    }
    // The companions must go too. A leftover -wal belongs to the old database, and a leftover
    // sidecar would make the open below take the new file for an encrypted one and demand a key.
    for (const QString &file : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm"),
             BackupService::sidecarPath(path)})
        removeIfPresent(file);
    auto open = openDocument(path, {.allowMissingFile = true});
    co_await open;
}

// Returns true once the copy is the open document, and false, with nothing copied, when waiting
// for the import stash cleanup gives false. Refusals and failures are thrown.
QCoro::Task<bool> DocumentManager::saveAsCopy(QString target)
{
    const QString source = currentPath();
    if (sameDocumentPath(target, source))
        throw DocumentIsOpenFailure(target);
    if (m_options.lock->isHeldByAnother(target, documentKey()))
        throw DocumentLockedFailure(target, std::nullopt, false);
    auto session = m_current.session;
    auto cleaned = session->waitForImportStashCleanup();
    if (!co_await cleaned)
        co_return false;
    // Moves what was committed to the write-ahead log into the main file before the files are
    // copied.
    auto checkpoint = session->run(
        [](db::AppDatabase &database) { database.connection().exec("PRAGMA wal_checkpoint(FULL)"); });
    co_await checkpoint;
    // Copied now: the key of this document opens the copy too.
    auto key = m_documentKey ? std::make_shared<db::DocumentKey>(m_documentKey->copy()) : nullptr;
    // This is a view into the key held by the frame above, so it stays valid after opening the
    // target has replaced the current document and its key.
    const auto keyBytes = key ? key->bytes() : std::span<const unsigned char> {};
    copyDocumentUnit(source, target, {.includeAttachments = true, .key = keyBytes});
    // The copy carries this process's lock row of the source, and the
    // places the source was opened at; it starts a history of its own.
    DocumentLock::release(target, keyBytes);
    forgetBackupPathHistory(target, keyBytes);
    // The copy's own sidecar decides: without one it is opened with an empty key, as a plain
    // document.
    const bool encrypted = QFileInfo::exists(BackupService::sidecarPath(target));
    auto open
        = openDocument(target, {.documentKey = encrypted ? keyBytes : std::span<const unsigned char> {}});
    co_await open;
    co_return true;
}

// Gathers the recent entry piece by piece. A count or uid that cannot be read is logged and left
// unset, so the entry can still be pushed.
QCoro::Task<DocumentMeta> DocumentManager::snapshotForRecents(
    std::shared_ptr<DocumentSession> session, QString path)
{
    DocumentMeta meta {path, documentDisplayName(path), m_options.clock->now().toLocalTime(), {}, {}, {}};
    try {
        auto counts = session->run([takeEarly = m_options.takeEarlyCount](db::AppDatabase &database) {
            db::Statement accounts
                = database.connection().prepare("SELECT COUNT(*) FROM accounts WHERE deleted_at IS NULL");
            const qint64 a = accounts.step() ? accounts.columnInt64(0) : 0;
            // A large document's was counted beside its check, when nothing came between.
            std::optional<qint64> t = takeEarly ? takeEarly(database) : std::nullopt;
            // Counts here only when no early count was on offer. If this query fails, just the
            // transaction count is missing; a failure in the accounts query above loses both.
            if (!t) {
                try {
                    db::Statement transactions = database.connection().prepare(
                        "SELECT COUNT(*) FROM transactions WHERE deleted_at IS NULL");
                    if (transactions.step())
                        t = transactions.columnInt64(0);
                } catch (...) {
                    logSwallowed(lcDocumentOpen(), "the recent entry's transaction count");
                }
            }
            return std::pair<qint64, std::optional<qint64>>(a, t);
        });
        const auto [accounts, transactions] = co_await counts;
        meta.accounts = accounts;
        meta.transactions = transactions;
    } catch (...) {
        // Unknown counts are left out of the entry.
        logSwallowed(lcDocumentOpen(), "the recent entry's counts");
    }
    // Read in a call of its own, so that failed counts do not cost the entry its uid.
    // otherPlaceOfDocument compares this field to find the same document at a second path.
    try {
        auto uid = session->run([](db::AppDatabase &database) {
            return database.getSetting(QStringLiteral("sync.documentUid"));
        });
        meta.documentUid = co_await uid;
    } catch (...) {
        logSwallowed(lcDocumentOpen(), "the recent entry's sync uid");
    }
    co_return meta;
}

} // namespace tl::document
