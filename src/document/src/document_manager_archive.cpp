// The manager's side of archiving: which document is written, the backup
// before a removal, and the checks that the removal reaches only the
// database that was open when the run began.
#include "tl_document/archive.h"
#include "tl_document/backup_service.h"
#include "tl_document/document_copies.h"
#include "tl_document/document_database_calls.h"
#include "tl_document/document_lock.h"
#include "tl_document/document_manager.h"
#include "tl_document/document_session.h"

#include "tl_store/document_key.h"

#include <QFileInfo>

namespace tl::document {

QCoro::Task<ArchivePlan> DocumentManager::planArchiveOfActive(QDate cutoff)
{
    auto planned = m_current.session->run(
        [cutoff](db::AppDatabase &database) { return planArchive(database, cutoff); });
    co_return co_await planned;
}

Job<ArchiveOutcome> DocumentManager::startArchive(QString target, bool removeArchived, QDate cutoff)
{
    return Job<ArchiveOutcome>::start(
        [this, target = std::move(target), removeArchived, cutoff](
            JobControl &control) { return archiveSteps(control, target, removeArchived, cutoff); });
}

QCoro::Task<ArchiveOutcome> DocumentManager::archiveUpTo(QString target, bool removeArchived, QDate cutoff)
{
    co_return co_await valueOf(startArchive(std::move(target), removeArchived, cutoff));
}

QCoro::Task<ArchiveOutcome> DocumentManager::archiveSteps(
    JobControl &control, QString target, bool removeArchived, QDate cutoff)
{
    // Three counts the archive, the backup and the removal. Without a removal, the written archive
    // ends the run at 1 of 1.
    const std::int64_t steps = removeArchived ? 3 : 1;
    control.stopIfCancelled();
    // Marks which document this run is for: after the archive and again after the backup,
    // m_current.session is compared with it. Holding the pointer also keeps its address from being
    // reused by a later session.
    const std::shared_ptr<DocumentSession> session = m_current.session;
    // A copy, so that a change of document during the write cannot take the key away from
    // writeArchive.
    std::shared_ptr<const db::DocumentKey> key
        = m_documentKey ? std::make_shared<const db::DocumentKey>(m_documentKey->copy()) : nullptr;
    const QString documentPath = currentPath();
    if (archiveTargetIsThisDocument(documentPath, target))
        throw DocumentIsOpenFailure(target);
    if (m_options.lock
        && m_options.lock->isHeldByAnother(target, key ? key->bytes() : std::span<const unsigned char> {}))
        throw DocumentLockedFailure(target, std::nullopt, false);

    auto writing = writeArchive(target, key, session, documentPath, cutoff);
    ArchiveWritten written = co_await writing;
    ArchiveOutcome outcome;
    outcome.written = std::move(written);
    control.report({.done = 1, .total = steps});
    if (!removeArchived)
        co_return outcome;
    // The archive is written and the document untouched: a sound place to stop.
    control.stopIfCancelled();
    // Another document may have become current while the archive was written. The outcome still
    // carries that archive, with the reason why nothing was removed.
    if (m_current.session != session) {
        outcome.stop = ArchiveStop::documentChanged;
        co_return outcome;
    }
    auto backingUp = snapshotBeforeArchive();
    const std::optional<QString> backup = co_await backingUp;
    // A backup with a sidecar is accepted as made, because quickCheckOk gets no key here; one
    // without a sidecar must pass the check.
    if (!backup
        || (!QFileInfo::exists(BackupService::sidecarPath(*backup)) && !document::quickCheckOk(*backup))) {
        outcome.stop = ArchiveStop::noBackup;
        co_return outcome;
    }
    control.report({.done = 2, .total = steps});
    // The backup was awaited as well, so the comparison is repeated before the step that removes
    // data.
    if (m_current.session != session) {
        outcome.stop = ArchiveStop::documentChanged;
        co_return outcome;
    }
    try {
        // Runs on the held session, not on m_current, and hands over what writeArchive reported as
        // archived, so that the removal is tied to what was written.
        auto removing
            = session->run([cutoff, archived = outcome.written.archived](db::AppDatabase &database) {
                  return document::removeArchived(database, cutoff, archived);
              });
        outcome.removal = co_await removing;
    } catch (const ArchiveInvariantViolatedFailure &) {
        throw;
    } catch (...) {
        // An ArchiveInvariantViolatedFailure goes on to the caller. Other failures become a stop
        // reason, since the archive and the backup exist by now and the outcome has to report
        // them.
        outcome.stop = ArchiveStop::removalFailed;
    }
    control.report({.done = steps, .total = steps});
    co_return outcome;
}

} // namespace tl::document
