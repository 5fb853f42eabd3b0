/*
 * Applies the repairs an audit proposes and can swap a schedule's fixed amounts for a formula,
 * with a way to undo that. The repairs and the swap first go through snapshotBeforeRepair, which
 * yields a backup, answers false or throws, and only then hand one database transaction to the
 * session. Undoing a formula and marking reports as seen take no backup. The formula swap returns
 * a record of the old values, and the undo needs that record to tell whether the schedule still
 * carries the applied formula.
 */
#include "tl_document/doctor_service.h"

#include "tl_core/message_ids.h"
#include "tl_document/doctor_finders.h"
#include "tl_document/document_database_calls.h"
#include "tl_document/document_session.h"
#include "tl_schema/select.h"
#include "tl_schema/table_registry.h"
#include "tl_store/app_database.h"
#include "tl_store/doctor_repairs.h"
#include "tl_store/schedule_amounts.h"
#include "tl_store/schedule_store.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tl::document {

RepairBackupFailure::RepairBackupFailure()
    : Failure(FailureReason::io, msg::doctorRepairNoBackup(), QStringLiteral("the backup before a repair failed"))
{
}

namespace {

// This code has its own database repair and needs no repair payload, so applyFinding and
// isSafelyRepairable both test for it and must stay in step.
const QString garbledCurrencyCode = QStringLiteral("currency.garbled");

// Opens no transaction itself; both callers wrap it in one. A finding without a payload is passed
// on as nullopt.
void applyFinding(db::AppDatabase &database, const AuditFinding &finding)
{
    if (finding.code == garbledCurrencyCode)
        database.repairGarbledCurrencyCodes();
    else
        db::DoctorRepairs(database).applyDoctorRepair(
            finding.code, finding.repair ? std::optional(*finding.repair) : std::nullopt);
}

// The live schedule, or none when it is gone or in the trash.
std::optional<db::ScheduledTransaction> liveSchedule(db::AppDatabase &database, std::int64_t id)
{
    const auto rows = db::selectRows(
        database.tables().scheduledTransactions(), QStringLiteral("WHERE id = ?1"), {db::Value(id)});
    if (rows.isEmpty() || rows.front().deletedAt)
        return std::nullopt;
    return rows.front();
}

// Wraps a nullable column value for an update: the outer optional says the column is written, the
// inner one holds the value or null. Building it in place keeps the outer one engaged, so an empty
// transfer amount comes out as "write null" and not as "leave alone".
template<class T> std::optional<std::optional<T>> presentOrNull(const std::optional<T> &value)
{
    return std::optional<std::optional<T>>(std::in_place, value);
}

// The time stamp of a correction report: the text under "at"; none without
// a report or for one that is not an object.
std::optional<QString> correctionReportAt(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    // Text that does not parse gives a null document, which is no object either, so broken JSON
    // ends in the same answer as a missing report.
    const QJsonDocument json = QJsonDocument::fromJson(text->toUtf8());
    if (!json.isObject())
        return std::nullopt;
    const QJsonValue at = json.object().value(QStringLiteral("at"));
    if (at.isUndefined() || at.isNull())
        return std::nullopt;
    // Read as the audit reads it, so that marking it seen silences it.
    return at.toVariant().toString();
}

// Stores the report's own time stamp and not a plain flag, so a later report with another stamp
// does not match what was marked. Without a stamp the seen key keeps its old value.
void markCorrectionSeen(db::AppDatabase &database, const QString &reportKey, const QString &seenKey)
{
    if (const auto at = correctionReportAt(database.getSetting(reportKey)))
        database.setSetting(seenKey, *at);
}

} // namespace

// Gate for repairOne and repairAllSafe: a finding passes with a repair payload, or with the one
// code that does without.
bool DoctorService::isSafelyRepairable(const AuditFinding &finding)
{
    return finding.repair != nullptr || finding.code == garbledCurrencyCode;
}

// False means the import stash cleanup did not succeed, and callers then stop without changing
// anything. A missing backup throws instead, so true is returned only once a backup exists.
QCoro::Task<bool> DoctorService::snapshotBeforeRepair()
{
    auto cleaned = m_session->waitForImportStashCleanup();
    if (!co_await cleaned)
        co_return false;
    // Stays empty when no snapshot callback was supplied, so that case throws just like a backup
    // that failed.
    std::optional<QString> made;
    if (m_services.snapshotBeforeRepair) {
        auto taking = m_services.snapshotBeforeRepair();
        made = co_await taking;
    }
    // Repairs delete and clear rows: without the backup there is no way back.
    if (!made)
        throw RepairBackupFailure();
    co_return true;
}

// Returns true once the transaction is through, and false if the finding is not repairable or the
// cleanup failed. A failed backup reaches the caller as RepairBackupFailure.
QCoro::Task<bool> DoctorService::repairOne(AuditFinding finding)
{
    if (!isSafelyRepairable(finding))
        co_return false;
    auto backup = snapshotBeforeRepair();
    if (!co_await backup)
        co_return false;
    // The lambda takes over the finding, so the parameter must not be read after this point.
    auto applying = m_session->run([finding = std::move(finding)](db::AppDatabase &database) {
        database.transaction([&] { applyFinding(database, finding); });
    });
    co_await applying;
    co_return true;
}

