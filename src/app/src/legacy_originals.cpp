/*
 * Parses the payload into an import plan and rewrites each planned bill as a schedule that can be
 * compared with others. Account ids mean nothing outside the plan, so they are replaced by names
 * looked up in the plan's own account list.
 */
#include "legacy_originals.h"

#include "tl_core/failure.h"
#include "tl_data_import/legacy_import_service.h"

#include <QHash>

namespace tl::ui {

QList<document::OriginalSchedule> originalSchedulesOf(const QString &payload)
{
    ImportPlan plan;
    try {
        // Only a format failure becomes an empty list; other exceptions reach the caller.
        plan = parseLegacyExport(payload);
    } catch (const FormatFailure &) {
        return {};
    }
    QHash<std::int64_t, QString> names;
    for (const PlanAccount &account : plan.accounts)
        names.insert(account.id, account.name);
    // A bill without an account id and an id the plan does not list both give no name, so neither
    // stops the conversion.
    const auto nameOf = [&](std::optional<std::int64_t> id) -> std::optional<QString> {
        const auto it = id ? names.constFind(*id) : names.constEnd();
        return it == names.constEnd() ? std::nullopt : std::optional<QString>(*it);
    };
    QList<document::OriginalSchedule> bills;
    bills.reserve(plan.bills.size());
    for (const PlanBill &bill : plan.bills) {
        document::OriginalSchedule o;
        o.accountName = nameOf(bill.accountId);
        o.date = bill.nextDate;
        // A formula-worked bill was written with no amount of its own; the
        // finders compare what the formula reads as a number, else zero.
        o.amount = bill.amountExpression ? Decimal::tryParse(*bill.amountExpression).value_or(Decimal())
                                         : bill.amount;
        o.memo = bill.comment.trimmed();
        o.type = bill.type;
        o.frequencyCode = bill.frequency;
        o.transferAccountName = nameOf(bill.transferAccountId);
        // Without a count the field stays unset, which keeps "no limit given" apart from a count
        // of 0.
        if (bill.remainingPayments)
            o.remainingPayments = int(*bill.remainingPayments);
        o.formulaText = bill.sourceExpression;
        o.amountExpression = bill.amountExpression;
        o.transferAmountExpression = bill.transferAmountExpression;
        o.lineCount = int(bill.splits.size());
        o.tagCount = int(bill.tagIds.size());
        bills.append(std::move(o));
    }
    return bills;
}

} // namespace tl::ui
