#pragma once

#include "tl_core/async/job.h"
#include "tl_core/failure.h"
#include "tl_core/money/money.h"
#include "tl_document/attachment_service.h"
#include "tl_document/doctor_audit.h"
#include "tl_document/doctor_values.h"

#include <QCoro/QCoroTask>
#include <QSet>

#include <functional>
#include <memory>

namespace tl::db {
class AppDatabase;
class ScheduleAmounts;
} // namespace tl::db

namespace tl::document {

class DocumentSession;
class PendingPushReader;

// The backup a repair needs could not be made; nothing was changed.
class RepairBackupFailure : public Failure {
public:
    RepairBackupFailure();
};

// What useFormula changed on a schedule, so that undoFormula can put it back.
struct FormulaUndo {
    std::int64_t scheduleId = 0;
    Decimal amount;
    std::optional<Decimal> transferAmount;
    std::optional<QString> amountExpression;
    std::optional<QString> transferAmountExpression;
    // The amount formula useFormula set; the undo holds only while it stands.
    QString appliedFormula;
    friend bool operator==(const FormulaUndo &, const FormulaUndo &) = default;
};

// The summary of the open-time dates correction and of the dates sync
// brought in that may be a day off.
struct DatesReport {
    // Identifies the report for its seen marker: the correction's time
    // stamp and the three counts joined by "|".
    QString key;
    int notTold = 0;
    int corrected = 0;
    int nowKept = 0;
    friend bool operator==(const DatesReport &, const DatesReport &) = default;
    [[nodiscard]] bool isEmpty() const noexcept { return notTold == 0 && corrected == 0 && nowKept == 0; }
};

// The document doctor over the open document: reads a snapshot of it and
// audits that. Stateless between calls; owns nothing. Lives on the UI
// thread; its reads run on the document's database thread.
class DoctorService {
public:
    // The bills of a kept import payload (the older product's JSON export);
    // runs on a worker of its own. None: no payload can be read, so the
    // finders that compare with it find nothing.
    using OriginalsReader = std::function<QList<OriginalSchedule>(const QString &payload)>;
    // Takes the backup of the document that every repair is preceded by:
    // its path, or none when none was made.
    using RepairSnapshot = std::function<QCoro::Task<std::optional<QString>>()>;

    struct Services {
        OriginalsReader originalsOf = {};
        // Works schedule formulas out, on the database thread; none:
        // formulas are not judged. Outlives the service.
        db::ScheduleAmounts *amounts = nullptr;
        // None: no backup can be made, so nothing is repaired.
        RepairSnapshot snapshotBeforeRepair = {};
        // The records waiting to be pushed; none: nothing is waiting.
        // Outlives the service.
        const PendingPushReader *pendingPushes = nullptr;
    };

    DoctorService(std::shared_ptr<DocumentSession> database, AttachmentService attachments, NumberMarks marks,
        OriginalsReader originalsOf = {}, db::ScheduleAmounts *amounts = nullptr);
    DoctorService(std::shared_ptr<DocumentSession> database, AttachmentService attachments, NumberMarks marks,
        Services services);

    // Snapshot, then the audit at the clock's local time.
    [[nodiscard]] QCoro::Task<AuditReport> runAudit();
    // The same audit as a job, whose two steps (the snapshot, the audit) are
    // its progress; the service must outlive it.
    [[nodiscard]] Job<AuditReport> startAudit();
    // The document's rows, settings and finder results, read in one
    // transaction of its database.
    [[nodiscard]] QCoro::Task<DocumentSnapshot> buildSnapshot();

    // The payload's bills, read on a one-shot worker; its failure reaches
    // the caller.
    [[nodiscard]] QCoro::Task<QList<OriginalSchedule>> readOriginalsInBackground(QString payload);

    // --- repairs -------------------------------------------------------------------
    // Each change below first takes a backup and runs in one transaction, so
    // it applies fully or not at all; database failures pass on after the
    // roll-back. A backup that could not be made fails with
    // RepairBackupFailure before anything changed. A document closed in the
    // meantime changes nothing.

    // A finding with a repair action, or a garbled currency code.
    [[nodiscard]] static bool isSafelyRepairable(const AuditFinding &finding);
    // True when the finding was repaired.
    [[nodiscard]] QCoro::Task<bool> repairOne(AuditFinding finding);
    // Every safely repairable finding of the report, in report order, after
    // one backup; the number repaired.
    [[nodiscard]] QCoro::Task<int> repairAllSafe(AuditReport report);
    // Gives an imported schedule the formula its offer holds. None when the
    // finding has no offer, or the schedule is gone or has a formula already.
    [[nodiscard]] QCoro::Task<std::optional<FormulaUndo>> useFormula(AuditFinding finding);
    // Puts back what useFormula changed; false, changing nothing, when the
    // schedule was deleted or its formula edited since.
    [[nodiscard]] QCoro::Task<bool> undoFormula(FormulaUndo undo);
    // The backup before a repair: false when the document was closed while
    // its import-stash clean-up was awaited. RepairBackupFailure when no
    // backup was made.
    [[nodiscard]] QCoro::Task<bool> snapshotBeforeRepair();

    // The three correction reports, marked seen so that the audit stops
    // telling them.
    [[nodiscard]] QCoro::Task<void> markDatesSeen();
    [[nodiscard]] QCoro::Task<void> markSourcesSeen();
    [[nodiscard]] QCoro::Task<void> markSplitSignsSeen();

    [[nodiscard]] const AttachmentService &attachments() const noexcept { return m_attachments; }
    [[nodiscard]] const NumberMarks &marks() const noexcept { return m_marks; }
    [[nodiscard]] DocumentSession &session() const noexcept { return *m_session; }

private:
    std::shared_ptr<DocumentSession> m_session;
    AttachmentService m_attachments;
    NumberMarks m_marks;
    Services m_services;
};

// The dates report as it stands: the marker of the open-time correction
// ("dates.correction") and the counts of incoming rows. On the database
// thread.
[[nodiscard]] DatesReport readDatesReport(db::AppDatabase &database);
// Marks the dates report as it stands seen; nothing when it is empty.
void markDatesReportSeen(db::AppDatabase &database);
// The same, or the empty report once this one was marked seen.
[[nodiscard]] DatesReport unseenDatesReport(db::AppDatabase &database);
// No settings key begins with "sync.", and nothing waits to be applied or sent.
[[nodiscard]] bool documentNeverConnectedToSync(db::AppDatabase &database);
// The ids of the live schedules an early import brought in with the wrong
// type, frequency, transfer account or payment count, judged against the
// bills of the kept import payload as the doctor judges them; empty when no
// payload can be read or a later reader made the import. On the database
// thread; the reader runs there too.
[[nodiscard]] QSet<std::int64_t> markedScheduleIds(
    db::AppDatabase &database, const DoctorService::OriginalsReader &originalsOf);

// Runs the audit and hands the number of findings to `count`; every failure
// is swallowed, and `count` is then not called.
[[nodiscard]] QCoro::Task<void> publishDoctorNotice(DoctorService &service, std::function<void(int)> count);

} // namespace tl::document
