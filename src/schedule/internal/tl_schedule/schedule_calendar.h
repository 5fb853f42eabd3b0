#pragma once

#include "tl_core/enums.h"
#include "tl_core/money/decimal.h"
#include "tl_schedule/calendar_months.h"
#include "tl_schema/rows.h"
#include "tl_store/schedule_amounts.h"

#include <QDate>
#include <QList>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tl::schedule {

// The earliest month shown: today's, or an earlier one an overdue schedule is due in.
[[nodiscard]] QDate calendarFirstMonth(const QList<db::ScheduledTransaction> &schedules, QDate today);

// One occurrence of one schedule on one day.
struct CalendarEntry {
    db::ScheduledTransaction schedule;
    bool isNext = false; // on the schedule's next date, the one actions act on
    bool overdue = false;
    db::ScheduleWorkedOut workedOut;

    [[nodiscard]] TransactionType type() const;
    [[nodiscard]] bool isTransfer() const { return type() == TransactionType::transfer; }
    [[nodiscard]] bool isIncome() const { return type() == TransactionType::deposit; }
    [[nodiscard]] Decimal amount() const { return workedOut.amount ? workedOut.amount->abs() : Decimal(); }
    [[nodiscard]] bool unresolved() const { return !workedOut.amount; }
    [[nodiscard]] bool fromFormula() const { return workedOut.fromFormula; }
};

// The occurrence dates of every schedule, walked once and kept while the
// schedule's dates stay the same, so a redraw only filters what it has.
class ScheduleOccurrenceCache {
public:
    // Day to the occurrences on it, ascending by schedule id, for the days
    // from `firstDay` through `lastDay`; days without any are absent.
    [[nodiscard]] std::map<QDate, QList<CalendarEntry>> byDay(
        const QList<db::ScheduledTransaction> &schedules, QDate firstDay, QDate lastDay,
        db::ScheduleAmountContext *source, QDate today);

    // Walks made so far, for tests of the reuse.
    [[nodiscard]] int walksMade() const noexcept { return m_walksMade; }
    [[nodiscard]] bool holdsWalkOf(std::int64_t scheduleId) const { return m_walks.contains(scheduleId); }

private:
    struct Walk {
        QString signature;
        QDate horizon;
        std::vector<QDate> dates;
    };
    const std::vector<QDate> &datesUntil(const db::ScheduledTransaction &schedule, QDate lastDay);

    std::unordered_map<std::int64_t, Walk> m_walks;
    int m_walksMade = 0;
};

} // namespace tl::schedule
