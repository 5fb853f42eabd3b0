#pragma once

#include "tl_core/enums.h"
#include "tl_core/money/decimal.h"

#include <optional>

namespace tl {

// What a goal measures. The goals table stores the code, not the position.
enum class GoalType { savings, debtPayoff };

template<> struct CodedEnum<GoalType> {
    using E = GoalType;
    static constexpr std::string_view name = "GoalType";
    static constexpr E fallback = E::savings;
    static constexpr std::array<CodedValue<E>, 2> values {{
        {E::savings, "savings", 1},
        {E::debtPayoff, "debtPayoff", 2},
    }};
};

// Every reader of a goal row: an unknown or missing code is a savings goal.
[[nodiscard]] constexpr GoalType goalTypeOf(std::optional<int> storedCode)
{
    return fromCodeOrNull<GoalType>(storedCode).value_or(GoalType::savings);
}

// How much of the target the balance holds, 0 to 1; 1 for a target of 0 or less.
[[nodiscard]] double savingsGoalProgress(const Decimal &balance, const Decimal &target);
// How much of the starting debt is gone, 0 to 1: a debt account's balance
// is negative while money is owed. 1 for a starting debt of 0 or less.
[[nodiscard]] double debtPayoffGoalProgress(const Decimal &balance, const Decimal &startingOwed);
[[nodiscard]] double goalProgress(const Decimal &balance, const Decimal &amount, GoalType type);

// The shown percentage: progress × 100, halves away from zero.
[[nodiscard]] int goalPercent(double progress);
[[nodiscard]] inline bool goalAchieved(double progress)
{
    return progress >= 1.0;
}

} // namespace tl
