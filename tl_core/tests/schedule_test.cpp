/*
 * Checks the calendar arithmetic for repeating payments: which dates follow a given day, what a
 * schedule looks like after a posting, and which dates are due up to a day. Tables of fixed dates
 * cover month ends, leap days and end conditions, while one test compares single lookups with a
 * longer walk. The central rule is that fixed-step dates are counted from the anchor, so a short
 * month does not shift the later ones. Twice-a-month dates follow from the previous date instead.
 */
#include "tl_core/finance/schedule.h"

#include <gtest/gtest.h>

namespace tl {

// Lets GoogleTest print a readable value when a comparison fails. It is found by
// argument-dependent lookup, so it has to stay outside the unnamed namespace below.
void PrintTo(const ScheduleAdvance &a, std::ostream *os)
{
    *os << "{remaining " << (a.remainingPayments ? std::to_string(*a.remainingPayments) : "absent")
        << ", next " << (a.nextDate ? a.nextDate->toString(Qt::ISODate).toStdString() : "absent")
        << (a.finished ? ", finished}" : "}");
}

namespace {

using F = FrequencyType;
using Dates = std::vector<QDate>;

// The series starts at anchor, and after is exclusive: an occurrence on that very day is not
// returned. An empty expected list is a valid result, for example when count is zero or negative.
struct OccurrenceCase {
    FrequencyType frequency;
    QDate anchor;
    QDate after;
    int count;
    Dates expected;
};

// Monthly rows from 31 January give 28 February and then 31 March, because each date is clipped
// from the anchor's day and not from the clipped date before it. Twice a month pairs a day with
// one about half a month away: 10 with 25, 20 with 5, and 15 with the month's end. The row from 14
// January 2025 shows the chain: 14 February plus 15 days is 1 March, and from there it goes on
// with 16 March and 1 April.
const OccurrenceCase kOccurrenceCases[] = {
    {F::oneWeek, {2025, 1, 6}, {2025, 1, 8}, 2, {{2025, 1, 13}, {2025, 1, 20}}},
    {F::oneWeek, {2025, 1, 6}, {2025, 1, 5}, 2, {{2025, 1, 6}, {2025, 1, 13}}},
    {F::oneWeek, {2025, 1, 6}, {2025, 1, 6}, 1, {{2025, 1, 13}}},
    {F::oneWeek, {2025, 1, 6}, {2025, 1, 8}, 0, {}},
    {F::oneWeek, {2025, 1, 6}, {2025, 1, 8}, -3, {}},
    {F::oneMonth, {2025, 1, 31}, {2025, 1, 31}, 3, {{2025, 2, 28}, {2025, 3, 31}, {2025, 4, 30}}},
    {F::oneMonth, {2025, 1, 31}, {2025, 3, 15}, 2, {{2025, 3, 31}, {2025, 4, 30}}},
    {F::oneMonth, {2025, 1, 31}, {2025, 3, 31}, 2, {{2025, 4, 30}, {2025, 5, 31}}},
    {F::fourWeeks, {2025, 1, 1}, {2025, 3, 1}, 2, {{2025, 3, 26}, {2025, 4, 23}}},
    {F::oneDay, {2025, 1, 1}, {2025, 2, 28}, 2, {{2025, 3, 1}, {2025, 3, 2}}},
    {F::twoWeeks, {2024, 12, 20}, {2025, 1, 2}, 2, {{2025, 1, 3}, {2025, 1, 17}}},
    {F::threeWeeks, {2025, 1, 1}, {2025, 1, 22}, 1, {{2025, 2, 12}}},
    {F::twoMonths, {2024, 12, 31}, {2025, 1, 1}, 3, {{2025, 2, 28}, {2025, 4, 30}, {2025, 6, 30}}},
    {F::quarter, {2024, 11, 30}, {2025, 1, 1}, 2, {{2025, 2, 28}, {2025, 5, 30}}},
    {F::fourMonths, {2025, 1, 10}, {2025, 5, 10}, 1, {{2025, 9, 10}}},
    {F::sixMonths, {2024, 8, 31}, {2024, 9, 1}, 2, {{2025, 2, 28}, {2025, 8, 31}}},
    {F::oneYear, {2024, 2, 29}, {2024, 2, 29}, 4,
        {{2025, 2, 28}, {2026, 2, 28}, {2027, 2, 28}, {2028, 2, 29}}},
    {F::twoYears, {2024, 2, 29}, {2025, 1, 1}, 2, {{2026, 2, 28}, {2028, 2, 29}}},
    // Far from the anchor the index estimate must still land exactly.
    {F::oneMonth, {1990, 1, 31}, {2025, 2, 27}, 2, {{2025, 2, 28}, {2025, 3, 31}}},
    {F::oneWeek, {1990, 1, 1}, {2025, 1, 5}, 1, {{2025, 1, 6}}},
    {F::once, {2025, 3, 1}, {2025, 2, 28}, 3, {{2025, 3, 1}}},
    {F::once, {2025, 3, 1}, {2025, 3, 1}, 3, {}},
    {F::twiceAMonth, {2025, 1, 15}, {2025, 1, 15}, 5,
        {{2025, 1, 31}, {2025, 2, 15}, {2025, 2, 28}, {2025, 3, 15}, {2025, 3, 31}}},
    {F::twiceAMonth, {2025, 1, 1}, {2024, 12, 31}, 4,
        {{2025, 1, 1}, {2025, 1, 16}, {2025, 2, 1}, {2025, 2, 16}}},
    {F::twiceAMonth, {2025, 1, 10}, {2025, 1, 10}, 3, {{2025, 1, 25}, {2025, 2, 10}, {2025, 2, 25}}},
    {F::twiceAMonth, {2025, 1, 20}, {2025, 1, 20}, 3, {{2025, 2, 5}, {2025, 2, 20}, {2025, 3, 5}}},
    {F::twiceAMonth, {2025, 1, 14}, {2025, 1, 1}, 6,
        {{2025, 1, 14}, {2025, 1, 29}, {2025, 2, 14}, {2025, 3, 1}, {2025, 3, 16}, {2025, 4, 1}}},
    {F::twiceAMonth, {2024, 2, 15}, {2024, 2, 15}, 2, {{2024, 2, 29}, {2024, 3, 15}}},
};

TEST(NextOccurrences, FollowEveryFrequency)
{
    for (const auto &c : kOccurrenceCases) {
        // The frequency and both dates identify the failing row, since the rows have no names.
        EXPECT_EQ(nextOccurrences(c.frequency, c.anchor, c.after, c.count), c.expected)
            << valueName(c.frequency) << " from " << c.anchor.toString(Qt::ISODate).toStdString() << " after "
            << c.after.toString(Qt::ISODate).toStdString();
    }
}

// Walking one step at a time and asking far ahead must agree for every
// frequency with a fixed step: the index estimate may not skip or repeat.
TEST(NextOccurrences, EstimateAgreesWithAWalk)
{
    // once and twiceAMonth are left out because they have no fixed step.
    const F stepped[] = {F::oneDay, F::oneWeek, F::twoWeeks, F::threeWeeks, F::fourWeeks, F::oneMonth,
        F::twoMonths, F::quarter, F::fourMonths, F::sixMonths, F::oneYear, F::twoYears};
    for (const F frequency : stepped) {
        // These anchors fall on days that shorter months or common years lack, so the clipping is
        // exercised along with the estimate.
        for (const QDate anchor : {QDate(2023, 1, 31), QDate(2024, 2, 29), QDate(2023, 8, 30)}) {
            // Starting from the day before the anchor makes the anchor itself the first entry, as
            // the after date is exclusive.
            const Dates walk = nextOccurrences(frequency, anchor, anchor.addDays(-1), 40);
            ASSERT_EQ(walk.size(), 40u);
            for (std::size_t i = 1; i < walk.size(); ++i) {
                // Strictly rising dates rule out an occurrence that is repeated or out of order.
                ASSERT_LT(walk[i - 1], walk[i]) << valueName(frequency);
                // Asking just before, on, and just after an occurrence.
                EXPECT_EQ(nextOccurrences(frequency, anchor, walk[i].addDays(-1), 1), Dates {walk[i]})
                    << valueName(frequency) << " " << i;
                // Asked on an occurrence, the answer is the following one, never the same day
                // again.
                EXPECT_EQ(nextOccurrences(frequency, anchor, walk[i - 1], 1), Dates {walk[i]})
                    << valueName(frequency) << " " << i;
            }
        }
    }
}

TEST(NextOccurrences, TwiceAMonthWalkIsBounded)
{
    // More than 1000 years past the anchor the chain is not followed.
    EXPECT_TRUE(nextOccurrences(F::twiceAMonth, {1000, 1, 1}, {2100, 1, 1}, 1).empty());
    // 999 years are still followed. 1 January 2100 is the after date itself, so the answer is 16
    // January.
    EXPECT_EQ(nextOccurrences(F::twiceAMonth, {1101, 1, 1}, {2100, 1, 1}, 1), Dates {QDate(2100, 1, 16)});
}

// One posting on current lowers the remaining count by one and moves to the first date of the
// series after current. The result is finished when the count reaches zero or less, when the next
// date is on or after the end date, or when the frequency is once.
TEST(AdvanceSchedule, Steps)
{
    struct Case {
        const char *what;
        QDate anchor;
        std::optional<QDate> end;
        FrequencyType frequency;
        QDate current;
        std::optional<int> remaining;
        ScheduleAdvance expected;
    };
    // A finished schedule can still carry a next date: the last payment goes from 1 to 0 and yet
    // names 1 April. For twice a month the posting day leads, so 20 January gives 5 February
    // although the anchor is the 1st. A weekly posting on 8 January returns to the anchor's series
    // with 13 January.
    const Case cases[] = {
        {"continuous monthly", {2025, 1, 31}, {}, F::oneMonth, {2025, 2, 28}, {},
            {{}, QDate(2025, 3, 31), false}},
        {"count decreases", {2025, 1, 1}, {}, F::oneMonth, {2025, 1, 1}, 3, {2, QDate(2025, 2, 1), false}},
        {"last payment", {2025, 1, 1}, {}, F::oneMonth, {2025, 3, 1}, 1, {0, QDate(2025, 4, 1), true}},
        {"already none left", {2025, 1, 1}, {}, F::oneMonth, {2025, 3, 1}, 0, {-1, QDate(2025, 4, 1), true}},
        {"next on the end date", {2025, 1, 1}, QDate(2025, 4, 1), F::oneMonth, {2025, 3, 1}, {},
            {{}, QDate(2025, 4, 1), true}},
        {"next after the end date", {2025, 1, 1}, QDate(2025, 3, 15), F::oneMonth, {2025, 3, 1}, {},
            {{}, QDate(2025, 4, 1), true}},
        {"next before the end date", {2025, 1, 1}, QDate(2025, 4, 2), F::oneMonth, {2025, 3, 1}, {},
            {{}, QDate(2025, 4, 1), false}},
        {"once", {2025, 1, 1}, {}, F::once, {2025, 1, 1}, {}, {{}, {}, true}},
        {"once before its day", {2025, 1, 1}, {}, F::once, {2024, 12, 1}, 5, {4, QDate(2025, 1, 1), true}},
        {"twice a month continues from the posting", {2025, 1, 1}, {}, F::twiceAMonth, {2025, 1, 20}, {},
            {{}, QDate(2025, 2, 5), false}},
        {"weekly skip off the series", {2025, 1, 6}, {}, F::oneWeek, {2025, 1, 8}, {},
            {{}, QDate(2025, 1, 13), false}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(advanceSchedule(c.anchor, c.end, c.frequency, c.current, c.remaining), c.expected)
            << c.what;
}

// The third argument is the next date due and the fourth the last day to post, both inclusive.
// With 31 May as the last day that date is posted; with 30 May the list ends at 30 April.
TEST(ScheduledPostingDates, FromNextDateUpToTheDay)
{
    const QDate anchor(2025, 1, 31);
    EXPECT_EQ(scheduledPostingDates(anchor, F::oneMonth, {2025, 2, 28}, {2025, 5, 31}),
        (Dates {{2025, 2, 28}, {2025, 3, 31}, {2025, 4, 30}, {2025, 5, 31}}));
    EXPECT_EQ(scheduledPostingDates(anchor, F::oneMonth, {2025, 2, 28}, {2025, 5, 30}),
        (Dates {{2025, 2, 28}, {2025, 3, 31}, {2025, 4, 30}}));
    EXPECT_TRUE(scheduledPostingDates(anchor, F::oneMonth, {2025, 2, 28}, {2025, 2, 27}).empty());
    // The limit cuts the list from its end, so the earliest due date is the one kept.
    EXPECT_EQ(scheduledPostingDates(anchor, F::oneMonth, {2025, 2, 28}, {2025, 12, 31}, {.limit = 1}),
        Dates {QDate(2025, 2, 28)});
    EXPECT_TRUE(
        scheduledPostingDates(anchor, F::oneMonth, {2025, 2, 28}, {2025, 12, 31}, {.limit = 0}).empty());
}

TEST(ScheduledPostingDates, EndDateAndCountStopOnlyLaterDates)
{
    const QDate anchor(2025, 1, 1);
    // The end date is exclusive for later dates: 1 April itself is not posted, in line with
    // advanceSchedule calling a schedule finished when its next date equals the end.
    EXPECT_EQ(scheduledPostingDates(
                  anchor, F::oneMonth, {2025, 1, 1}, {2025, 12, 31}, {.endDate = QDate(2025, 4, 1)}),
        (Dates {{2025, 1, 1}, {2025, 2, 1}, {2025, 3, 1}}));
    // The count includes the next date itself, so 3 remaining payments give three dates and not
    // three more after the first.
    EXPECT_EQ(
        scheduledPostingDates(anchor, F::oneMonth, {2025, 1, 1}, {2025, 12, 31}, {.remainingPayments = 3}),
        (Dates {{2025, 1, 1}, {2025, 2, 1}, {2025, 3, 1}}));
    // The next date itself posts even past the end date or with no payments left.
    EXPECT_EQ(scheduledPostingDates(
                  anchor, F::oneMonth, {2025, 5, 1}, {2025, 12, 31}, {.endDate = QDate(2025, 4, 1)}),
        Dates {QDate(2025, 5, 1)});
    EXPECT_EQ(
        scheduledPostingDates(anchor, F::oneMonth, {2025, 5, 1}, {2025, 12, 31}, {.remainingPayments = 0}),
        Dates {QDate(2025, 5, 1)});
    // A single payment gives its one date however far the last day lies ahead.
    EXPECT_EQ(
        scheduledPostingDates(anchor, F::once, {2025, 1, 1}, {2025, 12, 31}), Dates {QDate(2025, 1, 1)});
    EXPECT_EQ(scheduledPostingDates(anchor, F::twiceAMonth, {2025, 1, 1}, {2025, 2, 28}),
        (Dates {{2025, 1, 1}, {2025, 1, 16}, {2025, 2, 1}, {2025, 2, 16}}));
}

TEST(ScheduledPostingDates, LimitBoundsALongCatchUp)
{
    const QDate anchor(1990, 1, 1);
    // More than 12,000 days are due here, so the default limit of 5000 is what ends the list. The
    // first entry is the anchor, which puts the last one 4999 days later.
    const Dates daily = scheduledPostingDates(anchor, F::oneDay, anchor, {2025, 1, 1});
    ASSERT_EQ(daily.size(), 5000u);
    EXPECT_EQ(daily.back(), anchor.addDays(4999));
    // A limit given by the caller may exceed the default.
    EXPECT_EQ(
        scheduledPostingDates(anchor, F::oneDay, anchor, {2100, 1, 1}, {.limit = 20000}).size(), 20000u);
}

} // namespace
} // namespace tl
