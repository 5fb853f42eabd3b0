// The computations under the list pages: budget figures, the categories
// tree, tag colours, bank lines and the patching of keyed rows.
#include "tl_ui_lists/categories_page.h"
#include "tl_ui_lists/category_editor.h"
#include "tl_ui_lists/category_tree.h"
#include "tl_ui_lists/tags_banks_pages.h"

#include "tl_core/finance/budget_engine.h"
#include "tl_l10n/app_localizations.h"

#include <gtest/gtest.h>

namespace tl::ui {
namespace {

// Parses the literal as a Decimal directly, so no binary floating-point value takes part in an
// expected figure.
Decimal dec(const char *text)
{
    return Decimal::parse(std::string_view(text));
}

// With the defaults a category has no budget and a monthly period, which is enough for the tree
// tests; the budget tests pass both values.
CategoryItem category(std::int64_t id, const QString &name, const char *limit = "0",
    BudgetPeriod period = BudgetPeriod::oneMonth)
{
    return {.id = id, .name = name, .budgetLimit = dec(limit), .period = period};
}

// The result points into the caller's vector, so it is valid only while that vector lives and is
// unchanged. A path that is not there gives null.
const BudgetFigure *figureOf(const std::vector<BudgetFigure> &figures, const QString &path)
{
    for (const BudgetFigure &f : figures)
        if (f.path == path)
            return &f;
    return nullptr;
}

// Noon lies far from either midnight, so the local date of the result is plainly the day that was
// passed in.
QDateTime noonOn(QDate day)
{
    return QDateTime(day, QTime(12, 0), Qt::LocalTime);
}

// The type codes as BudgetTransaction takes them, in its fourth value. The budget figures take
// their sign from this code.
constexpr int kDeposit = 1, kWithdrawal = 2, kTransfer = 3;

// One category yields two figures. "Food" exists merely as the leading part of the path, so it
// gets the monthly period, while the child stays weekly.
TEST(BudgetFiguresFor, ALeadingPartGetsAMonthlyFigureAndTheChildKeepsItsPeriod)
{
    const QDate today(2026, 11, 20);
    // The arguments are the portfolio's account ids, the categories, the monthly amounts, the
    // current time, the split lines and the transactions.
    const auto figures
        = budgetFiguresFor({1}, {category(7, QStringLiteral("Food:Groceries"), "-70", BudgetPeriod::oneWeek)},
            {}, noonOn(today), {}, {});
    ASSERT_EQ(figures.size(), 2u);
    EXPECT_EQ(figures[0].path, QStringLiteral("Food"));
    EXPECT_EQ(figures[0].period, BudgetPeriod::oneMonth);
    // The expectation calls scaledOwnLimit itself. This pins down which window the weekly -70 is
    // scaled to, 1 to 30 November, and not the arithmetic of the scaling.
    EXPECT_EQ(figures[0].budget,
        scaledOwnLimit(
            dec("-70"), BudgetPeriod::oneWeek, DateRange(QDate(2026, 11, 1), QDate(2026, 11, 30))));
    EXPECT_EQ(figures[1].path, QStringLiteral("Food:Groceries"));
    EXPECT_EQ(figures[1].period, BudgetPeriod::oneWeek);
    EXPECT_EQ(figures[1].budget, dec("-70"));
}

TEST(BudgetFiguresFor, ActualsCountSpendingOfThePortfolioInTheWindowOnly)
{
    // The week of Friday 20 November 2026 runs from Monday 16 to Sunday 22.
    const QList<CategoryItem> categories {category(7, QStringLiteral("Food"), "-100", BudgetPeriod::oneWeek)};
    // One row of the table below; `what` is printed when its check fails, since the cases share
    // one loop.
    struct Case {
        const char *what;
        QList<BudgetTransaction> transactions;
        QList<BudgetSplitLine> splits;
        const char *actual;
    };
    // A transaction lists its id, account, date, type, category and amount. The deposit stored as
    // -12 still adds 12, so the type decides the sign. In the last case the lines refer to
    // transaction 1: the 20 counts as -20, and the 30 drops out because it names transfer account
    // 3.
    const std::vector<Case> cases {
        {"a withdrawal on the last day counts", {{1, 1, QDate(2026, 11, 22), kWithdrawal, 7, dec("30")}}, {},
            "-30"},
        {"the day after does not", {{1, 1, QDate(2026, 11, 23), kWithdrawal, 7, dec("30")}}, {}, "0"},
        {"a deposit adds", {{1, 1, QDate(2026, 11, 16), kDeposit, 7, dec("-12")}}, {}, "12"},
        {"a transfer counts for nothing", {{1, 1, QDate(2026, 11, 18), kTransfer, 7, dec("30")}}, {}, "0"},
        {"another portfolio's account does not count",
            {{1, 2, QDate(2026, 11, 18), kWithdrawal, 7, dec("30")}}, {}, "0"},
        {"split lines count, their transfers not",
            {{1, 1, QDate(2026, 11, 18), kWithdrawal, std::nullopt, dec("50")}},
            {{1, 7, std::nullopt, dec("20")}, {1, 7, 3, dec("30")}}, "-20"},
    };
    for (const Case &c : cases) {
        const auto figures
            = budgetFiguresFor({1}, categories, {}, noonOn(QDate(2026, 11, 20)), c.splits, c.transactions);
        const BudgetFigure *food = figureOf(figures, QStringLiteral("Food"));
        ASSERT_NE(food, nullptr) << c.what;
        EXPECT_EQ(food->actual, dec(c.actual)) << c.what;
    }
}

// The window starts on 31 December 2025 and ends on 13 January 2026, fourteen days later counting
// both ends. Each amount doubles another, so a sum shows exactly which rows were counted: 10 + 20
// gives -30, while the 40 a day late and the 80 a day early stay out.
TEST(BudgetFiguresFor, TheTwoWeekWindowOfTheLastDayOfTheYearRunsIntoJanuary)
{
    const QList<CategoryItem> categories {
        category(7, QStringLiteral("Fuel"), "-100", BudgetPeriod::twoWeeks)};
    const QList<BudgetTransaction> spent {{1, 1, QDate(2025, 12, 31), kWithdrawal, 7, dec("10")},
        {2, 1, QDate(2026, 1, 13), kWithdrawal, 7, dec("20")},
        {3, 1, QDate(2026, 1, 14), kWithdrawal, 7, dec("40")},
        {4, 1, QDate(2025, 12, 30), kWithdrawal, 7, dec("80")}};
    const auto figures = budgetFiguresFor({1}, categories, {}, noonOn(QDate(2025, 12, 31)), {}, spent);
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_EQ(figures[0].actual, dec("-30"));
    // The window is the category's own period, so its limit is not scaled.
    EXPECT_EQ(figures[0].budget, dec("-100"));
}

// The parent's budget has three parts: its own -400, the -10 set for November, and the child's
// weekly -50 scaled to the month.
TEST(BudgetFiguresFor, AParentRollsUpItsChildScaledToItsOwnWindow)
{
    const QList<CategoryItem> categories {category(1, QStringLiteral("Food"), "-400"),
        category(2, QStringLiteral("Food:Eating out"), "-50", BudgetPeriod::oneWeek)};
    // The values are the amount's id, its category, the first day of its month and the limit. It
    // adds to the ordinary limit and does not replace it, hence the -410 below.
    const QList<MonthlyAmount> months {{9, 1, QDate(2026, 11, 1), dec("-10")}};
    const auto figures = budgetFiguresFor({1}, categories, months, noonOn(QDate(2026, 11, 20)), {}, {});
    const DateRange november(QDate(2026, 11, 1), QDate(2026, 11, 30));
    EXPECT_EQ(figureOf(figures, QStringLiteral("Food"))->budget,
        dec("-410") + scaledOwnLimit(dec("-50"), BudgetPeriod::oneWeek, november));
    // Rolling up leaves the child's own figure as it was, at -50 for its week.
    EXPECT_EQ(figureOf(figures, QStringLiteral("Food:Eating out"))->budget, dec("-50"));
}

// Of the nine figures, "Food:Groceries" and "Zero" are dropped, seven are sorted, and "Eve" falls
// off the end at the limit of six.
TEST(HomeBudgetRows, TopLevelBudgetedFiguresByNameIgnoringCaseAtMostSix)
{
    const auto figure = [](const char *path, const char *budget) {
        return BudgetFigure {.path = QString::fromUtf8(path), .budget = dec(budget)};
    };
    EXPECT_TRUE(homeBudgetRows({}).empty());
    // ":Odd" counts as top level although it contains a colon, because nothing stands before that
    // colon.
    const std::vector<BudgetFigure> figures {figure("Bread", "-10"), figure("Food:Groceries", "-70"),
        figure("Zero", "0"), figure("apples", "-5"), figure(":Odd", "-1"), figure("bread", "-2"),
        figure("Car", "-1"), figure("Dog", "-1"), figure("Eve", "-1")};
    QStringList paths;
    for (const BudgetFigure &f : homeBudgetRows(figures))
        paths << f.path;
    // Not top level, or without a budget, is left out; equal names ignoring
    // case keep code-unit order.
    EXPECT_EQ(paths,
        (QStringList {QStringLiteral(":Odd"), QStringLiteral("apples"), QStringLiteral("Bread"),
            QStringLiteral("bread"), QStringLiteral("Car"), QStringLiteral("Dog")}));
    // The second argument replaces the default limit of six.
    EXPECT_EQ(homeBudgetRows(figures, 2).size(), 2u);
}

TEST(CategoryTree, NamesMakeNodesAndLeadingPartsWithoutACategory)
{
    // The names arrive unsorted, so the order checked below comes from the builder. Both "Food:"
    // paths share one parent node.
    const auto forest = buildCategoryForest(
        {category(1, QStringLiteral("Travel")), category(2, QStringLiteral("Food:Groceries")),
            category(3, QStringLiteral("food")), category(4, QStringLiteral("Food: Snacks"))});
    ASSERT_EQ(forest.size(), 3u);
    EXPECT_EQ(forest[0].label, QStringLiteral("Food"));
    EXPECT_FALSE(forest[0].category.has_value());
    // Nodes are told apart by exact case, so "food" with its category does not fill the "Food"
    // node that the paths created.
    EXPECT_EQ(forest[1].label, QStringLiteral("food"));
    EXPECT_EQ(forest[1].category->id, 3);
    EXPECT_EQ(forest[2].label, QStringLiteral("Travel"));
    ASSERT_EQ(forest[0].children.size(), 2u);
    // A space after the colon is part of the child's label, and sorts first.
    EXPECT_EQ(forest[0].children[0].label, QStringLiteral(" Snacks"));
    EXPECT_EQ(forest[0].children[1].path, QStringLiteral("Food:Groceries"));
    EXPECT_EQ(forest[0].children[1].depth, 1);
}

TEST(CategoryTree, CollapsingHidesEveryDescendantAndKeepsTheirOwnState)
{
    const auto forest
        = buildCategoryForest({category(1, QStringLiteral("A")), category(2, QStringLiteral("A:B")),
            category(3, QStringLiteral("A:B:C")), category(4, QStringLiteral("D"))});
    // Collects the visible paths for a set of collapsed ones. The forest is built once, so the set
    // alone accounts for any difference between the calls.
    const auto paths = [&](const QSet<QString> &collapsed) {
        QStringList out;
        for (const CategoryRow &row : categoryRows(forest, collapsed, {}))
            out << row.path;
        return out;
    };
    EXPECT_EQ(paths({}), (QStringList {"A", "A:B", "A:B:C", "D"}));
    EXPECT_EQ(paths({QStringLiteral("A")}), (QStringList {"A", "D"}));
    EXPECT_EQ(paths({QStringLiteral("A"), QStringLiteral("A:B")}), (QStringList {"A", "D"}));
    // A collapsed row stays visible itself; here only "A:B:C" disappears.
    EXPECT_EQ(paths({QStringLiteral("A:B")}), (QStringList {"A", "A:B", "D"}));
}

TEST(BudgetCell, ShowsUsedAgainstTheBudgetWithTheShortPeriod)
{
    // A plain formatter without a currency sign keeps the expected texts down to the layout of the
    // cell.
    const auto money = [](const Decimal &d) { return d.toString(); };
    BudgetFigure weekly {.path = QStringLiteral("Food"),
        .period = BudgetPeriod::oneWeek,
        .budget = dec("-70"),
        .actual = dec("-80")};
    // Spending and its limit are both negative, yet the cell shows them without a sign. 80 used of
    // 70 is over.
    EXPECT_EQ(budgetCellText(weekly, QStringLiteral("wk"), money), QStringLiteral("80 / 70 /wk"));
    EXPECT_TRUE(weekly.isOver());
    BudgetFigure none {.path = QStringLiteral("Food"), .actual = dec("-5")};
    // Without a budget there is nothing to compare with, so the used amount stands alone; without
    // a figure the cell is empty.
    EXPECT_EQ(budgetCellText(none, QString(), money), QStringLiteral("5"));
    EXPECT_EQ(budgetCellText(std::nullopt, QString(), money), QString());
    BudgetFigure income {.path = QStringLiteral("Pay"), .budget = dec("100"), .actual = dec("150")};
    // A positive budget is income to reach, so 150 against 100 is no overrun.
    EXPECT_FALSE(income.isOver());
}

TEST(CategoryEditorParts, PeriodChoicesAddTheStoredOneInCodeOrder)
{
    // Returns the choices as the English labels the user would see, in the order periodChoices
    // gives them.
    const auto labels = [](BudgetPeriod stored) {
        QStringList out;
        for (BudgetPeriod p : periodChoices(stored))
            out << AppLocalizationsEn().categoriesPeriodLabel(valueNameText(p));
        return out;
    };
    EXPECT_EQ(labels(BudgetPeriod::oneMonth),
        (QStringList {"Weekly", "Monthly", "Quarterly", "Every 6 months", "Yearly", "Twice a month"}));
    // "Every 2 weeks" is not among the ordinary six choices; it appears, in its place after
    // "Weekly", because it is the stored value.
    EXPECT_EQ(labels(BudgetPeriod::twoWeeks).mid(0, 3), (QStringList {"Weekly", "Every 2 weeks", "Monthly"}));
    EXPECT_EQ(expressionResultText(QStringLiteral("120+30"), {}, 2), QStringLiteral("150.00"));
    // A plain number is no calculation, so there is no result to put in its place.
    EXPECT_EQ(expressionResultText(QStringLiteral("150"), {}, 2), std::nullopt);
}

TEST(TagColor, StoredValuesAreShownInOneByteOrder)
{
    // Zero stands for no chosen colour and shows as an opaque grey.
    EXPECT_EQ(shownTagColor(0), 0xFF888888u);
    EXPECT_EQ(shownTagColor(0x0000FF), 0xFFFF0000u); // the older order's red
    // With no alpha byte the three colour bytes are read in reverse, 12 34 56 becoming 56 34 12,
    // and made opaque. A value with its alpha byte set, as on the next line, is shown unchanged.
    EXPECT_EQ(shownTagColor(0x123456), 0xFF563412u);
    EXPECT_EQ(shownTagColor(0xFF1E88E5), 0xFF1E88E5u);
    // In 32 bits -1 has each bit set, its alpha byte included, so it too is taken as it stands.
    EXPECT_EQ(shownTagColor(-1), 0xFFFFFFFFu);
}

TEST(BankTexts, SubtitleLinesAndInUseRefusals)
{
    const AppLocalizationsEn texts;
    // The filled parts are joined by a dot and the comment gets a line of its own. Missing parts
    // leave no separator behind, and the name is not repeated.
    EXPECT_EQ(bankSubtitle(texts,
                  {.name = QStringLiteral("B"),
                      .country = QStringLiteral("NL"),
                      .website = QStringLiteral("b.example")}),
        QStringLiteral("NL · b.example"));
    EXPECT_EQ(bankSubtitle(texts, {.name = QStringLiteral("B")}), QString());
    EXPECT_EQ(bankSubtitle(texts,
                  {.name = QStringLiteral("B"),
                      .comment = QStringLiteral("old"),
                      .swiftCode = QStringLiteral("ABCD")}),
        QStringLiteral("SWIFT ABCD\nold"));
    // The first name given is shown and the others are counted, three names making "alpha and 2
    // more". A single name has no count.
    EXPECT_EQ(bankInUseText(texts, {QStringLiteral("alpha"), QStringLiteral("Beta"), QStringLiteral("Zeta")}),
        QStringLiteral("This bank is used by alpha and 2 more, so it can't be deleted."));
    EXPECT_EQ(bankInUseText(texts, {QStringLiteral("Cash")}),
        QStringLiteral("This bank is used by Cash, so it can't be deleted."));
}

} // namespace
} // namespace tl::ui
