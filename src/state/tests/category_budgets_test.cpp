/*
 * Calls categoryBudgetsFrom directly with hand-made category and limit history values, and checks
 * which error, loading state or budget list comes out. Neither a database nor an event loop takes
 * part, so the tests share no state and can run in any order.
 */
#include "tl_state/category_budgets.h"

#include "tl_schema/rows.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tl {
namespace {

using Categories = AsyncValue<QList<db::Category>>;
using Records = AsyncValue<QList<db::BudgetLimitHistoryData>>;

// The period is the raw stored number, not a BudgetPeriod, so a test can pass a code such as 999.
db::Category category(
    std::int64_t id, const char *name, const char *limit, std::optional<std::int64_t> period)
{
    db::Category c;
    c.id = id;
    c.name = QString::fromLatin1(name);
    c.budgetLimit = Decimal::parse(std::string_view(limit));
    c.budgetPeriod = period;
    return c;
}

TEST(CategoryBudgets, CategoriesFailFirstThenRecordsThenLoading)
{
    const DateRange march(QDate(2026, 3, 1), QDate(2026, 3, 31));
    // Exception pointers are equal only when they refer to the same exception object, so the
    // checks below also prove that the failure is handed on and not replaced by a new one.
    const auto categoriesFailed = std::make_exception_ptr(std::runtime_error("categories"));
    const auto recordsFailed = std::make_exception_ptr(std::runtime_error("records"));
    const Categories some = Categories::data({category(1, "Food", "-300", std::nullopt)});

    EXPECT_EQ(categoryBudgetsFrom(Categories::error(categoriesFailed), Records::error(recordsFailed), march)
                  .errorOrNull(),
        categoriesFailed);
    EXPECT_EQ(
        categoryBudgetsFrom(Categories::error(categoriesFailed), Records::data({}), march).errorOrNull(),
        categoriesFailed);
    EXPECT_EQ(categoryBudgetsFrom(some, Records::error(recordsFailed), march).errorOrNull(), recordsFailed);
    EXPECT_TRUE(categoryBudgetsFrom(some, Records::loading(), march).isLoading());
    EXPECT_TRUE(categoryBudgetsFrom(Categories::loading(), Records::data({}), march).isLoading());
}

TEST(CategoryBudgets, AnUnknownPeriodCodeBudgetsOneMonth)
{
    const DateRange march(QDate(2026, 3, 1), QDate(2026, 3, 31));
    const auto monthly
        = categoryBudgetsFrom(Categories::data({category(1, "Food", "-300", code(BudgetPeriod::oneMonth))}),
            Records::data({}), march);
    const auto unknown
        = categoryBudgetsFrom(Categories::data({category(1, "Food", "-300", 999)}), Records::data({}), march);
    ASSERT_TRUE(monthly.hasData() && unknown.hasData());
    EXPECT_EQ(*unknown.dataOrNull(), *monthly.dataOrNull());
    // Equal lists alone would not show that the limit survived, since both could have lost it.
    EXPECT_EQ(unknown.dataOrNull()->front().ownLimit, Decimal(-300));
}

} // namespace
} // namespace tl
