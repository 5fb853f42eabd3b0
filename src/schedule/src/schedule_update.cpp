/*
 * Compares a transaction as entered with the schedule it came from, and writes the accepted
 * differences back to the schedule. scheduleUpdateAsk() decides which question to put, if any, and
 * updateScheduleFrom() takes that value to choose the fields it sets. Both treat a transfer
 * without an amount of its own for the other side as moving the same amount on both sides.
 */
#include "tl_schedule/schedule_update.h"

#include "split_drafts.h"
#include "tl_schedule/scheduled_amount.h"
#include "tl_schema/companions.h"
#include "tl_store/app_database.h"
#include "tl_store/schedule_store.h"
#include "tl_store/store_access.h"

namespace tl::schedule {

std::optional<ScheduleUpdateAsk> scheduleUpdateAsk(
    const db::ScheduledTransaction &schedule, const ScheduleEntered &entered)
{
    if (entered.scheduleFinished || entered.type != fromCode<TransactionType>(static_cast<int>(schedule.type)))
        return std::nullopt;
    const db::ScheduleWorkedOut stored = scheduleAmountOn(schedule, schedule.nextDate, nullptr);
    // Only magnitudes are compared, so a stored -50 and an entered 50 count as equal.
    const Decimal amount = stored.amount ? stored.amount->abs() : Decimal();
    const bool transfer = entered.type == TransactionType::transfer;
    bool amountChanged = entered.amount != amount;
    if (transfer) {
        // For a stored 100 with no other amount, an entered 100 alone is no change, while 100 with
        // 90 on the other side is one.
        const Decimal enteredOther = entered.transferAmount.value_or(entered.amount);
        const Decimal storedOther = stored.transferAmount ? stored.transferAmount->abs() : amount;
        amountChanged = amountChanged || enteredOther != storedOther;
    }
    const bool accountChanged = transfer && entered.transferAccountId != schedule.transferAccountId;
    if (amountChanged && accountChanged)
        return ScheduleUpdateAsk::both;
    if (amountChanged)
        return ScheduleUpdateAsk::amount;
    if (accountChanged)
        return ScheduleUpdateAsk::account;
    return std::nullopt;
}

void updateScheduleFrom(db::AppDatabase &database, const db::ScheduledTransaction &schedule,
    ScheduleUpdateAsk ask, const ScheduleEntered &entered)
{
    db::ScheduleStore store(database);
    const bool transfer = entered.type == TransactionType::transfer;
    db::ScheduledTransactionsCompanion values;
    // Runs for amount and for both; with account alone the amounts stay out of the update.
    if (ask != ScheduleUpdateAsk::account) {
        values.amount = entered.amount;
        if (transfer)
            values.transferAmount
                = db::detail::present(std::optional<Decimal>(entered.transferAmount.value_or(entered.amount)));
    }
    if (ask != ScheduleUpdateAsk::amount && transfer)
        values.transferAccountId = db::detail::present(entered.transferAccountId);
    // The split lines are written whatever was asked, built from the stored children and the
    // entered lines.
    values.children
        = db::detail::present(store.childrenWithLines(schedule.children, splitDraftsOf(entered.lines)));
    store.updateScheduledTransaction(schedule.id, values);
}

} // namespace tl::schedule