// Returns how many findings were applied, not how many rows changed. Of five findings with three
// repairable, it takes one backup, runs one transaction and returns 3.
QCoro::Task<int> DoctorService::repairAllSafe(AuditReport report)
{
    QList<AuditFinding> safe;
    for (const AuditFinding &finding : std::as_const(report.findings))
        if (isSafelyRepairable(finding))
            safe.append(finding);
    // Leaving here spares a backup when there is nothing to repair.
    if (safe.isEmpty())
        co_return 0;
    auto backup = snapshotBeforeRepair();
    if (!co_await backup)
        co_return 0;
    auto applying = m_session->run([safe](db::AppDatabase &database) {
        // One transaction spans the whole loop, so the findings are applied together or not at
        // all.
        database.transaction([&] {
            for (const AuditFinding &finding : safe)
                applyFinding(database, finding);
        });
    });
    co_await applying;
    co_return int(safe.size());
}

// Gives nullopt, with the schedule unchanged, when the offer has no amount expression, the cleanup
// failed, or the schedule is gone, in the trash or already has a formula.
QCoro::Task<std::optional<FormulaUndo>> DoctorService::useFormula(AuditFinding finding)
{
    if (!finding.offer || !finding.offer->amountExpression)
        co_return std::nullopt;
    auto backup = snapshotBeforeRepair();
    if (!co_await backup)
        co_return std::nullopt;
    auto changing = m_session->run([offer = *finding.offer](db::AppDatabase &database) {
        return database.transaction([&]() -> std::optional<FormulaUndo> {
            // Looked up again inside the transaction, because the schedule may have changed since
            // the audit or during the wait for the backup.
            const auto schedule = liveSchedule(database, offer.scheduleId);
            if (!schedule || db::scheduleHasFormula(*schedule))
                return std::nullopt;
            // Filled before the update so that it holds the old values. The last one is the new
            // formula, which undoFormula compares with the schedule later.
            FormulaUndo undo {schedule->id, schedule->amount, schedule->transferAmount,
                schedule->amountExpression, schedule->transferAmountExpression, *offer.amountExpression};
            db::ScheduledTransactionsCompanion change;
            change.amount = Decimal(0);
            // Only a schedule with a transfer account gets a zero here; the others get null. An
            // amount of 50 becomes 0 with a null transfer amount, or 0 and 0 when a transfer
            // account is set.
            change.transferAmount = presentOrNull(
                schedule->transferAccountId ? std::optional<Decimal>(Decimal(0)) : std::nullopt);
            change.amountExpression = presentOrNull(offer.amountExpression);
            change.transferAmountExpression = presentOrNull(offer.transferAmountExpression);
            db::ScheduleStore(database).updateScheduledTransaction(schedule->id, change);
            return undo;
        });
    });
    co_return co_await changing;
}

// Returns true only when the old values were written back. The test for a later edit compares the
// amount expression alone.
QCoro::Task<bool> DoctorService::undoFormula(FormulaUndo undo)
{
    auto reverting = m_session->run([undo = std::move(undo)](db::AppDatabase &database) {
        return database.transaction([&] {
            const auto schedule = liveSchedule(database, undo.scheduleId);
            // An edit since: the user's formula stays.
            if (!schedule || schedule->amountExpression != std::optional<QString>(undo.appliedFormula))
                return false;
            db::ScheduledTransactionsCompanion change;
            change.amount = undo.amount;
            // The transfer amount and both expressions may have been null before, so they go
            // through presentOrNull to be written back as null.
            change.transferAmount = presentOrNull(undo.transferAmount);
            change.amountExpression = presentOrNull(undo.amountExpression);
            change.transferAmountExpression = presentOrNull(undo.transferAmountExpression);
            db::ScheduleStore(database).updateScheduledTransaction(schedule->id, change);
            return true;
        });
    });
    co_return co_await reverting;
}

QCoro::Task<void> DoctorService::markDatesSeen()
{
    auto marking = m_session->run([](db::AppDatabase &database) { markDatesReportSeen(database); });
    co_await marking;
}

QCoro::Task<void> DoctorService::markSourcesSeen()
{
    auto marking = m_session->run([](db::AppDatabase &database) {
        // The report key comes first and the seen key second. Both are strings, so swapped keys
        // would still compile, but the report would not be marked.
        markCorrectionSeen(database, QStringLiteral("data_source_correction_report_v1"),
            QStringLiteral("data_source_correction_seen_v1"));
    });
    co_await marking;
}

QCoro::Task<void> DoctorService::markSplitSignsSeen()
{
    auto marking = m_session->run([](db::AppDatabase &database) {
        markCorrectionSeen(database, QStringLiteral("split_sign_correction_report_v1"),
            QStringLiteral("split_sign_correction_seen_v1"));
    });
    co_await marking;
}

} // namespace tl::document
