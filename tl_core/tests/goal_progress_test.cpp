/*
 * Pins down how a goal's balance and target become a progress between 0 and 1, how a stored type
 * code picks the rule, and how progress becomes a percentage and an achieved flag.
 */
#include "tl_core/finance/goal_progress.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

TEST(GoalProgress, FollowsTheRuleOfTheGoalsType)
{
    struct Case {
        const char *balance;
        const char *amount;
        GoalType type;
        double progress;
    };
    // Savings progress is balance over amount, 1250 / 5000 = 0.25, held within 0 and 1. Debt
    // progress is the part already paid off: with 4000 of 10000 still owed it is 1 - 0.4 = 0.6. A
    // target of zero or less counts as reached, which also avoids dividing by it.
    const Case cases[] = {
        {"1250", "5000", GoalType::savings, 0.25},
        {"-10", "5000", GoalType::savings, 0.0},
        {"6000", "5000", GoalType::savings, 1.0},
        {"12", "0", GoalType::savings, 1.0},
        {"12", "-3", GoalType::savings, 1.0},
        {"-4000", "10000", GoalType::debtPayoff, 0.6},
        {"-12000", "10000", GoalType::debtPayoff, 0.0},
        {"0", "10000", GoalType::debtPayoff, 1.0},
        {"250", "10000", GoalType::debtPayoff, 1.0},
        {"-50", "0", GoalType::debtPayoff, 1.0},
        // The starting debt is a positive amount; a balance above it is no debt at all.
        {"-2000", "5000", GoalType::debtPayoff, 0.6},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(goalProgress(Decimal::parse(QString::fromLatin1(c.balance)),
                        Decimal::parse(QString::fromLatin1(c.amount)), c.type),
            c.progress, 1e-12)
            << c.balance << " of " << c.amount;
}

TEST(GoalProgress, UnknownCodesAreSavingsGoals)
{
    EXPECT_EQ(goalTypeOf(1), GoalType::savings);
    EXPECT_EQ(goalTypeOf(2), GoalType::debtPayoff);
    // Codes outside the known ones and an absent code both fall back to savings.
    for (const std::optional<int> code : {std::optional<int>(0), std::optional<int>(3), std::optional<int>()})
        EXPECT_EQ(goalTypeOf(code), GoalType::savings);
    EXPECT_EQ(code(GoalType::debtPayoff), 2);
    // A savings goal read from code 3 measures as one.
    EXPECT_DOUBLE_EQ(goalProgress(Decimal(-100), Decimal(1000), goalTypeOf(3)), 0.0);
}

TEST(GoalProgress, PercentRoundsHalvesUpButAchievedNeedsTheWholeWay)
{
    // 0.995 shows as 100 percent yet is not achieved, so the flag must come from the progress
    // itself and not from the rounded figure.
    const std::tuple<double, int, bool> cases[] = {
        {0.125, 13, false},
        {0.994, 99, false},
        {0.995, 100, false},
        {1.0, 100, true},
        {0.0, 0, false},
    };
    for (const auto &[progress, percent, achieved] : cases) {
        EXPECT_EQ(goalPercent(progress), percent) << progress;
        EXPECT_EQ(goalAchieved(progress), achieved) << progress;
    }
}

} // namespace
} // namespace tl
