/*
 * Turns a balance into goal progress from 0 to 1, as the share of a savings target reached or of a
 * starting debt paid off, and rounds progress to a whole percent.
 */
#include "tl_core/finance/goal_progress.h"

#include <algorithm>
#include <cmath>

namespace tl {

namespace {

double clamp01(double value)
{
    // std::clamp would pass NaN through.
    if (std::isnan(value))
        return 0.0;
    return std::clamp(value, 0.0, 1.0);
}

} // namespace

double savingsGoalProgress(const Decimal &balance, const Decimal &target)
{
    if (target <= Decimal(0))
        return 1.0;
    return clamp01(balance.toDouble() / target.toDouble());
}

double debtPayoffGoalProgress(const Decimal &balance, const Decimal &startingOwed)
{
    if (startingOwed <= Decimal(0))
        return 1.0;
    // Debt is a negative balance: with 1000 owed at the start, a balance of -250 gives 0.75.
    const double owed = -balance.toDouble();
    return clamp01(1.0 - owed / startingOwed.toDouble());
}

double goalProgress(const Decimal &balance, const Decimal &amount, GoalType type)
{
    return type == GoalType::debtPayoff ? debtPayoffGoalProgress(balance, amount)
                                        : savingsGoalProgress(balance, amount);
}

int goalPercent(double progress)
{
    return static_cast<int>(std::round(progress * 100.0));
}

} // namespace tl
