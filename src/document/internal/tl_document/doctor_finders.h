#pragma once

#include "tl_core/money/decimal.h"
#include "tl_document/doctor_values.h"
#include "tl_document/document_snapshot.h"

#include <QDate>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace tl::document {

// The schedule finders that compare a document's schedules with the legacy
// bills of its import. Pure: whole tables in (soft-deleted rows included),
// plain values out, in the order the schedules were read; odd data makes
// them pass a schedule over, never fail.
[[nodiscard]] QList<SplitBillSchedule> findSplitBillSchedules(const QList<db::Account> &accounts,
    const QList<OriginalSchedule> &legacyBills, const QList<db::ScheduledTransaction> &schedules);
[[nodiscard]] QList<MisimportedSchedule> findMisimportedSchedules(const QList<db::Account> &accounts,
    const QList<OriginalSchedule> &legacyBills, const QList<db::ScheduledTransaction> &schedules,
    const QList<db::Transaction> &transactions);
[[nodiscard]] QList<FormulaOffer> findFormulaOffers(const QList<db::Account> &accounts,
    const QList<OriginalSchedule> &legacyBills, const QList<db::ScheduledTransaction> &schedules,
    const QList<db::Transaction> &transactions);
[[nodiscard]] QList<ZeroAmountSchedule> findZeroAmountSchedules(const QList<db::Account> &accounts,
    const QSet<std::int64_t> &offeredScheduleIds, const QList<OriginalSchedule> &legacyBills,
    const QList<db::ScheduledTransaction> &schedules, const QList<db::Transaction> &transactions);

// A formula text that is nothing but a number.
[[nodiscard]] bool isPlainNumber(const QString &formulaText);

} // namespace tl::document
