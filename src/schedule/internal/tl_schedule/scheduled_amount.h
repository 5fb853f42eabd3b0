#pragma once

#include "tl_core/formula/amount_function.h"
#include "tl_schema/rows.h"
#include "tl_store/schedule_amounts.h"

#include <QDate>
#include <QString>

#include <memory>
#include <optional>

namespace tl {
class AppLocalizations;
class Clock;
namespace db {
class AppDatabase;
}
} // namespace tl

namespace tl::schedule {

// The ledger a schedule's formulas read, loaded once: every later answer
// shows the data as it was then.
[[nodiscard]] std::unique_ptr<db::ScheduleAmountContext> loadScheduleAmountSource(
    db::AppDatabase &database, const db::ScheduledTransaction &schedule, const Clock *clock = nullptr);

// Without a formula the stored amounts; with one, the formula worked out on
// the day through the source (none: not calculable).
[[nodiscard]] db::ScheduleWorkedOut scheduleAmountOn(
    const db::ScheduledTransaction &schedule, QDate day, db::ScheduleAmountContext *source);

// The routines the store books occurrences with.
class DocumentScheduleAmounts final : public db::ScheduleAmounts {
public:
    explicit DocumentScheduleAmounts(const Clock *clock = nullptr)
        : m_clock(clock)
    {
    }
    [[nodiscard]] std::unique_ptr<db::ScheduleAmountContext> loadScheduleAmountSource(
        db::AppDatabase &db, const db::ScheduledTransaction &schedule) override;
    [[nodiscard]] db::ScheduleWorkedOut scheduleAmountOn(
        const db::ScheduledTransaction &schedule, QDate day, db::ScheduleAmountContext *context) override;

private:
    const Clock *m_clock;
};

// No formula and a stored amount of zero.
[[nodiscard]] bool scheduleHasNoAmount(const db::ScheduledTransaction &schedule);
// A posting would book nothing: no amount, or a zero transfer amount between
// accounts of different currencies. Formula schedules are judged when posting.
[[nodiscard]] bool scheduleBooksNothing(db::AppDatabase &database, const db::ScheduledTransaction &schedule);

// The payee, else the comment, else the account name, each trimmed.
[[nodiscard]] QString scheduleLabel(const db::ScheduledTransaction &schedule,
    const std::optional<QString> &accountName = std::nullopt,
    const std::optional<QString> &payeeName = std::nullopt);
// Why a formula gives no amount, for the caller's sentence.
[[nodiscard]] QString scheduleFormulaReason(
    const AppLocalizations &messages, AmountExpressionFault fault, const std::optional<QString> &detail);

} // namespace tl::schedule
