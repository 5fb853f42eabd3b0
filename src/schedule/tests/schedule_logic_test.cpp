// The schedule logic that needs no document: next dates after an edit, the
// calendar's days and walks, and the words of amounts.
#include "tl_schedule/next_date_edit.h"
#include "tl_schedule/schedule_calendar.h"
#include "tl_schedule/scheduled_amount.h"

#include "tl_l10n/app_localizations.h"
#include "tl_store/new_transaction.h"

#include <gtest/gtest.h>

namespace tl::schedule {
namespace {

// A withdrawal of 10, built in memory and never stored. Without a last posted date the row stands
// for a schedule that has posted nothing, even when its next date has moved past the anchor
// because occurrences were skipped.
db::ScheduledTransaction scheduleRow(QDate anchor, QDate next, FrequencyType frequency,
    std::optional<QDate> lastPosted = std::nullopt, std::int64_t id = 1)
{
    db::ScheduledTransaction s;
    s.id = id;
    s.type = code(TransactionType::withdrawal);
    s.amount = Decimal(10);
    s.anchorDate = anchor;
    s.nextDate = next;
    s.frequencyCode = code(frequency);
    s.lastPostedDate = lastPosted;
    return s;
}

// A refusal carries the format it will word its date with, and that format is part of the
// comparison, so expected and actual values share this one.
const AtelioDateFormat dates;

// An edited schedule must not book again a period the old one already used. The new series
// therefore goes on after the later of two floors: the last posted date, and the old series' last
// occurrence before its next date.
TEST(NextDateForEdit, CarriesTheNewSeriesOnAfterWhatTheOldOneUsed)
{
    const QDate jan15(2024, 1, 15), feb15(2024, 2, 15), mar15(2024, 3, 15);
    struct Case {
        const char *name;
        db::ScheduledTransaction row;
        QDate anchor;
        FrequencyType frequency;
        // One of three answers: keep the stored next date, take a computed one, or refuse because
        // the new series has nothing after its floor.
        NextDateEdit expected;
    };
    // Weekly from 15 January runs 12 and then 19 February, so the first day after a floor of 15
    // February is the 19th. It makes no difference whether that floor was posted or skipped. In
    // the later-floor case the next date of 15 April means 15 March is used up, and the weekly
    // series goes on from 18 March, although the last posting was in January.
    const Case cases[] = {
        {"same anchor and frequency", scheduleRow(jan15, mar15, FrequencyType::oneMonth, feb15), jan15,
            FrequencyType::oneMonth, NextDateUnchanged {}},
        {"posted twice, now weekly", scheduleRow(jan15, mar15, FrequencyType::oneMonth, feb15), jan15,
            FrequencyType::oneWeek, NextDateComputed {QDate(2024, 2, 19)}},
        {"skipped twice, now weekly", scheduleRow(jan15, mar15, FrequencyType::oneMonth), jan15,
            FrequencyType::oneWeek, NextDateComputed {QDate(2024, 2, 19)}},
        {"never moved on takes the past anchor", scheduleRow(jan15, jan15, FrequencyType::oneMonth),
            QDate(2023, 6, 1), FrequencyType::oneWeek, NextDateComputed {QDate(2023, 6, 1)}},
        // Skipped after the last posting: the later floor bounds the series.
        {"a later floor wins", scheduleRow(jan15, QDate(2024, 4, 15), FrequencyType::oneMonth, jan15), jan15,
            FrequencyType::oneWeek, NextDateComputed {QDate(2024, 3, 18)}},
        {"once, moved back onto its posted day", scheduleRow(jan15, jan15, FrequencyType::once, jan15),
            jan15.addDays(-3), FrequencyType::once,
            NextDateRefused {.posted = true, .bound = jan15, .format = dates}},
        {"once, moved later", scheduleRow(jan15, jan15, FrequencyType::once, jan15), QDate(2024, 2, 1),
            FrequencyType::once, NextDateComputed {QDate(2024, 2, 1)}},
        // Posted off its anchor's half-month chain: only the posted day bounds it.
        {"twice a month off its chain",
            scheduleRow(QDate(2024, 1, 1), QDate(2024, 3, 4), FrequencyType::twiceAMonth, QDate(2024, 2, 18)),
            QDate(2024, 1, 1), FrequencyType::oneWeek, NextDateComputed {QDate(2024, 2, 19)}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(nextDateForEdit(dates, c.row, c.anchor, c.frequency), c.expected) << c.name;
}

TEST(NextDateForEdit, ARefusalNamesItsBound)
{
    const AppLocalizationsEn en;
    const NextDateRefused posted {.posted = true, .bound = QDate(2024, 1, 15), .format = dates};
    EXPECT_EQ(posted.reasonIn(en),
        QStringLiteral("No occurrence of the new schedule falls after the last posted date (%1).")
            .arg(dates.shortText(QDate(2024, 1, 15))));
    // With posted left at false the bound is an occurrence that was only scheduled, perhaps
    // skipped, and the reason must not call it posted.
    const NextDateRefused scheduled {.bound = QDate(2024, 1, 15), .format = dates};
    EXPECT_TRUE(scheduled.reasonIn(en).contains(QStringLiteral("last scheduled occurrence")));
}

TEST(CalendarMonths, GridStartsOnTheFirstWeekdayAndSpansSixWeeks)
{
    // September 2024 begins on a Sunday; February 2026 on a Sunday with 28 days.
    const auto sundayFirst = calendarGridDays(QDate(2024, 9, 1), 0);
    // Always six rows of seven days, however many the month needs, so the grid keeps its height
    // from month to month.
    ASSERT_EQ(sundayFirst.size(), 42u);
    EXPECT_EQ(sundayFirst.front(), QDate(2024, 9, 1));
    // With Monday first, the Sunday of 1 September is the last day of its row, so the grid reaches
    // back to 26 August.
    EXPECT_EQ(calendarGridDays(QDate(2024, 9, 1), 1).front(), QDate(2024, 8, 26));
    const auto february = calendarGridDays(QDate(2026, 2, 1), 0);
    // February 2026 fills exactly four rows from the first cell. Index 28 is therefore 1 March,
    // and the two rows left over end on 14 March.
    EXPECT_EQ(february.back(), QDate(2026, 3, 14));
    EXPECT_EQ(february[28], QDate(2026, 3, 1));

    // A day the target month lacks becomes that month's last day: the 29th in the leap year 2024,
    // the 28th in 2025. The same goes for a move across the year's end.
    EXPECT_EQ(sameDayInMonth(QDate(2024, 3, 31), -1), QDate(2024, 2, 29));
    EXPECT_EQ(sameDayInMonth(QDate(2025, 3, 31), -1), QDate(2025, 2, 28));
    EXPECT_EQ(sameDayInMonth(QDate(2024, 1, 15), 1), QDate(2024, 2, 15));
    EXPECT_EQ(sameDayInMonth(QDate(2024, 11, 30), 3), QDate(2025, 2, 28));

    const QDate today(2025, 6, 18);
    EXPECT_EQ(calendarFirstMonth({}, today), QDate(2025, 6, 1));
    auto overdue = scheduleRow(QDate(2024, 1, 2), QDate(2025, 2, 9), FrequencyType::oneMonth);
    auto trashed = scheduleRow(QDate(2024, 1, 2), QDate(2024, 2, 9), FrequencyType::oneMonth, {}, 2);
    trashed.deletedAt = QDateTime(QDate(2025, 1, 1), QTime(0, 0));
    // The overdue schedule pulls the first month back to February 2025, so its missed date can be
    // reached. The trashed one has an earlier next date, in February 2024, but doesn't count.
    EXPECT_EQ(calendarFirstMonth({overdue, trashed}, today), QDate(2025, 2, 1));
    const QDate last = calendarLastMonth(today);
    EXPECT_EQ(last, QDate(2030, 6, 1));
    // The bounds are first days that stand for whole months, so 30 June 2030 is still inside
    // although the last month is given as 1 June.
    EXPECT_TRUE(calendarHolds(QDate(2030, 6, 30), QDate(2025, 2, 1), last));
    EXPECT_FALSE(calendarHolds(QDate(2030, 7, 1), QDate(2025, 2, 1), last));
    EXPECT_FALSE(calendarHolds(QDate(2025, 1, 31), QDate(2025, 2, 1), last));
}

TEST(CalendarMonths, FirstWeekdayFollowsTheCountry)
{
    // Index 0 is Sunday and 6 is Saturday. The country alone decides: either separator and lower
    // case are accepted, the former codes ZR and BU still work, and a locale without a country
    // gives no answer, so that the caller can choose.
    const std::pair<const char *, std::optional<int>> cases[] = {{"en_US", 0}, {"ar-EG", 6}, {"dv_MV", 5},
        {"de_DE", 1}, {"fr_ZR", 1}, {"my_BU", 0}, {"en_gb", 1}, {"fr", std::nullopt}, {"en_", std::nullopt}};
    for (const auto &[locale, expected] : cases)
        EXPECT_EQ(firstDayOfWeekIndexFor(QString::fromLatin1(locale)), expected) << locale;
    EXPECT_EQ(firstDayOfWeekIndexFor(std::nullopt), std::nullopt);
}

TEST(OccurrenceCache, WalksOnceListsByIdAndDropsWhatIsGone)
{
    ScheduleOccurrenceCache cache;
    const QDate today(2025, 6, 18);
    auto monthly = scheduleRow(QDate(2025, 1, 10), QDate(2025, 6, 10), FrequencyType::oneMonth, {}, 7);
    auto weekly = scheduleRow(QDate(2025, 6, 3), QDate(2025, 6, 10), FrequencyType::oneWeek, {}, 3);
    // Two payments left give 10 and 17 June; without the limit the 24th would follow. The 10th is
    // shared with the monthly schedule, so the map holds two days and not three.
    weekly.remainingPayments = 2;
    weekly.amount = Decimal(99);

    auto days = cache.byDay({monthly, weekly}, QDate(2025, 6, 1), QDate(2025, 6, 30), nullptr, today);
    ASSERT_EQ(days.size(), 2u); // the weekly one stops after its two payments
    // A reference into the map, good only until days is assigned again further down.
    const QList<CalendarEntry> &tenth = days.at(QDate(2025, 6, 10));
    ASSERT_EQ(tenth.size(), 2);
    // The weekly schedule was passed second but has the lower id, so the order within a day
    // doesn't depend on the order of the input.
    EXPECT_EQ(tenth[0].schedule.id, 3);
    // The 10th is both the stored next date and before today, the 18th. Later dates of the same
    // walk are not marked as next.
    EXPECT_TRUE(tenth[0].isNext && tenth[0].overdue);
    EXPECT_EQ(tenth[0].amount(), Decimal(99));
    EXPECT_FALSE(days.at(QDate(2025, 6, 17)).front().isNext);
    // One walk for each schedule, however many days it yields.
    EXPECT_EQ(cache.walksMade(), 2);

    // Another look inside the walked horizon walks nothing again.
    (void)cache.byDay({monthly, weekly}, QDate(2025, 7, 1), QDate(2025, 7, 31), nullptr, today);
    EXPECT_EQ(cache.walksMade(), 2);
    // A new frequency is a new walk; a schedule no longer given loses its walk.
    monthly.frequencyCode = code(FrequencyType::twoWeeks);
    days = cache.byDay({monthly}, QDate(2025, 6, 1), QDate(2025, 6, 30), nullptr, today);
    EXPECT_EQ(cache.walksMade(), 3);
    // Every two weeks from 10 January comes to 13 and 27 June. The stored next date of 10 June is
    // off that chain but is still listed, as it is the one that will be booked next.
    EXPECT_EQ(days.size(), 3u); // its next date, then the 13th and 27th of its chain
    EXPECT_FALSE(cache.holdsWalkOf(3));
    monthly.deletedAt = QDateTime(today, QTime(0, 0));
    // A trashed schedule is dropped even though it is still in the list, and its walk goes with
    // it.
    EXPECT_TRUE(cache.byDay({monthly}, QDate(2025, 6, 1), QDate(2025, 6, 30), nullptr, today).empty());
    EXPECT_FALSE(cache.holdsWalkOf(7));
}

TEST(ScheduleAmountWords, LabelsAndReasons)
{
    auto s = scheduleRow(QDate(2025, 1, 1), QDate(2025, 1, 1), FrequencyType::oneMonth);
    s.comment = QStringLiteral("  Rent  ");
    // The label takes the first text that isn't blank once trimmed: the third argument, then the
    // schedule's comment, then the account name. Here the third is only spaces, so the comment
    // wins.
    EXPECT_EQ(scheduleLabel(s, QStringLiteral("Checking"), QStringLiteral("   ")), QStringLiteral("Rent"));
    EXPECT_EQ(scheduleLabel(s, QStringLiteral("Checking"), QStringLiteral(" Landlord ")),
        QStringLiteral("Landlord"));
    s.comment.clear();
    EXPECT_EQ(scheduleLabel(s, QStringLiteral("Checking")), QStringLiteral("Checking"));

    const AppLocalizationsEn en;
    EXPECT_EQ(scheduleFormulaReason(en, AmountExpressionFault::unknownAccount, QStringLiteral("Savings")),
        QStringLiteral("no account is named “Savings”"));
    // A fault without a detail still gives a full sentence, with empty quotes where the detail
    // would stand.
    EXPECT_EQ(scheduleFormulaReason(en, AmountExpressionFault::badDate, std::nullopt),
        QStringLiteral("“” is not a date"));
    EXPECT_EQ(scheduleFormulaReason(en, AmountExpressionFault::notCalculable, std::nullopt),
        QStringLiteral("something it needs is missing or wrong"));

    // A formula without a source cannot be worked out; stored amounts need none.
    EXPECT_EQ(scheduleAmountOn(s, QDate(2025, 1, 1), nullptr).amount, Decimal(10));
    EXPECT_FALSE(scheduleHasNoAmount(s));
    s.amount = Decimal();
    EXPECT_TRUE(scheduleHasNoAmount(s));
    s.amountExpression = QStringLiteral("Balance(\"Checking\")");
    // A formula counts as an amount even beside a stored zero, because its value is known only
    // when it is worked out for a day.
    EXPECT_FALSE(scheduleHasNoAmount(s));
    const db::ScheduleWorkedOut none = scheduleAmountOn(s, QDate(2025, 1, 1), nullptr);
    // Without a source the amount stays empty and a fault is set. The stored zero is not used in
    // its place, so a caller can tell "unknown" from "nothing".
    EXPECT_FALSE(none.amount);
    EXPECT_EQ(none.fault, AmountExpressionFault::notCalculable);
}

} // namespace
} // namespace tl::schedule
