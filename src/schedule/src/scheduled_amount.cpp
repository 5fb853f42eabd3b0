/*
 * Works out what a schedule books on a given day and answers small questions about it: whether it
 * books anything, what to call it and why its formula failed. For a formula, a source must be
 * loaded first and then passed to scheduleAmountOn(); a fixed amount needs none.
 * DocumentScheduleAmounts offers the same two steps as methods and adds its own clock.
 */
#include "tl_schedule/scheduled_amount.h"

#include "tl_app_services/amount_functions.h"
#include "tl_core/time/clock.h"
#include "tl_l10n/app_localizations.h"
#include "tl_schema/select.h"
#include "tl_schema/table_classes.h"
#include "tl_schema/table_registry.h"
#include "tl_store/app_database.h"
#include "tl_store/currency_store.h"

#include <QHash>

namespace tl::schedule {
namespace {

// The source with the clock it reads today from: the moment of the load,
// so that the snapshot and its today agree.
class LoadedAmountSource final : public db::ScheduleAmountContext {
public:
    LoadedAmountSource(AmountFunctionSource::Inputs inputs, QDateTime now)
        : m_clock(std::move(now))
        , m_source(std::move(inputs), m_clock)
    {
    }
    AmountFunctionSource &source() { return m_source; }

private:
    // Must stay declared before m_source: members are initialised in this order, and the source is
    // built with the clock.
    ManualClock m_clock;
    AmountFunctionSource m_source;
};

// Leaves the amounts unset and marks the result as coming from a formula, so a caller can tell it
// from a fixed amount.
db::ScheduleWorkedOut notCalculable()
{
    return {.fromFormula = true, .fault = AmountExpressionFault::notCalculable};
}

} // namespace

std::unique_ptr<db::ScheduleAmountContext> loadScheduleAmountSource(
    db::AppDatabase &database, const db::ScheduledTransaction &schedule, const Clock *clock)
{
    AmountFunctionSource::Inputs inputs = readAmountFunctionInputs(database, schedule.portfolioId);
    // Stored formulas name ISO dates; this reader is the month-first form.
    inputs.userDates = [](const QString &text) -> std::optional<QDate> {
        // Reads 3/5/2024 as 5 March; an ISO text such as 2024-03-05 or a month 13 gives nullopt.
        const QDate d = QDate::fromString(text.trimmed(), QStringLiteral("M/d/yyyy"));
        return d.isValid() ? std::optional<QDate>(d) : std::nullopt;
    };
    // Without a clock the system time is used. It is read once, so the source keeps this moment
    // however long it lives.
    const QDateTime now = clock ? clock->now() : SystemClock().now();
    return std::make_unique<LoadedAmountSource>(std::move(inputs), now);
}

db::ScheduleWorkedOut scheduleAmountOn(
    const db::ScheduledTransaction &schedule, QDate day, db::ScheduleAmountContext *source)
{
    // A fixed amount is returned as stored, whatever the day or source.
    if (!db::scheduleHasFormula(schedule))
        return {.amount = schedule.amount, .transferAmount = schedule.transferAmount};
    auto *loaded = dynamic_cast<LoadedAmountSource *>(source);
    // The cast fails for a null source as well as for a context of another class, and both end as
    // a fault instead of an amount.
    if (!loaded)
        return notCalculable();
    return loaded->source().workedOut(schedule, day);
}

std::unique_ptr<db::ScheduleAmountContext> DocumentScheduleAmounts::loadScheduleAmountSource(
    db::AppDatabase &db, const db::ScheduledTransaction &schedule)
{
    // The qualifier selects the free function; the bare name would find this method itself.
    return schedule::loadScheduleAmountSource(db, schedule, m_clock);
}

db::ScheduleWorkedOut DocumentScheduleAmounts::scheduleAmountOn(
    const db::ScheduledTransaction &schedule, QDate day, db::ScheduleAmountContext *context)
{
    return schedule::scheduleAmountOn(schedule, day, context);
}

bool scheduleHasNoAmount(const db::ScheduledTransaction &schedule)
{
    return !db::scheduleHasFormula(schedule) && schedule.amount.isZero();
}

bool scheduleBooksNothing(db::AppDatabase &database, const db::ScheduledTransaction &schedule)
{
    // What a formula yields is known only for a given day, so it never counts as booking nothing
    // here.
    if (db::scheduleHasFormula(schedule))
        return false;
    if (scheduleHasNoAmount(schedule))
        return true;
    // A same-currency transfer books the mirrored amount.
    if (schedule.transferAccountId && schedule.transferAmount && schedule.transferAmount->isZero())
        return !db::CurrencyStore(database).accountsShareCurrency(
            schedule.accountId, *schedule.transferAccountId);
    return false;
}

QString scheduleLabel(const db::ScheduledTransaction &schedule, const std::optional<QString> &accountName,
    const std::optional<QString> &payeeName)
{
    // Payee first, then comment, then account name; blank texts are passed over, and with none of
    // them the label is empty.
    if (payeeName && !payeeName->trimmed().isEmpty())
        return payeeName->trimmed();
    if (!schedule.comment.trimmed().isEmpty())
        return schedule.comment.trimmed();
    return accountName.value_or(QString());
}

QString scheduleFormulaReason(
    const AppLocalizations &messages, AmountExpressionFault fault, const std::optional<QString> &detail)
{
    const QString d = detail.value_or(QString());
    switch (fault) {
    case AmountExpressionFault::unknownAccount:
        return messages.scheduleFormulaReasonUnknownAccount(d);
    case AmountExpressionFault::ambiguousAccountName:
        return messages.scheduleFormulaReasonAmbiguousAccount(d);
    case AmountExpressionFault::otherCurrency:
        return messages.scheduleFormulaReasonOtherCurrency(d);
    case AmountExpressionFault::badDate:
        return messages.scheduleFormulaReasonBadDate(d);
    // All other faults, notCalculable among them, share one general text that leaves the detail
    // out.
    default:
        return messages.doctorScheduleHeldFormulaReasonOther();
    }
}

} // namespace tl::schedule
