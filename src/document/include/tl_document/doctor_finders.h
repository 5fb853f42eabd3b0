#pragma once

#include "tl_core/money/decimal.h"
#include "tl_document/document_snapshot.h"

#include <QDate>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace tl::document {

// One bill of the older product's document, as an import kept it, in the
// order of the import plan.
struct OriginalSchedule {
    std::optional<QString> accountName;
    QDate date;
    // The bill's amount, or its amount expression read as a number (0 when
    // it is not one).
    Decimal amount;
    QString memo; // trimmed
    int type = 0;
    int frequencyCode = 0;
    std::optional<QString> transferAccountName;
    std::optional<int> remainingPayments;
    // The older product's formula of a bill whose amount was zero; empty otherwise.
    QString formulaText;
    std::optional<QString> amountExpression;
    std::optional<QString> transferAmountExpression;
    int lineCount = 0;
    int tagCount = 0;
};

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
