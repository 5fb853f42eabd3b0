/*
 * Checks the budget arithmetic step by step, mostly with tables of cases. A stored code gives a
 * period, a period and a moment give a window of whole days, and a limit is scaled to such a range
 * and joined by month records. The later tests put these steps together: categoryBudgets works per
 * category, rolledUpBudgets per top-level name, and budgetFigures per path prefix, where actuals
 * come from a callback. Spending is negative throughout, and quotients are cut after 20 decimal
 * places, not rounded, so the expected values are compared exactly.
 */
#include "tl_core/finance/budget_engine.h"
#include "tl_core/finance/budget_figures.h"
#include "tl_core/finance/budget_period.h"

#include <QDateTime>
#include <QTimeZone>

#include "test_values.h"

#include <gtest/gtest.h>

#include <map>

#include <vector>

namespace tl {
namespace {

using P = BudgetPeriod;

QDate day(const char *iso)
{
    return QDate::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

// Both ends belong to the range, so 1 to 10 June is ten days. Some cases pass the ends in reverse
// to get an empty range.
DateRange range(const char *first, const char *last)
{
    return DateRange(day(first), day(last));
}

// Midday keeps the moment well away from both day boundaries.
QDateTime noon(const char *iso)
{
    return QDateTime(day(iso), QTime(12, 0));
}

TEST(BudgetPeriod, ReadsStoredCodesWithMonthAsDefault)
{
    EXPECT_EQ(budgetPeriodFromCode(10), P::halfMonth);
    EXPECT_EQ(budgetPeriodFromCode(1), P::oneWeek);
    // A missing code and the numbers on either side of the known ones all fall back to the month
    // instead of failing.
    for (const std::optional<int> unknown : {std::optional<int>(), std::optional(0), std::optional(11)})
        EXPECT_EQ(budgetPeriodFromCode(unknown), P::oneMonth);
    // Every listed period must survive the trip to its code and back, so a new entry is covered
    // without touching this test.
    for (const auto &entry : CodedEnum<P>::values)
        EXPECT_EQ(budgetPeriodFromCode(code(entry.value)), entry.value) << entry.name;
    EXPECT_EQ(code(P::oneYear), 9);
    EXPECT_EQ(toString(P::halfMonth), QStringLiteral("BudgetPeriod.halfMonth"));
}

TEST(BudgetPeriod, CurrentWindowHoldsTheDay)
{
    struct Case {
        P period;
        const char *day, *first, *last;
    };
    // Weeks run Monday to Sunday, also across New Year. The other windows are counted from 1
    // January or the start of the month, and the count restarts each year. For two weeks, 31
    // December 2025 lies 26 * 14 = 364 days after 1 January, so it opens a window that runs on to
    // 13 January, while 1 January 2026 opens its own. Nine months behave alike: October 2026 to
    // June 2027 overlaps the window that starts in January 2027.
    const Case cases[] = {
        {P::oneWeek, "2025-06-15", "2025-06-09", "2025-06-15"}, // Sunday
        {P::oneWeek, "2025-06-09", "2025-06-09", "2025-06-15"}, // Monday
        {P::oneWeek, "2025-01-01", "2024-12-30", "2025-01-05"},
        {P::twoWeeks, "2025-12-31", "2025-12-31", "2026-01-13"},
        {P::twoWeeks, "2026-01-01", "2026-01-01", "2026-01-14"},
        {P::twoWeeks, "2026-01-15", "2026-01-15", "2026-01-28"},
        {P::halfMonth, "2025-02-15", "2025-02-01", "2025-02-15"},
        {P::halfMonth, "2025-02-16", "2025-02-16", "2025-02-28"},
        {P::halfMonth, "2024-02-29", "2024-02-16", "2024-02-29"},
        {P::oneMonth, "2025-02-10", "2025-02-01", "2025-02-28"},
        {P::twoMonths, "2025-04-30", "2025-03-01", "2025-04-30"},
        {P::threeMonths, "2025-08-01", "2025-07-01", "2025-09-30"},
        {P::fourMonths, "2025-05-01", "2025-05-01", "2025-08-31"},
        {P::sixMonths, "2025-12-31", "2025-07-01", "2025-12-31"},
        {P::nineMonths, "2026-11-05", "2026-10-01", "2027-06-30"},
        {P::nineMonths, "2026-09-05", "2026-01-01", "2026-09-30"},
        {P::oneYear, "2025-07-04", "2025-01-01", "2025-12-31"},
    };
    for (const Case &c : cases) {
        // The first and last second of a day must give the same window, so the time of day cannot
        // shift an edge.
        for (const QTime time : {QTime(0, 0), QTime(23, 59, 59)}) {
            const DateRange window = currentWindow(c.period, QDateTime(day(c.day), time));
            EXPECT_EQ(window.start(), day(c.first)) << toString(c.period).toStdString() << " " << c.day;
            EXPECT_EQ(window.end(), day(c.last)) << toString(c.period).toStdString() << " " << c.day;
        }
    }
}

TEST(BudgetPeriod, CurrentWindowTakesTheDayOnTheClock)
{
    const NamedLocalZone zurich(QTimeZone("Europe/Zurich"));
    const NamedLocalZone utc(QTimeZone::utc());
    const QDateTime lateSunday(day("2025-06-15"), QTime(23, 30), Qt::UTC); // Monday 01:30 in Zurich
    // One instant falls into two different weeks: the zone passed in decides the calendar day, and
    // the period is then applied to that day.
    EXPECT_EQ(
        currentWindow(P::oneWeek, lateSunday, zurich).toString(), QStringLiteral("2025-06-16..2025-06-22"));
    EXPECT_EQ(
        currentWindow(P::oneWeek, lateSunday, utc).toString(), QStringLiteral("2025-06-09..2025-06-15"));
}

TEST(BudgetEngine, ScalesAnOwnLimitToTheRange)
{
    struct Case {
        const char *limit;
        P period;
        const char *first, *last, *scaled;
    };
    // Periods made of months charge each month its share by days: 300 over 10 of June's 30 days is
    // 100, and 900 for nine months gives 100 for a full January. Across months the shares add up,
    // so 20 January to 10 February is 100 * (12/31 + 10/28). A half-month limit counts twice per
    // month. Weekly limits go by days alone: 70 / 7 * 10 = 100. A reversed range gives zero, and
    // negative limits are cut toward zero.
    const Case cases[] = {
        {"300", P::oneMonth, "2025-06-01", "2025-06-10", "100"},
        {"100", P::oneMonth, "2025-02-01", "2025-02-10", "35.71428571428571428571"},
        // Summed exactly across months, then cut once.
        {"100", P::oneMonth, "2025-01-20", "2025-02-10", "74.42396313364055299539"},
        {"100", P::oneMonth, "2024-12-01", "2025-01-31", "200"},
        {"31", P::oneMonth, "2025-01-05", "2025-01-05", "1"},
        {"50", P::halfMonth, "2025-06-01", "2025-06-30", "100"},
        {"70", P::oneWeek, "2025-06-01", "2025-06-10", "100"},
        {"10", P::oneWeek, "2025-06-01", "2025-06-03", "4.28571428571428571428"},
        {"70", P::twoWeeks, "2025-06-01", "2025-06-10", "50"},
        {"-300", P::threeMonths, "2025-01-01", "2025-01-31", "-100"},
        {"-100", P::oneMonth, "2025-02-01", "2025-02-10", "-35.71428571428571428571"},
        {"900", P::nineMonths, "2025-01-01", "2025-01-31", "100"},
        {"1200", P::oneYear, "2025-01-01", "2025-12-31", "1200"},
        {"1200", P::oneYear, "2025-03-01", "2025-03-31", "100"},
        {"300", P::oneMonth, "2025-06-10", "2025-06-01", "0"},
        {"70", P::oneWeek, "2025-06-10", "2025-06-01", "0"},
        {"70", P::twoWeeks, "2025-06-10", "2025-06-09", "0"},
    };
    for (const Case &c : cases) {
        const Decimal scaled = scaledOwnLimit(d(c.limit), c.period, range(c.first, c.last));
        EXPECT_EQ(scaled, d(c.scaled)) << c.limit << " " << toString(c.period).toStdString() << " " << c.first
                                       << ".." << c.last << ": " << scaled;
    }
}

TEST(BudgetEngine, ProratesAMonthRecordByItsDaysInTheRange)
{
    struct Case {
        const char *limit, *month, *first, *last, *prorated;
    };
    // The limit is spread over the days of its own month, and only those inside the range count:
    // 280 * 10 / 28 = 100. A range that covers the whole month yields the full limit, one that
    // misses it yields zero. The last case shows the cut, as 1/31 goes on with an 8 after the last
    // digit kept.
    const Case cases[] = {
        {"280", "2025-02-01", "2025-02-01", "2025-02-10", "100"},
        {"280", "2025-02-17", "2025-02-01", "2025-02-10", "100"}, // only year and month count
        {"-93", "2025-03-01", "2025-01-15", "2025-06-30", "-93"},
        {"100", "2025-03-01", "2025-02-01", "2025-02-28", "0"},
        {"100", "2025-02-01", "2025-02-10", "2025-02-01", "0"},
        {"1", "2025-01-01", "2025-01-01", "2025-01-01", "0.03225806451612903225"},
    };
    for (const Case &c : cases) {
        const Decimal prorated = recordBudget(d(c.limit), day(c.month), range(c.first, c.last));
        EXPECT_EQ(prorated, d(c.prorated))
            << c.month << " over " << c.first << ".." << c.last << ": " << prorated;
    }
    // A null month yields zero, not an error.
    EXPECT_EQ(recordBudget(d("100"), QDate(), range("2025-02-01", "2025-02-28")), Decimal());
}

TEST(BudgetEngine, AddsOwnLimitAndMonthRecordsPerCategory)
{
    const std::vector<BudgetCategory> categories = {
        {.id = 1, .path = QStringLiteral("Food"), .limit = d("-300"), .period = P::oneMonth},
        {.id = 2, .path = QStringLiteral("Rent"), .limit = d("0"), .period = P::oneWeek},
        {.id = 3, .path = QStringLiteral("Car"), .limit = d("0"), .period = P::oneMonth},
    };
    const std::vector<BudgetMonthRecord> records = {
        {.categoryId = 1, .month = day("2025-06-01"), .limit = d("-30")},
        {.categoryId = 2, .month = day("2025-07-01"), .limit = d("-900")}, // outside the range
        {.categoryId = 1, .month = day("2025-06-20"), .limit = d("-15")},
        {.categoryId = 9, .month = day("2025-06-01"), .limit = d("-1000")}, // no such category
    };
    // Ten of June's 30 days are in range: -300 becomes -100, and the two June records together
    // give (-30 - 15) / 3 = -15. Rent's record lies in July and adds nothing, yet still sets
    // hasMonthRecords, as the flag tells that a record exists and not that it counts. A zero limit
    // is no own limit, and the record for category 9 is dropped.
    const std::vector<CategoryBudget> expected = {
        {.categoryId = 1,
            .path = QStringLiteral("Food"),
            .ownLimit = d("-100"),
            .monthLimits = d("-15"),
            .hasOwnLimit = true,
            .hasMonthRecords = true},
        {.categoryId = 2, .path = QStringLiteral("Rent"), .hasOwnLimit = false, .hasMonthRecords = true},
        {.categoryId = 3, .path = QStringLiteral("Car"), .hasOwnLimit = false, .hasMonthRecords = false},
    };
    EXPECT_EQ(categoryBudgets(categories, range("2025-06-01", "2025-06-10"), records), expected);
}

TEST(BudgetEngine, SharesAreCutAndAbsentWithoutBudget)
{
    // Without a budget there is nothing to divide by, so the answer is empty and not zero.
    // Otherwise it is a percentage that keeps the sign of the quotient: -50 of -200 is 25.
    EXPECT_EQ(budgetShare(d("50"), d("0")), std::nullopt);
    EXPECT_EQ(budgetShare(d("1"), d("3")), d("33.33333333333333333333"));
    EXPECT_EQ(budgetShare(d("1"), d("-3")), d("-33.33333333333333333333"));
    EXPECT_EQ(budgetShare(d("-50"), d("-200")), d("25"));
    EXPECT_EQ(budgetShare(d("0"), d("7")), d("0"));
}

TEST(BudgetEngine, TopLevelNameIsThePartBeforeTheFirstColon)
{
    // A colon in first place does not split, since the name before it would be empty; ":X"
    // therefore stays whole.
    const std::pair<const char *, const char *> cases[] = {
        {"A:B:C", "A"},
        {":X", ":X"},
        {"", ""},
        {"A", "A"},
        {"A:", "A"},
        {"A::B", "A"},
    };
    for (const auto &[path, top] : cases)
        EXPECT_EQ(topLevelName(QString::fromLatin1(path)), QString::fromLatin1(top)) << path;
}

CategoryBudget budgetOf(
    std::int64_t id, const char *path, const char *own, const char *months, bool hasRecords = false)
{
    // hasOwnLimit follows from the amount, but hasMonthRecords is passed separately, so a month
    // amount can be given with the flag left false.
    return {.categoryId = id,
        .path = QString::fromLatin1(path),
        .ownLimit = d(own),
        .monthLimits = d(months),
        .hasOwnLimit = !d(own).isZero(),
        .hasMonthRecords = hasRecords};
}

TEST(BudgetEngine, RollsUpToTopLevelNamesInFirstSeenOrder)
{
    const std::vector<CategoryBudget> budgets = {
        budgetOf(7, "A:B", "-10", "-1", true),
        budgetOf(5, "C:D", "0", "0"),
        budgetOf(3, "A", "0", "-2"),
        budgetOf(8, "A:E", "-20", "0"),
        budgetOf(6, "C:F", "0", "0"),
    };
    // A collects -10 + 0 - 20 = -30 of own limits and -1 - 2 = -3 of month limits, and each flag
    // is set as soon as one member has it. The id comes from the entry whose path is exactly "A",
    // though it is third in the list. C has only subcategories, so it has no id, and it stays in
    // the result despite its zero sums.
    const std::vector<CategoryBudget> expected = {
        {.categoryId = 3,
            .path = QStringLiteral("A"),
            .ownLimit = d("-30"),
            .monthLimits = d("-3"),
            .hasOwnLimit = true,
            .hasMonthRecords = true},
        {.categoryId = std::nullopt, .path = QStringLiteral("C")},
    };
    EXPECT_EQ(rolledUpBudgets(budgets), expected);

    // A single subcategory is still reported under its top-level name, with its limit but without
    // its id.
    const std::vector<CategoryBudget> subOnly = {budgetOf(7, "A:B", "-10", "0")};
    const std::vector<CategoryBudget> rolled = rolledUpBudgets(subOnly);
    ASSERT_EQ(rolled.size(), 1U);
    EXPECT_EQ(rolled[0].path, QStringLiteral("A"));
    EXPECT_EQ(rolled[0].categoryId, std::nullopt);
    EXPECT_EQ(rolled[0].ownLimit, d("-10"));
    EXPECT_TRUE(rolled[0].hasOwnLimit);
}

TEST(BudgetFigure, UsedOverAndFractionFollowTheBudgetSign)
{
    struct Case {
        const char *budget, *actual, *used;
        bool over;
        double fraction;
    };
    // With a negative or zero budget, used is the actual with its sign turned; with a positive one
    // it is the actual itself. Only a negative budget can be over, and only beyond its size: -250
    // against -200 is, exactly -200 is not, and 250 against 200 is not. The fraction is used
    // divided by the budget's size, so a refund of 50 gives -50 / 200 = -0.25, and a zero budget
    // gives 0.
    const Case cases[] = {
        {"-200", "-250", "250", true, 1.25},
        {"200", "250", "250", false, 1.25},
        {"0", "-30", "30", false, 0.0},
        {"-200", "-200", "200", false, 1.0},
        {"-200", "50", "-50", false, -0.25},
        {"200", "-20", "-20", false, -0.1},
    };
    for (const Case &c : cases) {
        const BudgetFigure figure {.path = QStringLiteral("A"), .budget = d(c.budget), .actual = d(c.actual)};
        EXPECT_EQ(figure.used(), d(c.used)) << c.budget << " " << c.actual;
        EXPECT_EQ(figure.isOver(), c.over) << c.budget << " " << c.actual;
        EXPECT_DOUBLE_EQ(figure.fraction(), c.fraction) << c.budget << " " << c.actual;
    }
}

// Hands out fixed actuals per window and counts how often each window is asked for.
struct FakeActuals {
    // The key is the first and last day of a window; the value maps category ids to amounts.
    std::map<std::pair<QDate, QDate>, QHash<std::int64_t, Decimal>> byWindow;
    std::map<std::pair<QDate, QDate>, int> calls;

    // The callback holds a pointer to this object, which must therefore stay in place while the
    // callback is in use.
    BudgetActualsFor fn()
    {
        return [this](const DateRange &r) {
            const std::pair key {r.start(), r.end()};
            ++calls[key];
            // A window with no entry gives an empty hash, so tests that don't care about actuals
            // need not set any.
            return byWindow[key];
        };
    }
};

// Points into the given vector, so it is valid only as long as that is. Null means no such path;
// the callers dereference directly and must ask for paths they know exist.
const BudgetFigure *figureOf(const std::vector<BudgetFigure> &figures, const char *path)
{
    for (const BudgetFigure &f : figures) {
        if (f.path == QLatin1String(path))
            return &f;
    }
    return nullptr;
}

TEST(BudgetFigures, FiguresEveryPrefixOverItsWindowOnce)
{
    // "Foodstuff" begins with "Food" but has no colon after it, so it must not count toward Food.
    // "Car:Fuel" has no parent category, and still brings about a figure for "Car".
    const std::vector<BudgetCategory> categories = {
        {.id = 1, .path = QStringLiteral("Food"), .limit = d("-300"), .period = P::oneMonth},
        {.id = 2, .path = QStringLiteral("Food:Groceries"), .limit = d("-70"), .period = P::oneWeek},
        {.id = 3, .path = QStringLiteral("Food:Out"), .limit = d("0"), .period = P::oneWeek},
        {.id = 4, .path = QStringLiteral("Car:Fuel"), .limit = d("-60"), .period = P::oneMonth},
        {.id = 5, .path = QStringLiteral("Foodstuff"), .limit = d("-5"), .period = P::oneMonth},
    };
    const std::vector<BudgetMonthRecord> records = {
        {.categoryId = 3, .month = day("2025-06-01"), .limit = d("-90")},
    };
    const std::pair june {day("2025-06-01"), day("2025-06-30")};
    const std::pair week {day("2025-06-09"), day("2025-06-15")};
    FakeActuals actuals;
    // Groceries has different amounts for June and for the week, so a figure that used the wrong
    // window would show.
    actuals.byWindow[june] = {{1, d("-10")}, {2, d("-200")}, {3, d("-50")}, {4, d("-70")}, {5, d("-1000")}};
    actuals.byWindow[week] = {{2, d("-80")}};

    // Wednesday 11 June lies in both windows above. Each figure takes its budget and its actuals
    // over the window of its own period, including those of its subcategories: Food sums -10 - 200
    // - 50 = -260 over June.
    const std::vector<BudgetFigure> figures
        = budgetFigures(categories, actuals.fn(), records, noon("2025-06-11"));

    const std::vector<BudgetFigure> expected = {
        // -300 own, -70 a week over 30 days, -90 of the record
        {.path = QStringLiteral("Food"), .period = P::oneMonth, .budget = d("-690"), .actual = d("-260")},
        {.path = QStringLiteral("Food:Groceries"),
            .period = P::oneWeek,
            .budget = d("-70"),
            .actual = d("-80")},
        // no own limit: the month, whatever the stored period
        {.path = QStringLiteral("Food:Out"), .period = P::oneMonth, .budget = d("-90"), .actual = d("-50")},
        // no category of its own
        {.path = QStringLiteral("Car"), .period = P::oneMonth, .budget = d("-60"), .actual = d("-70")},
        {.path = QStringLiteral("Car:Fuel"), .period = P::oneMonth, .budget = d("-60"), .actual = d("-70")},
        {.path = QStringLiteral("Foodstuff"), .period = P::oneMonth, .budget = d("-5"), .actual = d("-1000")},
    };
    EXPECT_EQ(figures, expected);
    // Over for its week, -80 against -70, while Food with -260 of -690 is not.
    EXPECT_TRUE(figureOf(figures, "Food:Groceries")->isOver());
    EXPECT_FALSE(figureOf(figures, "Food")->isOver());
    // Five figures share the June window, yet its actuals are fetched once.
    EXPECT_EQ(actuals.calls, (std::map<std::pair<QDate, QDate>, int> {{june, 1}, {week, 1}}));
}

TEST(BudgetFigures, PathsWithTheSameNameShareOneFigure)
{
    struct Case {
        const char *name;
        const char *firstLimit, *secondLimit;
        P expectedPeriod;
        const char *budget;
    };
    // now = Wednesday 11 June 2025; first is weekly, second yearly
    const Case cases[] = {
        {"a later limit replaces a zero one", "0", "-1200", P::oneYear, "-1200"},
        {"the first non-zero limit is kept", "-7", "-1200", P::oneWeek, "-30.33333333333333333333"},
        {"both zero: the month", "0", "0", P::oneMonth, "0"},
    };
    // The limit that is kept decides the window, and then both limits are scaled to it. With the
    // week of 9 to 15 June, the weekly -7 counts in full and the yearly -1200 adds -1200 / 12 * 7
    // / 30 = -23.33..., together -30.33...
    for (const Case &c : cases) {
        const std::vector<BudgetCategory> categories = {
            {.id = 1, .path = QStringLiteral("A"), .limit = d(c.firstLimit), .period = P::oneWeek},
            {.id = 2, .path = QStringLiteral("A"), .limit = d(c.secondLimit), .period = P::oneYear},
        };
        FakeActuals actuals;
        const std::vector<BudgetFigure> figures
            = budgetFigures(categories, actuals.fn(), {}, noon("2025-06-11"));
        // Stops the test here on a wrong count, since the checks below index the first figure.
        ASSERT_EQ(figures.size(), 1U) << c.name;
        EXPECT_EQ(figures[0].period, c.expectedPeriod) << c.name;
        EXPECT_EQ(figures[0].budget, d(c.budget)) << c.name << ": " << figures[0].budget;
    }
}

TEST(BudgetFigures, PrefixesSkipEmptyParts)
{
    // "A::B" yields the prefixes "A", "A:" and "A::B", whereas ":X" yields only itself, as nothing
    // stands before its colon. The empty path yields no figure at all, so its -40 appears nowhere.
    const std::vector<BudgetCategory> categories = {
        {.id = 1, .path = QStringLiteral(":X"), .limit = d("-10")},
        {.id = 2, .path = QStringLiteral("A::B"), .limit = d("-20")},
        {.id = 3, .path = QStringLiteral("A"), .limit = d("-30")},
        {.id = 4, .path = QString(), .limit = d("-40")},
    };
    FakeActuals actuals;
    QStringList paths;
    for (const BudgetFigure &f : budgetFigures(categories, actuals.fn(), {}, noon("2025-06-11")))
        paths << f.path;
    // Order is that of first appearance: "A" comes from the second category's prefixes, before the
    // category named "A" is reached, and is not listed again.
    EXPECT_EQ(paths,
        (QStringList {
            QStringLiteral(":X"), QStringLiteral("A"), QStringLiteral("A:"), QStringLiteral("A::B")}));

    // A's subtree is everything under "A:", so it includes A::B.
    const auto figures = budgetFigures(categories, actuals.fn(), {}, noon("2025-06-11"));
    // A's own -30 and the -20 of "A::B" make -50; "A:" has no category of its own and holds just
    // the -20.
    EXPECT_EQ(figureOf(figures, "A")->budget, d("-50"));
    EXPECT_EQ(figureOf(figures, "A:")->budget, d("-20"));
}

} // namespace
} // namespace tl
