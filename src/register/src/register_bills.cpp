/*
 * Expands schedules into the dated bills one account shows, up to a horizon some months ahead. A
 * schedule reaches the account as its own, as the receiving end of its transfer, or through split
 * lines that transfer to it; the lines are looked at only when the first two fail. Its posting
 * dates are worked out once, and each date then gives one occurrence, or one per matching line.
 * The finished list is sorted across schedules.
 */
#include "tl_register/register_bills.h"

#include "tl_core/enums.h"

#include "tl_core/finance/schedule.h"

#include <algorithm>

namespace tl::reg {
namespace {


// A formula on either amount is enough: billOccurrences then ignores both stored amounts and asks
// its amount source. An empty expression counts as none.
bool hasFormula(const db::ScheduledTransaction &s)
{
    return (s.amountExpression && !s.amountExpression->isEmpty())
        || (s.transferAmountExpression && !s.transferAmountExpression->isEmpty());
}

Decimal lineAmount(const QString &text)
{
    // A line that is no number moves nothing.
    const std::optional<Decimal> value = Decimal::tryParse(QStringView(text).trimmed());
    // The sign is dropped, so "-12.50" gives 12.50.
    return value ? value->abs() : Decimal();
}

} // namespace

QDate futureBillsHorizon(QDate today, int months)
{
    const QDate first(today.year(), today.month(), 1);
    const QDate target = first.addMonths(months);
    // Today's day is put back, cut to the length of the target month: 31 January 2025 and 1 month
    // give 28 February 2025.
    return QDate(target.year(), target.month(), std::min(today.day(), target.daysInMonth()));
}

QList<BillOccurrence> billOccurrences(std::int64_t accountId, int months, const QList<BillSchedule> &schedules,
    const BillAmountSource &amounts, QDate today, const BillOccurrenceOptions &options)
{
    QList<BillOccurrence> out;
    if (months < 1)
        return out;
    const QDate horizon = futureBillsHorizon(today, months);
    for (const BillSchedule &schedule : schedules) {
        const db::ScheduledTransaction &s = schedule.row;
        // billRowId throws for a schedule id outside this range, so such schedules must not get
        // through.
        if (s.deletedAt || s.id < 0 || s.id > maxBillScheduleId)
            continue;
        // Own wins over incoming, so a transfer from an account to itself shows once, as a
        // withdrawal.
        const bool own = s.accountId == accountId;
        const bool incoming = !own && s.type == code(TransactionType::transfer) && s.transferAccountId == accountId;
        struct Into {
            Decimal amount;
            std::optional<QString> comment;
            int position = 0;
        };
        QList<Into> into;
        if (!own && !incoming) {
            // Positions count from 1, which keeps several lines of one schedule apart on the same
            // day; sequence 0 is left to the schedule's own occurrence.
            for (qsizetype i = 0; i < schedule.lines.size(); ++i) {
                const BillScheduleLine &line = schedule.lines.at(i);
                if (line.transferAccountUid
                    && options.accountIdByUid.value(*line.transferAccountUid, -1) == accountId)
                    into.append({lineAmount(line.amountText), line.comment, int(i + 1)});
            }
            if (into.isEmpty())
                continue;
        }
        const auto frequency = fromCode<FrequencyType>(int(s.frequencyCode));
        const std::vector<QDate> dates = scheduledPostingDates(s.anchorDate, frequency, s.nextDate, horizon,
            {.endDate = s.endDate,
                .remainingPayments
                = s.remainingPayments ? std::optional<int>(int(*s.remainingPayments)) : std::nullopt});
        for (const QDate &day : dates) {
            // Leaving the loop, not just skipping the day, relies on the dates coming in ascending
            // order. A day equal to the limit is left out as well.
            if (options.before && day >= *options.before)
                break;
            for (const Into &line : into) {
                BillOccurrence o;
                o.scheduleId = s.id;
                o.sequence = line.position;
                o.date = day;
                o.deposit = line.amount;
                o.isTransfer = true;
                o.isIncomingTransfer = true;
                // Seen from this account, the other end of the line's transfer is the account that
                // holds the schedule.
                o.transferAccountId = s.accountId;
                o.comment = line.comment;
                out.append(o);
            }
            if (!own && !incoming)
                continue;
            BillOccurrence o;
            o.scheduleId = s.id;
            o.date = day;
            std::optional<Decimal> amount;
            std::optional<Decimal> transferAmount;
            // With a formula but no amount source both amounts stay unset, and the occurrence is
            // marked as unknown below.
            if (hasFormula(s)) {
                if (amounts) {
                    const BillAmounts worked = amounts(s, day);
                    amount = worked.amount;
                    transferAmount = worked.transferAmount;
                }
            } else {
                amount = s.amount;
                transferAmount = s.transferAmount;
            }
            // Stays zero when the amount is unknown, so the bill does not move a running balance.
            // For a transfer of 100 with a transfer amount of 90, the paying account shows a
            // withdrawal of 100 and the receiving one a deposit of 90.
            Decimal value;
            if (amount)
                value = (incoming && transferAmount ? *transferAmount : *amount).abs();
            else
                o.amountUnknown = true;
            (s.type == code(TransactionType::deposit) || incoming ? o.deposit : o.withdrawal) = value;
            o.isTransfer = s.type == code(TransactionType::transfer);
            o.isIncomingTransfer = incoming;
            if (o.isTransfer)
                o.transferAccountId = incoming ? std::optional<std::int64_t>(s.accountId) : s.transferAccountId;
            else
                o.payeeId = s.payeeId;
            o.categoryId = s.categoryId;
            o.comment = s.comment;
            o.isSplit = own && !schedule.lines.isEmpty();
            out.append(o);
        }
    }
    // The occurrences were gathered schedule by schedule, so their dates are still mixed.
    // billRowsOf adds up its balance in the order it is given, which makes this order matter for
    // the balances too.
    std::stable_sort(out.begin(), out.end(), [](const BillOccurrence &a, const BillOccurrence &b) {
        if (a.date != b.date)
            return a.date < b.date;
        if (a.scheduleId != b.scheduleId)
            return a.scheduleId < b.scheduleId;
        return a.sequence < b.sequence;
    });
    return out;
}

} // namespace tl::reg
