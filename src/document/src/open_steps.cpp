/*
 * Takes the home document through its open: the day's backup, a quick check with the seeding in
 * the same database job, the reports, then a background scrub of the import stash and two data
 * corrections. prepareDefaultDb drives the first part and hands the rest to scrubImportedStash,
 * which returns without waiting. When a scrub is due, the day's backup is held back until after
 * it. Statements run as jobs on the session's database thread; a life guard tells a resumed
 * coroutine whether the manager still exists, and a generation number whether its boot was
 * overtaken. Serialised backups and the doctor's notice use the same pattern.
 */
#include "tl_core/message_ids.h"
#include "tl_core/swallowed.h"
#include "tl_document/attachment_service.h"
#include "tl_document/backup_service.h"
#include "tl_document/doctor_service.h"
#include "tl_document/document_database_calls.h"
#include "tl_document/document_manager.h"
#include "tl_document/document_session.h"
#include "tl_sql/sql_failure.h"
#include "tl_store/app_database.h"
#include "tl_store/document_key.h"

#include <QFileInfo>
#include <QLoggingCategory>

namespace tl::document {

Q_DECLARE_LOGGING_CATEGORY(lcDocumentManager)

namespace {

// Thrown when the manager is gone or the boot was overtaken. It is kept apart from a false result,
// which here means a failed check and puts up the damage message.
struct StepsAbandoned { };

// Shared by the immediate, the fallback and the deferred backup, so the day's copy carries the
// same reason whichever path makes it.
const QString kOnOpenReason = QStringLiteral("on-open");

} // namespace

// Without an expected generation a boot is never abandoned. With one, any difference counts: a
// boot begun at generation 3 that finds 4 closes its session and gets true, and the caller must
// then stop without reporting on the document.
bool DocumentManager::abandonedBoot(DocumentSession &session, std::optional<int> expectGeneration)
{
    if (!expectGeneration || *expectGeneration == m_generation)
        return false;
    // The close is started but not awaited, since this is a plain function; the caller goes on to
    // throw while the session winds down.
    auto closing = session.close();
    Q_UNUSED(closing);
    return true;
}

// Returns true once the document is seeded and its scrub is under way, false when the quick check
// failed and the open error is set. A failed seeding is rethrown, and an overtaken boot leaves by
// StepsAbandoned. With quickCheck off, the seeding gets a job of its own.
QCoro::Task<bool> DocumentManager::prepareDefaultDb(
    std::shared_ptr<DocumentSession> session, std::optional<int> expectGeneration, bool quickCheck)
{
    // Tests false once the manager is destroyed. A coroutine can outlive it across a co_await, so
    // self is tested before members are used again.
    const auto self = m_life.guard(this);
    // Nothing may wait for a scrub that will not come.
    struct FinishUnstarted {
        std::shared_ptr<DocumentSession> session;
        // Runs on every way out, the false return and the exceptions included. Once
        // scrubImportedStash has marked the start, this does nothing and the scrub job reports the
        // end itself.
        ~FinishUnstarted()
        {
            if (!session->importStashCleanupHasStarted())
                session->importStashCleanupFinished();
        }
    } finish {session};

    const QString path = homePath();
    // Noted before the first database job. A document that has no file yet gets no sweep, no probe
    // and no on-open copy.
    const bool exists = QFileInfo::exists(path);
    // The home document is this process's alone: what a killed run left of
    // its backups, restores and copies goes before anything reads it.
    if (exists)
        sweepInterruptedWork(path);
    // The probe reads the file on a connection of its own, and its answer
    // only says whether the day's copy waits for the scrub: a day that has
    // its copy already needs none. The scrub itself runs at every open.
    const bool copyDue = exists && !m_backups->hasSnapshotToday(path);
    // The && keeps the probe from opening the file on a day that already has its copy. Any answer
    // other than notDue postpones the copy, so an unsure probe errs towards scrubbing first.
    const bool scrubDue = copyDue && m_options.steps.stashProbe(path) != StashProbe::notDue;
    // Made before this method gives the session its first job, so the copy shows the file as it
    // was before the migration and the seeding.
    if (copyDue && !scrubDue)
        (void)m_backups->snapshotNow(path, kOnOpenReason, {});

    // Seeded in the check's own job: the database thread then goes from the
    // one to the other without waiting for this thread in between. Set once
    // that seeding ran, to its failure or to none.
    auto seededWithCheck = std::make_shared<std::optional<std::exception_ptr>>();
    // What the seeding's dates correction came to, read in the seeding's own
    // job: the report then waits for no further turn of the database thread.
    auto dates = std::make_shared<DatesOutcome>();
    // The callback catches its own failure and stores it. Let out of the job, it would be taken
    // for a failed check, and a seeding error would be shown as a damaged document.
    if (quickCheck) {
        auto checked = quickCheckOk(session, {{QStringLiteral("default"), true}}, expectGeneration,
            [seededWithCheck, dates](db::AppDatabase &database) {
                try {
                    database.ensureSeeded();
                    *dates = {database.datesCorrectionResult(), database.datesCorrectionFailure()};
                    *seededWithCheck = std::exception_ptr();
                } catch (...) {
                    *seededWithCheck = std::current_exception();
                }
            });
        const bool ok = co_await checked;
        if (!self)
            throw StepsAbandoned {};
        if (!ok) {
            // The generation is compared again here, so that an overtaken boot does not put its
            // error over the newer one's state.
            if (abandonedBoot(*session, expectGeneration))
                throw StepsAbandoned {};
            // The scrub will not run on this path, so a copy that was waiting for it is taken now,
            // before the open gives up.
            setOpenError(msg::documentDamaged());
            if (scrubDue)
                takeOnOpenSnapshotIfNone(path);
            co_return false;
        }
    }

    try {
        // The outer optional is empty when no seeding ran: the check was switched off, or it hit a
        // busy document and quickCheckOk returned true without calling back. A value holding a
        // null exception_ptr means the seeding succeeded, and a non-null one is its failure,
        // rethrown here so that both routes end in the same catch.
        if (!seededWithCheck->has_value()) {
            auto seeded = session->run([dates](db::AppDatabase &database) {
                database.ensureSeeded();
                *dates = {database.datesCorrectionResult(), database.datesCorrectionFailure()};
            });
            co_await seeded;
        } else if (**seededWithCheck) {
            std::rethrow_exception(**seededWithCheck);
        }
    } catch (...) {
        // A failed seeding means no scrub either, so the postponed copy is made here. The helper
        // swallows its own errors, which leaves the seeding's exception as the one rethrown below.
        if (self && scrubDue)
            takeOnOpenSnapshotIfNone(path);
        throw;
    }
    if (!self)
        throw StepsAbandoned {};
    recordPreMigrationCleanupFailures();
    reportDatesOutcome(*dates);
    // The path goes along only when the copy was postponed; otherwise the scrub job has no backup
    // to make.
    scrubImportedStash(session, path, scrubDue ? std::optional<QString>(path) : std::nullopt);
    co_return true;
}

// Runs everything in one database job: beforeCheck, the check itself unless checkedAlready says it
// is done, then thenIfOk if it passed. True means passed or busy, so a caller that relies on
// thenIfOk must find out for itself whether it ran. A failure is recorded as an anomaly together
// with the caller's data.
QCoro::Task<bool> DocumentManager::quickCheckOk(std::shared_ptr<DocumentSession> session, QVariantMap data,
    std::optional<int> expectGeneration, std::function<void(db::AppDatabase &)> thenIfOk,
    std::function<void(db::AppDatabase &)> beforeCheck, std::function<bool()> checkedAlready)
{
    const auto self = m_life.guard(this);
    std::optional<int> rowCount;
    bool ok = false;
    try {
        // The document's first statement: opening and migrating happen here,
        // so their failures count as a failed check.
        auto rows = session->run([thenIfOk = std::move(thenIfOk), beforeCheck = std::move(beforeCheck),
                                     checkedAlready = std::move(checkedAlready)](db::AppDatabase &database) {
            db::Connection &connection = database.connection();
            // Nothing read beside a check that did not pass is kept.
            struct DropUnlessFit {
                db::AppDatabase &database;
                bool fit = false;
                ~DropUnlessFit()
                {
                    // Also reached when a statement throws, because fit is set only after the
                    // result has been looked at.
                    if (!fit)
                        database.keepEarlyReads(nullptr);
                }
            } early {database};
            if (beforeCheck)
                beforeCheck(database);
            QStringList out;
            if (checkedAlready && checkedAlready()) {
                out << QStringLiteral("ok");
            } else {
                // The check reads every page once: through a small cache, so a
                // large document's pages do not each take fresh memory that the
                // screens' reads would mostly never look at again.
                qint64 cacheSize = 0;
                {
                    // Read in a scope of its own, so the statement is finished before the cache
                    // size is changed.
                    db::Statement size = connection.prepare("PRAGMA cache_size");
                    cacheSize = size.step() ? size.columnInt64(0) : 0;
                }
                // SQLite takes a negative cache_size as KiB, so this is 2 MiB whatever the page
                // size. The value read above is put back after the check.
                connection.exec("PRAGMA cache_size = -2048");
                {
                    // Run once per open and a large program (it checks every
                    // table and index): kept out of the statement cache.
                    db::Statement statement = connection.prepareOnce("PRAGMA quick_check");
                    while (statement.step())
                        out << statement.columnText(0);
                }
                if (cacheSize != 0)
                    connection.exec("PRAGMA cache_size = " + std::to_string(cacheSize));
            }
            // A sound document gives exactly one row, "ok". Problem rows, or no row at all, fail
            // the check.
            early.fit = out.size() == 1 && out.front() == QLatin1String("ok");
            // An exception from this callback reaches the catches below and counts as a failed
            // check, unless it is a busy or locked error.
            if (thenIfOk && early.fit)
                thenIfOk(database);
            return out;
        });
        const QStringList result = co_await rows;
        ok = result.size() == 1 && result.front() == QStringLiteral("ok");
        rowCount = int(result.size());
    } catch (const db::SqlFailure &e) {
        // A busy document is not a damaged one.
        if (e.primaryCode() == db::result::busy || e.primaryCode() == db::result::locked)
            co_return true;
        qCDebug(lcDocumentManager) << "quick check threw:" << e.what();
    } catch (const std::exception &e) {
        qCDebug(lcDocumentManager) << "quick check threw:" << e.what();
    }
    // Success returns before the guard is tested, as it needs nothing from the manager.
    if (ok)
        co_return true;
    if (!self)
        throw StepsAbandoned {};
    // Comes before the anomaly is recorded, so an overtaken boot leaves no entry about a document
    // nobody is opening any more.
    if (abandonedBoot(*session, expectGeneration))
        throw StepsAbandoned {};
    // Tells the two failures apart: a check that reported three problems gives rowCount 3, while
    // one that never delivered its rows gives threw.
    if (rowCount)
        data.insert(QStringLiteral("rowCount"), *rowCount);
    else
        data.insert(QStringLiteral("threw"), true);
    recordAnomaly(QStringLiteral("document.quick_check_failed"), data);
    co_return false;
}

// Stands in for the postponed copy when the open fails before the scrub. It only logs its own
// failure, because its callers are already on the way to reporting a more important one.
void DocumentManager::takeOnOpenSnapshotIfNone(const QString &path)
{
    try {
        if (!m_backups->hasSnapshotToday(path))
            (void)m_backups->snapshotNow(path, kOnOpenReason, {.key = documentKey()});
    } catch (...) {
        logSwallowed(lcDocumentManager(), "the on-open backup");
    }
}

// Reported under the same anomaly name as a failed scrub at open; the prefix in the text shows
// which of the two it was.
void DocumentManager::recordPreMigrationCleanupFailures()
{
    const QStringList failures = m_options.steps.takePreMigrationCleanupFailures();
    for (const QString &text : failures) {
        qCDebug(lcDocumentManager).noquote()
            << "import stash clean-up before the pre-migration backup failed at" << text;
        recordAnomaly(QStringLiteral("import_stash.cleanup_failed"),
            {{QStringLiteral("failure"), QStringLiteral("before the pre-migration backup: ") + text}});
    }
}

namespace {
QString datesResultName(db::DatesCorrectionResult result)
{
    // There is no default case, so a compiler can warn when a new result is left out. The return
    // after the switch covers a value outside the enum.
    switch (result) {
    case db::DatesCorrectionResult::nothingToDo:
        return QStringLiteral("nothingToDo");
    case db::DatesCorrectionResult::corrected:
        return QStringLiteral("corrected");
    case db::DatesCorrectionResult::noBackupMethod:
        return QStringLiteral("noBackupMethod");
    case db::DatesCorrectionResult::noBackup:
        return QStringLiteral("noBackup");
    case db::DatesCorrectionResult::failed:
        return QStringLiteral("failed");
    case db::DatesCorrectionResult::closed:
        return QStringLiteral("closed");
    }
    return QStringLiteral("failed");
}
} // namespace

// For use where no outcome is at hand. It costs a database job of its own, which prepareDefaultDb
// avoids by reading the outcome while seeding.
QCoro::Task<void> DocumentManager::reportDatesCorrection(std::shared_ptr<DocumentSession> session)
{
    auto read = session->run([](db::AppDatabase &database) {
        return DatesOutcome {database.datesCorrectionResult(), database.datesCorrectionFailure()};
    });
    const DatesOutcome outcome = co_await read;
    reportDatesOutcome(outcome);
}

void DocumentManager::reportDatesOutcome(const DatesOutcome &outcome)
{
    if (!outcome.first)
        return;
    const auto result = *outcome.first;
    // Only these two are worth an anomaly; the other results end here silently. A failed
    // correction is recorded as dates_correction.failed, with the failure text if there is one.
    if (result != db::DatesCorrectionResult::failed && result != db::DatesCorrectionResult::noBackup)
        return;
    const QString name = datesResultName(result);
    qCDebug(lcDocumentManager).noquote() << QStringLiteral("dates correction did not run: ") + name
            + (outcome.second ? QStringLiteral(" at ") + *outcome.second : QString());
    QVariantMap data;
    if (outcome.second)
        data.insert(QStringLiteral("failure"), *outcome.second);
    recordAnomaly(QStringLiteral("dates_correction.") + name, data);
}

void DocumentManager::scrubImportedStash(
    std::shared_ptr<DocumentSession> session, const QString &path, std::optional<QString> deferredBackupPath)
{
    // Marked before the job starts, so that FinishUnstarted in prepareDefaultDb does not declare
    // the scrub finished while it is still running.
    session->importStashCleanupStarted();
    // One job, tracked twice: closing waits for it, and so does "fully open".
    auto shared = std::make_shared<OneShot<void>>();
    // The lambda captures nothing and takes everything as parameters: those are copied into the
    // coroutine's frame, whereas captures would die with the temporary lambda at the first
    // suspension.
    [](LifeGuard::Ptr<DocumentManager> self, std::shared_ptr<DocumentSession> session, QString path,
        std::optional<QString> deferred, std::shared_ptr<OneShot<void>> done) -> QCoro::Task<void> {
        if (self) {
            auto job = self->runScrubJob(session, path, deferred);
            co_await job;
        } else {
            session->importStashCleanupFinished();
        }
        // Reached after a failed scrub or backup too, since runScrubJob catches both, so neither
        // closing nor opening hangs on them.
        done->set();
    }(m_life.guard(this), session, path, std::move(deferredBackupPath), shared);
    auto waitFor = [](std::shared_ptr<OneShot<void>> done) -> QCoro::Task<void> { co_await done->wait(); };
    session->addBackgroundWork(waitFor(shared));
    session->addOpenStep(waitFor(shared));
}

// Works strictly in order: scrub, postponed backup, then the two corrections. A failure in the
// scrub or the backup is logged and does not stop what follows.
QCoro::Task<void> DocumentManager::runScrubJob(
    std::shared_ptr<DocumentSession> session, QString path, std::optional<QString> deferredBackupPath)
{
    const auto self = m_life.guard(this);
    try {
        // The scrub function is copied into the job, so the database thread does not reach through
        // the manager for it.
        auto scrubbing = session->run(
            [scrub = m_options.steps.stashScrub](db::AppDatabase &database) { return scrub(database); });
        const StashScrubOutcome outcome = co_await scrubbing;
        if (self && outcome.failed) {
            qCDebug(lcDocumentManager).noquote() << "import stash clean-up failed at" << outcome.failureText;
            recordAnomaly(QStringLiteral("import_stash.cleanup_failed"),
                {{QStringLiteral("failure"), outcome.failureText}});
        }
    } catch (...) {
        logSwallowed(lcDocumentManager(), "the import stash clean-up");
    }
    // The open took no backup when the scrub was due: the day's one comes now.
    if (self && deferredBackupPath && !session->isClosed()) {
        try {
            // Asked again because time has passed since the open looked, and another backup may
            // have covered the day.
            if (!m_backups->hasSnapshotToday(*deferredBackupPath)) {
                auto made = snapshotSerialized(session, *deferredBackupPath, kOnOpenReason);
                (void)co_await made;
            }
        } catch (...) {
            logSwallowed(lcDocumentManager(), "the day's deferred backup");
        }
    }
    // Told to the session before the corrections, so those waiting only for the scrub go on now.
    // The open step added by scrubImportedStash still lasts until both corrections are done. It
    // needs no manager, hence its place before the guard's test.
    session->importStashCleanupFinished();
    if (!self)
        co_return;
    auto splitSigns = runCorrection(session, path, true);
    co_await splitSigns;
    if (!self)
        co_return;
    auto sources = runCorrection(session, path, false);
    co_await sources;
}

// Runs one of the two corrections, chosen by splitSigns, which also picks the backup reason, log
// line and anomaly prefix. The correction is handed a backup function and gets false from it if no
// copy was made.
QCoro::Task<void> DocumentManager::runCorrection(
    std::shared_ptr<DocumentSession> session, QString path, bool splitSigns)
{
    if (session->isClosed())
        co_return;
    const auto self = m_life.guard(this);
    const QString reason
        = splitSigns ? QStringLiteral("pre-split-correction") : QStringLiteral("pre-source-correction");
    const QString line = splitSigns ? QStringLiteral("split sign correction did not run: ")
                                    : QStringLiteral("data source correction did not run: ");
    const QString prefix
        = splitSigns ? QStringLiteral("split_sign_correction.") : QStringLiteral("data_source_correction.");
    CorrectionOutcome outcome;
    try {
        OpenTimeSteps::Correction correction
            = splitSigns ? m_options.steps.splitSignCorrection : m_options.steps.dataSourceCorrection;
        // The key belongs to the current session's document, so any other session goes without.
        // The copy is owned by the job, which keeps the bytes behind the span valid until the
        // backup has run.
        auto key = m_documentKey && m_current.session == session
            ? std::make_shared<db::DocumentKey>(m_documentKey->copy())
            : nullptr;
        auto running = session->run([this, correction, path, reason, key](db::AppDatabase &database) {
            // On the database thread, inside the correction's own run: the
            // copy is serialised by running here, in a transaction.
            const std::function<bool()> backup = [&]() -> bool {
                std::optional<QString> made;
                bestEffort(lcDocumentManager(), "checkpointing before the correction's backup",
                    [&] { database.connection().exec("PRAGMA wal_checkpoint(TRUNCATE)"); });
                database.transaction([&] {
                    made = m_backups->snapshotNow(
                        path, reason, {.key = key ? key->bytes() : std::span<const unsigned char> {}});
                });
                // Queued to the manager, so a manager gone by then drops it.
                if (made)
                    QMetaObject::invokeMethod(
                        this, [this] { raiseBackupEpoch(); }, Qt::QueuedConnection);
                return made.has_value();
            };
            return correction(database, backup);
        });
        outcome = co_await running;
    } catch (...) {
        // An exception ends the correction without an anomaly; only an outcome that was returned
        // is reported below.
        co_return;
    }
    if (!self)
        co_return;
    if (outcome.result != CorrectionResult::failed && outcome.result != CorrectionResult::noBackup)
        co_return;
    const QString name = correctionResultName(outcome.result);
    qCDebug(lcDocumentManager).noquote()
        << line + name + (outcome.failureText ? QStringLiteral(" at ") + *outcome.failureText : QString());
    QVariantMap data;
    if (outcome.failureText)
        data.insert(QStringLiteral("failure"), *outcome.failureText);
    recordAnomaly(prefix + name, data);
}

// Works directly on the database it is given, as it is already inside a job. False means there is
// no copy, whether the scrub failed, the backup made nothing or something threw.
bool DocumentManager::backupBeforeDatesCorrection(db::AppDatabase &database)
{
    // On the database thread, while the seeding runs.
    try {
        // Scrubbed first, so the copy does not preserve stash content that the clean-up was meant
        // to remove. If the scrub fails, no copy is made.
        const StashScrubOutcome scrub = m_options.steps.stashScrub(database);
        if (scrub.failed) {
            qCDebug(lcDocumentManager).noquote()
                << "import stash clean-up before the dates backup failed at" << scrub.failureText;
            const QString failure = QStringLiteral("before the dates backup: ") + scrub.failureText;
            // Queued to the manager, so a manager gone by then drops it.
            QMetaObject::invokeMethod(
                this,
                [this, failure] {
                    recordAnomaly(QStringLiteral("import_stash.cleanup_failed"),
                        {{QStringLiteral("failure"), failure}});
                },
                Qt::QueuedConnection);
            return false;
        }
        const QString path = database.documentPath() ? *database.documentPath() : homePath();
        std::optional<QString> made;
        // SQLite cannot checkpoint while the same connection has a write transaction open, so this
        // comes before the transaction. If it fails, the copy is still attempted.
        bestEffort(lcDocumentManager(), "checkpointing before the dates correction's backup",
            [&] { database.connection().exec("PRAGMA wal_checkpoint(TRUNCATE)"); });
        database.transaction(
            [&] { made = m_backups->snapshotNow(path, QStringLiteral("pre-dates-correction"), {}); });
        if (!made)
            return false;
        QMetaObject::invokeMethod(
            this, [this] { raiseBackupEpoch(); }, Qt::QueuedConnection);
        return true;
    } catch (...) {
        return false;
    }
}

QCoro::Task<std::optional<QString>> DocumentManager::snapshotSerialized(
    std::shared_ptr<DocumentSession> session, QString path, QString reason)
{
    const auto self = m_life.guard(this);
    // The backup service supplies the copy and this function decides where it runs: as a job on
    // the session's database thread, inside a transaction, so the session's other jobs cannot
    // write meanwhile.
    SerializeCopy serialize = [session](std::function<void()> copy) -> QCoro::Task<void> {
        auto running = session->run([copy = std::move(copy)](db::AppDatabase &database) {
            // Emptying the log first lets a byte copy of the main file hold
            // every committed page.
            bestEffort(lcDocumentManager(), "checkpointing before a serialised copy",
                [&] { database.connection().exec("PRAGMA wal_checkpoint(TRUNCATE)"); });
            database.transaction([&] { copy(); });
        });
        co_await running;
    };
    // Held in this coroutine's frame until the snapshot has been awaited, because the options
    // carry only a span into it.
    auto key = m_documentKey && m_current.session == session
        ? std::make_shared<db::DocumentKey>(m_documentKey->copy())
        : nullptr;
    auto snapshot = m_backups->snapshot(
        path, reason, serialize, {.key = key ? key->bytes() : std::span<const unsigned char> {}});
    auto made = co_await snapshot;
    // The copy's path is returned even if the manager has gone; only the epoch needs the manager.
    if (made && self)
        raiseBackupEpoch();
    co_return made;
}

QCoro::Task<void> DocumentManager::checkPendingAudit()
{
    const auto self = m_life.guard(this);
    auto session = m_current.session;
    if (!session)
        co_return;
    try {
        // Read and cleared in one job, so a marker is acted on once. It is gone before the notice
        // runs, and a notice that fails is not tried again at the next open.
        auto pending = session->run([](db::AppDatabase &database) {
            const auto marker = database.getSetting(QStringLiteral("doctor.pendingAudit"));
            if (marker)
                database.clearSetting(QStringLiteral("doctor.pendingAudit"));
            return marker.has_value();
        });
        // The manager may have gone while the marker was read.
        if (!co_await pending || !self)
            co_return;
    } catch (...) {
        co_return;
    }
    auto notice = runAuditNotice();
    co_await notice;
}

QCoro::Task<void> DocumentManager::runAuditNotice()
{
    const auto self = m_life.guard(this);
    try {
        // The service lives in this frame, so it outlasts the awaited publishing. The callback
        // tests the guard itself, as it may run after the manager has gone.
        DoctorService doctor(m_current.session, AttachmentService(currentPath()), NumberMarks {});
        auto published = publishDoctorNotice(doctor, [self](int count) {
            if (self)
                self->setDoctorNoticeCount(count);
        });
        co_await published;
    } catch (...) {
        logSwallowed(lcDocumentManager(), "the doctor's notice");
    }
}

} // namespace tl::document
