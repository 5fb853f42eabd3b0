#pragma once

#include "tl_core/formula/amount_function.h"
#include "tl_core/money/decimal.h"
#include "tl_schema/rows.h"

#include <QDate>
#include <QString>

#include <memory>
#include <optional>

namespace tl::db {

class AppDatabase;

// The figures a schedule's formulas read (accounts, transactions, lines,
// schedules, currencies). Built by the scheduled transactions subsystem;
// opaque to the store.
class ScheduleAmountContext {
public:
    virtual ~ScheduleAmountContext() = default;
};

// The amounts of one occurrence.
struct ScheduleWorkedOut {
    std::optional<Decimal> amount = std::nullopt; // none when it cannot be worked out
    std::optional<Decimal> transferAmount = std::nullopt;
    bool fromFormula = false;
    std::optional<AmountExpressionFault> fault = std::nullopt;
    QString faultText = {};

    [[nodiscard]] bool comesToZero() const { return amount && amount->isZero(); }
};

// The scheduled-amount routines of the scheduled transactions subsystem, as
// the store calls them when it books an occurrence.
class ScheduleAmounts {
public:
    virtual ~ScheduleAmounts() = default;
    [[nodiscard]] virtual std::unique_ptr<ScheduleAmountContext> loadScheduleAmountSource(
        AppDatabase &db, const ScheduledTransaction &schedule)
        = 0;
    // Without a formula, the stored amounts; with one, the formula on the day
    // through the context (no context: no amount, notCalculable).
    [[nodiscard]] virtual ScheduleWorkedOut scheduleAmountOn(
        const ScheduledTransaction &schedule, QDate day, ScheduleAmountContext *context)
        = 0;
};

// True when either amount formula is a non-empty text.
[[nodiscard]] inline bool scheduleHasFormula(const ScheduledTransaction &schedule)
{
    return (schedule.amountExpression && !schedule.amountExpression->isEmpty())
        || (schedule.transferAmountExpression && !schedule.transferAmountExpression->isEmpty());
}

} // namespace tl::db
