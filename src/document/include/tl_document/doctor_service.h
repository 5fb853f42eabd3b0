#pragma once

#include "tl_core/money/money.h"
#include "tl_document/attachment_service.h"
#include "tl_document/doctor_audit.h"
#include "tl_document/doctor_finders.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace tl::db {
class AppDatabase;
class ScheduleAmounts;
} // namespace tl::db

namespace tl::document {

class DocumentSession;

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

    DoctorService(std::shared_ptr<DocumentSession> database, AttachmentService attachments, NumberMarks marks,
        OriginalsReader originalsOf = {}, db::ScheduleAmounts *amounts = nullptr);

    // Snapshot, then the audit at the clock's local time.
    [[nodiscard]] QCoro::Task<AuditReport> runAudit();
    // The document's rows, settings and finder results, read in one
    // transaction of its database.
    [[nodiscard]] QCoro::Task<DocumentSnapshot> buildSnapshot();

    // The payload's bills, read on a one-shot worker; its failure reaches
    // the caller.
    [[nodiscard]] QCoro::Task<QList<OriginalSchedule>> readOriginalsInBackground(QString payload);

    [[nodiscard]] const AttachmentService &attachments() const noexcept { return m_attachments; }
    [[nodiscard]] const NumberMarks &marks() const noexcept { return m_marks; }
    [[nodiscard]] DocumentSession &session() const noexcept { return *m_session; }

private:
    std::shared_ptr<DocumentSession> m_session;
    AttachmentService m_attachments;
    NumberMarks m_marks;
    OriginalsReader m_originalsOf;
    // Works schedule formulas out, on the database thread; none: formulas
    // are not judged. Outlives the service.
    db::ScheduleAmounts *m_amounts;
};

// The dates report as it stands: the marker of the open-time correction
// ("dates.correction") and the counts of incoming rows. On the database
// thread.
[[nodiscard]] DatesReport readDatesReport(db::AppDatabase &database);
// The same, or the empty report once this one was marked seen.
[[nodiscard]] DatesReport unseenDatesReport(db::AppDatabase &database);
// No settings key begins with "sync.", and nothing waits to be applied or sent.
[[nodiscard]] bool documentNeverConnectedToSync(db::AppDatabase &database);

// Runs the audit and hands the number of findings to `count`; every failure
// is swallowed, and `count` is then not called.
[[nodiscard]] QCoro::Task<void> publishDoctorNotice(DoctorService &service, std::function<void(int)> count);

} // namespace tl::document
