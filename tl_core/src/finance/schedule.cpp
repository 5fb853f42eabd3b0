/*
 * Works out the dates of a recurring series. nextOccurrences lists the dates later than a given
 * day, advanceSchedule uses it to move on from one posting, and scheduledPostingDates repeats that
 * move until the series finishes, passes its last day or hits the limit. Day and month steps are
 * counted from the anchor, whereas twice-a-month dates form a chain in which each date depends on
 * the one before.
 */
#include "tl_core/finance/schedule.h"

#include "day_math.h"
#include "tl_core/time/calendar_days.h"

#include <algorithm>

namespace tl {

namespace {

// The chain of twice-a-month dates is walked at most this far (about 1000 years).
constexpr int kMaxTwiceAMonthChain = 24000;

// Relies on calendarDate reading day 0 as the last day of the month before, and month 13 as the
// next January when December is asked for.
int monthLength(int year, int month)
{
    return calendarDate(year, month + 1, 0).day();
}

// t counts months from January of the date's year, and floor division keeps negative results
// right. 31 January 2023 plus 1 gives t = 1, so February, with the day cut to 28.
QDate addMonths(QDate date, std::int64_t n)
{
    const std::int64_t t = date.month() - 1 + n;
    const int year = static_cast<int>(calendarYear(date) + detail::floorDiv(t, 12));
    const int month = static_cast<int>(detail::floorMod(t, 12)) + 1;
    return calendarDate(year, month, std::min(date.day(), monthLength(year, month)));
}

// The half-month step that older documents' twice-a-month series follow.
QDate halfMonthAfter(QDate date)
{
    const int d = date.day();
    const int length = date.daysInMonth();
    // Days 15 and month end alternate: 15 February 2023 moves 13 days to the 28th, which as the
    // last day moves 15 to 15 March.
    const int step = (d <= 14 || d == length) ? 15 : length - 15;
    return date.addDays(step);
}

enum class StepKind { days, months };

struct Step {
    StepKind kind;
    int size;
};

std::optional<Step> stepOf(FrequencyType frequency)
{
    using F = FrequencyType;
    switch (frequency) {
    case F::oneDay:
        return Step {StepKind::days, 1};
    case F::oneWeek:
        return Step {StepKind::days, 7};
    case F::twoWeeks:
        return Step {StepKind::days, 14};
    case F::threeWeeks:
        return Step {StepKind::days, 21};
    case F::fourWeeks:
        return Step {StepKind::days, 28};
    case F::oneMonth:
        return Step {StepKind::months, 1};
    case F::twoMonths:
        return Step {StepKind::months, 2};
    case F::quarter:
        return Step {StepKind::months, 3};
    case F::fourMonths:
        return Step {StepKind::months, 4};
    case F::sixMonths:
        return Step {StepKind::months, 6};
    case F::oneYear:
        return Step {StepKind::months, 12};
    case F::twoYears:
        return Step {StepKind::months, 24};
    case F::twiceAMonth:
    case F::once:
        return std::nullopt;
    }
    return std::nullopt;
}

// Counting from the anchor keeps a shortened day from sticking: monthly from 31 January gives 28
// February, then 31 March.
QDate occurrence(const Step &step, QDate anchor, std::int64_t k)
{
    return step.kind == StepKind::days ? anchor.addDays(k * step.size) : addMonths(anchor, k * step.size);
}

// Estimates the index of the first date after the given day, then corrects it both ways, because
// shortened months make the estimate inexact. With anchor 31 January 2023 and after 28 February, k
// starts at 1, which is not later, so it becomes 2: 31 March.
std::vector<QDate> stepped(const Step &step, QDate anchor, QDate after, int count)
{
    std::int64_t k = 0;
    if (after >= anchor) {
        if (step.kind == StepKind::days) {
            k = anchor.daysTo(after) / step.size + 1;
        } else {
            const std::int64_t months = (std::int64_t(calendarYear(after)) - calendarYear(anchor)) * 12
                + after.month() - anchor.month();
            k = months / step.size;
        }
    }
    while (k > 0 && occurrence(step, anchor, k - 1) > after)
        --k;
    while (occurrence(step, anchor, k) <= after)
        ++k;

    std::vector<QDate> dates;
    // The cap keeps a huge count from reserving its memory up front; the vector still grows past
    // it.
    dates.reserve(static_cast<std::size_t>(std::min(count, 1024)));
    for (int i = 0; i < count; ++i)
        dates.push_back(occurrence(step, anchor, k + i));
    return dates;
}

// Dates up to and including after use up the walk too, so a distant after can yield fewer than
// count dates.
std::vector<QDate> twiceAMonth(QDate anchor, QDate after, int count)
{
    std::vector<QDate> dates;
    QDate date = anchor;
    for (int looked = 0; looked < kMaxTwiceAMonthChain && static_cast<int>(dates.size()) < count; ++looked) {
        if (date > after)
            dates.push_back(date);
        date = halfMonthAfter(date);
    }
    return dates;
}

} // namespace

std::vector<QDate> nextOccurrences(FrequencyType frequency, QDate anchor, QDate after, int count)
{
    if (count < 1)
        return {};
    if (frequency == FrequencyType::once)
        return anchor > after ? std::vector<QDate> {anchor} : std::vector<QDate> {};
    if (frequency == FrequencyType::twiceAMonth)
        return twiceAMonth(anchor, after, count);
    // The two frequencies for which stepOf has no step have returned above.
    return stepped(*stepOf(frequency), anchor, after, count);
}

ScheduleAdvance advanceSchedule(QDate anchor, std::optional<QDate> endDate, FrequencyType frequency,
    QDate current, std::optional<int> remainingPayments)
{
    ScheduleAdvance result;
    if (remainingPayments)
        result.remainingPayments = *remainingPayments - 1;

    // The half-month chain continues from the posting, not from the anchor.
    if (frequency == FrequencyType::twiceAMonth) {
        result.nextDate = halfMonthAfter(current);
    } else {
        const auto next = nextOccurrences(frequency, anchor, current, 1);
        if (!next.empty())
            result.nextDate = next.front();
    }

    // The end date is exclusive: a next date equal to it finishes the series. With one payment
    // remaining, this posting brings it to 0 and finishes too, though nextDate may still be set.
    result.finished = frequency == FrequencyType::once
        || (result.remainingPayments && *result.remainingPayments < 1) || !result.nextDate
        || (endDate && !(*result.nextDate < *endDate));
    return result;
}

// nextDate is listed without a check against the end date or the remaining payments, which only
// decide whether another follows. Three remaining payments give at most three dates.
std::vector<QDate> scheduledPostingDates(
    QDate anchor, FrequencyType frequency, QDate nextDate, QDate upTo, const PostingDatesOptions &options)
{
    std::vector<QDate> dates;
    QDate current = nextDate;
    std::optional<int> remaining = options.remainingPayments;
    for (int steps = 0; steps < options.limit && current <= upTo; ++steps) {
        dates.push_back(current);
        const ScheduleAdvance step = advanceSchedule(anchor, options.endDate, frequency, current, remaining);
        if (step.finished)
            break;
        current = *step.nextDate;
        remaining = step.remainingPayments;
    }
    return dates;
}

} // namespace tl
